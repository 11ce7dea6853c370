/*
 * Runs the game library screen one frame at a time. library_update reads the frame's input against
 * the LibraryScreen state and the Library, updates find text, selection, scroll and hover
 * animation, and returns at most one LibraryAction; carry_out then performs that action on the
 * App. Timing uses the instant of the previous call, kept in screen.created_at, so animation speed
 * follows real time rather than frame count. Selection is kept by path, and cells are numbered
 * with 0 for the console entry and 1 onward for the listed games.
 */
#include "frontend/library_controller.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/error.h"
#include "frontend/app.h"
#include "frontend/screens/settings.h"
#include "frontend/step.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/slots.h"
#include "veskel-ui/unicase.h"

namespace tovrane {
namespace app {
namespace {

namespace fs = std::filesystem;
using input::KeyCode;
using library::same_path;

bool has(const std::vector<u8>& nav, NavAction a) {
  return std::find(nav.begin(), nav.end(), static_cast<u8>(a)) != nav.end();
}

bool has(const std::vector<KeyCode>& keys, KeyCode k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// Half-open: the right and bottom edges lie outside.
bool inside(const Rect& r, const std::array<float, 2>& p) {
  return r.x <= p[0] && p[0] < r.x + r.w && r.y <= p[1] && p[1] < r.y + r.h;
}

// A button not drawn this frame (present zero) never takes a click.
bool inside(const ButtonHit& b, const std::array<float, 2>& p) {
  return b.present != 0 && inside(b.rect, p);
}

// Two empty optionals count as the same.
bool same_optional(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_path(*a, *b);
}

// Drops the last character, whatever its length in UTF-8.
void pop_char(std::string& text) {
  if (text.empty()) return;
  size_t at = text.size() - 1;
  while (at > 0 && (static_cast<u8>(text[at]) & 0xC0) == 0x80) --at;
  text.erase(at);
}

// The first record with the path, or none.
std::optional<size_t> record_of(const Library& library, const fs::path& path) {
  for (size_t i = 0; i < library.games.size(); ++i) {
    if (same_path(library.games[i].path, path)) return i;
  }
  return std::nullopt;
}

}  // namespace

LibraryAction library_update(LibraryScreen& screen, Library& library, const FrameInput& input, Instant now) {
  library.poll();
  // This is the frame time since the previous call: zero if the clock did not advance, and at most
  // 0.1 s so that a stall does not make animations jump.
  const float dt = std::min(
      now > screen.created_at ? std::chrono::duration<float>(now - screen.created_at).count() : 0.0f, 0.1f);
  screen.created_at = now;

  // The ejected console is remembered only until the library's recent game changes.
  if (screen.ejected_console && !same_optional(*screen.ejected_console, library.recent)) {
    screen.ejected_console.reset();
  }
  // A new recent game invalidates the cached newest save state.
  if (!same_optional(screen.console_seen, library.recent)) {
    screen.console_seen = library.recent;
    screen.newest_state = NewestState{};
  }
  // Once, when games first appear, the recent game is selected, or else the first game.
  if (!library.games.empty() && !screen.refresh) {
    screen.refresh = true;
    screen.select_path(library.recent ? *library.recent : library.games.front().path, now);
  }

  // Confirm, Back, L and R presses may arrive with typed characters; on such a frame they do not
  // open the find field.
  const bool navigating = has(input.nav, NavAction::Confirm) || has(input.nav, NavAction::Back) ||
                          has(input.nav, NavAction::L) || has(input.nav, NavAction::R);
  std::u32string typed_chars;
  for (const char32_t c : input.chars) {
    // C0 controls, DEL and C1 controls are dropped from typed text.
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    typed_chars += c;
  }
  const std::string typed = unicase::encode(typed_chars);
  const std::string find_before = screen.find_text;

  bool unfocused_typing = !screen.find_focused;
  // Tab toggles the find field; characters typed in the same frame go into it only when it turns
  // on.
  if (has(input.keys_pressed, KeyCode::Tab)) {
    screen.find_focused = !screen.find_focused;
    unfocused_typing = !screen.find_focused;
    if (screen.find_focused) screen.find_text += typed;
  } else if (screen.find_focused) {
    screen.find_text += typed;
  }
  if (unfocused_typing && !typed.empty() && !navigating) {
    screen.find_focused = true;
    // Typing while unfocused opens find; a lone "/" only opens it and is not added.
    if (typed != "/") screen.find_text += typed;
  }
  if (screen.find_focused && has(input.keys_repeat, KeyCode::Backspace)) pop_char(screen.find_text);

  // Escape first clears a find; only with an empty find does it quit the library.
  if (has(input.keys_pressed, KeyCode::Escape)) {
    if (screen.find_text.empty()) return {LibraryAction::Quit, {}};
    screen.find_text.clear();
    screen.find_focused = false;
  }

  const VisibleEntries visible = screens::library::visible_entries(screen, library);
  const size_t last = visible.list.size();
  // The game of a cell, when it holds one.
  const auto cell_game = [&](size_t cell) -> std::optional<size_t> {
    if (cell == 0) return visible.console;
    if (cell <= last) return visible.list[cell - 1];
    return std::nullopt;
  };
  const auto select_first_shown = [&] {
    if (visible.console) {
      screen.select_path(library.games[*visible.console].path, now);
    } else if (!visible.list.empty()) {
      screen.select_path(library.games[visible.list.front()].path, now);
    }
  };

  // A changed find scrolls to the top. When the selection is filtered out, it selects the first
  // listed game, or else the console entry.
  if (screen.find_text != find_before) {
    screen.scroll_target = 0;
    if (!screen.find_text.empty() && !screens::library::selected_cell(screen, library, visible)) {
      if (!visible.list.empty()) {
        screen.select_path(library.games[visible.list.front()].path, now);
      } else if (visible.console) {
        screen.select_path(library.games[*visible.console].path, now);
      }
    }
  }

  // Moving the selection: the last moving entry of the frame wins.
  std::optional<std::array<i64, 3>> move;
  for (const u8 a : input.nav) {
    switch (static_cast<NavAction>(a)) {
      case NavAction::Up:
        move = {0, -1, 1};
        break;
      case NavAction::Down:
        move = {0, 1, 1};
        break;
      case NavAction::Left:
        move = {-1, 0, 1};
        break;
      case NavAction::Right:
        move = {1, 0, 1};
        break;
      case NavAction::L:
        // L and R page by the visible row count, but not while the find field is focused; R is
        // ignored when Start is also held.
        if (!screen.find_focused) move = {0, -1, static_cast<i64>(screen.visible_rows)};
        break;
      case NavAction::R:
        if (!screen.find_focused && !has(input.nav, NavAction::Start)) {
          move = {0, 1, static_cast<i64>(screen.visible_rows)};
        }
        break;
      default:
        break;
    }
  }
  if (move) {
    const auto [dx, dy, steps] = *move;
    if (const std::optional<size_t> start = screens::library::selected_cell(screen, library, visible)) {
      const size_t cols = std::max<u64>(screen.columns, 1);
      size_t p = *start;
      // Moves one cell per step over cells 0..last, `cols` per row. Left and right stay within
      // 0..last, and up stays put on the top row. Down past the end jumps to the last cell if that
      // is on a lower row, else stays. With cols=4 and last=9, down from 6 gives 9, and down from
      // 9 stays at 9. A target without a game, such as cell 0 with no console, is skipped.
      for (i64 i = 0; i < steps; ++i) {
        const size_t c = std::min(p, last);
        const size_t h = dx < 0 ? (c > 0 ? c - 1 : 0) : dx > 0 ? std::min(c + 1, last) : c;
        size_t n = h;
        if (dy < 0) {
          n = c >= cols ? c - cols : h;
        } else if (dy > 0) {
          n = c + cols <= last ? c + cols : (c / cols < last / cols ? last : h);
        }
        if (cell_game(n)) p = n;
      }
      if (const std::optional<size_t> game = cell_game(p)) screen.select_path(library.games[*game].path, now);
    } else {
      // With no selected cell shown, any move selects the first shown entry, the console first.
      select_first_shown();
    }
  }

  if (input.wheel != 0) {
    // Each wheel notch moves the target 60 units, at most three notches per frame, kept within
    // 0..max_scroll.
    const float w = std::clamp(input.wheel, -3.0f, 3.0f);
    screen.scroll_target = std::clamp(screen.scroll_target - 60 * w, 0.0f, std::max(screen.max_scroll, 0.0f));
  }
  const float d = screen.scroll_target - screen.scroll;
  // Scroll eases toward the target, covering dt/0.09 of the gap each frame (about 18% at 16 ms),
  // and snaps when under half a unit.
  if (std::abs(d) < 0.5f) {
    screen.scroll = screen.scroll_target;
  } else {
    screen.scroll += d * std::min(dt / 0.09f, 1.0f);
  }

  const CardHit* hovered = nullptr;
  // The first card rectangle holding the mouse counts as hovered.
  for (const CardHit& hit : screen.card_hits) {
    if (inside(hit.rect, input.mouse)) {
      hovered = &hit;
      break;
    }
  }
  // Lift rises to 1 over 0.12 s for the hovered card and falls for the others; an entry is removed
  // once it reaches 0.
  const float step = dt / 0.12f;
  if (hovered && !screen.card_lift.contains(hovered->path)) {
    screen.card_lift.emplace(hovered->path, CardLift{hovered->system, 0});
  }
  for (auto it = screen.card_lift.begin(); it != screen.card_lift.end();) {
    if (hovered && same_path(it->first, hovered->path)) {
      it->second.t = std::min(it->second.t + step, 1.0f);
    } else {
      it->second.t = std::max(it->second.t - step, 0.0f);
      if (it->second.t == 0) {
        it = screen.card_lift.erase(it);
        continue;
      }
    }
    ++it;
  }

  // The newest save state is looked up only after the selection has settled for settle_delay, and
  // only for a game still in the library.
  if (screen.selected && !screen.newest_state.computed_for(*screen.selected) &&
      now - screen.selected_at >= screen.settle_delay && record_of(library, *screen.selected)) {
    screens::library::newest_state(screen.newest_state, *screen.selected);
  }

  const ScanResult* record =
      screen.selected ? tovrane::library::find_scanned(library.games, *screen.selected) : nullptr;
  // A selection counts as playable only when it has a scan record that is readable.
  const bool playable = record && !record->unreadable;
  const auto play = [&]() -> LibraryAction {
    return playable ? LibraryAction{LibraryAction::Play, *screen.selected} : LibraryAction{};
  };

  // Confirm counts only outside the find field, while Enter and Start always count. With no games,
  // this opens the first folder, or the settings when there is no folder.
  if ((has(input.nav, NavAction::Confirm) && !screen.find_focused) || has(input.nav, NavAction::Start) ||
      has(input.keys_pressed, KeyCode::Enter)) {
    if (playable) return play();
    if (library.games.empty()) {
      if (!library.folders.empty()) return {LibraryAction::OpenFolder, library.folders.front()};
      return {LibraryAction::Settings, {}};
    }
  }
  // Back deselects and remembers the recent game as ejected.
  if (has(input.nav, NavAction::Back) && !screen.find_focused) {
    screen.selected.reset();
    screen.newest_state = NewestState{};
    screen.ejected_console = library.recent;
    return {};
  }
  // F3 resumes only when a newest save state exists, computing it now if the settle delay has not
  // yet passed.
  if (has(input.keys_pressed, KeyCode::F3) && playable) {
    if (!screen.newest_state.computed_for(*screen.selected)) {
      screens::library::newest_state(screen.newest_state, *screen.selected);
    }
    if (screen.newest_state.tag == NewestState::Found) return {LibraryAction::ResumeState, *screen.selected};
  }
  if (has(input.keys_pressed, KeyCode::F2) && screen.selected)
    return {LibraryAction::States, *screen.selected};
  if (input.clicked) {
    const std::array<float, 2>& m = input.mouse;
    if (inside(screen.find_rect, m)) {
      screen.find_focused = true;
      return {};
    }
    if (inside(screen.play_button, m)) return play();
    if (inside(screen.resume_button, m)) {
      return playable ? LibraryAction{LibraryAction::ResumeState, *screen.selected} : LibraryAction{};
    }
    if (inside(screen.open_button, m)) {
      return library.folders.empty() ? LibraryAction{}
                                     : LibraryAction{LibraryAction::OpenFolder, library.folders.front()};
    }
    if (inside(screen.settings_button, m)) return {LibraryAction::Settings, {}};
    // Clicking the card that is already selected plays it when readable; clicking another card
    // only selects it.
    if (hovered) {
      if (screen.selected && same_path(*screen.selected, hovered->path)) {
        const ScanResult* game = tovrane::library::find_scanned(library.games, hovered->path);
        if (game && !game->unreadable) return {LibraryAction::Play, hovered->path};
        return {};
      }
      screen.select_path(hovered->path, now);
    }
  }
  return {};
}

void carry_out(App& app, const LibraryAction& action, std::ostream& out, std::ostream& err) {
  switch (action.kind) {
    case LibraryAction::None:
      break;
    case LibraryAction::Play:
    case LibraryAction::ResumeState: {
      const bool resume_state = action.kind == LibraryAction::ResumeState;
      try {
        app.start_session(action.path, !resume_state);
      } catch (const Error& e) {
        err << "cannot start " << action.path.string() << ": " << e.text() << "\n";
        break;
      }
      // Only a resume goes on from here, and only when a session started.
      if (!resume_state || !app.session) break;
      if (const Slot* newest = slots::newest(app.session->slots)) {
        const u8 number = newest->number;
        // The slot number is kept even when its load fails.
        app.slot = number;
        if (std::optional<SlotError> failure = app.session->load_slot(number)) {
          err << "state load failed: " << failure->text() << "\n";
        } else {
          out << "resumed slot " << int{number} << "\n";
        }
      }
      break;
    }
    case LibraryAction::States:
      app.open_states(false, action.path);
      break;
    case LibraryAction::OpenFolder:
      screens::library::open_folder(action.path, err);
      break;
    case LibraryAction::Settings:
      app.open_settings(false);
      // The library asks for its folders: the page that lists them.
      if (app.settings_screen.page != 1) screens::settings::turn_page(app.settings_screen, 1);
      break;
    case LibraryAction::Quit:
      app.quit = true;
      break;
  }
}

}  // namespace app
}  // namespace tovrane
