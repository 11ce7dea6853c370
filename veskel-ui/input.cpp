/*
 * Keeps the keyboard and pad binding tables of a ButtonLayout, each indexed by the position of a
 * button's bit in the layout's bit list. defaults fills both tables from one list of handheld
 * defaults, and rebind on either table goes through the shared swap template. The file also maps
 * key codes to labels and back, chooses the label of a settings keycap, and walks PadPresses
 * entries to turn held keys and pad bits into menu actions.
 */
#include "veskel-ui/input.h"

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/fmt.h"

namespace tovrane::input {
namespace {

// Labels by key code, 0 to 107.
constexpr std::array<std::string_view, 108> kKeyNames{
    // clang-format off
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "\u2193", "\u2190", "\u2192", "\u2191",
    "Apostrophe", "Backquote", "Backslash", "Comma", "Equal", "LeftBracket", "Minus", "Period",
    "RightBracket", "Semicolon", "Slash",
    "Bksp", "Del", "End", "Enter", "Esc", "Home", "Insert", "Menu", "PageDown", "PageUp", "Pause",
    "Space", "Tab",
    "NumLock", "CapsLock", "ScrollLock", "L Shift", "R Shift", "L Ctrl", "R Ctrl",
    "NumPad0", "NumPad1", "NumPad2", "NumPad3", "NumPad4", "NumPad5", "NumPad6", "NumPad7", "NumPad8",
    "NumPad9",
    "NumPadDot", "NumPadSlash", "NumPadAsterisk", "NumPadMinus", "NumPadPlus", "NumPadEnter",
    "L Alt", "R Alt", "LeftSuper", "RightSuper",
    "?",
    "Count",
    // clang-format on
};

// One default row: a button bit, its keyboard key and its pad-button code.
struct Default {
  u16 bit;
  KeyCode key;
  PadButton pad;
};

// The handheld's defaults, in the order they are applied.
constexpr Default kDefaults[] = {
    {button::SELECT, KeyCode::RightShift, 11},
    {button::START, KeyCode::Enter, 12},
    {button::UP, KeyCode::Up, 16},
    {button::RIGHT, KeyCode::Right, 19},
    {button::DOWN, KeyCode::Down, 17},
    {button::LEFT, KeyCode::Left, 18},
    {button::L, KeyCode::Q, 7},
    {button::R, KeyCode::W, 8},
    {button::TRIANGLE, KeyCode::S, 4},
    {button::CIRCLE, KeyCode::Z, 2},
    {button::CROSS, KeyCode::X, 1},
    {button::SQUARE, KeyCode::A, 5},
};

// The swap rule shared by both tables.
template <typename T>
std::optional<u16> rebind_in(std::vector<T>& table, const ButtonLayout& layout, u16 bit, T value) {
  // index_of stops the program for a bit the layout lacks, so i is a valid layout position; the
  // table must be at least that long.
  const size_t i = layout.index_of(bit);
  const T old = table[i];
  // Swap example: if A holds X and B holds Z, rebind(A, Z) gives A Z and B X, and returns B's bit.
  // When the key is unchanged or held by no other button, the key is only assigned and nothing is
  // returned.
  if (old != value) {
    // find returns the first other holder, so with duplicates in a loaded table only that one is
    // swapped. It cannot be i itself, because old differs from value.
    const auto j = std::find(table.begin(), table.end(), value);
    if (j != table.end()) {
      *j = old;
      table[i] = value;
      // The returned bit is the layout bit at the holder's table position.
      return layout.bits[static_cast<size_t>(j - table.begin())];
    }
  }
  table[i] = value;
  return std::nullopt;
}

}  // namespace

std::string_view pad_button_name(PadButton pad) {
  // Codes past the table fall back to index 0, the unbound "?".
  return pad < PAD_BUTTON_NAMES.size() ? PAD_BUTTON_NAMES[pad] : PAD_BUTTON_NAMES[0];
}

size_t ButtonLayout::index_of(u16 bit) const {
  const auto it = std::find(bits.begin(), bits.end(), bit);
  // The bindings hold one entry per bit, so an index past them would also be a broken table.
  if (it == bits.end()) fatal("button bit " + fmt::hex(bit));
  return static_cast<size_t>(it - bits.begin());
}

bool ButtonLayout::operator==(const ButtonLayout& other) const {
  // Compares the contents of the spans, so layouts built from different arrays with equal entries
  // are equal.
  return std::ranges::equal(names, other.names) && std::ranges::equal(bits, other.bits) && nav == other.nav;
}

KeyBindings KeyBindings::defaults(const ButtonLayout& layout) {
  // Starts with every button on Unknown; then each default row writes its key at that bit's
  // position.
  KeyBindings b{std::vector<KeyCode>(layout.bits.size(), KeyCode::Unknown), layout};
  for (const Default& d : kDefaults) b.keys[layout.index_of(d.bit)] = d.key;
  return b;
}

KeyCode KeyBindings::key_for(u16 bit) const {
  const size_t i = layout.index_of(bit);
  // Catches a table shorter than the layout, such as a loaded one.
  if (i >= keys.size()) fatal("button bit " + fmt::hex(bit));
  return keys[i];
}

std::optional<u16> KeyBindings::rebind(u16 bit, KeyCode key) {
  if (layout.index_of(bit) >= keys.size()) fatal("button bit " + fmt::hex(bit));
  return rebind_in(keys, layout, bit, key);
}

PadBindings PadBindings::defaults(const ButtonLayout& layout) {
  PadBindings b{std::vector<PadButton>(layout.bits.size(), 0), layout};
  for (const Default& d : kDefaults) b.pads[layout.index_of(d.bit)] = d.pad;
  return b;
}

PadButton PadBindings::pad_button_for(u16 bit) const {
  const size_t i = layout.index_of(bit);
  if (i >= pads.size()) fatal("button bit " + fmt::hex(bit));
  return pads[i];
}

std::optional<u16> PadBindings::rebind(u16 bit, PadButton pad) {
  if (layout.index_of(bit) >= pads.size()) fatal("button bit " + fmt::hex(bit));
  return rebind_in(pads, layout, bit, pad);
}

std::string_view key_name(KeyCode code) {
  const size_t i = static_cast<size_t>(code);
  // Any code past the table gets the label of Unknown.
  return i < kKeyNames.size() ? kKeyNames[i] : kKeyNames[static_cast<size_t>(KeyCode::Unknown)];
}

std::optional<KeyCode> key_by_name(std::string_view name) {
  // Searches only codes 0 to Unknown, so the "Count" label never matches; the first exact match
  // wins.
  for (u8 code = 0; code <= static_cast<u8>(KeyCode::Unknown); ++code) {
    if (kKeyNames[code] == name) return static_cast<KeyCode>(code);
  }
  return std::nullopt;
}

bool BindingTarget::same_slot(const BindingTarget& other) const {
  if (side != other.side) return false;
  switch (side) {
    case kKey:
    case kPad:
      return button == other.button;
    case kEmulatorKey:
      return action == other.action;
    case kFastForwardKey:
      // There is only one fast-forward keycap, so any two such targets match.
      return true;
    default:
      return false;
  }
}

std::string_view binding_label(BindingTarget slot, BindingTarget capture, const KeyBindings& keys,
                               const PadBindings& pads, const Hotkeys& hotkeys) {
  // When nothing is captured, capture's side is kNone and same_slot returns false for it.
  if (capture.same_slot(slot)) return "\u2026";
  switch (slot.side) {
    case BindingTarget::kKey:
      return key_name(keys.key_for(slot.button));
    case BindingTarget::kPad:
      return pad_button_name(pads.pad_button_for(slot.button));
    case BindingTarget::kEmulatorKey: {
      // Escape always pauses as well; the other key is the one worth showing.
      const HotkeyPair* escape = nullptr;
      // Returns the first non-Escape key bound to the action and keeps only the first Escape key
      // as a fallback.
      for (const HotkeyPair& p : hotkeys.pairs) {
        if (p.action != slot.action) continue;
        if (p.key != KeyCode::Escape) return key_name(p.key);
        if (escape == nullptr) escape = &p;
      }
      return escape != nullptr ? key_name(escape->key) : "?";
    }
    case BindingTarget::kFastForwardKey:
      return key_name(hotkeys.fast_forward);
    default:
      return "?";
  }
}

u8 PadPresses::next() {
  while (position_ < entries_.size()) {
    // position_ moves past every entry it reads, so each call continues where the last one
    // stopped; the object makes one pass.
    const PadEntry& e = entries_[position_++];
    if (e.bit == 0) continue;
    const PadSource& s = e.source != 0 ? first_ : second_;
    // Without bindings, only the pad bit mask counts.
    const bool held = s.bindings != nullptr &&
                      std::find(s.keys.begin(), s.keys.end(), s.bindings->key_for(e.bit)) != s.keys.end();
    if (held || (e.bit & s.mask) != 0) return e.action;
  }
  return 255;
}

std::array<PadEntry, 9> PadPresses::nav_entries(const ButtonLayout& layout) {
  std::array<PadEntry, 9> entries;
  // The first four nav entries read the first source; in PSP_LAYOUT these are the four directions.
  for (u8 i = 0; i < 9; ++i) entries[i] = {layout.nav[i], static_cast<u8>(i < 4 ? 1 : 0), i};
  return entries;
}

}  // namespace tovrane::input
