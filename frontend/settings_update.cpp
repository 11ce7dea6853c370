/*
 * Turns one frame of input on the settings screen into edits of the app's settings, and makes the
 * app follow its settings afterwards. update_settings_screen drops expired flashes, then hands the
 * input to one of three modes: key capture, folder-path typing or plain row navigation. Each mode
 * returns a Result, which becomes leaving the screen, a changed-settings mark or opening a folder.
 * Bindings live both as the App's live objects and as strings in Settings, and a change rewrites
 * the strings from the live objects. apply_settings works the other way, rebuilding scale, fast
 * forward, rewind, sound, bindings and library from Settings before saving them.
 */
#include "frontend/settings_update.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "base/error.h"
#include "frontend/screens/settings.h"
#include "frontend/step.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/prefs.h"

namespace tovrane::app {
namespace {

namespace fs = std::filesystem;
using input::BindingTarget;
using input::KeyCode;
namespace rows = screens::settings;

constexpr KeyCode kEscape = KeyCode::Escape;

bool has(const std::vector<KeyCode>& keys, KeyCode key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Removes the last character of UTF-8 text.
void pop_char(std::string& text) {
  // Pops continuation bytes (10xxxxxx) until it has popped a lead or ASCII byte, so one whole code
  // point goes: for é stored as C3 A9, A9 is popped and the loop goes on, then C3 is popped and it
  // stops. Empty text is left as it is.
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Picks 1 to 4 bytes by the code point's range, with the top bits in the lead byte and six bits in
// each continuation byte: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3 followed by
// 0x80|0x29 = 0xA9.
void append_utf8(std::string& text, char32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What one update decided.
struct Result {
  SettingsOutcome outcome;
  // Set for Esc or Back; the caller then drops capture, edit and flashes and leaves the screen
  // without looking at the outcome.
  bool leave = false;
};

Result changed_if(bool changed) {
  return {changed ? SettingsOutcome::changed() : SettingsOutcome::nothing(), false};
}

// Both keycaps of a swap get the same timestamp, so they flash and expire together when
// update_settings_screen prunes them after rows::kFlashTime.
void add_flashes(SettingsScreen& screen, BindingTarget a, BindingTarget b, Instant now) {
  screen.flashes.push_back({a, now});
  screen.flashes.push_back({b, now});
}

// A key or pad button arrived, or still waits, for the keycap being captured.
Result capture(App& app, const FrameInput& input, Instant now) {
  SettingsScreen& screen = app.settings_screen;
  const BindingTarget target = screen.capture;
  // Esc only cancels the capture; because of this early return, a key captured further down is
  // never Escape.
  if (has(input.keys_pressed, kEscape)) {
    screen.capture = {};
    return {};
  }
  // A pad keycap waits for a pad button and ignores keys; with no button this frame the capture
  // stays open.
  if (target.side == BindingTarget::kPad) {
    if (input.pad_pressed.empty()) return {};
    const input::PadButton code = input.pad_pressed.front();
    // The capture ends here even if the button turns out to be the one already bound.
    screen.capture = {};
    if (app.pad_bindings.pad_button_for(target.button) == code) return {};
    // When rebind reports another button that held this code, the two have swapped, and both
    // keycaps flash.
    if (auto other = app.pad_bindings.rebind(target.button, code)) {
      add_flashes(screen, target, {BindingTarget::kPad, 0, *other}, now);
    }
    app.settings.set_gamepad(app.pad_bindings);
    return changed_if(true);
  }
  // The first pressed key other than Unknown ends the capture; frames with only Unknown keys leave
  // it waiting.
  const auto found = std::find_if(input.keys_pressed.begin(), input.keys_pressed.end(),
                                  [](KeyCode k) { return k != KeyCode::Unknown; });
  if (found == input.keys_pressed.end()) return {};
  const KeyCode key = *found;
  screen.capture = {};
  input::Hotkeys& hotkeys = app.hotkeys;
  switch (target.side) {
    case BindingTarget::kKey: {
      // Pressing the key already bound ends the capture without a change.
      if (app.key_bindings.key_for(target.button) == key) return {};
      if (auto other = app.key_bindings.rebind(target.button, key)) {
        add_flashes(screen, target, {BindingTarget::kKey, 0, *other}, now);
      }
      app.settings.set_keymap(app.key_bindings);
      return changed_if(true);
    }
    case BindingTarget::kEmulatorKey: {
      // The action's current pair; a pair on Escape is passed over, so an action bound only to
      // Escape gets a new pair pushed instead of having that pair rewritten.
      auto pair = std::find_if(hotkeys.pairs.begin(), hotkeys.pairs.end(), [&](const input::HotkeyPair& p) {
        return p.action == target.action && p.key != kEscape;
      });
      if (pair == hotkeys.pairs.end()) {
        hotkeys.pairs.push_back({key, target.action});
      } else {
        if (pair->key == key) return {};
        const KeyCode old = pair->key;
        std::optional<BindingTarget> swapped;
        // Whoever already holds the new key receives the action's old key: first another action's
        // pair, else the fast-forward key. Example: with A on F1 and B on F2, capturing F2 for A
        // leaves A on F2 and B on F1, and both flash.
        auto holder = std::find_if(
            hotkeys.pairs.begin(), hotkeys.pairs.end(),
            [&](const input::HotkeyPair& p) { return p.key == key && p.action != target.action; });
        if (holder != hotkeys.pairs.end()) {
          holder->key = old;
          swapped = BindingTarget{BindingTarget::kEmulatorKey, holder->action, 0};
        } else if (hotkeys.fast_forward == key) {
          hotkeys.fast_forward = old;
          swapped = BindingTarget{BindingTarget::kFastForwardKey, 0, 0};
        }
        pair->key = key;
        if (swapped) add_flashes(screen, target, *swapped, now);
      }
      // Hotkeys are stored as names, regenerated from the whole live table.
      app.settings.hotkeys = Settings::hotkey_names(hotkeys);
      return changed_if(true);
    }
    case BindingTarget::kFastForwardKey: {
      // Fast forward swaps the same way: a pair holding the new key takes the old fast-forward
      // key.
      if (hotkeys.fast_forward == key) return {};
      auto holder = std::find_if(hotkeys.pairs.begin(), hotkeys.pairs.end(),
                                 [&](const input::HotkeyPair& p) { return p.key == key; });
      if (holder != hotkeys.pairs.end()) {
        holder->key = hotkeys.fast_forward;
        add_flashes(screen, target, {BindingTarget::kEmulatorKey, holder->action, 0}, now);
      }
      hotkeys.fast_forward = key;
      app.settings.hotkeys = Settings::hotkey_names(hotkeys);
      return changed_if(true);
    }
    default:
      return {};
  }
}

// Runs only while path_edit holds text; keystrokes edit that text in place until it is committed
// or dropped.
Result path_edit(App& app, const FrameInput& input, SettingsContext& context) {
  SettingsScreen& screen = app.settings_screen;
  std::vector<fs::path>& folders = app.settings.library_folders;
  // A click first commits the typed folder, then is handled as an ordinary click on the rows; the
  // click's outcome wins, otherwise the result reports whether a folder was added.
  if (input.clicked) {
    const bool added = rows::commit_path_edit(screen, folders);
    SettingsOutcome outcome = rows::click(screen, input.mouse[0], input.mouse[1], context);
    if (outcome.kind != SettingsOutcome::Nothing) return {std::move(outcome), false};
    return changed_if(added);
  }
  if (has(input.keys_pressed, kEscape)) {
    screen.path_edit.reset();
    return {};
  }
  // Either Enter key commits; the result is Changed only if commit_path_edit added a folder.
  if (has(input.keys_pressed, KeyCode::Enter) || has(input.keys_pressed, KeyCode::NumPadEnter)) {
    return changed_if(rows::commit_path_edit(screen, folders));
  }
  std::string& text = *screen.path_edit;
  // Backspace is read from keys_repeat so that holding it keeps deleting, one code point per
  // repeat.
  if (has(input.keys_repeat, KeyCode::Backspace)) pop_char(text);
  for (char32_t c : input.chars) {
    // Skips C0 controls below 32, DEL at 127 and C1 controls up to 159, so no control bytes enter
    // the path.
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    append_utf8(text, c);
  }
  return {};
}

Result normal(App& app, const FrameInput& input, SettingsContext& context) {
  SettingsScreen& screen = app.settings_screen;
  std::vector<fs::path>& folders = app.settings.library_folders;
  // Hover changes the selection only when the pointer moved, so a still pointer does not undo
  // keyboard or pad navigation.
  const bool moved = !(input.mouse[0] == screen.mouse[0] && input.mouse[1] == screen.mouse[1]);
  if (moved) {
    screen.mouse = input.mouse;
    // Searched from last to first, so later hit rects win where they overlap; a hit counts only if
    // the pointer is also inside its panel (panel & 1 picks one of the two), so rows outside the
    // panel's area are never chosen.
    for (auto it = screen.hits.rbegin(); it != screen.hits.rend(); ++it) {
      if (rows::contains(it->rect, input.mouse[0], input.mouse[1]) &&
          rows::contains(screen.panels[it->panel & 1], input.mouse[0], input.mouse[1])) {
        rows::select_row(screen, folders, it->row);
        break;
      }
    }
  }
  if (input.wheel != 0) {
    // The wheel scrolls only the panel under the pointer, 30 per step, clamped to 0 and to content
    // height less the panel's fourth value plus 34. Example: content 500 and value 300 give max
    // 234; wheel -2 from 220 reaches 280 and is held at 234.
    for (size_t p = 0; p < 2; ++p) {
      if (!rows::contains(screen.panels[p], input.mouse[0], input.mouse[1])) continue;
      const float max = std::max(0.0f, screen.content_height[p] - (screen.panels[p][3] - 34));
      screen.scroll[p] = std::clamp(screen.scroll[p] - 30 * input.wheel, 0.0f, max);
      break;
    }
  }
  if (input.clicked) {
    SettingsOutcome outcome = rows::click(screen, input.mouse[0], input.mouse[1], context);
    if (outcome.kind != SettingsOutcome::Nothing) return {std::move(outcome), false};
  }
  if (has(input.keys_pressed, kEscape)) return {{}, true};

  bool changed = false;
  for (u8 action : input.nav) {
    // Looked up again for every action, since an earlier Up, Down or page turn in the same frame
    // may have moved the selection.
    const std::optional<SettingsRow> row = rows::selected_row(screen, folders);
    size_t& cursor = screen.cursor[screen.page];
    switch (static_cast<NavAction>(action)) {
      case NavAction::Up:
      case NavAction::Down: {
        const size_t count = rows::page_rows(screen.page, folders).size();
        const size_t old = cursor;
        if (static_cast<NavAction>(action) == NavAction::Up) {
          // Up stops at 0 and Down at the last row; with no rows Down keeps the cursor at 0.
          cursor = cursor == 0 ? 0 : cursor - 1;
        } else {
          cursor = count == 0 ? 0 : std::min(cursor + 1, count - 1);
        }
        // cursor_moved is raised only on a real move, not on a press against an end.
        if (cursor != old) screen.cursor_moved = true;
        break;
      }
      case NavAction::Left:
      case NavAction::Right: {
        if (!row) break;
        const i32 step = static_cast<NavAction>(action) == NavAction::Left ? -1 : 1;
        if (row->kind == RowKind::Volume) {
          const u8 old = app.settings.volume;
          // Volume steps one at a time within 0 to 10; at an end the value and the changed flag
          // stay as they were.
          app.settings.volume = static_cast<u8>(std::clamp<i32>(old + step, 0, 10));
          changed = changed || app.settings.volume != old;
        } else if (!rows::value_label(row->kind, context).empty()) {
          changed = rows::step_choice(row->kind, step, false, context) || changed;
        }
        break;
      }
      case NavAction::Confirm: {
        if (!row) break;
        SettingsOutcome outcome = rows::activate_row(screen, *row, context);
        // Opening a folder returns at once and drops the rest of the nav actions.
        if (outcome.kind == SettingsOutcome::OpenFolder) return {std::move(outcome), false};
        if (outcome.kind == SettingsOutcome::Changed) changed = true;
        // If activating the row started a key capture or a path edit, the remaining actions of
        // this frame must not act on the row, so the function returns with what it has.
        if (screen.capturing() || screen.path_edit) return changed_if(changed);
        break;
      }
      case NavAction::Back:
        return {{}, true};
      case NavAction::L:
        if (screen.page > 0) rows::turn_page(screen, screen.page - 1);
        break;
      case NavAction::R:
        if (screen.page < 2) rows::turn_page(screen, screen.page + 1);
        break;
      case NavAction::Start:
        break;
    }
  }
  // Delete removes only a library-folder row, after all nav actions, so it acts on the row they
  // left selected.
  if (has(input.keys_pressed, KeyCode::Delete)) {
    const std::optional<SettingsRow> row = rows::selected_row(screen, folders);
    if (row && row->kind == RowKind::LibraryFolder) {
      changed = rows::remove_library_folder(screen, row->folder, app.settings) || changed;
    }
  }
  return changed_if(changed);
}

}  // namespace

void update_settings_screen(App& app, const FrameInput& input, Instant now) {
  // Read before any handler runs, since leave_screen below needs it.
  const bool return_to_game = app.screen.return_to_game;
  SettingsScreen& screen = app.settings_screen;
  SettingsContext context{app.settings, app.key_bindings,  app.pad_bindings,
                          app.hotkeys,  app.audio_devices, app.ms_dir};
  // A flash stamped later than now counts as age zero and is kept; others go once their age
  // reaches rows::kFlashTime.
  std::erase_if(screen.flashes, [&](const SettingsFlash& f) {
    return (f.time > now ? Duration::zero() : now - f.time) >= rows::kFlashTime;
  });

  Result result;
  bool decided = false;
  if (screen.capturing()) {
    // A click during capture cancels it, and the same click then falls through to the path-edit or
    // normal handler below, so it still acts on what it hit.
    if (input.clicked) {
      screen.capture = {};
    } else {
      result = capture(app, input, now);
      decided = true;
    }
  }
  if (!decided) {
    result = screen.path_edit ? path_edit(app, input, context) : normal(app, input, context);
  }

  if (result.leave) {
    screen.capture = {};
    screen.path_edit.reset();
    screen.flashes.clear();
    app.leave_screen(return_to_game);
    return;
  }
  switch (result.outcome.kind) {
    case SettingsOutcome::Nothing:
      break;
    case SettingsOutcome::Changed:
      // All three binding strings are rewritten from the live objects whatever changed, and
      // settings_changed marks the settings as changed.
      app.settings.set_keymap(app.key_bindings);
      app.settings.set_gamepad(app.pad_bindings);
      app.settings.hotkeys = Settings::hotkey_names(app.hotkeys);
      app.settings_changed = true;
      break;
    case SettingsOutcome::OpenFolder:
      screens::library::open_folder(result.outcome.path, app.err_stream());
      break;
  }
}

// Resets the transient states; game_folder is set only when the game path has a parent, so a bare
// file name leaves it empty.
void open_settings_screen(App& app, const std::optional<fs::path>& game) {
  SettingsScreen& screen = app.settings_screen;
  screen.capture = {};
  screen.path_edit.reset();
  screen.flashes.clear();
  screen.game_folder.reset();
  if (game && game->has_parent_path()) screen.game_folder = game->parent_path();
}

u64 rewind_capacity(u32 seconds) {
  // Frames in the given seconds at the rate of the picosecond frame time, divided by 15 since a
  // state is kept every 15 frames. Example: 60 s gives about 3596.4 frames, /15 about 239.76,
  // rounded to 240.
  const double frames = static_cast<double>(seconds) * 1e12 / 16'683'350'016.0 / 15;
  const double rounded = std::round(frames);
  // Written as !(rounded > 0) so a NaN also yields 0, as does 0 seconds.
  if (!(rounded > 0)) return 0;
  // Values at or past the u64 limit saturate instead of overflowing the cast.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<u64>::max();
  return static_cast<u64>(rounded);
}

float volume_gain(u8 volume) {
  // Volume is clamped to 10 and squared after dividing by 10, so 5 gives 0.25 and 10 gives 1.0.
  const float g = static_cast<float>(std::min<u8>(volume, 10)) / 10;
  return std::min(g * g, 4.0f);
}

bool apply_sound(const Settings& settings, std::optional<AudioOutput>& output, AudioHost& host,
                 std::ostream& err) {
  if (settings.audio == SoundMode::Off) {
    output.reset();
    return false;
  }
  const bool muted = settings.audio == SoundMode::Muted;
  bool dropped = false;
  // The open stream is kept when no device is named or the name matches; otherwise a new stream is
  // opened.
  const bool keep = output && (!settings.audio_device || output->device_name == *settings.audio_device);
  if (!keep) {
    try {
      std::optional<std::string_view> device;
      if (settings.audio_device) device = *settings.audio_device;
      // Opened into a local first, so a failure throws before the old output is touched.
      AudioOutput opened = AudioOutput::open(host, muted, device);
      output.reset();  // the old stream stops before the new one takes its place
      output.emplace(std::move(opened));
    } catch (const Error& e) {
      err << "warning: audio unavailable (" << e.text() << ")\n";
    }
    // Whenever a reopen was tried and some output exists afterwards, even the old one kept after a
    // failure, its queued sound is cleared and reported as dropped.
    if (output) {
      output->ring->clear();
      dropped = true;
    }
  }
  // Mute and gain are applied on every call, so volume and Muted take effect without a reopen.
  if (output) {
    output->muted = muted;
    output->ring->set_gain(volume_gain(settings.volume));
  }
  return dropped;
}

void apply_settings(App& app, [[maybe_unused]] std::ostream& err) {
  const Settings& s = app.settings;
  app.fixed_scale.reset();
  if (s.picture.kind == PictureSize::Scale) app.fixed_scale = s.picture.n;
  app.ff_factor.reset();
  if (s.ff_limit == FfLimit::X2) app.ff_factor = 2;
  if (s.ff_limit == FfLimit::X4) app.ff_factor = 4;

  if (app.session) {
    Session& session = *app.session;
    resize_rewind(session.rewind_ring, rewind_capacity(s.rewind_seconds));
    if (app.audio_host) {
      // A true return means queued sound was dropped, so the session restarts its clocks.
      if (apply_sound(s, session.audio_out, *app.audio_host, err)) session.reset_clocks();
    } else if (s.audio == SoundMode::Off) {
      session.audio_out.reset();
    }
  }

  // Bindings are parsed again from the saved strings, falling back to the defaults for
  // PSP_BUTTONS.
  app.key_bindings = prefs::parse_key(s.keymap, input::KeyBindings::defaults(PSP_BUTTONS));
  app.pad_bindings = prefs::parse_pad_button(s.gamepad, input::PadBindings::defaults(PSP_BUTTONS));
  app.hotkeys = Settings::resolve_keymap(s.hotkeys);

  // The running game's folder is listed; after the command-line game is quit its folder stays, as at
  // start-up, so that changing any setting does not take that game out of the library.
  const std::optional<fs::path> game = app.session ? std::optional(app.session->path) : app.cli_game;
  const std::vector<fs::path> folders = library_folders(s.library_folders, game);
  // Folders are compared pairwise in order with library::same_path.
  const bool same = folders.size() == app.library.folders.size() &&
                    std::equal(folders.begin(), folders.end(), app.library.folders.begin(),
                               [](const fs::path& a, const fs::path& b) { return library::same_path(a, b); });
  // The library is reopened, and its screen reset, only when the folder list changed and
  // make_system is set.
  if (!same && app.make_system) {
    app.library = Library::open(folders, app.library_dir, app.make_system());
    app.library_screen = LibraryScreen();
  }
  s.save(app.settings_path);
}

}  // namespace tovrane::app
