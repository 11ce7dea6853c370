/*
 * Reads one update's input for the save-states screen, keeps the screen's record (selection,
 * scroll, dialog) current and returns the action for the App to carry out. The confirm field picks
 * the mode: 2 means the slot grid is active, while 0 or 1 means the delete dialog is open with
 * that button focused (0 Delete, 1 Keep). In the grid, nav moves through eight slots, F7, F5 and
 * Delete act on the selection, and clicks pick slots or buttons. delete_slot deletes through
 * slots::delete_slot and then clears the slot from the given lists.
 */
#include "frontend/states_control.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/error.h"

namespace tovrane::states_control {
namespace {

using input::KeyCode;
using screens::Rect;

bool pressed(const FrameInput& input, KeyCode key) {
  return std::find(input.keys_pressed.begin(), input.keys_pressed.end(), key) != input.keys_pressed.end();
}

// NaN never hits.
bool hits(const Rect& r, float x, float y) {
  // Half-open: a point on the right or bottom edge lies outside.
  return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

bool hits(const std::optional<Rect>& r, float x, float y) {
  return r && hits(*r, x, y);
}

// Slot numbers are 1-based: n = 0 or past the list is never present.
bool present(std::span<const std::optional<Slot>> slots, u8 n) {
  return n >= 1 && n <= slots.size() && slots[n - 1].has_value();
}

bool usable(std::span<const std::optional<Slot>> slots, u8 n) {
  return present(slots, n) && !slots[n - 1]->problem;
}

// Eight slots in rows of three: Up goes back 3 from 4 and on, Down adds 3 with the start capped at
// 5, so 3 gives 6, 5 and 6 give 8, and 7 and 8 stay. Left and Right wrap between 1 and 8.
u8 moved(u8 cur, NavAction a) {
  switch (a) {
    case NavAction::Up:
      return cur >= 4 ? cur - 3 : cur;
    case NavAction::Down:
      return cur <= 6 ? std::min<u8>(cur, 5) + 3 : cur;
    case NavAction::Left:
      return cur == 1 ? 8 : cur - 1;
    case NavAction::Right:
      return cur == 8 ? 1 : cur + 1;
    default:
      return cur;
  }
}

// Focus starts on Delete (0), and confirm_slot keeps the slot the App will delete.
void open_dialog(StatesScreen& s) {
  s.confirm = 0;
  s.confirm_slot = s.selected;
}

}  // namespace

StatesOutcome update(StatesScreen& s, const FrameInput& input, std::span<const std::optional<Slot>> slots,
                     bool in_game) {
  StatesOutcome out;
  s.mouse = input.mouse;
  const float mx = input.mouse[0], my = input.mouse[1];
  // Clamped first so an out-of-range selection is pulled into 1..8.
  s.selected = std::clamp<u8>(s.selected, 1, 8);

  if (s.confirm == 2) {
    bool settled = false;  // Confirm chose Load: keys, wheel, click and Esc are not looked at
    for (u8 n : input.nav) {
      const auto a = static_cast<NavAction>(n);
      if (a == NavAction::Up || a == NavAction::Down || a == NavAction::Left || a == NavAction::Right) {
        s.selected = moved(s.selected, a);
        s.reveal = true;
      } else if (a == NavAction::Confirm) {
        // Confirm on a slot that cannot be loaded is ignored, and later nav actions are still
        // read.
        if (usable(slots, s.selected)) {
          out.action = StatesAction::Load;
          settled = true;
          break;
        }
      } else if (a == NavAction::Back) {
        out.slot = s.selected;
        out.leave = true;
        return out;
      }
    }
    if (!settled) {
      bool opened = false;
      bool pointer = true;  // wheel and click
      // F7, F5 and Delete are tried in that order and at most one acts; F7 on an unusable slot
      // falls through to the F5 check.
      if (pressed(input, KeyCode::F7) && usable(slots, s.selected)) {
        out.action = StatesAction::Load;
      } else if (pressed(input, KeyCode::F5) && in_game) {
        out.action = StatesAction::Save;
      } else if (pressed(input, KeyCode::Delete)) {
        if (present(slots, s.selected)) {
          open_dialog(s);
          opened = true;
        }
        // Delete, even on an empty slot, keeps the wheel and click from acting this frame.
        pointer = false;
      }
      if (pointer && !opened) {
        // The wheel scrolls 60 per step, only over the view, and clears reveal, which moving the
        // selection sets.
        if (input.wheel != 0 && hits(s.view_rect, mx, my)) {
          s.scroll -= 60 * input.wheel;
          s.reveal = false;
        }
        if (input.clicked) {
          // Clicks inside the view pick the slot frame under the pointer; outside it they go to
          // the buttons, each checked against the selected slot.
          if (hits(s.view_rect, mx, my)) {
            for (u8 i = 0; i < 8; ++i) {
              if (hits(s.slot_rects[i], mx, my)) {
                s.selected = i + 1;
                s.reveal = true;
                break;
              }
            }
          } else if (hits(s.load_rect, mx, my)) {
            if (usable(slots, s.selected)) out.action = StatesAction::Load;
          } else if (hits(s.save_over_rect, mx, my)) {
            if (in_game) out.action = StatesAction::Save;
          } else if (hits(s.delete_rect, mx, my)) {
            if (present(slots, s.selected)) {
              open_dialog(s);
              opened = true;
            }
          }
        }
      }
      // Esc leaves only when no dialog opened and no action was chosen this frame.
      if (!opened && out.action == StatesAction::None && pressed(input, KeyCode::Escape)) {
        out.slot = s.selected;
        out.leave = true;
        return out;
      }
    }
    out.slot = s.selected;
    return out;
  }

  // The delete dialog.
  u8 focus = s.confirm;
  // Hovering a dialog button moves the focus to it each update.
  if (hits(s.dialog_delete_rect, mx, my)) {
    focus = 0;
  } else if (hits(s.dialog_keep_rect, mx, my)) {
    focus = 1;
  }
  bool closed = false;
  for (u8 n : input.nav) {
    const auto a = static_cast<NavAction>(n);
    if (a == NavAction::Up || a == NavAction::Down || a == NavAction::Left || a == NavAction::Right) {
      focus ^= 1;
    } else if (a == NavAction::Confirm) {
      // Confirm deletes only when Delete is focused; either way the dialog closes.
      if (focus == 0) out.action = StatesAction::Delete;
      closed = true;
      break;
    } else if (a == NavAction::Back) {
      closed = true;
      break;
    }
  }
  if (!closed) {
    // Keys and clicks count only if nav did not close the dialog; Enter acts like Confirm.
    if (pressed(input, KeyCode::Escape)) {
      closed = true;
    } else if (pressed(input, KeyCode::Enter)) {
      if (focus == 0) out.action = StatesAction::Delete;
      closed = true;
    } else if (input.clicked && hits(s.dialog_delete_rect, mx, my)) {
      out.action = StatesAction::Delete;
      closed = true;
    } else if (input.clicked && hits(s.dialog_keep_rect, mx, my)) {
      closed = true;
    }
  }
  // A closed dialog returns to the grid (2); otherwise the focus is stored for the next update.
  s.confirm = closed ? 2 : focus;
  out.slot = s.selected;
  // An Esc that closed the dialog also leaves the screen.
  if (closed && out.action == StatesAction::None && pressed(input, KeyCode::Escape)) out.leave = true;
  return out;
}

void delete_slot(const std::filesystem::path& game, u8 number, SlotList* session_slots,
                 SlotList* library_slots, std::ostream& out, std::ostream& err) {
  // If slots::delete_slot throws, the error is written and both lists stay as they were.
  try {
    slots::delete_slot(game, number);
  } catch (const Error& e) {
    err << e.text() << "\n";
    return;
  }
  out << "deleted slot " << static_cast<int>(number) << "\n";
  if (session_slots) slots::clear(*session_slots, number);
  if (library_slots) slots::clear(*library_slots, number);
}

}  // namespace tovrane::states_control
