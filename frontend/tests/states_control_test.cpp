// The save-states screen's controller on tables of frame inputs, and deleting a slot's files.

#include "frontend/states_control.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovrane::states_control {
namespace {

using input::KeyCode;
namespace fs = std::filesystem;

// FrameInput keeps navigation actions as raw bytes, so each NavAction is cast to its u8 value
// before it goes into the list.
constexpr u8 nav(NavAction a) {
  return static_cast<u8>(a);
}

// Slot 2 usable, slot 4 damaged, the rest empty.
SlotList sample() {
  // Eight entries indexed by slot number minus one, so slot 2 sits at [1] and slot 4 at [3]; the
  // entries left alone stay empty.
  SlotList list(8);
  Slot ok;
  ok.number = 2;
  list[1] = ok;
  Slot bad;
  bad.number = 4;
  // A non-empty problem marks the slot damaged: the cases below expect it to refuse Load but still
  // open the delete dialog.
  bad.problem = "corrupt state: bad magic";
  list[3] = bad;
  return list;
}

// A screen as last drawn: the strip area, frames in rows of three, and the buttons beside.
StatesScreen drawn(u8 selected) {
  StatesScreen s;
  s.selected = selected;
  s.reveal = false;
  // The strip area starts at y 56; a frame above that line counts as under the header and cannot
  // be picked with the mouse.
  s.view_rect = {0, 56, 800, 600};
  // Index i is slot i + 1 at x = 40 + 250·(i % 3), y = 80 + 200·(i / 3); slot 2 (i = 1) covers x
  // 290..530, y 80..216, where the tests put the mouse at (300, 100).
  for (u8 i = 0; i < 8; ++i) s.slot_rects[i] = {40 + 250.0f * (i % 3), 80 + 200.0f * (i / 3), 240, 136};
  // Load covers x 900..1100, y 500..544 (clicked at 950, 520); save over covers x 1110..1200
  // (clicked at 1150, 520); the delete link covers x 900..1020, y 560..584 (clicked at 950, 570).
  s.load_rect = screens::Rect{900, 500, 200, 44};
  s.save_over_rect = screens::Rect{1110, 500, 90, 44};
  s.delete_rect = screens::Rect{900, 560, 120, 24};
  // Dialog buttons: delete over x 420..548, keep over x 562..690, both over y 400..444.
  s.dialog_delete_rect = {420, 400, 128, 44};
  s.dialog_keep_rect = {562, 400, 128, 44};
  return s;
}

FrameInput keys(std::vector<KeyCode> pressed) {
  FrameInput in;
  in.keys_pressed = std::move(pressed);
  // Off every rectangle, so a key-only input neither hovers over nor clicks anything.
  in.mouse = {-1, -1};
  return in;
}

FrameInput navs(std::vector<u8> actions) {
  FrameInput in = keys({});
  in.nav = std::move(actions);
  return in;
}

// By these expectations an out-of-range start is clamped into 1..8 before the move: 0 then Right
// gives 2, and 9 then Left gives 7. Left and Right wrap across row ends and between 8 and 1. Up
// and Down move by three and stay put when no row lies that way, except 6 Down, which lands on 8
// in the short last row.
TEST(StatesControl, SelectionMovesThroughRowsOfThree) {
  struct Case {
    u8 from;
    NavAction a;
    u8 to;
  };
  const Case cases[] = {
      {8, NavAction::Right, 1}, {1, NavAction::Left, 8}, {3, NavAction::Right, 4}, {1, NavAction::Up, 1},
      {3, NavAction::Up, 3},    {5, NavAction::Up, 2},   {7, NavAction::Down, 7},  {8, NavAction::Down, 8},
      {6, NavAction::Down, 8},  {4, NavAction::Down, 7}, {0, NavAction::Right, 2}, {9, NavAction::Left, 7},
  };
  const SlotList slots = sample();
  for (const Case& k : cases) {
    StatesScreen s = drawn(k.from);
    // Each case starts from a fresh screen; reveal going true asks the next draw to scroll the new
    // row into view.
    const StatesOutcome o = update(s, navs({nav(k.a)}), slots, true);
    EXPECT_EQ(s.selected, k.to) << int(k.from) << " " << int(nav(k.a));
    EXPECT_EQ(o.slot, k.to);
    EXPECT_TRUE(s.reveal);
    EXPECT_EQ(o.action, StatesAction::None);
  }
  // Actions apply in order within one update.
  StatesScreen s = drawn(1);
  // Down takes 1 to 4, then Right takes 4 to 5.
  update(s, navs({nav(NavAction::Down), nav(NavAction::Right)}), slots, true);
  EXPECT_EQ(s.selected, 5);
}

// Load needs a slot that is present and has no problem, but no running game; Save needs a running
// game and accepts an empty slot. Confirm and F7 load, F5 saves.
TEST(StatesControl, LoadSaveAndTheirConditions) {
  const SlotList slots = sample();
  struct Case {
    u8 selected;
    FrameInput input;
    bool in_game;
    StatesAction action;
  };
  FrameInput click_load = keys({});
  click_load.clicked = true;
  click_load.mouse = {950, 520};
  FrameInput click_save = click_load;
  click_save.mouse = {1150, 520};
  const Case cases[] = {
      {2, navs({nav(NavAction::Confirm)}), false, StatesAction::Load},
      {1, navs({nav(NavAction::Confirm)}), true, StatesAction::None},  // empty
      {4, navs({nav(NavAction::Confirm)}), true, StatesAction::None},  // damaged
      {2, keys({KeyCode::F7}), true, StatesAction::Load},
      {4, keys({KeyCode::F7}), true, StatesAction::None},
      {1, keys({KeyCode::F5}), true, StatesAction::Save},
      {1, keys({KeyCode::F5}), false, StatesAction::None},  // no game runs
      {2, click_load, false, StatesAction::Load},
      {4, click_load, true, StatesAction::None},
      {3, click_save, true, StatesAction::Save},
      {3, click_save, false, StatesAction::None},
  };
  for (const Case& k : cases) {
    StatesScreen s = drawn(k.selected);
    const StatesOutcome o = update(s, k.input, slots, k.in_game);
    EXPECT_EQ(o.action, k.action) << int(k.selected);
    EXPECT_FALSE(o.leave);
    // Going by the dialog cases below, 2 is the closed dialog; none of these inputs opens it.
    EXPECT_EQ(s.confirm, 2);
  }
  // Confirm with a Load ends the update: a following Esc is not looked at.
  StatesScreen s = drawn(2);
  FrameInput in = navs({nav(NavAction::Confirm)});
  in.keys_pressed = {KeyCode::Escape};
  // Confirm and Escape arrive in one input; the Load is returned and leave stays false.
  const StatesOutcome o = update(s, in, slots, true);
  EXPECT_EQ(o.action, StatesAction::Load);
  EXPECT_FALSE(o.leave);
}

TEST(StatesControl, WheelAndClicksOnFrames) {
  const SlotList slots = sample();
  StatesScreen s = drawn(1);
  FrameInput in = keys({});
  in.mouse = {300, 100};  // on slot 2's frame
  // Two upward notches are expected to give scroll -120; update itself leaves the value unclamped.
  in.wheel = 2;
  in.clicked = true;
  update(s, in, slots, true);
  EXPECT_EQ(s.scroll, -120);  // the drawing clamps it
  EXPECT_EQ(s.selected, 2);
  EXPECT_TRUE(s.reveal);
  // A frame under the header, outside the strip area, is not selected.
  s = drawn(1);
  // Slot 8's frame moved to y 10..146, so the mouse at (100, 20) is on it but above the strip
  // area's top at 56.
  s.slot_rects[7] = {40, 10, 240, 136};
  in.mouse = {100, 20};
  in.wheel = 0;
  update(s, in, slots, true);
  EXPECT_EQ(s.selected, 1);
}

// These tests read confirm 0 as the dialog open with Delete focused, 1 as open with Keep focused,
// and 2 as closed.
TEST(StatesControl, DeleteOpensTheDialogOnlyForAPresentSlot) {
  const SlotList slots = sample();
  StatesScreen s = drawn(4);  // damaged slots can be deleted
  StatesOutcome o = update(s, keys({KeyCode::Delete}), slots, true);
  EXPECT_EQ(s.confirm, 0);
  EXPECT_EQ(s.confirm_slot, 4);
  EXPECT_EQ(o.action, StatesAction::None);

  // Del on an empty slot does nothing, and also turns off the wheel and the click of that update.
  s = drawn(1);
  FrameInput in = keys({KeyCode::Delete});
  in.mouse = {300, 100};
  in.wheel = 1;
  in.clicked = true;
  o = update(s, in, slots, true);
  // The dialog stays closed, the selection stays 1 though the click lands on slot 2, and scroll
  // stays 0 despite the wheel.
  EXPECT_EQ(s.confirm, 2);
  EXPECT_EQ(s.selected, 1);
  EXPECT_EQ(s.scroll, 0);
  EXPECT_FALSE(o.leave);

  // The link opens it as well.
  s = drawn(2);
  in = keys({});
  in.clicked = true;
  in.mouse = {950, 570};
  update(s, in, slots, true);
  EXPECT_EQ(s.confirm, 0);
  EXPECT_EQ(s.confirm_slot, 2);
}

TEST(StatesControl, DialogAnswers) {
  const SlotList slots = sample();
  // A screen whose dialog is already open, Delete focused, for usable slot 2.
  auto open = [] {
    StatesScreen s = drawn(2);
    s.confirm = 0;
    s.confirm_slot = 2;
    return s;
  };
  struct Case {
    const char* name;
    FrameInput input;
    StatesAction action;
    u8 confirm;
    bool leave;
  };
  FrameInput on_keep = keys({});
  // Inside Keep (562..690 × 400..444) with no click: hovering alone moves the focus to Keep.
  on_keep.mouse = {600, 420};
  FrameInput on_keep_enter = on_keep;
  on_keep_enter.keys_pressed = {KeyCode::Enter};
  FrameInput click_delete = keys({});
  click_delete.clicked = true;
  click_delete.mouse = {450, 420};
  // Enter and Confirm answer with whichever button has the focus, Back closes without deleting,
  // and Escape closes the dialog and also leaves the screen.
  const Case cases[] = {
      {"confirm", navs({nav(NavAction::Confirm)}), StatesAction::Delete, 2, false},
      {"right then confirm", navs({nav(NavAction::Right), nav(NavAction::Confirm)}), StatesAction::None, 2,
       false},
      {"right", navs({nav(NavAction::Right)}), StatesAction::None, 1, false},
      {"back", navs({nav(NavAction::Back)}), StatesAction::None, 2, false},
      {"enter", keys({KeyCode::Enter}), StatesAction::Delete, 2, false},
      {"mouse on keep", on_keep, StatesAction::None, 1, false},
      {"enter with the mouse on keep", on_keep_enter, StatesAction::None, 2, false},
      {"click delete", click_delete, StatesAction::Delete, 2, false},
      {"esc closes and leaves", keys({KeyCode::Escape}), StatesAction::None, 2, true},
  };
  for (const Case& k : cases) {
    StatesScreen s = open();
    const StatesOutcome o = update(s, k.input, slots, true);
    EXPECT_EQ(o.action, k.action) << k.name;
    EXPECT_EQ(s.confirm, k.confirm) << k.name;
    EXPECT_EQ(o.leave, k.leave) << k.name;
  }
}

TEST(StatesControl, EscAndBackLeaveWithTheSelection) {
  const SlotList slots = sample();
  StatesScreen s = drawn(6);
  StatesOutcome o = update(s, keys({KeyCode::Escape}), slots, true);
  EXPECT_TRUE(o.leave);
  EXPECT_EQ(o.slot, 6);
  s = drawn(6);
  // Left moves 6 to 5, Back leaves with 5, and the trailing Left is not applied.
  o = update(s, navs({nav(NavAction::Left), nav(NavAction::Back), nav(NavAction::Left)}), slots, true);
  EXPECT_TRUE(o.leave);
  EXPECT_EQ(o.slot, 5);
  // An Esc with an action does not leave.
  s = drawn(2);
  o = update(s, keys({KeyCode::F7, KeyCode::Escape}), slots, true);
  EXPECT_EQ(o.action, StatesAction::Load);
  EXPECT_FALSE(o.leave);
}

TEST(StatesControl, DeleteRemovesTheFilesAndTheListEntry) {
  // Removed first so files left by an earlier run cannot change the outcome.
  const fs::path dir = fs::path(::testing::TempDir()) / "states_control_delete";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path game = dir / "Sample.iso";
  std::ofstream(slots::slot_path(game, 3)) << "state";
  // The thumbnail is the state's path with its extension swapped to png; delete_slot is expected
  // to remove both.
  fs::path png = slots::slot_path(game, 3);
  png.replace_extension("png");
  std::ofstream(png) << "png";
  // Slot 3 is index 2 in both lists, and both entries are expected to be cleared.
  SlotList session(8), library(8);
  session[2] = Slot{};
  library[2] = Slot{};
  std::ostringstream out, err;
  delete_slot(game, 3, &session, &library, out, err);
  EXPECT_EQ(out.str(), "deleted slot 3\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(fs::exists(slots::slot_path(game, 3)));
  EXPECT_FALSE(fs::exists(png));
  EXPECT_FALSE(session[2]);
  EXPECT_FALSE(library[2]);

  // A file that cannot be removed: the line names it and the list keeps the slot.
  fs::create_directories(slots::slot_path(game, 5) / "inside");
  session[4] = Slot{};
  out.str("");
  // The library list is passed as null here; only the session list is given.
  delete_slot(game, 5, &session, nullptr, out, err);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("deleting " + slots::slot_path(game, 5).string())) << err.str();
  EXPECT_TRUE(session[4]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrane::states_control
