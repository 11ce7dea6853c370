/*
 * Drives App one frame at a time under a FakeClock, feeding it FrameInput values built by the
 * small helpers here, then checks what the session, screens, files and output streams hold.
 * Running starts a session on a guest program from GameFixture and points the app at the fake
 * clock and the resolved hotkeys. Each step advances the clock by one frame period, so hold timers
 * see time pass without waiting. Pure helpers such as hit_test, pad_axis and controller_buttons
 * are checked directly; the save-states screen is driven through App::update.
 */
#include "frontend/step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/tests/support/scoped_env.h"
#include "frontend/app.h"
#include "frontend/pixels.h"
#include "frontend/tests/png_read.h"
#include "frontend/tests/session_fixture.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using input::KeyCode;
using test::GameFixture;

// Time moves only when a test or sleep moves it, so sleeping returns at once and every timing
// check is exact.
class FakeClock final : public Clock {
 public:
  Instant now() override { return t; }
  void sleep(Duration d) override { t += d; }
  void pause() override {}
  Instant t{std::chrono::seconds(1000)};
};

FrameInput keys(std::vector<KeyCode> pressed) {
  FrameInput in;
  in.keys_pressed = std::move(pressed);
  return in;
}

FrameInput nav(std::vector<NavAction> actions) {
  FrameInput in;
  for (NavAction a : actions) in.nav.push_back(static_cast<u8>(a));
  return in;
}

FrameInput click(float x, float y) {
  FrameInput in;
  in.mouse = {x, y};
  in.clicked = true;
  return in;
}

struct Running {
  // Members initialise in declaration order g, clock, app, so the app is built from the fixture
  // before the body points it at the clock.
  explicit Running(const std::string& program = "sample.elf") : g(program), app(g.app()) {
    app.clock = &clock;
    app.hotkeys = Settings::resolve_keymap(app.settings.hotkeys);
    // false starts without resuming; the resume tests pass true to come back from slot 9.
    app.start_session(g.game, false);
    // Cleared so each test sees only the output of its own steps.
    g.out.str("");
  }
  Session& s() { return *app.session; }
  void step(const FrameInput& in, bool rewind = false) {
    app.advance_frame = false;
    app.step_session(in, rewind);
    // Advancing after the step means each step sees exactly one frame period since the last.
    clock.t += frame_period;
  }

  GameFixture g;
  FakeClock clock;
  App app;
};

TEST(HitTest, EdgesNanAndOverlaps) {
  // Rectangles as x, y, width, height; the third has a NaN x.
  const std::vector<std::array<float, 4>> rects{{10, 10, 20, 20}, {0, 0, 100, 100}, {NAN, 0, 5, 5}};
  // (10, 10) lies in both the first and the second rectangle, and the first listed wins.
  EXPECT_EQ(screens::hit_test(rects, 10, 10), 0u);
  EXPECT_EQ(screens::hit_test(rects, 29.9f, 29.9f), 0u);
  // The first covers 10 ≤ x < 30, so 30 falls through to the second, which spans 0..100.
  EXPECT_EQ(screens::hit_test(rects, 30, 15), 1u);  // the right edge is outside the first
  EXPECT_EQ(screens::hit_test(rects, 15, 30), 1u);
  EXPECT_EQ(screens::hit_test(rects, 100, 50), std::nullopt);
  // A NaN coordinate fails every comparison, so neither a NaN point nor a NaN rectangle ever hits.
  EXPECT_EQ(screens::hit_test(rects, NAN, 5), std::nullopt);
  EXPECT_EQ(screens::hit_test(std::vector<std::array<float, 4>>{{NAN, 0, 5, 5}}, 1, 1), std::nullopt);
  EXPECT_EQ(screens::hit_test({}, 1, 1), std::nullopt);
}

TEST(OpenFolder, AFileIsNoFolder) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "file.txt") << "x";
  std::ostringstream err;
  screens::library::open_folder(dir.path() / "file.txt", err);
  // The path exists but is a file, and the message still reads "does not exist".
  EXPECT_EQ(err.str(), "open folder: " + (dir.path() / "file.txt").string() + " does not exist\n");
}

TEST(ControllerState, SticksAndDirections) {
  // The full stick range maps onto 0..255 with centre 128: -32768 gives 0, 0 gives 128, 32767
  // gives 255.
  EXPECT_EQ(step::pad_axis(-32768), 0);
  EXPECT_EQ(step::pad_axis(0), 128);
  EXPECT_EQ(step::pad_axis(32767), 255);
  // A stick pushed right hides a held RIGHT; bits outside the twelve buttons go.
  EXPECT_EQ(step::controller_buttons(0x0020 | 0x4000 | 0x0004, 32767, 0), 0x4000);
  // With the stick up, 0x0010 drops from 0x00F0. Likewise a stick pushed right drops 0x0020, while
  // 0x0004, outside the twelve buttons, goes and 0x4000 stays.
  EXPECT_EQ(step::controller_buttons(0x00F0, 0, -32767), 0x00E0);  // stick up hides UP
  // -16000 is under half of 32767 (about 16384), so no direction is hidden.
  EXPECT_EQ(step::controller_buttons(0x00F0, -16000, 0), 0x00F0);  // under half travel

  Running r;
  FrameInput in;
  in.keys_down = {KeyCode::I, KeyCode::J};
  in.buttons = 0x4000;
  r.step(in);
  EXPECT_EQ(r.s().pad_x, 0);
  EXPECT_EQ(r.s().pad_y, 0);
  EXPECT_EQ(r.s().pad_buttons, 0x4000);
  in.keys_down = {KeyCode::I, KeyCode::K, KeyCode::L};
  r.step(in);
  EXPECT_EQ(r.s().pad_x, 255);
  EXPECT_EQ(r.s().pad_y, 128);
}

TEST(InGameStep, PauseMenuOpensAndCloses) {
  Running r;
  r.step(keys({KeyCode::Pause}));
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::PauseMenu);
  EXPECT_TRUE(r.s().paused);
  const u64 frames = r.s().psp.vblank_count();
  // A paused step runs no frame.
  r.step({});
  EXPECT_EQ(r.s().psp.vblank_count(), frames);  // paused
  // Closing the menu resumes at once: the same step runs a frame.
  r.step(keys({KeyCode::Escape}));
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::NoPanel);
  EXPECT_FALSE(r.s().paused);
  EXPECT_EQ(r.s().psp.vblank_count(), frames + 1);
  // With no panel open, neither Escape nor Back opens one.
  r.step(keys({KeyCode::Escape}));
  r.step(nav({NavAction::Back}));
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::NoPanel);
}

TEST(InGameStep, FrameStepRunsOneFrame) {
  Running r;
  r.step(keys({KeyCode::Pause}));
  const u64 frames = r.s().psp.vblank_count();
  // N runs exactly one frame while paused; the next empty step runs none.
  r.step(keys({KeyCode::N}));
  EXPECT_EQ(r.s().psp.vblank_count(), frames + 1);
  r.step({});
  EXPECT_EQ(r.s().psp.vblank_count(), frames + 1);
  EXPECT_TRUE(r.s().paused);
}

TEST(InGameStep, SlotRowWrapsAndThumbnailsSelectOrLoad) {
  Running r;
  r.step(keys({KeyCode::Pause}));
  r.app.game_screen.focus = static_cast<u8>(PauseItem::StateRow);
  // Right from 8 wraps to 1, and Left from 1 goes back to 8.
  r.app.slot = 8;
  r.step(nav({NavAction::Right}));
  EXPECT_EQ(r.app.slot, 1);
  r.step(nav({NavAction::Left}));
  EXPECT_EQ(r.app.slot, 8);

  // Two hit rectangles: x 0..50 for slot 3 and x 50..100 for slot 8.
  r.app.game_screen.hits = {{0, 0, 50, 50, HitKind::SlotThumb, 3}, {50, 0, 50, 50, HitKind::SlotThumb, 8}};
  // A click on a thumbnail that is not selected only selects it.
  r.step(click(10, 10));
  EXPECT_EQ(r.app.slot, 3);
  // A click on the selected one loads it; slot 8 is empty, so nothing is loaded.
  r.step(click(60, 10));
  EXPECT_EQ(r.app.slot, 8);
  r.step(click(60, 10));
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::PauseMenu);
  // A usable slot is loaded; this one holds no machine, so the load fails with its reason.
  std::ofstream(slots::slot_path(r.g.game, 3), std::ios::binary) << "";
  r.s().slots[2] = Slot{.number = 3};
  r.step(click(10, 10));
  r.step(click(10, 10));
  EXPECT_EQ(r.app.slot, 3);
  EXPECT_TRUE(r.s().notice_text->starts_with("Slot 3: ")) << *r.s().notice_text;
}

TEST(InGameStep, SelectStartOncePerHoldModeAtOnce) {
  Running r;
  FrameInput held;
  // 0x0009 is Select and Start held together.
  held.buttons = 0x0009;
  r.step(held);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::NoPanel);
  // The first step starts the hold, and a second later the menu opens.
  r.clock.t += std::chrono::milliseconds(1000);
  r.step(held);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::PauseMenu);
  // Holding longer opens nothing more; releasing and holding again for a second closes it.
  r.clock.t += std::chrono::seconds(3);
  r.step(held);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::PauseMenu);  // once per hold
  r.step({});
  r.step(held);
  r.clock.t += std::chrono::seconds(1);
  r.step(held);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::NoPanel);  // the next hold closes it

  FrameInput mode;
  // The button numbered 13 opens the menu on its press, with no hold.
  mode.pad_pressed = {13};
  r.step(mode);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::PauseMenu);
}

TEST(InGameStep, FastForwardNotices) {
  Running r;
  r.app.settings.ff_limit = FfLimit::X4;
  r.step(keys({KeyCode::Tab}));
  EXPECT_TRUE(r.s().ff_active);
  EXPECT_EQ(r.s().notice_text, "Fast forward 4\u00d7 on");
  // Pausing suspends fast forward but keeps it switched on for after the pause.
  r.step(keys({KeyCode::Pause}));
  EXPECT_FALSE(r.s().ff_active);
  EXPECT_TRUE(r.s().ff_on);
  EXPECT_EQ(r.s().status_line(), "Tovrane \u00b7 sample \u00b7 paused");
  r.step(keys({KeyCode::Tab}));
  EXPECT_EQ(r.s().notice_text, "Fast forward off");
}

TEST(InGameStep, ResetWithTheImageGoneKeepsTheMachineAndHistory) {
  Running r;
  for (int i = 0; i < 4; ++i) r.step({});
  // One stored state in a ring of capacity 4 gives the ring a base, so the test can see whether
  // reset drops the history.
  r.s().rewind_ring.capacity = 4;
  r.s().rewind_ring.push_state({1, 2, 3});
  // The game image is removed, so the reset's reload fails.
  fs::remove(r.g.game);
  const u64 frames = r.s().psp.vblank_count();
  r.step(keys({KeyCode::F4}));
  EXPECT_TRUE(r.s().rewind_ring.base);
  // The machine keeps running: the failed reset step still runs a frame.
  EXPECT_EQ(r.s().psp.vblank_count(), frames + 1);
  EXPECT_TRUE(r.g.err.str().starts_with("reset: " + r.g.game.string())) << r.g.err.str();
  EXPECT_TRUE(r.s().notice_text->starts_with("Reset failed: ")) << *r.s().notice_text;

  fs::copy_file(fs::path(TOVRANE_GUEST_DIR) / "sample.elf", r.g.game);
  // With the image back, reset clears the ring's base and boots, and the reset step runs the first
  // frame, so the count is 1.
  r.step(keys({KeyCode::F4}));
  EXPECT_EQ(r.s().notice_text, "Reset");
  EXPECT_FALSE(r.s().rewind_ring.base);
  EXPECT_EQ(r.s().psp.vblank_count(), 1u);
}

TEST(InGameStep, ScreenshotDecodesToThePicture) {
  Running r;
  for (int i = 0; i < 10; ++i) r.step({});
  const fs::path config = r.g.dir.path() / "config";
  fs::create_directories(config);
  // The user-dirs file points the pictures folder into the scratch directory; ScopedEnv sets
  // XDG_CONFIG_HOME only for the one step.
  std::ofstream(config / "user-dirs.dirs")
      << "XDG_PICTURES_DIR=\"" << (r.g.dir.path() / "Pictures").string() << "\"\n";
  // The shot is of the picture shown when the key went down, before this step's frame.
  const std::vector<u32> shown = r.s().picture;
  {
    const test::ScopedEnv pictures("XDG_CONFIG_HOME", config.c_str());
    r.step(keys({KeyCode::F12}));
  }
  // The step ran a frame after the shot, so the name carries the count minus one.
  const std::string name = "sample-" + std::to_string(r.s().psp.vblank_count() - 1) + ".png";
  EXPECT_EQ(r.s().notice_text, "Screenshot " + name);
  // The PNG under Pictures/Tovrane decodes to the picture saved before the step, in 24-bit RGB.
  EXPECT_EQ(test::read_png_rgb(r.g.dir.path() / "Pictures" / "Tovrane" / name), pixels::full_rgb24(shown));
}

TEST(InGameStep, ExitAfterAndTheStopNotice) {
  Running r("exit_third_frame.elf");
  // The game stops in its third frame, yet stepping goes on until exit_after's six frames; 100
  // only bounds a loop that never quits.
  r.app.exit_after = 6;
  int steps = 0;
  while (!r.app.quit && steps < 100) {
    r.step({});
    ++steps;
  }
  EXPECT_EQ(steps, 6);
  // frames_run keeps counting steps after the game stopped.
  EXPECT_EQ(r.s().frames_run, 6u);
  EXPECT_EQ(r.g.err.str(), "the game stopped: Game\n");
  EXPECT_NE(r.g.out.str().find("The game stopped\n"), std::string::npos);
}

// pad_colour paints the buttons of the newest controller sample into its first pixel (low byte red).
TEST(InGameStep, HeldKeysReachTheGameAlsoAfterALoad) {
  Running r("pad_colour.elf");
  FrameInput cross;
  cross.buttons = 0x4000;
  // Four frames with CROSS (0x4000) held, so its bits reach the first pixel.
  for (int i = 0; i < 4; ++i) r.step(cross);
  EXPECT_EQ(r.s().picture[0], 0x004000u);
  // F5 saves to the selected slot, which is 1 here.
  r.step(keys({KeyCode::F5}));
  EXPECT_EQ(r.s().notice_text, "Saved to slot 1");
  FrameInput circle;
  circle.buttons = 0x2000;
  for (int i = 0; i < 3; ++i) r.step(circle);
  EXPECT_EQ(r.s().picture[0], 0x002000u);
  // Loaded with CIRCLE held: the load brings back the saved picture, and the frame after it shows CIRCLE,
  // not the CROSS held when the state was saved.
  circle.keys_pressed = {KeyCode::F7};
  // F7 loads slot 1, which was saved while CROSS was held.
  r.step(circle);
  EXPECT_EQ(r.s().notice_text, "Loaded slot 1");
  circle.keys_pressed.clear();
  r.step(circle);
  // The frame after the load sees CIRCLE, the button held now.
  EXPECT_EQ(r.s().picture[0], 0x002000u);
}

TEST(InGameStep, RewindGoesBackFifteenFramesAStep) {
  Running r;
  // Capacity 40 keeps all five captures.
  r.s().rewind_ring.capacity = 40;
  for (int i = 0; i < 61; ++i) r.step({});
  ASSERT_EQ(r.s().psp.vblank_count(), 61u);
  // Captures after the steps that ran frames 1, 16, 31, 46 and 61; the first rewind step drops the newest.
  r.step({}, true);
  EXPECT_TRUE(r.s().rewinding);
  // The newest capture is dropped, and from the capture after frame 46 the step ends at 47; the
  // next rewind step ends at 32, one past 31.
  EXPECT_EQ(r.s().psp.vblank_count(), 47u);
  r.step({}, true);
  EXPECT_EQ(r.s().psp.vblank_count(), 32u);
  // On release, normal stepping resumes from 32 to 33.
  r.step({});
  EXPECT_FALSE(r.s().rewinding);
  EXPECT_EQ(r.s().psp.vblank_count(), 33u);
  // 62 is the 61 forward steps plus this one; the two rewind steps add nothing.
  EXPECT_EQ(r.s().frames_run, 62u);
}

TEST(InGameStep, RewindWithoutHistoryFreezes) {
  Running r;
  r.step({});
  const u64 frames = r.s().psp.vblank_count();
  // With nothing recorded, the rewind steps hold the frame count still rather than go back.
  r.step({}, true);
  r.step({}, true);
  EXPECT_EQ(r.s().psp.vblank_count(), frames);
  r.step({});
  EXPECT_EQ(r.s().psp.vblank_count(), frames + 1);
}

TEST(InGameStep, MachineReport) {
  Running r("exit_third_frame.elf");
  for (int i = 0; i < 5; ++i) r.step({});
  // Cleared so the comparison sees only the report.
  r.g.out.str("");
  r.step(keys({KeyCode::F10}));
  // The game ends in its third frame; the machine stands still after that.
  EXPECT_EQ(r.g.out.str(),
            "--- frame 2 (33367 us) ---\n"
            "pc 08804014 ra 08804014 sp 09ffff70 | instructions 199\n"
            "thread Some(1048583) | cpu 222 MHz | GE pixels 0 prims 0\n"
            "stopped: Game\n");
}

TEST(ResumePoint, LeavingAndComingBackResumes) {
  Running r;
  // Always writes a resume point when the game is left.
  r.app.settings.resume = ResumePolicy::Always;
  for (int i = 0; i < 30; ++i) r.step({});
  const std::vector<u32> picture = r.s().picture;
  // A back link over 0..10 × 0..10; the click at (1, 1) leaves the session.
  r.app.game_screen.hits = {{0, 0, 10, 10, HitKind::BackLink, 0}};
  r.step(click(1, 1));
  ASSERT_FALSE(r.app.session);
  // Slot 9 holds the resume point written on leaving.
  ASSERT_TRUE(fs::exists(slots::slot_path(r.g.game, 9))) << r.g.err.str();
  // true asks for the resume point to be loaded.
  r.app.start_session(r.g.game, true);
  EXPECT_EQ(r.s().notice_text, "Resumed where you left off");
  EXPECT_EQ(r.s().psp.vblank_count(), 30u);
  EXPECT_EQ(r.s().picture, picture);
  EXPECT_EQ(r.app.game_screen.panel, GamePanel::NoPanel);
}

TEST(ResumePoint, PlayTimeAlwaysStateOnlyWhenPlayed) {
  Running r;
  // The expectation counts 5994 frames as 100 seconds, that is 59.94 frames a second.
  r.s().frames_run = 5994;
  // A thumbnail-sized picture, so saving has a picture to store.
  r.s().resume_picture = std::vector<u32>(pixels::kThumbPixels);
  // The session is moved out and the app's pointer reset, so the resume point is saved for a
  // session the app no longer holds.
  Session s = std::move(*r.app.session);
  r.app.session.reset();
  r.app.save_resume_point(s);
  // Play time is recorded even though no slot 9 file appears, and the library entry's save reads
  // "none".
  EXPECT_FALSE(fs::exists(slots::slot_path(r.g.game, 9)));
  EXPECT_EQ(r.g.err.str(), "");
  ASSERT_EQ(r.app.library.entries.size(), 1u);
  EXPECT_EQ(r.app.library.entries[0].played_secs, 100u);
  EXPECT_EQ(r.app.library.entries[0].save, "none");
  EXPECT_GT(r.app.library.entries[0].last_played, 0);

  // Quitting to the library after play tries slot 9 and adds the time again.
  r.app.start_session(r.g.game, false);
  r.step({});
  r.step({});
  r.app.game_screen.panel = GamePanel::PauseMenu;
  r.app.game_screen.hits = {{0, 0, 10, 10, HitKind::BackLink, 0}};
  r.step(click(1, 1));
  EXPECT_FALSE(r.app.session);
  EXPECT_EQ(r.app.screen, Screen::library());
  // Two frames add well under a second, so the total stays at 100.
  EXPECT_EQ(r.app.library.entries[0].played_secs, 100u);
  // The slot 9 file exists exactly when no error was printed, so a failed save is allowed here but
  // must be reported.
  EXPECT_EQ(fs::exists(slots::slot_path(r.g.game, 9)), r.g.err.str().empty()) << r.g.err.str();
}

// The save-states screen over a running game: F5 saves over the selected slot, Del and Confirm delete it,
// Esc goes back to the paused game.
TEST(StatesScreen, SaveDeleteAndLeaveInGame) {
  Running r;
  r.app.slot = 3;
  // Opening the screen over a running game pauses it.
  r.app.open_states(true);
  ASSERT_TRUE(r.app.states_screen);
  EXPECT_EQ(r.app.screen, Screen::states(true));
  EXPECT_TRUE(r.s().paused);
  r.app.update(keys({KeyCode::F5}), nullptr);
  EXPECT_NE(r.g.out.str().find("state saved to slot 3\n"), std::string::npos) << r.g.err.str();
  EXPECT_TRUE(fs::exists(slots::slot_path(r.g.game, 3)));
  // Delete opens the dialog focused on Delete, and Confirm answers it.
  r.app.update(keys({KeyCode::Delete}), nullptr);
  r.app.update(nav({NavAction::Confirm}), nullptr);
  EXPECT_NE(r.g.out.str().find("deleted slot 3\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(slots::slot_path(r.g.game, 3)));
  EXPECT_FALSE(r.s().slots[2]);
  // Right moves the selection from 3 to 4; leaving with Escape hands 4 back to app.slot.
  r.app.update(nav({NavAction::Right}), nullptr);
  r.app.update(keys({KeyCode::Escape}), nullptr);
  EXPECT_EQ(r.app.screen, Screen::game());
  EXPECT_EQ(r.app.slot, 4);
  EXPECT_FALSE(r.app.states_screen);
}

// From the library, loading a slot starts the game, loads the slot and shows the game running.
TEST(StatesScreen, LoadingALibraryGamesSlotStartsIt) {
  GameFixture g("sample.elf");
  {
    Session s = g.open_session();
    // Five frames run, then slot 2 is saved from a separate session that closes at the end of the
    // block.
    for (int i = 0; i < 5; ++i) s.psp.run_frame();
    s.save_slot(2);
  }
  App app = g.app();
  // There is neither a running game nor a path, so the screen stays on the library.
  app.open_states(false);  // no game and no path: nothing opens
  EXPECT_EQ(app.screen, Screen::library());
  app.slot = 2;
  app.open_states(false, g.game);
  ASSERT_EQ(app.screen, Screen::states(false));
  ASSERT_TRUE(fs::exists(slots::slot_path(g.game, 2))) << g.err.str();
  // The slot list is read from disk for the library game; slot 2 is index 1.
  ASSERT_TRUE(app.states_game_slots.size() >= 2 && app.states_game_slots[1]) << app.states_game_slots.size();
  app.update(nav({NavAction::Confirm}), nullptr);
  ASSERT_TRUE(app.session) << g.err.str();
  EXPECT_NE(g.out.str().find("state loaded from slot 2\n"), std::string::npos) << g.err.str();
  EXPECT_EQ(app.screen, Screen::game());
  // The game starts running rather than paused, and the library path is cleared.
  EXPECT_FALSE(app.session->paused);
  EXPECT_FALSE(app.states_game_path);
  EXPECT_FALSE(app.states_screen);
}

// A library game that cannot start is reported and the screen stays; one whose slot then fails to load
// runs from its boot on the game screen.
TEST(StatesScreen, FailedStartsAndLoadsOfALibraryGame) {
  GameFixture g("sample.elf");
  {
    Session s = g.open_session();
    s.psp.run_frame();
    s.save_slot(1);
  }
  App app = g.app();
  app.slot = 1;
  app.open_states(false, g.game);
  const fs::path moved = g.dir.path() / "elsewhere.elf";
  // Moving the image away makes the start fail.
  fs::rename(g.game, moved);
  app.update(nav({NavAction::Confirm}), nullptr);
  EXPECT_NE(g.err.str().find("cannot start " + g.game.string() + ": "), std::string::npos) << g.err.str();
  // The screen stays, keeping its library path, so the load can be tried again.
  EXPECT_EQ(app.screen, Screen::states(false));
  EXPECT_TRUE(app.states_screen);
  EXPECT_EQ(app.states_game_path, g.game);
  EXPECT_FALSE(app.session);

  fs::rename(moved, g.game);
  {
    // The slot file is cut down to four bytes, so the game starts but the load fails and play runs
    // from boot.
    std::ofstream damaged(slots::slot_path(g.game, 1), std::ios::binary | std::ios::trunc);
    damaged << "TVST";
  }
  app.update(nav({NavAction::Confirm}), nullptr);
  ASSERT_TRUE(app.session) << g.err.str();
  EXPECT_NE(g.err.str().find("state load failed: "), std::string::npos) << g.err.str();
  EXPECT_EQ(app.screen, Screen::game());
  EXPECT_FALSE(app.states_screen);
}

}  // namespace
}  // namespace tovrane
