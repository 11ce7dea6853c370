#pragma once
// The user's choices that outlive a run, and settings.toml that keeps them. Reading forgives everything:
// a bad value costs only its own setting, a broken file is copied aside. Writing keeps the keys this
// program does not know and leaves out what the command line forced, unless the user changed it since.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "frontend/hotkeys.h"
#include "veskel-app/prefs.h"
#include "veskel-ui/input.h"

namespace tovrane {

/// Size of the game picture: a whole multiple (1 to 10) of 480 x 272, or the largest that fits.
struct PictureSize {
  enum Kind : u8 { Scale, Largest };
  Kind kind = Largest;
  u32 n = 0;  // the multiple, for Scale only

  static constexpr PictureSize scale(u32 n) { return {Scale, n}; }
  static constexpr PictureSize largest() { return {Largest, 0}; }
  friend constexpr bool operator==(PictureSize a, PictureSize b) {
    return a.kind == b.kind && (a.kind != Scale || a.n == b.n);
  }
};

// The choice settings below each wrap an enumeration (`FfLimit::X2`, `switch (s.ff_limit)`) and carry
// their written forms, indexed by value. `parse` takes the written form, case-sensitively, and throws
// Error naming the text and the accepted forms.

/// Integer keeps the picture a whole multiple; Fill makes it as large as the window allows.
struct ScreenFit {
  enum Value : u8 { Integer, Fill };
  static constexpr std::array<std::string_view, 2> WRITTEN{"integer", "fill"};
  Value value = Integer;

  constexpr ScreenFit(Value v = Integer) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static ScreenFit parse(std::string_view text);
};

/// Speed limit of fast forward.
struct FfLimit {
  enum Value : u8 { X2, X4, Unlimited };
  static constexpr std::array<std::string_view, 3> WRITTEN{"x2", "x4", "unlimited"};
  Value value = X2;

  constexpr FfLimit(Value v = X2) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static FfLimit parse(std::string_view text);
};

/// On plays sound; Muted keeps the device open and plays silence; Off opens no device.
struct SoundMode {
  enum Value : u8 { On, Muted, Off };
  static constexpr std::array<std::string_view, 3> WRITTEN{"on", "muted", "off"};
  Value value = On;

  constexpr SoundMode(Value v = On) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static SoundMode parse(std::string_view text);
};

/// AudioClocked lets the fill of the sound buffer set the pace; WallClock ignores it.
struct Pacing {
  enum Value : u8 { AudioClocked, WallClock };
  static constexpr std::array<std::string_view, 2> WRITTEN{"audio_clocked", "wall_clock"};
  Value value = AudioClocked;

  constexpr Pacing(Value v = AudioClocked) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static Pacing parse(std::string_view text);
};

/// What starting a game with a resume point does: ask, resume straight away, or start fresh.
struct ResumePolicy {
  enum Value : u8 { Ask, Always, Off };
  static constexpr std::array<std::string_view, 3> WRITTEN{"ask", "always", "off"};
  Value value = Ask;

  constexpr ResumePolicy(Value v = Ask) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static ResumePolicy parse(std::string_view text);
};

/// The library's tab; there is only one.
struct LibraryTab {
  enum Value : u8 { All };
  static constexpr std::array<std::string_view, 1> WRITTEN{"all"};
  Value value = All;

  constexpr LibraryTab(Value v = All) : value(v) {}
  constexpr operator Value() const { return value; }
  std::string_view written() const { return WRITTEN[value]; }
  static LibraryTab parse(std::string_view text);
};

/// The twelve buttons that keyboard and gamepad bind, and the nine that drive the menus: the toolkit's
/// layout. Its names are the keys of `keymap` and `gamepad`.
inline constexpr const input::ButtonLayout& PSP_BUTTONS = input::PSP_LAYOUT;

/// A remembered window size in pixels.
struct WindowSize {
  u32 width = 0;
  u32 height = 0;

  bool operator==(const WindowSize&) const = default;
};

/// The file's top-level table as last read, known keys and others alike. It never changes after reading;
/// every save merges into a copy of it, so keys this program does not know survive.
class SettingsDocument {
 public:
  struct Table;  // the parsed table; defined where the file is read and written

  bool empty() const;
  /// Whether the file held the top-level key, readable or not.
  bool contains(std::string_view key) const;

  std::shared_ptr<const Table> table;
};

struct SettingsBaseline;

/// Every user choice that outlives a run. A default-constructed record holds the defaults.
struct Settings {
  // The fifteen keys of settings.toml, by the same names.
  PictureSize picture;
  ScreenFit screen;
  FfLimit ff_limit;
  u8 volume = 10;  // 0 to 10
  std::vector<std::filesystem::path> library_folders;
  std::optional<std::string> audio_device;  // absent: the system's default device
  SoundMode audio;
  Pacing pacing;
  prefs::NameMap keymap = prefs::key_names(input::KeyBindings::defaults(PSP_BUTTONS));
  HotkeyBindings hotkeys = default_hotkeys();
  prefs::NameMap gamepad = prefs::pad_names(input::PadBindings::defaults(PSP_BUTTONS));
  u32 rewind_seconds = 0;  // 0 to 10; 0 turns rewind off
  ResumePolicy resume;
  LibraryTab library_tab;
  std::optional<WindowSize> window;

  // In memory only.
  SettingsDocument document;
  /// The settings as read and as in force after the command line. Never changed once set, so copies may
  /// share it.
  std::shared_ptr<const SettingsBaseline> baseline;

  /// The defaults: the same as `Settings{}`.
  static Settings defaults();

  /// Reads settings.toml. Never fails and prints nothing: an unreadable file gives the defaults; a file
  /// that is no UTF-8 TOML is copied to its name with ".bad" appended and gives the defaults; a bad value
  /// keeps that setting's default.
  static Settings load(const std::filesystem::path& path);
  /// Writes the settings to the file atomically, creating its folder; does nothing without a path. A
  /// failure is printed as "warning: settings not saved: ..." and leaves the old file as it was.
  void save(const std::optional<std::filesystem::path>& path) const;

  /// Records the settings as read and as in force now; the copies keep no baseline of their own.
  void set_baseline(const Settings& from_file, const Settings& at_startup);

  void set_keymap(const input::KeyBindings& bindings);
  void set_gamepad(const input::PadBindings& bindings);

  /// The names of the built-in emulator keys.
  static HotkeyBindings default_hotkeys();
  /// The key codes for the names: pair 0 is always Esc for pause, then one pair per action, each on its
  /// named key or, when the name is unknown, "?" or Esc, on its default. An unknown or "?" fast-forward
  /// name gives Tab.
  static input::Hotkeys resolve_keymap(const HotkeyBindings& bindings);
  /// The names of the keys: for each action its first key other than Esc (none: no entry).
  static HotkeyBindings hotkey_names(const input::Hotkeys& hotkeys);
};

struct SettingsBaseline {
  Settings from_file;
  Settings at_startup;
};

}  // namespace tovrane
