// The library controller on frame-input tables: moving through the grid, typing into the find box, Esc,
// eject, clicks, the resume key, the settle delay, scrolling and lift, and carrying out the actions.

#include "frontend/library_controller.h"

#include <gtest/gtest.h>

#include <sstream>

#include "frontend/app.h"
#include "frontend/tests/library_screen_support.h"
#include "veskel-app/slots.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using input::KeyCode;
using std::chrono::milliseconds;

// Drives app::library_update one frame at a time and checks the LibraryAction it returns and the
// fields it leaves in LibraryScreen. The builders here turn nav actions, typed characters, key
// presses and clicks into FrameInput values. Shelf holds made-up games under a temporary folder,
// their screen, and a canvas drawn once so card hits exist before any click. Every Shelf::update
// moves a private clock forward, 16 ms unless told otherwise, so the timed cases (settle delay,
// scroll easing, lift) pass their own gaps. The last test calls app::carry_out on a bare App
// instead. nav stores each action as its u8 value, in the order given.
FrameInput nav(std::vector<NavAction> actions) {
  FrameInput in;
  for (const NavAction a : actions) in.nav.push_back(static_cast<u8>(a));
  return in;
}

// The characters are added after the nav actions, so one frame can carry both, as the Confirm case
// in the typing test needs.
FrameInput typed(std::u32string chars, std::vector<NavAction> actions = {}) {
  FrameInput in = nav(std::move(actions));
  in.chars.assign(chars.begin(), chars.end());
  return in;
}

// The same keys go into both the pressed and the repeat lists, so a key reaches the controller
// whichever of the two lists it reads.
FrameInput keys(std::vector<KeyCode> pressed) {
  FrameInput in;
  in.keys_pressed = std::move(pressed);
  in.keys_repeat = in.keys_pressed;
  return in;
}

// Position and click arrive together, as one frame of a mouse press at (x, y).
FrameInput click_at(float x, float y) {
  FrameInput in;
  in.mouse = {x, y};
  in.clicked = true;
  return in;
}

// Ten games in a folder of their own, drawn once at 1280 x 800 so that the hits and columns are there.
struct Shelf {
  // Game paths live under this folder, so the slot files the resume test writes beside them are
  // made there too.
  test::TempDir dir;
  Library library = test::quiet_library();
  LibraryScreen screen;
  canvas::Canvas canvas{1280, 800};
  Instant now = std::chrono::steady_clock::now();

  // Game i gets the path gamei.iso, the title "Game i" and the code ULUS-1000i.
  explicit Shelf(size_t n = 10) {
    for (size_t i = 0; i < n; ++i) {
      library.games.push_back(test::game((dir / ("game" + std::to_string(i) + ".iso")).string(),
                                         "Game " + std::to_string(i), "ULUS-1000" + std::to_string(i)));
    }
    // Both stamps start at the shelf's clock, which update then advances, so timed cases count
    // from here.
    screen.created_at = screen.selected_at = now;
    draw();
  }
  void draw() { screens::library::draw(screen, canvas, library); }
  // The clock moves before the call, so even the first update of a fresh shelf runs 16 ms after
  // created_at.
  LibraryAction update(const FrameInput& in, milliseconds later = milliseconds(16)) {
    now += later;
    return app::library_update(screen, library, in, now);
  }
  const fs::path& path(size_t i) const { return library.games[i].path; }
  // The cell of the selected game, or -1.
  long cell() const {
    // Cells are counted over the entries the current find text leaves visible, with the console
    // cell at 0.
    const auto c =
        screens::library::selected_cell(screen, library, screens::library::visible_entries(screen, library));
    // An empty result, meaning the selection is not among the visible cells, becomes -1.
    return c ? static_cast<long>(*c) : -1;
  }
};

TEST(LibraryController, MovesThroughTheGrid) {
  struct Case {
    size_t from;
    std::vector<NavAction> nav;
    long to;
  };
  using N = NavAction;
  // Four columns; cells 1 to 10 hold games 0 to 9, the console cell none; four rows fit.
  const Case cases[] = {
      {6, {N::Down}, 10}, {7, {N::Down}, 10},  // the shorter last row
      {9, {N::Down}, 9},  {10, {N::Down}, 10},  {5, {N::Up}, 1},          {1, {N::Up}, 1},
      {1, {N::Left}, 1},  {10, {N::Right}, 10}, {3, {N::Right}, 4},       {4, {N::Left}, 3},
      {1, {N::R}, 9},     {10, {N::L}, 2},      {5, {N::Up, N::Down}, 9},
  };
  // Each case starts from a fresh shelf so earlier moves cannot leak into it. For example, Down
  // from cell 7 would reach cell 11, which does not exist, so it lands on 10, the last game; from
  // 9, already in the last row, Down stays put.
  for (const Case& c : cases) {
    Shelf s;
    s.screen.refresh = true;
    // Cell n holds game n - 1, hence the offset.
    s.screen.selected = s.path(c.from - 1);
    // Moving never yields an action.
    EXPECT_EQ(s.update(nav(c.nav)), LibraryAction{});
    EXPECT_EQ(s.cell(), c.to) << "from " << c.from;
  }

  // R with Start does not page; Start plays.
  Shelf s;
  // An empty frame selects the first game, at cell 1.
  s.update({});
  EXPECT_EQ(s.cell(), 1);
  // When R and Start come in one frame, Start plays the selected game and R's paging is dropped,
  // so the cell stays 1.
  EXPECT_EQ(s.update(nav({N::R, N::Start})), (LibraryAction{LibraryAction::Play, s.path(0)}));
  EXPECT_EQ(s.cell(), 1);
  // L and R wait while the find box has the keyboard; the arrows still move.
  s.screen.find_focused = true;
  s.update(nav({N::R}));
  EXPECT_EQ(s.cell(), 1);
  s.update(nav({N::Right}));
  EXPECT_EQ(s.cell(), 2);
}

TEST(LibraryController, TypingGoesToTheFindBox) {
  using N = NavAction;
  struct Case {
    std::u32string chars;
    std::vector<NavAction> nav;
    std::string find;
    bool focused;
  };
  // A letter in the same frame as Confirm is not typed; a lone slash focuses the box with no text;
  // a slash followed by more is kept as text; U+0001, U+007F and U+0085 are dropped; é is stored
  // as UTF-8.
  const Case cases[] = {
      {U"x", {N::Confirm}, "", false},  // the Confirm key's letter is no search
      {U"/", {}, "", true},
      {U"/a", {}, "/a", true},
      {U"\u0001ga\u007f\u0085", {}, "ga", true},
      {U"\u00e9", {}, "\u00e9", true},
  };
  for (const Case& c : cases) {
    Shelf s;
    s.update(typed(c.chars, c.nav));
    EXPECT_EQ(s.screen.find_text, c.find);
    EXPECT_EQ(s.screen.find_focused, c.focused);
  }

  Shelf s;
  // Backspace removes the whole é, both of its UTF-8 bytes, and leaves "g". Once Tab takes focus
  // away, Backspace no longer edits.
  s.update(typed(U"g\u00e9"));
  s.update(keys({KeyCode::Backspace}));
  EXPECT_EQ(s.screen.find_text, "g");
  s.update(keys({KeyCode::Tab}));
  EXPECT_FALSE(s.screen.find_focused);
  s.update(keys({KeyCode::Backspace}));
  EXPECT_EQ(s.screen.find_text, "g");
}

// The first Esc clears the text and the focus and returns no action; only the second Esc, with
// nothing left to clear, returns Quit.
TEST(LibraryController, EscClearsTheFindTextThenQuits) {
  Shelf s;
  s.update(typed(U"7"));
  EXPECT_EQ(s.screen.find_text, "7");
  EXPECT_EQ(s.update(keys({KeyCode::Escape})), LibraryAction{});
  EXPECT_EQ(s.screen.find_text, "");
  EXPECT_FALSE(s.screen.find_focused);
  EXPECT_EQ(s.update(keys({KeyCode::Escape})).kind, LibraryAction::Quit);
}

TEST(LibraryController, FindReplacesASelectionItFiltersOut) {
  Shelf s;
  s.update({});
  EXPECT_EQ(s.screen.selected, s.path(0));
  // A scroll target set before the search shows that filtering resets it to 0.
  s.screen.scroll_target = 50;
  // Only game 7 matches, so the selection moves off game 0, which the filter hides, and onto game
  // 7.
  s.update(typed(U"game 7"));
  EXPECT_EQ(s.screen.selected, s.path(7));
  EXPECT_FLOAT_EQ(s.screen.scroll_target, 0);
  // Clearing the find text with Esc keeps the new selection instead of going back to game 0.
  s.update(keys({KeyCode::Escape}));
  EXPECT_EQ(s.screen.selected, s.path(7));
}

TEST(LibraryController, EjectEmptiesTheConsoleUntilItChanges) {
  Shelf s;
  // With a recent game, the console cell 0 holds game 3 and the first update selects it.
  s.library.recent = s.path(3);
  s.update({});
  EXPECT_EQ(s.screen.selected, s.path(3));
  EXPECT_EQ(s.cell(), 0);
  // Back ejects: the selection is cleared, the newest state goes back to NotComputed and the
  // console cell disappears.
  EXPECT_EQ(s.update(nav({NavAction::Back})), LibraryAction{});
  EXPECT_FALSE(s.screen.selected);
  EXPECT_EQ(s.screen.newest_state.tag, NewestState::NotComputed);
  EXPECT_FALSE(screens::library::visible_entries(s.screen, s.library).console);
  s.update({});
  EXPECT_TRUE(s.screen.ejected_console);
  // A different recent game ends the ejection, and the console then shows game 5.
  s.library.recent = s.path(5);
  s.update({});
  EXPECT_FALSE(s.screen.ejected_console);
  EXPECT_EQ(screens::library::visible_entries(s.screen, s.library).console, 5u);
}

TEST(LibraryController, ClickSelectsThenPlays) {
  Shelf s;
  // Game 4 is unreadable, so it can be selected but not played.
  s.library.games[4].unreadable = "not a PBP";
  s.update({});
  s.draw();
  // Aims 20 pixels inside the card's hit rectangle; a missing hit fails the test and returns (0,
  // 0).
  const auto centre = [&](size_t game) {
    for (const CardHit& h : s.screen.card_hits) {
      if (h.path == s.path(game)) return std::array<float, 2>{h.rect.x + 20, h.rect.y + 20};
    }
    ADD_FAILURE() << "no hit for game " << game;
    return std::array<float, 2>{};
  };
  const auto [x, y] = centre(2);
  // The first click on a card selects it; a second click on the selected card plays it.
  EXPECT_EQ(s.update(click_at(x, y)), LibraryAction{});
  EXPECT_EQ(s.screen.selected, s.path(2));
  EXPECT_EQ(s.update(click_at(x, y)), (LibraryAction{LibraryAction::Play, s.path(2)}));

  const auto [ux, uy] = centre(4);
  s.update(click_at(ux, uy));
  EXPECT_EQ(s.screen.selected, s.path(4));
  // Neither a second click nor Enter plays the unreadable game.
  EXPECT_EQ(s.update(click_at(ux, uy)), LibraryAction{});
  EXPECT_EQ(s.update(keys({KeyCode::Enter})), LibraryAction{});

  // The find box takes the keyboard; a button not drawn is not hit.
  const Rect f = s.screen.find_rect;
  EXPECT_EQ(s.update(click_at(f.x + 5, f.y + 5)), LibraryAction{});
  EXPECT_TRUE(s.screen.find_focused);
  // Selecting game 0 and redrawing puts a Play button for it in the detail column.
  s.screen.selected = s.path(0);
  s.draw();
  const Rect play = s.screen.play_button.rect;
  EXPECT_EQ(s.update(click_at(play.x + 1, play.y + 1)), (LibraryAction{LibraryAction::Play, s.path(0)}));
  s.screen.play_button.present = 0;
  EXPECT_EQ(s.update(click_at(play.x + 1, play.y + 1)), LibraryAction{});
}

// Writes slot `number` for the image, with 600 frames, saved at 1,700,000,000 and 10 in the play
// field, at the path slots::slot_path gives.
void write_slot(const fs::path& image, u8 number) {
  test::write_file(slots::slot_path(image, number), test::slot_file(600, 1'700'000'000, 10));
}

TEST(LibraryController, ResumeKeyAndSettleDelay) {
  Shelf s;
  s.update({});
  EXPECT_EQ(s.update(keys({KeyCode::F3})), LibraryAction{});  // no state yet
  // After that frame the state has been looked up and none was found.
  EXPECT_EQ(s.screen.newest_state.tag, NewestState::None);

  write_slot(s.path(1), 2);
  s.update(nav({NavAction::Right}));
  EXPECT_EQ(s.screen.selected, s.path(1));
  // The selection changed in the previous frame. 50 ms later the state is still not computed, and
  // 130 ms later it is, so the settle delay is above 50 ms and at most 130 ms.
  s.update({}, milliseconds(50));
  EXPECT_FALSE(s.screen.newest_state.computed_for(s.path(1)));
  s.update({}, milliseconds(80));
  EXPECT_EQ(s.screen.newest_state.tag, NewestState::Found);
  EXPECT_EQ(s.screen.newest_state.frames, 600u);

  // F3 right after a selection change does not wait.
  s.update(nav({NavAction::Left}));
  s.update(nav({NavAction::Right}));
  // F3 resumes the newest state without waiting out the delay, and F2 opens the list of states.
  EXPECT_EQ(s.update(keys({KeyCode::F3})), (LibraryAction{LibraryAction::ResumeState, s.path(1)}));
  EXPECT_EQ(s.update(keys({KeyCode::F2})), (LibraryAction{LibraryAction::States, s.path(1)}));
}

TEST(LibraryController, ScrollsAndLifts) {
  // Forty games, so the grid has room to scroll.
  Shelf s(40);
  s.draw();
  s.update({});
  FrameInput wheel;
  wheel.wheel = -5;  // limited to three notches
  // Five notches down are cut to three, which gives a target of 180, or 60 per notch. After 45 ms,
  // scroll has covered half the way.
  s.update(wheel, milliseconds(45));
  EXPECT_FLOAT_EQ(s.screen.scroll_target, 180);
  EXPECT_FLOAT_EQ(s.screen.scroll, 90);  // half-way after 45 ms
  // A large upward turn stops at the top, 0. The 200 ms frame is treated as 0.1 s, which is enough
  // to bring scroll all the way there.
  wheel.wheel = 100;
  s.update(wheel, milliseconds(200));
  EXPECT_FLOAT_EQ(s.screen.scroll_target, 0);
  EXPECT_FLOAT_EQ(s.screen.scroll, 0);  // a long frame counts as 0.1 s

  const CardHit hit = s.screen.card_hits.at(0);
  FrameInput hover;
  hover.mouse = {hit.rect.x + 10, hit.rect.y + 10};
  // Hovering a card raises its lift to 0.5 in 60 ms and to 1 after 100 ms more.
  s.update(hover, milliseconds(60));
  EXPECT_FLOAT_EQ(s.screen.card_lift.at(hit.path).t, 0.5f);
  s.update(hover, milliseconds(100));
  EXPECT_FLOAT_EQ(s.screen.card_lift.at(hit.path).t, 1.0f);
  // With the pointer gone, two 100 ms frames lower the card fully and its entry is removed from
  // card_lift.
  s.update({}, milliseconds(100));
  s.update({}, milliseconds(100));
  EXPECT_FALSE(s.screen.card_lift.contains(hit.path));
}

TEST(LibraryController, EmptyLibraryOpensTheFolderOrTheSettings) {
  Shelf s(0);
  // With no games and no folders, Enter opens the settings.
  EXPECT_EQ(s.update(keys({KeyCode::Enter})).kind, LibraryAction::Settings);
  s.library.folders = {"Games", "More"};
  // Once folders exist, Confirm opens the first one.
  EXPECT_EQ(s.update(nav({NavAction::Confirm})), (LibraryAction{LibraryAction::OpenFolder, "Games"}));
}

// The App's other fields keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

TEST(LibraryController, AGameThatCannotStartKeepsTheLibrary) {
  // The library has no folders and no games, and g/game.iso does not exist, so it cannot start.
  App app{.library = test::quiet_library()};
  std::ostringstream out, err;
  app::carry_out(app, {LibraryAction::Play, "g/game.iso"}, out, err);
  // The message begins with the path and ends with its only newline.
  EXPECT_EQ(err.str().rfind("cannot start g/game.iso: ", 0), 0u) << err.str();
  EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
  // A failed start leaves no session, prints nothing to out, stays on the library screen and does
  // not quit.
  EXPECT_FALSE(app.session);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(app.screen, Screen::library());
  EXPECT_FALSE(app.quit);
  // Quit is the action that sets app.quit.
  app::carry_out(app, {LibraryAction::Quit, {}}, out, err);
  EXPECT_TRUE(app.quit);
}

}  // namespace
}  // namespace tovrane
