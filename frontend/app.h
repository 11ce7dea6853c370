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
#include "frontend/settings.h"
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
  std::optional<u64> exit_after;
  bool fullspeed = false;
  bool scale_from_cli = false;
  bool fullscreen_from_cli = false;
  bool exit_on_quit = false;

  std::optional<u32> fixed_scale;  // 1 to 10; none: as large as fits
  std::optional<u32> ff_factor;    // none: unlimited

  Screen screen;
  u8 slot = 1;

  Library library;
  Settings settings;
  std::optional<std::filesystem::path> settings_path;
  std::filesystem::path ms_dir;
  std::vector<std::string> audio_devices;

  input::KeyBindings key_bindings;
  input::PadBindings pad_bindings;
  input::Hotkeys hotkeys;
  std::array<i16, 4> sticks{};

  canvas::Canvas canvas{1280, 800};
  std::vector<u32> picture_buffer;

  // Requests of the controller to the loop.
  bool quit = false;
  bool settings_changed = false;
  bool toggle_fullscreen = false;
  bool advance_frame = false;
  bool title_set = false;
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
