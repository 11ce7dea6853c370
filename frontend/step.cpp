// The per-frame controller's game-screen side: the in-game step, leaving a game, screenshots, and the
// small routines the screens share.

#include "frontend/step.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/error.h"
#include "core/machine_options.h"
#include "frontend/app.h"
#include "frontend/environment.h"
#include "frontend/glue.h"
#include "frontend/library_controller.h"
#include "frontend/picture.h"
#include "frontend/pixels.h"
#include "frontend/settings_update.h"
#include "frontend/states_control.h"
#include "veskel-app/files.h"
#include "veskel-app/library/paths.h"

// The process environment, passed to posix_spawnp so xdg-open runs with the same variables.
extern char** environ;

namespace tovrane {

namespace fs = std::filesystem;
using input::KeyCode;

namespace {

bool has(const std::vector<KeyCode>& keys, KeyCode key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool has_nav(const FrameInput& input, NavAction action) {
  return std::find(input.nav.begin(), input.nav.end(), static_cast<u8>(action)) != input.nav.end();
}

// Time from a to b in milliseconds as a double; negative when b is earlier.
double ms_between(Instant a, Instant b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A slot present in the list without a problem.
bool usable(const SlotList& list, u8 slot) {
  // Slot numbers are 1-based; 0 or a number past the list is never usable.
  return slot >= 1 && slot <= list.size() && list[slot - 1] && !list[slot - 1]->problem;
}

// "XDG_PICTURES_DIR" of user-dirs.dirs, "$HOME" expanded; none when it is not set there.
std::optional<fs::path> pictures_dir() {
  // XDG_CONFIG_HOME counts only when set, non-empty and absolute; otherwise HOME/.config is used,
  // and with neither there is no answer.
  const char* home = std::getenv("HOME");
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c && fs::path(c).is_absolute()) {
    config = c;
  } else if (home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  // A missing or unreadable file makes the loop read nothing, giving no answer.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_PICTURES_DIR=\"";
    // Only a line of the form XDG_PICTURES_DIR="..." counts, and the first one found decides.
    if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // A leading $HOME is replaced by HOME's value: with HOME=/h, "$HOME/Pictures" becomes
    // /h/Pictures.
    if (value.starts_with("$HOME")) {
      if (!home || !*home) return std::nullopt;
      value = home + value.substr(5);
    }
    // A relative result is refused.
    if (!fs::path(value).is_absolute()) return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

// Prints a short report of one frame: frame count, clock, registers, thread, CPU rate, GE
// counters, any missing imports with their call counts, and the stop reason if the machine
// stopped.
void dump_io(const Machine& m, std::ostream& out) {
  const MachineReport r = m.report();
  char line[128];
  // clock_ps is in picoseconds; dividing by 1,000,000 prints microseconds.
  out << "--- frame " << m.vblank_count() << " (" << m.clock_ps() / 1'000'000 << " us) ---\n";
  std::snprintf(line, sizeof line, "pc %08x ra %08x sp %08x", r.pc, r.ra, r.sp);
  out << line << " | instructions " << m.instructions_executed() << "\n";
  out << "thread " << (r.thread ? "Some(" + std::to_string(*r.thread) + ")" : std::string("None"))
      << " | cpu " << r.cpu_mhz << " MHz | GE pixels " << m.ge_pixels() << " prims " << m.ge_prims() << "\n";
  if (!r.missing_imports.empty()) {
    out << "missing NIDs: {";
    bool first = true;
    for (const auto& [name, calls] : r.missing_imports) {
      out << (first ? "" : ", ") << "\"" << name << "\": " << calls;
      first = false;
    }
    out << "}\n";
  }
  if (m.stop_reason()) out << "stopped: " << m.stop_reason()->fmt() << "\n";
}

}  // namespace

namespace screens {

// Returns the index of the first rect, in order, that holds the point; edges are half-open, so a
// point on a right or bottom edge is outside that rect.
std::optional<size_t> hit_test(std::span<const std::array<float, 4>> rects, float x, float y) {
  for (size_t i = 0; i < rects.size(); ++i) {
    const auto& [rx, ry, w, h] = rects[i];
    if (rx <= x && x < rx + w && ry <= y && y < ry + h) return i;
  }
  return std::nullopt;
}

namespace library {

void open_folder(const fs::path& path, std::ostream& err) {
  std::error_code ec;
  // The error_code overload keeps a failed check from throwing; any failure is reported as not
  // existing.
  if (!fs::is_directory(path, ec)) {
    err << "open folder: " << files::display(path) << " does not exist\n";
    return;
  }
  // Made absolute, a name that begins with "-" cannot pass for an option.
  const std::string folder = fs::absolute(path, ec).string();
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for xdg-open and returns an error number instead of setting errno.
  if (const int e = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); e != 0) {
    err << "open folder: " << std::strerror(e) << "\n";
    return;
  }
  // Reaped on a thread of its own so that the loop never waits for the browser.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace library
}  // namespace screens

namespace step {

fs::path screenshot_dir() {
  // Prefers the desktop's pictures folder, then the app's local folder, and last a relative folder
  // under the working directory.
  if (std::optional<fs::path> pictures = pictures_dir()) return *pictures / "Tovrane";
  if (std::optional<fs::path> local = app::local_dir()) return *local / "screenshots";
  return "screenshots";
}

u8 pad_axis(i32 value) {
  // Maps a signed 16-bit stick value to 0..255 with 128 at rest: -32768 gives 0, 0 gives 128,
  // 32767 gives 127 + 128 = 255.
  return static_cast<u8>((value >> 8) + 128);
}

u16 controller_buttons(u16 held, i16 stick_x, i16 stick_y) {
  // A stick deflection of half or more clears one bit from the held buttons, and the result is
  // masked with 0xF3F9. Y is negated first: y = -20000 gives sy ≈ 0.61 and clears 0x10, and x =
  // 20000 clears 0x20.
  const double sx = stick_x / 32767.0, sy = -stick_y / 32767.0;
  u16 d = 0;
  if (sx >= 0.5) d |= 0x20;
  if (sx <= -0.5) d |= 0x80;
  if (sy >= 0.5) d |= 0x10;
  if (sy <= -0.5) d |= 0x40;
  return held & ~d & 0xF3F9;
}

}  // namespace step

void App::open_states(bool return_to_game, const std::optional<fs::path>& game) {
  // With a session, the game is paused and the session's slots are used, so the stored game record
  // is cleared; without one, a given game's title and slots are read from disk, and with neither
  // nothing opens.
  if (session) {
    session->pause();
    states_game_path.reset();
    states_game_title.clear();
    states_game_slots.clear();
  } else if (!game) {
    return;
  } else {
    states_game_path = *game;
    states_game_title = glue::game_title(*game);
    states_game_slots = slots::list(*game);
  }
  states_screen = StatesScreen::open(slot);
  screen = Screen::states(return_to_game);
}

void App::update_states(const FrameInput& input) {
  // The record is moved out for the update and put back only at the end; every early return
  // (leaving, or a load that goes to the game) leaves states_screen empty, which drops the record.
  std::optional<StatesScreen> taken = std::move(states_screen);
  states_screen.reset();
  // Without a record, or without any game to act on, the screen is left.
  if (!taken || (!session && !states_game_path)) {
    leave_screen(screen.return_to_game);
    return;
  }
  StatesScreen& st = *taken;
  // Slots come from the running session if any, else from the list read when the screen opened.
  SlotList& in_use = session ? session->slots : states_game_slots;
  const states_control::StatesOutcome outcome =
      states_control::update(st, input, in_use, session.has_value());
  // The app's slot follows the screen's selection even when the screen is left.
  slot = outcome.slot;
  if (outcome.leave) {
    leave_screen(screen.return_to_game);
    return;
  }
  std::ostream& o = out_stream();
  std::ostream& e = err_stream();
  // Loading returns to the game, starting the library game first when none runs.
  const auto load = [&](u8 number) {
    // Needs a session; on failure the error is written and false keeps the states screen.
    if (std::optional<SlotError> failure = session->load_slot(number)) {
      e << "state load failed: " << failure->text() << "\n";
      return false;
    }
    o << "state loaded from slot " << int{number} << "\n";
    // A paused game is unpaused and its clocks restarted before the game screen is shown.
    if (session->paused) {
      session->paused = false;
      session->reset_clocks();
    }
    session->apply_fast_forward();
    game_screen.panel = GamePanel::NoPanel;
    screen = Screen::game();
    return true;
  };
  switch (outcome.action) {
    case states_control::StatesAction::None:
      break;
    case states_control::StatesAction::Load: {
      // With no game running, the chosen game is started first.
      if (!session) {
        // A game that cannot start is reported as the library does, and the screen stays as it was.
        try {
          // start_session throws Error when the game cannot start; the break then puts the record
          // back unchanged.
          start_session(*states_game_path, false);
        } catch (const Error& err) {
          e << "cannot start " << states_game_path->string() << ": " << err.text() << "\n";
          break;
        }
        // Once the session runs, the stored game record is cleared, as open_states does for a
        // session.
        states_game_path.reset();
        states_game_title.clear();
        states_game_slots.clear();
        // The game is on the game screen already: a slot that fails to load leaves it running from its
        // boot, as a failed resume does, and the record is dropped.
        load(outcome.slot);
        // Returns whatever load gave, so the record is dropped in both cases.
        return;
      }
      // A successful load has switched to the game and drops the record; a failed one keeps the
      // screen.
      if (load(outcome.slot)) return;
      break;
    }
    case states_control::StatesAction::Save:
      if (!session) break;
      try {
        session->save_slot(outcome.slot);
        o << "state saved to slot " << int{outcome.slot} << "\n";
      } catch (const Error& err) {
        e << "state save failed: " << err.text() << "\n";
      }
      break;
    case states_control::StatesAction::Delete: {
      // The slot deleted is confirm_slot, the one selected when the dialog opened, and it is
      // cleared from whichever lists exist: the session's, the stored game's, or neither.
      const fs::path game = session ? session->path : *states_game_path;
      states_control::delete_slot(game, st.confirm_slot, session ? &session->slots : nullptr,
                                  states_game_path ? &states_game_slots : nullptr, o, e);
      break;
    }
  }
  states_screen = std::move(taken);
}

void App::take_screenshot() {
  // Needs a running session. Any step that throws Error, from making the folder to writing the
  // file, ends in one message on the error stream.
  Session& s = *session;
  std::ostream& e = err_stream();
  try {
    const fs::path dir = step::screenshot_dir();
    std::error_code ec;
    // create_directories reports through ec instead of throwing; an error becomes an Error naming
    // the folder.
    fs::create_directories(dir, ec);
    if (ec) throw Error(files::display(dir), Error(ec.message()));
    std::string stem = ::tovrane::library::file_name_string(s.image_path);
    // The extension is cut at the last dot unless that dot is the first character: game.iso
    // becomes game, while .iso stays whole; an empty name becomes psp.
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot != 0) stem.resize(dot);
    if (stem.empty()) stem = "psp";
    // The frame count tells shots apart: game at frame 1200 gives game-1200.png, and an existing
    // file of that name is overwritten.
    const std::string name = stem + "-" + std::to_string(s.psp.vblank_count()) + ".png";
    const std::vector<u8> png =
        main::encode_png(pixels::full_rgb24(s.picture), pixels::kWidth, pixels::kHeight);
    std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    // Checked after close so a failed flush also counts as a failed write.
    if (!file) throw Error(files::display(dir / name), Error("write failed"));
    s.notice("Screenshot " + name);
  } catch (const Error& failure) {
    e << "screenshot failed: " << failure.text() << "\n";
  }
}

void App::reset_session() {
  Session& s = *session;
  try {
    // The new machine is built before anything else changes, with ms_root taken from the session's
    // ms_folder.
    MachineOptions options = main::machine_options_from_environment();
    options.ms_root = s.ms_folder;
    s.psp = Machine::open(s.image_path.string(), options);
  } catch (const Error& failure) {
    // The old machine keeps running with its history and its sound.
    err_stream() << "reset: " << failure.text() << "\n";
    s.notice("Reset failed: " + failure.message());
    return;
  }
  // The new machine gets the current controller state, and its picture is copied at once.
  s.write_controller();
  pixels::copy_picture(s.psp, s.picture);
  s.stop_reported = false;
  // History and queued sound belong to the old machine, so both are dropped and the clocks
  // restart.
  s.rewind_ring.clear();
  s.drop_queued_sound();
  s.reset_clocks();
  s.notice("Reset");
}

void App::quit_to_library() {
  // The session is moved out and the optional emptied first, so the app has no session while the
  // resume point and play time are saved.
  Session s = std::move(*session);
  session.reset();
  save_resume_point(s);
  select_in_library(s.path);
  title_set = false;
  screen = Screen::library();
  // With exit_on_quit the app also quits after leaving the game.
  if (exit_on_quit) quit = true;
}

void App::select_in_library(const fs::path& path) {
  LibraryScreen& l = library_screen;
  l.select_path(path);
  l.refresh = true;
  // The game's states may have changed while it ran: recompute them without waiting.
  l.newest_state = NewestState{};
  // selected_at is backdated by settle_delay, so the settle time counts as already passed.
  l.selected_at = clock->now() - l.settle_delay;
}

void App::save_resume_point(Session& s) {
  std::ostream& e = err_stream();
  // A resume state goes to slot 9 only when resume is not Off, at least one frame ran and no
  // resume_picture is held; a save error is only reported, and play time is recorded either way.
  if (settings.resume != ResumePolicy::Off && s.frames_run != 0 && !s.resume_picture) {
    try {
      glue::save_state(s, s.path, 9, session::play_seconds(s.psp.vblank_count()));
    } catch (const Error& failure) {
      e << "resume state: " << failure.text() << "\n";
    }
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Seconds since the epoch, clamped at 0 for a clock set before it.
  const i64 now = std::max<i64>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0);
  library.record_play(s.path, session::play_seconds(s.frames_run), now);
}

std::ostream& App::out_stream() const {
  return out ? *out : std::cout;
}

std::ostream& App::err_stream() const {
  return err ? *err : std::cerr;
}

void App::update(const FrameInput& input, const PlatformWindow* window) {
  // Cleared on each update; only the pause menu's frame-step hotkey sets it again.
  advance_frame = false;
  // On the library and states screens the full-screen hotkey is read here; the game screen turns
  // it into a command of its own.
  if (screen.kind == Screen::Library || screen.kind == Screen::States) {
    for (const input::HotkeyPair& pair : hotkeys.pairs) {
      if (pair.action == static_cast<u8>(HotkeyAction::FullScreen) && has(input.keys_pressed, pair.key)) {
        toggle_fullscreen = true;
      }
    }
  }
  switch (screen.kind) {
    case Screen::Game: {
      bool rewind_held = false;
      // Rewind follows whether the key is held now, not pressed this frame; only the first Rewind
      // pair counts, and without a window it is never held.
      for (const input::HotkeyPair& pair : hotkeys.pairs) {
        if (pair.action == static_cast<u8>(HotkeyAction::Rewind)) {
          rewind_held = window && window->key_down(pair.key);
          break;
        }
      }
      step_session(input, rewind_held);
      return;
    }
    case Screen::Library:
      app::carry_out(*this, app::library_update(library_screen, library, input, clock->now()), out_stream(),
                     err_stream());
      return;
    case Screen::Settings:
      app::update_settings_screen(*this, input, clock->now());
      return;
    case Screen::States:
      update_states(input);
      return;
  }
}

// Builds one command list from the panel and the hotkeys, runs it, then drives the machine for one
// frame: a rewind step, a normal frame, or nothing while paused. Commands that switch screens
// return at once.
void App::step_session(const FrameInput& input, bool rewind_held) {
  // 1-3: the emulator keys of this step.
  std::vector<u8> actions;
  // Each action is taken once per frame even when several of its keys were pressed.
  for (const input::HotkeyPair& pair : hotkeys.pairs) {
    if (has(input.keys_pressed, pair.key) &&
        std::find(actions.begin(), actions.end(), pair.action) == actions.end()) {
      actions.push_back(pair.action);
    }
  }
  const auto add_pause = [&] {
    // add_pause queues action 0 at most once.
    if (std::find(actions.begin(), actions.end(), u8{0}) == actions.end()) actions.push_back(0);
  };
  // Pad button 13 queues the same action as add_pause.
  if (std::find(input.pad_pressed.begin(), input.pad_pressed.end(), u16{13}) != input.pad_pressed.end())
    add_pause();
  const Instant now = clock->now();
  // Holding both bits of 0x0009 for a second queues it once; it can fire again only after a
  // release resets combo_since and combo_fired.
  if ((input.buttons & 0x0009) == 0x0009) {
    if (!combo_since) combo_since = now;
    if (!combo_fired && now - *combo_since >= std::chrono::seconds(1)) {
      combo_fired = true;
      add_pause();
    }
  } else {
    combo_since.reset();
    combo_fired = false;
  }
  // Read before the session check; without a session only the hotkey and combo state above is
  // updated.
  const bool ff_pressed = has(input.keys_pressed, hotkeys.fast_forward);
  if (!session) return;
  Session& s = *session;

  // 5: the picture and the notice for the screen.
  picture_buffer = s.resume_picture ? *s.resume_picture : s.picture;
  // A notice stamped in the future is kept; others go once kNoticeLifetime has passed.
  if (s.notice_text && now >= s.notice_at && now - s.notice_at >= kNoticeLifetime) s.notice_text.reset();

  // 6: the first command, from the panel and the input.
  GameScreen& gs = game_screen;
  std::optional<const Hit*> clicked;
  if (input.clicked) {
    // Hits are tested from last to first, so later entries win where they overlap.
    for (size_t i = gs.hits.size(); i-- > 0;) {
      const Hit& h = gs.hits[i];
      if (h.x <= input.mouse[0] && input.mouse[0] < h.x + h.w && h.y <= input.mouse[1] &&
          input.mouse[1] < h.y + h.h) {
        clicked = &h;
        break;
      }
    }
  }
  // Maps a pause-menu item to its command. StateRow loads the current slot only if it is usable.
  // FitRow asks for 1 while the fit is Integer and 0 otherwise, and SetScreenFit maps 0 to Integer
  // and anything else to Fill, so activating the row switches between the two.
  const auto item_command = [&](u8 item) -> SessionCommand {
    switch (static_cast<PauseItem>(item)) {
      case PauseItem::Resume:
        return {SessionCommand::Resume};
      case PauseItem::SaveState:
        return {SessionCommand::SaveState};
      case PauseItem::LoadState:
        return {SessionCommand::OpenStates};
      case PauseItem::FastForward:
        return {SessionCommand::ToggleFastForward};
      case PauseItem::Controls:
        return {SessionCommand::OpenControls};
      case PauseItem::StateRow:
        return usable(s.slots, slot) ? SessionCommand{SessionCommand::LoadSlot, slot} : SessionCommand{};
      case PauseItem::FitRow:
        return {SessionCommand::SetScreenFit, static_cast<u8>(settings.screen == ScreenFit::Integer ? 1 : 0)};
      case PauseItem::QuitToLibrary:
        return {SessionCommand::QuitToLibrary};
    }
    return {};
  };
  SessionCommand first;
  switch (gs.panel) {
    case GamePanel::NoPanel:
      // Without a panel only the on-screen buttons give a command; nav actions are not read.
      if (clicked) {
        switch ((*clicked)->kind) {
          case HitKind::BackLink:
            first = {SessionCommand::QuitToLibrary};
            break;
          case HitKind::SaveButton:
            first = {SessionCommand::SaveState};
            break;
          case HitKind::PauseButton:
            first = {SessionCommand::Pause};
            break;
          case HitKind::FullScreenToggle:
            first = {SessionCommand::ToggleFullScreen};
            break;
          default:
            break;
        }
      }
      break;
    case GamePanel::PauseMenu: {
      bool decided = false;
      if (clicked) {
        const Hit& h = **clicked;
        decided = true;
        if (h.kind == HitKind::BackLink) {
          first = {SessionCommand::QuitToLibrary};
        } else if (h.kind == HitKind::PauseEntry) {
          gs.focus = h.arg;
          first = item_command(h.arg);
        } else if (h.kind == HitKind::SlotThumb) {
          gs.focus = static_cast<u8>(PauseItem::StateRow);
          // Clicking the selected slot's thumbnail loads it if usable; clicking another one only
          // selects it.
          if (h.arg == slot) {
            first =
                usable(s.slots, h.arg) ? SessionCommand{SessionCommand::LoadSlot, h.arg} : SessionCommand{};
          } else {
            first = {SessionCommand::SelectSlot, h.arg};
          }
        } else if (h.kind == HitKind::FitSegment) {
          gs.focus = static_cast<u8>(PauseItem::FitRow);
          first = {SessionCommand::SetScreenFit, h.arg};
        } else {
          // A click on any other kind of hit falls through to the nav handling below.
          decided = false;
        }
      }
      if (decided) break;
      // Every nav action of this frame moves from the focus held before the loop, so two Downs
      // from item 2 give 3, not 4; Up stops at 0 and Down at 7.
      const u8 c0 = gs.focus;
      bool ended = false;
      for (const u8 nav : input.nav) {
        switch (static_cast<NavAction>(nav)) {
          case NavAction::Up:
            gs.focus = static_cast<u8>(std::max(c0 - 1, 0));
            break;
          case NavAction::Down:
            gs.focus = static_cast<u8>(std::min<u8>(c0, 6) + 1);
            break;
          case NavAction::Left:
          case NavAction::Right: {
            const bool right = static_cast<NavAction>(nav) == NavAction::Right;
            if (c0 == static_cast<u8>(PauseItem::StateRow)) {
              // Left and Right on the state row step the slot with wrap-around: Right from 8 gives
              // 8 % 8 + 1 = 1, Left from 1 gives (1 + 6) % 8 + 1 = 8.
              first = {SessionCommand::SelectSlot,
                       static_cast<u8>(right ? slot % 8 + 1 : (slot + 6) % 8 + 1)};
              ended = true;
            } else if (c0 == static_cast<u8>(PauseItem::FitRow)) {
              first = {SessionCommand::SetScreenFit, static_cast<u8>(right ? 1 : 0)};
              ended = true;
            } else if (right && (c0 == 1 || c0 == 3)) {
              gs.focus = c0 + 1;
            } else if (!right && (c0 == 2 || c0 == 4)) {
              gs.focus = c0 - 1;
            }
            break;
          }
          case NavAction::Back:
            first = {SessionCommand::Resume};
            ended = true;
            break;
          default:
            break;
        }
        if (ended) break;
      }
      // Enter or Confirm runs the focused item after the nav actions may have moved the focus; a
      // nav action that ended the loop takes precedence.
      if (!ended && (has(input.keys_pressed, KeyCode::Enter) ||
                     has(input.keys_pressed, KeyCode::NumPadEnter) || has_nav(input, NavAction::Confirm))) {
        first = item_command(gs.focus);
      }
      break;
    }
    case GamePanel::ResumePrompt:
      // Clicks on the two buttons come first; keys then answer yes with Enter, Confirm or Start
      // and no with Esc or Back.
      if (clicked && (*clicked)->kind == HitKind::ResumeButton) {
        first = {SessionCommand::AnswerResume, 1};
      } else if (clicked && (*clicked)->kind == HitKind::StartOverButton) {
        first = {SessionCommand::AnswerResume, 0};
      } else if (has(input.keys_pressed, KeyCode::Enter) || has(input.keys_pressed, KeyCode::NumPadEnter) ||
                 has_nav(input, NavAction::Confirm) || has_nav(input, NavAction::Start)) {
        first = {SessionCommand::AnswerResume, 1};
      } else if (has(input.keys_pressed, KeyCode::Escape) || has_nav(input, NavAction::Back)) {
        first = {SessionCommand::AnswerResume, 0};
      }
      break;
  }

  // 7: the command list.
  std::vector<SessionCommand> commands{first};
  // During the resume prompt hotkeys add nothing; the fast-forward toggle below is added under
  // every panel.
  if (gs.panel != GamePanel::ResumePrompt) {
    const bool menu = gs.panel == GamePanel::PauseMenu;
    for (const u8 action : actions) {
      switch (static_cast<HotkeyAction>(action)) {
        case HotkeyAction::Pause:
          // The pause hotkey toggles: it resumes from the menu and pauses otherwise.
          commands.push_back({menu ? SessionCommand::Resume : SessionCommand::Pause});
          break;
        case HotkeyAction::FrameStep:
          // Frame step works only in the menu, where it lets one frame run while paused.
          if (menu) advance_frame = true;
          break;
        case HotkeyAction::SaveState:
          commands.push_back({SessionCommand::SaveState});
          break;
        case HotkeyAction::LoadState:
        case HotkeyAction::SaveStates:
          // Outside the menu these two are handled with the in-game actions below.
          if (menu) commands.push_back({SessionCommand::OpenStates});
          break;
        case HotkeyAction::FullScreen:
          commands.push_back({SessionCommand::ToggleFullScreen});
          break;
        default:
          break;
      }
    }
  }
  if (ff_pressed) commands.push_back({SessionCommand::ToggleFastForward});

  // 8: run them.
  const auto resume = [&] {
    // Unpausing restarts the clocks; fast forward is applied and the panel closed on every resume.
    if (s.paused) {
      s.paused = false;
      s.reset_clocks();
    }
    s.apply_fast_forward();
    gs.panel = GamePanel::NoPanel;
  };
  // Commands run in list order; OpenStates, OpenControls and QuitToLibrary switch screens and
  // return, skipping the rest of the list and the frame.
  for (const SessionCommand& c : commands) {
    switch (c.kind) {
      case SessionCommand::None:
        break;
      case SessionCommand::Pause:
        s.pause();
        gs.panel = GamePanel::PauseMenu;
        gs.focus = 0;
        break;
      case SessionCommand::Resume:
        resume();
        break;
      case SessionCommand::SaveState:
        try {
          s.save_slot(slot);
          s.notice("Saved to slot " + std::to_string(slot));
        } catch (const Error& failure) {
          err_stream() << "state save failed: " << failure.text() << "\n";
          s.notice("Save failed: " + failure.message());
        }
        break;
      case SessionCommand::OpenStates:
        open_states(true);
        return;
      case SessionCommand::LoadSlot:
        // The slot becomes current even if loading it fails; only a success resumes the game.
        slot = c.arg;
        if (std::optional<SlotError> failure = s.load_slot(c.arg)) {
          s.notice("Slot " + std::to_string(c.arg) + ": " + failure->text());
        } else {
          s.notice("Loaded slot " + std::to_string(c.arg));
          resume();
        }
        break;
      case SessionCommand::SelectSlot:
        // Slot numbers are held to 1..8: 0 becomes 1, and anything over 8 becomes 8.
        slot = c.arg == 0 ? 1 : std::min<u8>(c.arg, 8);
        break;
      case SessionCommand::ToggleFastForward:
        s.ff_on = !s.ff_on;
        s.apply_fast_forward();
        s.notice(s.ff_on ? "Fast forward " + std::string(screens::game::ff_label(settings.ff_limit)) + " on"
                         : "Fast forward off");
        break;
      case SessionCommand::OpenControls:
        open_settings(true);
        // The settings screen is turned to page 0 if it opened on another page.
        if (settings_screen.page != 0) screens::settings::turn_page(settings_screen, 0);
        return;
      case SessionCommand::SetScreenFit:
        // The settings file is written only when the fit actually changes.
        if (c.arg != static_cast<u8>(settings.screen.value)) {
          settings.screen = c.arg == 0 ? ScreenFit::Integer : ScreenFit::Fill;
          settings.save(settings_path);
        }
        break;
      case SessionCommand::QuitToLibrary:
        quit_to_library();
        return;
      case SessionCommand::ToggleFullScreen:
        toggle_fullscreen = true;
        break;
      case SessionCommand::AnswerResume:
        // An argument of 1 takes the resume answer and any other value starts over; the prompt
        // closes either way.
        s.resume(c.arg == 1);
        gs.panel = GamePanel::NoPanel;
        break;
    }
  }

  // 9: the in-game actions, while no panel is open.
  if (gs.panel != GamePanel::NoPanel) {
    // An open panel keeps the game paused and skips the in-game hotkeys.
    s.paused = true;
  } else {
    bool open_states_after = false;
    // Actions run in the order their first pressed pair appears in hotkeys.pairs; opening the
    // states screen waits until the others are done.
    for (const u8 action : actions) {
      switch (static_cast<HotkeyAction>(action)) {
        case HotkeyAction::DumpIo:
          dump_io(s.psp, out_stream());
          break;
        case HotkeyAction::Screenshot:
          take_screenshot();
          break;
        case HotkeyAction::LoadState:
          // Loading here reports failure on both the error stream and the notice, and the game
          // keeps running either way.
          if (std::optional<SlotError> failure = s.load_slot(slot)) {
            err_stream() << "state load failed: " << failure->text() << "\n";
            s.notice("Slot " + std::to_string(slot) + ": " + failure->text());
          } else {
            s.notice("Loaded slot " + std::to_string(slot));
          }
          break;
        case HotkeyAction::SaveStates:
          open_states_after = true;
          break;
        case HotkeyAction::Reset:
          reset_session();
          break;
        default:
          break;
      }
    }
    if (open_states_after) {
      open_states(true);
      return;
    }
    // With no panel the game runs: any pause is lifted with fresh clocks and fast forward is
    // applied again.
    if (s.paused) {
      s.paused = false;
      s.reset_clocks();
    }
    s.apply_fast_forward();
  }

  // 10: the controller state.
  if (gs.panel == GamePanel::NoPanel) {
    const i16 lx = sticks[0], ly = sticks[1];
    const bool j = has(input.keys_down, KeyCode::J), l = has(input.keys_down, KeyCode::L);
    const bool i = has(input.keys_down, KeyCode::I), k = has(input.keys_down, KeyCode::K);
    const i32 x = j && l ? 0 : j ? -32768 : l ? 32767 : lx;
    const i32 y = i && k ? 0 : i ? -32768 : k ? 32767 : ly;
    s.pad_buttons = step::controller_buttons(input.buttons, lx, ly);
    s.pad_x = step::pad_axis(x);
    s.pad_y = step::pad_axis(y);
  } else {
    // With a panel open the machine sees no buttons and centred sticks, so nothing held reaches
    // the paused game.
    s.pad_buttons = 0;
    s.pad_x = 128;
    s.pad_y = 128;
  }
  s.write_controller();

  // 11: the advance.
  if (rewind_held && gs.panel == GamePanel::NoPanel && !s.paused) {
    // Rewinding needs no panel and an unpaused game; each frame loads the stored base state, steps
    // the ring back and runs one frame from it.
    RewindRing& ring = s.rewind_ring;
    if (!s.rewinding) ring.step_back();  // the newest capture is at most 15 frames old: skip it
    if (ring.base) {
      try {
        s.psp.load_state(*ring.base);
        ring.step_back();
        s.rewinding = true;
        s.write_controller();
        s.psp.run_frame();
        pixels::copy_picture(s.psp, s.picture);
        // Sound made while rewinding is generated and then discarded, so none of it is queued for
        // output.
        s.audio_frames.clear();
        s.catch_up_audio(s.audio_frames);
        s.audio_frames.clear();
        s.fps.tick();
      } catch (const Error&) {
        // A state that fails to load drops the whole history.
        ring.clear();
      }
    }
  } else if (!s.paused || advance_frame) {
    // A normal frame runs when not paused, or once while paused when frame step asked for it.
    const Instant t0 = clock->now();
    // interval_ms measures from the start of the previous frame to the start of this one.
    if (s.last_step) s.interval_ms = ms_between(*s.last_step, t0);
    s.last_step = t0;
    // The first normal frame after a rewind drops queued sound and restarts the clocks.
    if (s.rewinding) {
      s.rewinding = false;
      s.drop_queued_sound();
      s.reset_clocks();
    }
    s.psp.run_frame();
    pixels::copy_picture(s.psp, s.picture);
    // A state is captured every 15 frames while rewind is enabled; frames_run is only increased
    // after this, so frame 0 is captured. The buffer push_state returns is kept as state_buffer
    // for the next capture.
    if (s.rewind_ring.capacity != 0 && s.frames_run % 15 == 0) {
      try {
        s.psp.save_state(s.state_buffer);
        s.state_buffer = s.rewind_ring.push_state(std::move(s.state_buffer));
      } catch (const Error&) {
        // A capture the machine cannot make is skipped; the history goes on from the next one.
      }
    }
    s.frame_ms = ms_between(t0, clock->now());
    ++s.frames_run;
    s.catch_up_audio(s.audio_frames);
    // Sound is pushed only when fast forward is not active; otherwise the frame's audio is
    // discarded.
    if (s.audio_out && !s.ff_active) s.audio_out->push(s.audio_frames);
    s.audio_frames.clear();
    // A stop is reported once; reset_session clears stop_reported again.
    if (s.psp.stop_reason() && !s.stop_reported) {
      s.stop_reported = true;
      err_stream() << "the game stopped: " << s.psp.stop_reason()->fmt() << "\n";
      s.notice("The game stopped");
    }
    s.fps.tick();
    // With exit_after set, the app quits once that many frames have run.
    if (exit_after && s.frames_run >= *exit_after) quit = true;
  }
}

}  // namespace tovrane
