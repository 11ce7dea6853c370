#pragma once
// Key and pad bindings of the handheld's buttons: the button layout, the keyboard and pad tables with
// their defaults and swap-on-rebind rule, the labels shown on keycaps, and the iterator that turns held
// keys and pad buttons into menu actions.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace tovrane::input {

/// The handheld's button bits as its controller reports them.
namespace button {
inline constexpr u16 SELECT = 0x0001;
inline constexpr u16 START = 0x0008;
inline constexpr u16 UP = 0x0010;
inline constexpr u16 RIGHT = 0x0020;
inline constexpr u16 DOWN = 0x0040;
inline constexpr u16 LEFT = 0x0080;
inline constexpr u16 L = 0x0100;
inline constexpr u16 R = 0x0200;
inline constexpr u16 TRIANGLE = 0x1000;
inline constexpr u16 CIRCLE = 0x2000;
inline constexpr u16 CROSS = 0x4000;
inline constexpr u16 SQUARE = 0x8000;
}  // namespace button

/// The window's keys, codes 0 to 107; the window maps its platform keys onto these.
enum class KeyCode : u8 {
  // clang-format off
  Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15,
  Down, Left, Right, Up,
  Apostrophe, Backquote, Backslash, Comma, Equal, LeftBracket, Minus, Period, RightBracket, Semicolon, Slash,
  Backspace, Delete, End, Enter, Escape, Home, Insert, Menu, PageDown, PageUp, Pause, Space, Tab,
  NumLock, CapsLock, ScrollLock, LeftShift, RightShift, LeftCtrl, RightCtrl,
  NumPad0, NumPad1, NumPad2, NumPad3, NumPad4, NumPad5, NumPad6, NumPad7, NumPad8, NumPad9,
  NumPadDot, NumPadSlash, NumPadAsterisk, NumPadMinus, NumPadPlus, NumPadEnter,
  LeftAlt, RightAlt, LeftSuper, RightSuper,
  Unknown,  // a key without a code of its own; also what an unbound button holds
  Count,
  // clang-format on
};
static_assert(static_cast<u8>(KeyCode::Unknown) == 106 && static_cast<u8>(KeyCode::Count) == 107);

/// A gamepad button, 0 to 19; 0 is unbound.
using PadButton = u16;

/// The pad-button names by code; "?" is the unbound code 0.
inline constexpr std::array<std::string_view, 20> PAD_BUTTON_NAMES{
    "?",  "South",  "East",  "C",    "North",   "West",    "Z",       "LB",      "RB",      "LT",
    "RT", "Select", "Start", "Mode", "L Stick", "R Stick", "D\u2191", "D\u2193", "D\u2190", "D\u2192"};

/// The name of a pad button; "?" for a code beyond the table.
std::string_view pad_button_name(PadButton pad);

/// A system's buttons: display names and bits in one order (a bit's position is the index the bindings
/// use), and the nine buttons that drive the menus, whose positions are the menu actions 0 to 8. The
/// lists are static data.
struct ButtonLayout {
  std::span<const std::string_view> names;
  std::span<const u16> bits;
  std::array<u16, 9> nav{};

  /// The position of a bit; stops the program with "button bit {:#x}" when the layout lacks it.
  size_t index_of(u16 bit) const;
  bool operator==(const ButtonLayout& other) const;
};

inline constexpr std::array<std::string_view, 12> PSP_BUTTON_NAMES{
    "SELECT", "START", "UP", "RIGHT", "DOWN", "LEFT", "L", "R", "TRIANGLE", "CIRCLE", "CROSS", "SQUARE"};
inline constexpr std::array<u16, 12> PSP_BUTTON_BITS{
    button::SELECT, button::START, button::UP,       button::RIGHT,  button::DOWN,  button::LEFT,
    button::L,      button::R,     button::TRIANGLE, button::CIRCLE, button::CROSS, button::SQUARE};
inline constexpr ButtonLayout PSP_LAYOUT{
    PSP_BUTTON_NAMES,
    PSP_BUTTON_BITS,
    {button::UP, button::DOWN, button::LEFT, button::RIGHT, button::CROSS, button::CIRCLE, button::L,
     button::R, button::START}};

/// One key per layout button, in layout order. A rebind never leaves two buttons on one key; a loaded
/// table may.
struct KeyBindings {
  std::vector<KeyCode> keys;
  ButtonLayout layout;

  /// Every button unbound, then the handheld's twelve defaults; stops the program when the layout lacks
  /// one of the twelve bits.
  static KeyBindings defaults(const ButtonLayout& layout);
  KeyCode key_for(u16 bit) const;
  /// Binds the key to the button. When another button held that key, it takes the button's old key and
  /// its bit is returned.
  std::optional<u16> rebind(u16 bit, KeyCode key);
  bool operator==(const KeyBindings&) const = default;
};

/// One pad button per layout button, in layout order; the same rules as `KeyBindings`.
struct PadBindings {
  std::vector<PadButton> pads;
  ButtonLayout layout;

  static PadBindings defaults(const ButtonLayout& layout);
  PadButton pad_button_for(u16 bit) const;
  std::optional<u16> rebind(u16 bit, PadButton pad);
  bool operator==(const PadBindings&) const = default;
};

/// A key's label: digits, letters, arrows, short forms ("Bksp", "Esc", "L Shift", ...), "?" for Unknown,
/// and the key's own name for the rest.
std::string_view key_name(KeyCode code);
/// The key whose label is exactly `name` (case matters; "?" gives Unknown), or nothing.
std::optional<KeyCode> key_by_name(std::string_view name);

/// One emulator key: a key and the number of the action it triggers.
struct HotkeyPair {
  KeyCode key = KeyCode::Unknown;
  u8 action = 0;

  bool operator==(const HotkeyPair&) const = default;
};

/// The emulator keys as matched against key presses: key and action pairs, searched in order (an action
/// may have several keys), and the key that toggles fast forward.
struct Hotkeys {
  std::vector<HotkeyPair> pairs;
  KeyCode fast_forward = KeyCode::Unknown;

  bool operator==(const Hotkeys&) const = default;
};

/// A keycap of the settings screen, or the one waiting for a new key. Packed into 32 bits as
/// side | action << 8 | button << 16.
struct BindingTarget {
  static constexpr u8 kKey = 0;             // the keyboard key of a button
  static constexpr u8 kPad = 1;             // the pad button of a button
  static constexpr u8 kEmulatorKey = 2;     // the key of an emulator action
  static constexpr u8 kFastForwardKey = 3;  // the fast-forward key
  static constexpr u8 kNone = 255;          // nothing is being captured

  u8 side = kNone;
  u8 action = 0;   // for emulator keys
  u16 button = 0;  // for keyboard and pad bindings

  /// Whether both name one keycap: same side and, by side, the same button or the same action.
  bool same_slot(const BindingTarget& other) const;
  u32 packed() const { return u32{side} | u32{action} << 8 | u32{button} << 16; }
  bool operator==(const BindingTarget&) const = default;
};
static_assert(sizeof(BindingTarget) == 4);

/// The label on a keycap: "…" while that keycap waits for a new key, else the key or pad button bound to
/// it. An emulator action shows its first key other than Escape, else its Escape key, else "?".
std::string_view binding_label(BindingTarget slot, BindingTarget capture, const KeyBindings& keys,
                               const PadBindings& pads, const Hotkeys& hotkeys);

/// Where a `PadPresses` entry looks for its button: held keys, the bindings that map them, and the pad
/// bits pressed.
struct PadSource {
  std::span<const KeyCode> keys;
  const KeyBindings* bindings = nullptr;
  u16 mask = 0;
};

/// A button to watch (bit 0: skipped), which source to read (non-zero: the first) and its action.
struct PadEntry {
  u16 bit = 0;
  u8 source = 0;
  u8 action = 0;
};

/// The actions whose buttons are pressed, in entry order. For the menus the entries are `nav_entries`,
/// the first source the keys and pad bits with repeat (the directions repeat) and the second the plain
/// presses.
class PadPresses {
 public:
  PadPresses(std::span<const PadEntry> entries, PadSource first, PadSource second)
      : entries_(entries), first_(first), second_(second) {}

  /// The next active entry's action; 255 when none is left.
  u8 next();

  /// The layout's nine menu buttons as actions 0 to 8, the four directions reading the first source.
  static std::array<PadEntry, 9> nav_entries(const ButtonLayout& layout);

 private:
  std::span<const PadEntry> entries_;
  PadSource first_;
  PadSource second_;
  size_t position_ = 0;
};

}  // namespace tovrane::input
