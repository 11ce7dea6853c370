/*
 * Converts key and pad-button bindings to and from the name maps the settings file stores. Writing
 * pairs each layout button name with input::key_name or input::pad_button_name of its binding.
 * Reading starts from the defaults and rebinds only the buttons whose name the map gives a
 * recognised key or pad-button name. Both directions cover only as many buttons as the shorter of
 * the layout's names and the binding list.
 */
#include "veskel-app/prefs.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace tovrane::prefs {
namespace {

using input::KeyCode;
using input::PadButton;

// The pad buttons that a name can select, in the order the names are tried; "?" (0) is not among them.
constexpr std::array<PadButton, 19> kReadablePads{1,  2,  5,  4,  3,  6,  7,  9,  8, 10,
                                                  11, 12, 13, 14, 15, 16, 17, 18, 19};

// The first button in kReadablePads whose display name matches wins. Since 0 is not listed, "?"
// finds nothing and the default stays.
std::optional<PadButton> pad_by_name(std::string_view name) {
  for (PadButton pad : kReadablePads) {
    if (input::pad_button_name(pad) == name) return pad;
  }
  return std::nullopt;
}

// Pairs each button name with the name of its binding. A later duplicate button name replaces an earlier.
template <typename T, typename Name>
NameMap names_of(const input::ButtonLayout& layout, const std::vector<T>& table, Name name) {
  NameMap map;
  const size_t n = std::min(layout.names.size(), table.size());
  for (size_t i = 0; i < n; ++i)
    map.insert_or_assign(std::string(layout.names[i]), std::string(name(table[i])));
  return map;
}

}  // namespace

NameMap key_names(const input::KeyBindings& bindings) {
  return names_of(bindings.layout, bindings.keys, input::key_name);
}

NameMap pad_names(const input::PadBindings& bindings) {
  return names_of(bindings.layout, bindings.pads, input::pad_button_name);
}

input::KeyBindings parse_key(const NameMap& names, const input::KeyBindings& defaults) {
  input::KeyBindings out = defaults;
  const size_t n = std::min(out.layout.names.size(), out.keys.size());
  for (size_t i = 0; i < n; ++i) {
    // The map's std::less<> comparator lets this lookup use the layout name directly, without
    // building a std::string.
    const auto it = names.find(out.layout.names[i]);
    if (it == names.end()) continue;
    const auto key = input::key_by_name(it->second);
    // A name that resolves to KeyCode::Unknown is treated as no key, so the default binding stays.
    if (key && *key != KeyCode::Unknown) out.keys[i] = *key;
  }
  return out;
}

input::PadBindings parse_pad_button(const NameMap& names, const input::PadBindings& defaults) {
  input::PadBindings out = defaults;
  const size_t n = std::min(out.layout.names.size(), out.pads.size());
  for (size_t i = 0; i < n; ++i) {
    const auto it = names.find(out.layout.names[i]);
    if (it == names.end()) continue;
    // Pad names need no Unknown check because pad_by_name never returns button 0.
    if (const auto pad = pad_by_name(it->second)) out.pads[i] = *pad;
  }
  return out;
}

}  // namespace tovrane::prefs
