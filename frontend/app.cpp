/*
 * Runs the emulator front end from start-up to exit. It finds the config, data and state folders
 * from the XDG variables or HOME, loads settings, lays the command-line options over them, and
 * opens the library, memory stick, sound host, window and gamepads. If a game was named, it starts
 * a session at once. The loop then reads input, lets App::update act on it, applies any fullscreen
 * or settings change it flagged, draws the current screen and paces the pass. On exit it stores
 * the window size and the running session's resume point and prints a summary line.
 */
#include "frontend/app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

#include "base/error.h"
#include "frontend/library_controller.h"
#include "frontend/pixels.h"
#include "frontend/psp_system.h"
#include "frontend/sdl/audio_sdl.h"
#include "frontend/settings_update.h"
#include "veskel-app/audio.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/pacing.h"
#include "veskel-app/prefs.h"
#include "veskel-ui/fonts.h"

namespace tovrane {
namespace app {
namespace {

namespace fs = std::filesystem;

// Sleep taken by a loop pass that has no game frame to pace.
constexpr Duration kIdleWait{8'000'000};
// While fast-forwarding, the picture is redrawn only once this much time has passed since the last
// present; passes in between only pump window events.
constexpr Duration kFastForwardRedraw{16'000'000};
// Shortest gap between two updates of the window title with the session's status line.
constexpr Duration kTitleRefresh{500'000'000};

// A folder from an XDG variable when it holds an absolute path, else from HOME; none without either.
std::optional<fs::path> xdg_dir(const char* variable, const char* below_home) {
  // An empty or relative value is ignored and falls through to HOME. For example,
  // XDG_CONFIG_HOME=/x gives /x/tovrane; with it unset and HOME=/h, the result is
  // /h/.config/tovrane.
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value) / "tovrane";
  }
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / below_home / "tovrane";
  return std::nullopt;
}

using library::same_path;

// Where the window's other events go: the pads, and the running game's sound output once sessions open
// one.
struct EventContext {
  // Both stay null until the gamepads or an audio output exist, and forward_event skips a null
  // target.
  SdlGamepads* pads = nullptr;
  AudioOutput* audio = nullptr;
};

// Installed as the window's event hook. The pads see every event, while the audio output sees only
// device-removed events.
void forward_event(void* context, const SDL_Event& event) {
  auto* c = static_cast<EventContext*>(context);
  if (c->pads) c->pads->handle_event(event);
  if (c->audio && event.type == SDL_AUDIODEVICEREMOVED) sdl_audio::handle_event(event, *c->audio);
}

// One frame of the game screen from the running session: its picture (or the resume prompt's), title,
// slots, rate and notice.
void draw_game(App& app, bool full_screen, Instant now) {
  // Callers must have a session. When a resume prompt is pending, its thumbnail-sized picture is
  // shown in place of the live one.
  Session& s = *app.session;
  const bool prompt = s.resume_picture.has_value();
  const std::vector<u32>& shown = prompt ? *s.resume_picture : s.picture;
  // The view only refers to its pixels, so they are copied into the app's buffer, which outlives
  // the draw call.
  app.picture_buffer.assign(shown.begin(), shown.end());
  std::optional<std::string_view> notice;
  if (s.notice_text) {
    // A notice is dropped once kNoticeLifetime has passed since notice_at. The now >= notice_at
    // test keeps a notice stamped in the future instead of subtracting into a negative span.
    if (now >= s.notice_at && now - s.notice_at >= kNoticeLifetime) {
      s.notice_text.reset();
    } else {
      notice = *s.notice_text;
    }
  }
  const GameView view{.code = s.code,
                      .scale = app.fixed_scale,
                      .pixels = app.picture_buffer,
                      .title = s.title,
                      .slots = s.slots,
                      .ff_label = screens::game::ff_label(app.settings.ff_limit),
                      .width = prompt ? pixels::kThumbWidth : pixels::kWidth,
                      .height = prompt ? pixels::kThumbHeight : pixels::kHeight,
                      .fps = s.fps.fps,
                      .notice = notice,
                      .ff_active = s.ff_active,
                      .fit = app.settings.screen,
                      .is_full_screen = full_screen,
                      .selected_slot = app.slot};
  screens::game::draw(app.game_screen, app.canvas, view);
}

// One frame of the save-states screen: the running game's slots, or those of the library game it was
// opened for.
void draw_states(App& app) {
  // Draws nothing until the states screen has been built.
  if (!app.states_screen) return;
  // The third field is true only when the slots belong to the running session.
  const StatesView view = app.session ? StatesView{app.session->slots, app.session->title, true}
                                      : StatesView{app.states_game_slots, app.states_game_title, false};
  screens::states::draw(*app.states_screen, app.canvas, view);
}

// Prints the summary line of a session that ends with the run.
void print_summary(const Session& s, Instant now, std::ostream& out) {
  const double seconds = std::chrono::duration<double>(now - s.started_at).count();
  char figures[128];
  // Clamping the elapsed time to 1e-9 s keeps the average finite when the run ends at once.
  std::snprintf(figures, sizeof figures, "in %.2fs (avg %.2f fps)", seconds,
                static_cast<double>(s.frames_run) / std::max(seconds, 1e-9));
  out << "exit after " << s.frames_run << " frames " << figures << "; late frames " << s.pacer.late_frames
      << "; sleep margin " << duration_text(s.pacer.margin) << "; ";
  if (s.audio_out) {
    out << "audio underruns " << s.audio_out->ring->underruns() << ", dropped frames " << s.audio_out->dropped
        << "\n";
  } else {
    out << "no audio\n";
  }
}

}  // namespace

std::optional<fs::path> roaming_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}
std::optional<fs::path> roaming_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::optional<fs::path> local_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}

// Adds the named game's own folder to the scan list, unless same_path matches a folder already
// listed. For folders {/games} and game /games/a.iso the list stays as it is; for a bare "b.iso"
// the parent is empty, so "." is added.
std::vector<fs::path> library_folders(const std::vector<fs::path>& folders,
                                      const std::optional<fs::path>& game) {
  std::vector<fs::path> out = folders;
  if (game && game->has_filename()) {
    fs::path parent = game->parent_path();
    if (parent.empty()) parent = ".";
    if (std::none_of(out.begin(), out.end(), [&](const fs::path& p) { return same_path(p, parent); })) {
      out.push_back(parent);
    }
  }
  return out;
}

std::array<u32, 2> window_size(const std::optional<u32>& cli_scale, const std::optional<WindowSize>& saved) {
  // A command-line scale sizes the window to the picture plus 100 rows, and is never narrower than
  // 640. Scale 1 gives 640x372 and scale 2 gives 960x644.
  if (cli_scale) return {std::max(480 * *cli_scale, 640u), 272 * *cli_scale + 100};
  // A saved size is used only if it is at least 480x400; anything else falls back to 1280x800.
  if (saved && saved->width >= 480 && saved->height >= 400) return {saved->width, saved->height};
  return {1280, 800};
}

// Picks the largest unit the value reaches and prints the whole part, then the remainder
// zero-padded to the unit's digit count with trailing zeros trimmed. For 1,500,000 ns: unit ms,
// remainder 500000 gives "500000", trimmed to "5", so "1.5ms". For 1,000,050 ns: remainder 50 is
// padded to "000050", trimmed to "00005", so "1.00005ms". Zero and negative counts fall through to
// the ns unit.
std::string duration_text(std::chrono::nanoseconds d) {
  const i64 ns = d.count();
  struct Unit {
    i64 size;
    const char* name;
  };
  static constexpr Unit kUnits[]{{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00b5s"}, {1, "ns"}};
  for (const Unit& unit : kUnits) {
    if (ns >= unit.size || unit.size == 1) {
      std::string text = std::to_string(ns / unit.size);
      i64 rest = ns % unit.size;
      if (rest != 0) {
        std::string digits = std::to_string(rest);
        std::string frac(std::to_string(unit.size).size() - 1 - digits.size(), '0');
        frac += digits;
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        text += "." + frac;
      }
      return text + unit.name;
    }
  }
  return "0ns";
}

// Uses TMPDIR when it is set and non-empty, else /tmp. The process id and mkdtemp's random suffix
// make the name unique, and mkdtemp creates the folder. A failure throws an Error carrying the
// errno text.
fs::path temporary_ms_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  std::string pattern = (base / ("tovrane-ms0-" + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    throw Error("memory stick in " + base.string() + ": " + std::strerror(errno));
  }
  return fs::path(pattern);
}

void run(const Cli& cli, std::ostream& out, std::ostream& err) {
  // Start-up.
  const std::optional<fs::path> roaming = roaming_dir();
  // Without a config folder, no settings file is read or written and the defaults are used.
  std::optional<fs::path> settings_path;
  Settings settings;
  if (roaming) {
    settings_path = *roaming / "settings.toml";
    settings = Settings::load(*settings_path);
  }
  // Copied before any command-line override, so that set_baseline receives both the values from
  // the file and the values in effect.
  const Settings from_file = settings;
  // The scale is clamped to 1..10, so 0 becomes 1 and 12 becomes 10.
  if (cli.scale) settings.picture = PictureSize::scale(std::clamp<u32>(*cli.scale, 1, 10));
  // no_audio takes precedence over mute when both are given.
  if (cli.no_audio) {
    settings.audio = SoundMode::Off;
  } else if (cli.mute) {
    settings.audio = SoundMode::Muted;
  }
  for (const fs::path& folder : cli.library) {
    if (std::none_of(settings.library_folders.begin(), settings.library_folders.end(),
                     [&](const fs::path& p) { return same_path(p, folder); })) {
      settings.library_folders.push_back(folder);
    }
  }
  settings.set_baseline(from_file, settings);

  // A command-line scale wins; otherwise a scale-kind picture setting fixes the scale, and any
  // other kind leaves none.
  std::optional<u32> fixed_scale;
  if (cli.scale) {
    fixed_scale = std::clamp<u32>(*cli.scale, 1, 10);
  } else if (settings.picture.kind == PictureSize::Scale) {
    fixed_scale = settings.picture.n;
  }
  input::KeyBindings key_bindings =
      prefs::parse_key(settings.keymap, input::KeyBindings::defaults(PSP_BUTTONS));
  input::PadBindings pad_bindings =
      prefs::parse_pad_button(settings.gamepad, input::PadBindings::defaults(PSP_BUTTONS));
  input::Hotkeys hotkeys = Settings::resolve_keymap(settings.hotkeys);
  // Only the X2 and X4 limits give a factor; with any other limit, fast-forward waits not at all.
  std::optional<u32> ff_factor;
  if (settings.ff_limit == FfLimit::X2) ff_factor = 2;
  if (settings.ff_limit == FfLimit::X4) ff_factor = 4;

  // The named game's folder joins the list scanned this run but is not added to
  // settings.library_folders.
  const std::vector<fs::path> folders = library_folders(settings.library_folders, cli.rom);
  // The library gets a state folder only when a config folder exists.
  std::optional<fs::path> library_dir = roaming ? local_dir() : std::nullopt;
  Library library = Library::open(folders, library_dir, std::make_shared<PspSystem>());

  fs::path ms_dir;
  // The memory stick is kept across runs only when both the data and config folders resolve;
  // otherwise it lives in a temporary folder.
  if (auto data = roaming_data_dir(); data && roaming) {
    ms_dir = *data / "ms0";
  } else {
    ms_dir = temporary_ms_dir();
    err << "warning: memory stick " << ms_dir.string()
        << " is a temporary folder; game saves there may be lost\n";
  }

  std::vector<std::string> audio_devices;
  std::unique_ptr<SdlAudioHost> audio_host;
  // Sound is optional: on failure the host stays null and the device list empty.
  try {
    audio_host = std::make_unique<SdlAudioHost>();
    audio_devices = audio::device_names(*audio_host);
  } catch (const Error&) {
  }

  App app{.exit_after = cli.exit_after,
          .fullspeed = cli.fullspeed,
          .scale_from_cli = cli.scale.has_value(),
          .fullscreen_from_cli = cli.fullscreen,
          .exit_on_quit = cli.exit_on_quit,
          .fixed_scale = fixed_scale,
          .ff_factor = ff_factor,
          .screen = Screen::library(),
          .slot = cli.slot.value_or(1),
          .library = std::move(library),
          .settings = std::move(settings),
          .settings_path = settings_path,
          .ms_dir = ms_dir,
          .audio_devices = std::move(audio_devices),
          .key_bindings = std::move(key_bindings),
          .pad_bindings = std::move(pad_bindings),
          .hotkeys = std::move(hotkeys),
          .sticks = {},
          .canvas = canvas::Canvas(1280, 800),
          .picture_buffer = {},
          .settings_screen = SettingsScreen(),
          .cli_game = cli.rom,
          .library_dir = library_dir,
          .make_system = [] { return std::shared_ptr<System>(std::make_shared<PspSystem>()); }};

  // audio_host is declared before app, so it is destroyed after app and outlives this pointer.
  app.audio_host = audio_host.get();
  app.out = &out;
  app.err = &err;
  if (cli.rom) {
    // A resume point is offered only when no slot was asked for and resuming was not disabled.
    app.start_session(*cli.rom, !cli.slot && !cli.no_resume);
    app.library_screen.select_path(*cli.rom);
    app.library_screen.refresh = true;
    if (cli.slot) {
      app.slot = *cli.slot;
      // A slot that fails to load leaves the fresh boot that start_session began, plus an
      // on-screen notice.
      if (std::optional<SlotError> failure = app.session->load_slot(*cli.slot)) {
        err << "error: slot " << int{*cli.slot} << ": " << failure->text()
            << "; starting from a fresh boot\n";
        app.session->notice(session::load_failure_notice(*cli.slot, *failure));
      } else {
        out << "loaded slot " << int{*cli.slot} << "\n";
      }
    }
  }

  std::array<u32, 2> size = window_size(cli.scale, app.settings.window);
  const std::string title = app.session ? app.session->status_line() : "Tovrane";
  if (!app.session) out << "library: " << app.library.folders.size() << " folder(s)\n";

  std::unique_ptr<PlatformWindow> platform;
  try {
    if (cli.fullscreen) {
      // Fullscreen uses the display's size, or the computed size when that is unknown, and places
      // the window at the origin.
      const std::array<u32, 2> display = display_size().value_or(size);
      platform = PlatformWindow::create(title, display[0], display[1], true);
      platform->move_to(0, 0);
    } else {
      platform = PlatformWindow::create(title, size[0], size[1], false);
    }
  } catch (const Error& e) {
    // Only a failed remembered windowed size is retried at 1280x800; fullscreen, a command-line
    // scale or a missing saved size rethrow the error.
    if (cli.fullscreen || !app.settings.window || cli.scale) throw;
    // A remembered size the system refuses must not stop every start.
    err << "warning: window " << size[0] << "x" << size[1] << ": " << e.text() << "; using 1280x800\n";
    size = {1280, 800};
    platform = PlatformWindow::create(title, size[0], size[1], false);
  }
  Window window(std::move(platform), title, size[0], size[1], cli.fullscreen);
  write_icon(window, local_dir(), err);
  {
    const auto [w, h] = window.client_size();
    out << "window: " << w << "x" << h << (window.fullscreen ? " (fullscreen)" : "") << "\n";
  }

  // The hook points at this stack object. hook_reset, declared after it, clears the hook before
  // events goes away.
  EventContext events;
  PlatformWindow::set_event_hook(forward_event, &events);
  struct HookReset {
    ~HookReset() { PlatformWindow::set_event_hook(nullptr, nullptr); }
  } hook_reset;
  std::unique_ptr<SdlGamepads> pads;
  // Gamepads are optional: without them, events.pads stays null and only keys drive input.
  try {
    pads = std::make_unique<SdlGamepads>();
    events.pads = pads.get();
    for (const std::string& name : pads->names()) out << "gamepad: " << name << "\n";
  } catch (const Error& e) {
    err << "warning: gamepad support unavailable (" << e.text() << ")\n";
  }
  out.flush();

  Clock& clock = system_clock();
  // The loop.
  while (window.platform().is_open() && !app.quit) {
    // Each pass reads the pads, builds the frame input, and lets update run before the flags it
    // raised are consumed below.
    const PadSnapshot snapshot = frame_input::read_pads(pads.get(), app.pad_bindings, app.sticks);
    const FrameInput input = frame_input::build(window, snapshot, app.key_bindings, clock.now());
    app.update(input, &window.platform());
    // Leaves before drawing, so no frame is presented after a quit.
    if (app.quit) break;
    if (app.toggle_fullscreen) {
      app.toggle_fullscreen = false;
      window.toggle_fullscreen(err);
    }
    if (app.settings_changed) {
      app.settings_changed = false;
      apply_settings(app, err);
    }
    // Refreshed on every pass because update may open or close a session and its audio output.
    events.audio = app.session && app.session->audio_out ? &*app.session->audio_out : nullptr;
    const auto [w, h] = window.client_size();
    bool waited = false;
    switch (app.screen.kind) {
      case Screen::Library:
        // Scan and label-art results reach the GUI thread here, once per drawn library frame.
        app.library.poll();
        // A minimised or zero-sized window still gets at least a 1x1 canvas.
        app.canvas.resize(std::max(w, 1u), std::max(h, 1u));
        screens::library::draw(app.library_screen, app.canvas, app.library);
        window.present(app.canvas.pixmap(), app.canvas.width(), app.canvas.height());
        // title_set limits this to one set_title call until the flag is cleared again.
        if (!app.title_set) {
          window.set_title("Tovrane");
          app.title_set = true;
        }
        break;
      case Screen::Game: {
        // The game screen without a session only pumps events and sleeps; waited skips the pacing
        // step.
        if (!app.session) {
          window.platform().update();
          clock.sleep(kIdleWait);
          waited = true;
          break;
        }
        Session& s = *app.session;
        const Instant now = clock.now();
        // When fast-forwarding within kFastForwardRedraw of the last present, the draw is skipped
        // so the time goes to emulation.
        if (s.ff_active && now - s.last_present < kFastForwardRedraw) {
          window.platform().update();
        } else {
          app.canvas.resize(std::max(w, 1u), std::max(h, 1u));
          draw_game(app, window.fullscreen, now);
          window.present(app.canvas.pixmap(), app.canvas.width(), app.canvas.height());
          s.last_present = clock.now();
        }
        if (now - s.last_title >= kTitleRefresh) {
          window.set_title(s.status_line());
          s.last_title = now;
        }
        break;
      }
      case Screen::Settings: {
        app.canvas.resize(std::max(w, 1u), std::max(h, 1u));
        SettingsContext context{app.settings, app.key_bindings,  app.pad_bindings,
                                app.hotkeys,  app.audio_devices, app.ms_dir};
        screens::settings::draw(app.settings_screen, app.canvas, context, clock.now());
        window.present(app.canvas.pixmap(), app.canvas.width(), app.canvas.height());
        break;
      }
      case Screen::States:
        // The states screen needs either a running session or a library game to show slots for.
        if (!app.session && !app.states_game_path) {
          window.platform().update();
          clock.sleep(kIdleWait);
          waited = true;
          break;
        }
        app.canvas.resize(std::max(w, 1u), std::max(h, 1u));
        draw_states(app);
        window.present(app.canvas.pixmap(), app.canvas.width(), app.canvas.height());
        break;
    }
    if (waited) continue;
    // Pacing.
    if (!app.session) {
      // Without a session nothing needs pacing, so the loop just idles.
      clock.sleep(kIdleWait);
    } else if (Session& s = *app.session; app.screen.kind != Screen::Game || s.paused) {
      // While off the game screen or paused, the deadline is kept at now, so the pacer starts
      // fresh from the current time when play resumes.
      s.pacer.deadline = clock.now();
      clock.sleep(kIdleWait);
    } else if (app.fullspeed) {
    } else if (s.ff_active) {
      // Waits a fraction of the frame period; X4 waits a quarter of it.
      if (app.ff_factor && *app.ff_factor >= 2) s.pacer.wait(Duration(frame_period.count() / *app.ff_factor));
    } else if (s.audio_out && app.settings.pacing == Pacing::AudioClocked) {
      // Audio-clocked pacing derives the wait from how full the sound ring is compared with its
      // target.
      s.pacer.wait(pacing::audio_period(s.audio_out->ring->len(), s.audio_out->target));
    } else {
      s.pacer.wait(frame_period);
    }
  }

  // Exit.
  const std::array<u32, 2> remembered = window.fullscreen ? window.windowed_size : window.client_size();
  // In fullscreen the windowed size is remembered. Nothing is saved when the scale or fullscreen
  // came from the command line.
  if (!app.scale_from_cli && !app.fullscreen_from_cli) {
    app.settings.window = WindowSize{remembered[0], remembered[1]};
    app.settings.save(app.settings_path);
  }
  if (app.session) {
    // The session is moved out and the slot cleared before its resume point is written and its
    // summary printed.
    Session s = std::move(*app.session);
    app.session.reset();
    app.save_resume_point(s);
    print_summary(s, clock.now(), out);
  }
}

}  // namespace app
}  // namespace tovrane
