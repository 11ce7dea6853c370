#pragma once
// The emulator's own keys while a game runs. The settings file names them (`HotkeyBindings`); the game
// matches key codes (`input::Hotkeys`). Esc always pauses, whatever the file says.

#include <array>
#include <string>
#include <string_view>

#include "base/types.h"
#include "veskel-app/prefs.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// The emulator actions; the value is the action number the key pairs carry.
enum class HotkeyAction : u8 {
  Pause,
  FrameStep,
  DumpIo,
  Screenshot,
  SaveState,
  LoadState,
  SaveStates,
  Reset,
  Rewind,
  FullScreen,
};

/// The actions' names in the settings file, by action number.
inline constexpr std::array<std::string_view, 10> HOTKEY_ACTION_NAMES{
    "pause",      "frame_step",  "dump_io", "screenshot", "save_state",
    "load_state", "save_states", "reset",   "rewind",     "full_screen"};

/// The built-in keys: Esc and Pause both pause, then one key per action in action order. Every resolved
/// list is built on this one, so its rows 1 to 10 give each action's default.
inline constexpr std::array<input::HotkeyPair, 11> DEFAULT_HOTKEYS{{
    {input::KeyCode::Escape, 0},
    {input::KeyCode::Pause, 0},
    {input::KeyCode::N, 1},
    {input::KeyCode::F10, 2},
    {input::KeyCode::F12, 3},
    {input::KeyCode::F5, 4},
    {input::KeyCode::F7, 5},
    {input::KeyCode::F2, 6},
    {input::KeyCode::F4, 7},
    {input::KeyCode::Backspace, 8},
    {input::KeyCode::F11, 9},
}};
inline constexpr input::KeyCode DEFAULT_FAST_FORWARD_KEY = input::KeyCode::Tab;

/// The emulator keys by name, as the settings file keeps them.
struct HotkeyBindings {
  /// Action name to key name, in byte order of the action names.
  prefs::NameMap keys;
  /// Key name of the fast-forward toggle.
  std::string fast_forward;

  bool operator==(const HotkeyBindings&) const = default;
};

}  // namespace tovrane
