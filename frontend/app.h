#pragma once
// The GUI mode: the state of the whole run, its start-up, the loop that reads input, lets the current
// screen act, draws and paces, and the exit that remembers the window.

#include <array>
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "frontend/cli.h"
#include "frontend/frame_input.h"
#include "frontend/screens/game.h"
#include "frontend/screens/library.h"
#include "frontend/screens/settings.h"
#include "frontend/screens/states.h"
#include "frontend/session.h"
#include "frontend/settings.h"
#include "veskel-app/audio.h"
#include "veskel-app/library/library.h"
#include "veskel-ui/canvas.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// The screen shown and receiving input. States and Settings remember whether leaving returns to the
/// game.
struct Screen {
  enum Kind : u8 { Library, Game, States, Settings };
  Kind kind = Library;
  bool return_to_game = false;

  static Screen library() { return {Library, false}; }
  static Screen game() { return {Game, false}; }
  static Screen states(bool return_to_game) { return {States, return_to_game}; }
  static Screen settings(bool return_to_game) { return {Settings, return_to_game}; }
  bool operator==(const Screen&) const = default;
};

/// The whole GUI state, owned by the loop for the run.
struct App {
  // Run options from the command line.
  std::optional<u64> exit_after{};
  bool fullspeed = false;
  bool scale_from_cli = false;
  bool fullscreen_from_cli = false;
  bool exit_on_quit = false;

  std::optional<u32> fixed_scale{};  // 1 to 10; none: as large as fits
  std::optional<u32> ff_factor{};    // none: unlimited

  Screen screen{};
  u8 slot = 1;

  Library library;  // no default: Library::open makes one
  Settings settings{};
  std::optional<std::filesystem::path> settings_path{};
  std::filesystem::path ms_dir{};
  std::vector<std::string> audio_devices{};

  input::KeyBindings key_bindings{};
  input::PadBindings pad_bindings{};
  input::Hotkeys hotkeys{};
  std::array<i16, 4> sticks{};

  canvas::Canvas canvas{1280, 800};
  std::vector<u32> picture_buffer{};

  LibraryScreen library_screen{};
  // The running game, its screen's state and what a session needs of the host.
  std::optional<Session> session{};
  GameScreen game_screen{};
  std::optional<Instant> combo_since{};  // SELECT and START held together since
  bool combo_fired = false;
  AudioHost* audio_host = nullptr;  // null: sessions run without sound
  Clock* clock = &system_clock();
  std::ostream* out = nullptr;  // lines of the run; standard output and error when null
  std::ostream* err = nullptr;

  /// Starts the game at `image` on the game screen, replacing any running one; `resume` lets the resume
  /// point be used. Throws the machine's Error, keeping the old session then.
  void start_session(const std::filesystem::path& image, bool resume);
  /// Shows the settings screen, pausing the game.
  void open_settings(bool return_to_game);
  /// Leaves the states or settings screen for the game (when one runs and `to_game`) or the library.
  void leave_screen(bool to_game);
  /// Shows the save-states screen of the running game (paused), or else of the library game at `game`;
  /// without either nothing changes.
  void open_states(bool return_to_game, const std::optional<std::filesystem::path>& game = std::nullopt);
  /// The save-states screen's controller for one iteration.
  void update_states(const FrameInput& input);
  /// The screen's controller for one iteration; on the game screen the in-game step.
  void update(const FrameInput& input, const PlatformWindow* window);
  /// One iteration of a running game: commands, controller state and one frame or rewind step.
  void step_session(const FrameInput& input, bool rewind_held);
  /// Writes the resume point of a session taken out of the App and records the play in the library.
  void save_resume_point(Session& session);
  void take_screenshot();
  void reset_session();
  void quit_to_library();
  void select_in_library(const std::filesystem::path& path);
  std::ostream& out_stream() const;
  std::ostream& err_stream() const;

  // Requests of the controller to the loop.
  bool quit = false;
  bool settings_changed = false;
  bool toggle_fullscreen = false;
  bool advance_frame = false;
  bool title_set = false;

  // The save-states screen while it is open, and the library game it shows when no game runs.
  std::optional<StatesScreen> states_screen{};
  std::optional<std::filesystem::path> states_game_path{};
  std::string states_game_title{};
  SlotList states_game_slots{};

  // The settings screen, and what applying its changes needs besides `audio_host`: the command-line game
  // whose folder stays in the library, and how to open the library again.
  SettingsScreen settings_screen{};
  std::optional<std::filesystem::path> cli_game{};
  std::optional<std::filesystem::path> library_dir{};
  std::shared_ptr<System> (*make_system)() = nullptr;
};

namespace app {

/// The per-user folders, each with "tovrane" below: roaming keeps settings.toml and the memory stick,
/// local the library's files and the icon. None when the environment names no home.
std::optional<std::filesystem::path> roaming_dir();
std::optional<std::filesystem::path> roaming_data_dir();
std::optional<std::filesystem::path> local_dir();

/// The library folders: the setting's, plus the folder of the game image unless already listed.
std::vector<std::filesystem::path> library_folders(const std::vector<std::filesystem::path>& folders,
                                                   const std::optional<std::filesystem::path>& game);

/// The window size: the fixed-scale size for a command-line scale, else a remembered size of at least
/// 480 x 400, else 1280 x 800.
std::array<u32, 2> window_size(const std::optional<u32>& cli_scale, const std::optional<WindowSize>& saved);

/// A duration in the largest of s, ms, us and ns in which it is at least 1, without trailing zeros.
std::string duration_text(std::chrono::nanoseconds d);

/// A private memory-stick folder in the temporary folder, for runs without a data folder. Throws Error.
std::filesystem::path temporary_ms_dir();

/// Runs the GUI until the window closes or the user quits. Throws Error for what stops the run.
void run(const Cli& cli, std::ostream& out, std::ostream& err);

}  // namespace app
}  // namespace tovrane
