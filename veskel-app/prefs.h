#pragma once
// Key and pad bindings as the settings file keeps them: each button's name mapped to the label of its key
// or the name of its pad button, so that a person can read and edit them.

#include <functional>
#include <map>
#include <string>

#include "veskel-ui/input.h"

namespace tovrane::prefs {

/// Button name to key label or pad-button name, in byte order of the button names.
using NameMap = std::map<std::string, std::string, std::less<>>;

/// Each button's name with its key's label (the shorter of the two lists decides).
NameMap key_names(const input::KeyBindings& bindings);
/// Each button's name with its pad button's name; an unbound button is written as "?".
NameMap pad_names(const input::PadBindings& bindings);

/// The defaults with every button that the map names a known key for rebound to it. Unknown names, and
/// "?", keep the default: the file cannot unbind a button. Two buttons may end up on one key.
input::KeyBindings parse_key(const NameMap& names, const input::KeyBindings& defaults);
/// The same for pad buttons.
input::PadBindings parse_pad_button(const NameMap& names, const input::PadBindings& defaults);

}  // namespace tovrane::prefs
