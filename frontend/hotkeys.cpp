/*
 * Turns the settings file's named emulator keys into the key-code list a running game matches, and
 * back again. Both directions start from DEFAULT_HOTKEYS, with Esc fixed in row 0 as a pause key
 * that no binding can replace or name.
 */
#include "frontend/hotkeys.h"

#include "frontend/settings.h"

namespace tovrane {

using input::KeyCode;

HotkeyBindings Settings::default_hotkeys() {
  return hotkey_names(
      input::Hotkeys{{DEFAULT_HOTKEYS.begin(), DEFAULT_HOTKEYS.end()}, DEFAULT_FAST_FORWARD_KEY});
}

input::Hotkeys Settings::resolve_keymap(const HotkeyBindings& bindings) {
  input::Hotkeys out;
  out.pairs.reserve(DEFAULT_HOTKEYS.size());
  // Esc stays the first pause key, so a game can always be paused, and no action can take it.
  out.pairs.push_back({KeyCode::Escape, static_cast<u8>(HotkeyAction::Pause)});
  // From row 1 on, each row carries one action's default; a named, known key other than Esc
  // replaces it, so a binding to an unknown name keeps the default.
  for (size_t r = 1; r < DEFAULT_HOTKEYS.size(); ++r) {
    input::HotkeyPair pair = DEFAULT_HOTKEYS[r];
    const auto named = bindings.keys.find(HOTKEY_ACTION_NAMES[pair.action]);
    if (named != bindings.keys.end()) {
      const auto key = input::key_by_name(named->second);
      if (key && *key != KeyCode::Unknown && *key != KeyCode::Escape) pair.key = *key;
    }
    out.pairs.push_back(pair);
  }
  const auto fast = input::key_by_name(bindings.fast_forward);
  // An unknown fast-forward name falls back to the default key.
  out.fast_forward = fast && *fast != KeyCode::Unknown ? *fast : DEFAULT_FAST_FORWARD_KEY;
  return out;
}

HotkeyBindings Settings::hotkey_names(const input::Hotkeys& hotkeys) {
  HotkeyBindings out;
  for (u8 action = 0; action < HOTKEY_ACTION_NAMES.size(); ++action) {
    for (const input::HotkeyPair& pair : hotkeys.pairs) {
      // The first non-Esc pair of each action gives its name; skipping Esc makes "pause" name the
      // Pause row's key.
      if (pair.action != action || pair.key == KeyCode::Escape) continue;
      out.keys.emplace(HOTKEY_ACTION_NAMES[action], input::key_name(pair.key));
      break;
    }
  }
  out.fast_forward = input::key_name(hotkeys.fast_forward);
  return out;
}

}  // namespace tovrane
