/*
 * Tests Settings: its defaults, the written and parsed forms of its enumerated values, turning
 * binding tables into name maps, loading and saving a TOML file, and turning hotkey names into key
 * pairs and back. The SettingsFile fixture gives each test a scratch folder holding the settings
 * path and the path of the ".bad" copy that load makes of a broken file. Most checks compare the
 * describe() text of two Settings, so a mismatch shows field by field. The tests expect load to
 * fall back to defaults key by key, or for a whole broken file, without printing anything. They
 * expect save to warn on stderr and leave the old file as it was whenever it fails.
 */
#include "frontend/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/error.h"
#include "core/tests/support/scratch_dir.h"
#include "veskel-app/files.h"

namespace tovrane {
namespace {

namespace fs = std::filesystem;
using input::HotkeyPair;
using input::Hotkeys;
using K = input::KeyCode;

// Binary mode returns the bytes exactly as stored, so they can be compared with what write_bytes
// or save produced.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncation replaces whatever an earlier case wrote, and binary mode stops any newline
// translation.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keys appear in the map's iteration order; the expected strings below list them sorted, e.g.
// CROSS=X and CIRCLE=Z give "CIRCLE=Z,CROSS=X,".
std::string names(const prefs::NameMap& map) {
  std::string s;
  for (const auto& [k, v] : map) s += k + "=" + v + ",";
  return s;
}

// The fifteen file fields, one per line, so that a failed comparison shows which differ.
std::string describe(const Settings& s) {
  // The document and baseline members are not described, so comparisons ignore them and tests
  // check them separately.
  std::ostringstream o;
  // Only a Scale picture prints its multiple, so a multiple stored with Largest never changes the
  // text, just as it never changes equality.
  o << "picture " << (s.picture.kind == PictureSize::Scale ? std::to_string(s.picture.n) : "largest") << "\n"
    << "screen " << s.screen.written() << "\nff_limit " << s.ff_limit.written() << "\nvolume "
    << int{s.volume} << "\nlibrary_folders";
  // Brackets show empty entries and trailing spaces or slashes that plain joining would hide.
  for (const fs::path& p : s.library_folders) o << " [" << p.native() << "]";
  o << "\naudio_device " << s.audio_device.value_or("(none)") << "\naudio " << s.audio.written()
    << "\npacing " << s.pacing.written() << "\nkeymap " << names(s.keymap) << "\nhotkeys "
    << names(s.hotkeys.keys) << " ff " << s.hotkeys.fast_forward << "\ngamepad " << names(s.gamepad)
    << "\nrewind_seconds " << s.rewind_seconds << "\nresume " << s.resume.written() << "\nlibrary_tab "
    << s.library_tab.written() << "\nwindow ";
  if (s.window) {
    o << s.window->width << "x" << s.window->height;
  } else {
    o << "(none)";
  }
  return o.str() + "\n";
}

TEST(SettingsValues, DefaultsAndWrittenForms) {
  const Settings s = Settings::defaults();
  EXPECT_EQ(s.picture, PictureSize::largest());
  EXPECT_EQ(s.screen, ScreenFit::Integer);
  EXPECT_EQ(s.ff_limit, FfLimit::X2);
  EXPECT_EQ(s.volume, 10);
  EXPECT_TRUE(s.library_folders.empty());
  EXPECT_EQ(s.audio_device, std::nullopt);
  EXPECT_EQ(s.audio, SoundMode::On);
  EXPECT_EQ(s.pacing, Pacing::AudioClocked);
  EXPECT_EQ(s.rewind_seconds, 0u);
  EXPECT_EQ(s.resume, ResumePolicy::Ask);
  EXPECT_EQ(s.library_tab, LibraryTab::All);
  EXPECT_EQ(s.window, std::nullopt);
  EXPECT_TRUE(s.document.empty());
  EXPECT_EQ(s.baseline, nullptr);
  EXPECT_EQ(
      names(s.keymap),
      "CIRCLE=Z,CROSS=X,DOWN=\u2193,L=Q,LEFT=\u2190,R=W,RIGHT=\u2192,SELECT=R Shift,SQUARE=A,START=Enter,"
      "TRIANGLE=S,UP=\u2191,");
  EXPECT_EQ(
      names(s.gamepad),
      "CIRCLE=East,CROSS=South,DOWN=D\u2193,L=LB,LEFT=D\u2190,R=RB,RIGHT=D\u2192,SELECT=Select,SQUARE=West,"
      "START=Start,TRIANGLE=North,UP=D\u2191,");
  EXPECT_EQ(s.hotkeys, Settings::default_hotkeys());

  EXPECT_EQ(FfLimit::parse("unlimited"), FfLimit::Unlimited);
  EXPECT_EQ(SoundMode::parse("muted"), SoundMode::Muted);
  EXPECT_EQ(ResumePolicy::parse("always"), ResumePolicy::Always);
  EXPECT_EQ(Pacing::parse("wall_clock"), Pacing::WallClock);
  // Parsing is exact: wrong case, empty text, an unknown word and a trailing space each throw
  // Error.
  for (const char* bad : {"X2", "", "x3", "x2 "}) EXPECT_THROW(FfLimit::parse(bad), Error) << bad;
  try {
    SoundMode::parse("loud");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message quotes the refused value and then lists every accepted written form.
    EXPECT_EQ(e.text(), "unknown value \"loud\", expected \"on\", \"muted\" or \"off\"");
  }
  EXPECT_EQ(FfLimit(FfLimit::Unlimited).written(), "unlimited");
  EXPECT_EQ(Pacing(Pacing::AudioClocked).written(), "audio_clocked");
  // A Scale picture compares by its multiple; Largest carries none.
  EXPECT_NE(PictureSize::scale(3), PictureSize::scale(4));
  EXPECT_NE(PictureSize::scale(3), PictureSize::largest());
  // A Largest built with the multiple 5 still equals largest().
  EXPECT_EQ((PictureSize{PictureSize::Largest, 5}), PictureSize::largest());
}

// set_keymap writes each button's key name into the map: Space stays "Space", K::Unknown becomes
// "?", and untouched buttons keep their default names, so all twelve entries remain.
TEST(SettingsValues, BindingTablesReplaceTheNames) {
  Settings s;
  input::KeyBindings keys = input::KeyBindings::defaults(PSP_BUTTONS);
  keys.keys[PSP_BUTTONS.index_of(input::button::CROSS)] = K::Space;
  keys.keys[PSP_BUTTONS.index_of(input::button::L)] = K::Unknown;
  s.set_keymap(keys);
  EXPECT_EQ(s.keymap.at("CROSS"), "Space");
  EXPECT_EQ(s.keymap.at("L"), "?");
  EXPECT_EQ(s.keymap.at("CIRCLE"), "Z");
  EXPECT_EQ(s.keymap.size(), 12u);

  input::PadBindings pads = input::PadBindings::defaults(PSP_BUTTONS);
  pads.rebind(input::button::CROSS, 2);  // swaps with CIRCLE
  s.set_gamepad(pads);
  // After the rebind, CROSS names the pad button that CIRCLE had by default (East), and CIRCLE
  // names the one that CROSS had (South).
  EXPECT_EQ(s.gamepad.at("CROSS"), "East");
  EXPECT_EQ(s.gamepad.at("CIRCLE"), "South");
}

// bad sits beside path and receives load's copy of a broken file.
class SettingsFile : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  fs::path path = dir.path() / "settings.toml";
  fs::path bad = dir.path() / "settings.toml.bad";
};

TEST_F(SettingsFile, ReadsEachKeyOnItsOwn) {
  struct Case {
    const char* text;
    std::function<void(Settings&)> expect;  // applied to the defaults
  };
  const auto none = [](Settings&) {};
  // A refused value drops only its own key. Examples: picture 0, 11, 4294967296 or any
  // non-integer; volume 50, 256 or -1; rewind_seconds -5. rewind_seconds 30 is not dropped but
  // loads as 10. A list holding a number drops the whole list. In a table, one wrong-typed entry
  // drops the whole table: CIRCLE = "Space" is lost beside CROSS = 5, and fast_forward is lost
  // beside keys = 5. Unknown keys such as ff_limit2, JUMP or other are ignored.
  const Case cases[] = {
      {"picture = 0", none},
      {"picture = 11", none},
      {"picture = -3", none},
      {"picture = 2.0", none},
      {"picture = true", none},
      {"picture = \"5\"", none},
      {"picture = \"biggest\"", none},
      {"picture = \"LARGEST\"\nscreen = \"fill\"", [](Settings& s) { s.screen = ScreenFit::Fill; }},
      {"picture = 7", [](Settings& s) { s.picture = PictureSize::scale(7); }},
      {"picture = 4294967296", none},
      {"volume = 50", none},
      {"volume = 256", none},
      {"volume = -1", none},
      {"volume = 0", [](Settings& s) { s.volume = 0; }},
      {"rewind_seconds = 30", [](Settings& s) { s.rewind_seconds = 10; }},
      {"rewind_seconds = 5", [](Settings& s) { s.rewind_seconds = 5; }},
      {"rewind_seconds = -5", none},
      {"screen = \"Fill\"", none},
      {"ff_limit = \"x4\"\nff_limit2 = \"X2\"", [](Settings& s) { s.ff_limit = FfLimit::X4; }},
      {"library_folders = [\"/games\", 3]", none},
      {"library_folders = [\"/b\", \"/a\"]",
       [](Settings& s) {
         // The folders keep the file's order and are not sorted.
         s.library_folders = {"/b", "/a"};
       }},
      {"library_folders = \"/games\"", none},
      {"audio_device = \"USB \u00e9\"\naudio = \"muted\"\npacing = \"wall_clock\"\nresume = \"off\"",
       [](Settings& s) {
         // Text above U+007F loads byte for byte.
         s.audio_device = "USB \u00e9";
         s.audio = SoundMode::Muted;
         s.pacing = Pacing::WallClock;
         s.resume = ResumePolicy::Off;
       }},
      {"audio = \"loud\"\nlibrary_tab = \"recent\"", none},
      // Characters above U+007F in comments, strings and quoted keys.
      {"# caf\u00e9\n"
       "audio_device = '''caf\u00e9 \u0260'''  # \u00e9\n"
       "\"cl\u00e9\" = \"\"\"\n\u00e9\\\n  x\"\"\"\n",
       [](Settings& s) { s.audio_device = "caf\u00e9 \u0260"; }},
      {"[keymap]\nCROSS = \"Space\"\nJUMP = \"J\"", [](Settings& s) { s.keymap["CROSS"] = "Space"; }},
      {"[keymap]\nCROSS = 5\nCIRCLE = \"Space\"", none},
      // Unknown names and "?" keep the default; two buttons may share a key.
      {"[keymap]\nCROSS = \"space\"\nCIRCLE = \"?\"\nL = \"W\"", [](Settings& s) { s.keymap["L"] = "W"; }},
      {"[gamepad]\nCROSS = \"North\"\nSQUARE = \"?\"", [](Settings& s) { s.gamepad["CROSS"] = "North"; }},
      {"[hotkeys]\nfast_forward = \"F9\"", [](Settings& s) { s.hotkeys.fast_forward = "F9"; }},
      {"[hotkeys]\nfast_forward = \"F9\"\nkeys = 5", none},
      {"[hotkeys]\nfast_forward = 9\n[hotkeys.keys]\nreset = \"F1\"", none},
      {"[hotkeys]\nother = 1\n[hotkeys.keys]\nreset = \"F1\"\npause = \"Esc\"",
       [](Settings& s) { s.hotkeys.keys["reset"] = "F1"; }},
      {"hotkeys = \"F1\"", none},
      {"window = [1280]", none},
      {"window = [1280, 800, 1]", none},
      {"window = [1280, -800]", none},
      {"window = [1280, 800]",
       [](Settings& s) {
         // Exactly two non-negative integers are accepted; one entry, three entries or a negative
         // one drop the key.
         s.window = WindowSize{1280, 800};
       }},
  };
  for (const Case& c : cases) {
    write_bytes(path, c.text);
    // Both streams are captured so that the next check can require that refusing a key prints
    // nothing.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Settings got = Settings::load(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    Settings want;
    c.expect(want);
    EXPECT_EQ(describe(got), describe(want)) << c.text;
    // A file whose keys were all refused still keeps its parsed document, unlike the missing,
    // empty and broken files of the next test.
    EXPECT_FALSE(got.document.empty()) << c.text;
    EXPECT_FALSE(fs::exists(bad)) << c.text;
  }
}

// A missing file, a folder at the path and an empty file all give the defaults with an empty
// document, and load never creates the file. The broken texts are a syntax error, a repeated key,
// bytes that are not UTF-8 in a comment and in a string, and a letter typed after a number.
TEST_F(SettingsFile, MissingEmptyAndBrokenFilesGiveTheDefaults) {
  const std::string defaults = describe(Settings{});
  const Settings missing = Settings::load(path);
  EXPECT_EQ(describe(missing), defaults);
  EXPECT_TRUE(missing.document.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(describe(Settings::load(dir.path())), defaults);  // a folder in its place

  write_bytes(path, "");
  const Settings empty = Settings::load(path);
  EXPECT_EQ(describe(empty), defaults);
  EXPECT_TRUE(empty.document.empty());
  // An empty file parses, so it is not treated as broken and no copy is made.
  EXPECT_FALSE(fs::exists(bad));

  // Each broken file is copied aside, replacing an older copy, and stays where it was.
  // "volume = 1\u0260", a letter typed after a number, is refused before toml++ could stumble on it.
  for (const char* text :
       {"picture = 3\nvolume = [", "volume = 3\nvolume = 4\n", "picture = 3\n# caf\xe9\n",
        "audio_device = \"\xff\xfe\"\n", "volume = 1\u0260", "picture = 3\nvolume = 1\u0260\n"}) {
    write_bytes(path, text);
    testing::internal::CaptureStderr();
    const Settings broken = Settings::load(path);
    // Broken files are handled without printing, just as refused keys are.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(describe(broken), defaults) << text;
    EXPECT_TRUE(broken.document.empty()) << text;
    EXPECT_EQ(read_bytes(bad), text);
    EXPECT_EQ(read_bytes(path), text);
  }
}

// save creates the missing folders a/b and writes the reference text byte for byte. The temporary
// file it writes through must be gone once it returns.
TEST_F(SettingsFile, DefaultsAreWrittenAsTheReferenceText) {
  const fs::path nested = dir.path() / "a" / "b" / "settings.toml";
  Settings{}.save(nested);
  EXPECT_EQ(read_bytes(nested), read_bytes(fs::path(SETTINGS_TEST_DATA) / "default_settings.toml"));
  EXPECT_FALSE(fs::exists(files::temporary_path(nested)));
}

TEST_F(SettingsFile, WrittenValuesReadBack) {
  // Edge values that must survive quoting: the scale 10 (the largest accepted), volume 0, paths
  // with a backslash, quotes, a tab and non-ASCII letters, a device name with a newline, and a
  // width at the 32-bit maximum with zero height.
  Settings s;
  s.picture = PictureSize::scale(10);
  s.screen = ScreenFit::Fill;
  s.ff_limit = FfLimit::Unlimited;
  s.volume = 0;
  s.library_folders = {"/games/psp", "C:\\Games \"quoted\"", "/t\u00e4b\tle"};
  s.audio_device = "Headphones (USB)\n2";
  s.audio = SoundMode::Off;
  s.pacing = Pacing::WallClock;
  s.keymap["CROSS"] = "Space";
  s.gamepad["START"] = "Mode";
  s.hotkeys.keys["rewind"] = "\u2190";
  s.hotkeys.fast_forward = "Esc";
  s.rewind_seconds = 10;
  s.resume = ResumePolicy::Always;
  s.window = WindowSize{4294967295u, 0};
  s.save(path);
  EXPECT_EQ(describe(Settings::load(path)), describe(s));
}

TEST_F(SettingsFile, UnknownKeysSurviveEverySaveOfTheRun) {
  write_bytes(path,
              "zoom = 2\npicture = \"huge\"\n[extra]\nlist = [1, \"two\"]\nwhen = 2024-05-01T10:00:00Z\n"
              "[[plugins]]\nname = \"a\"\n");
  // Both the unknown keys and the known key with a refused value ("huge") stay in the document.
  Settings s = Settings::load(path);
  EXPECT_TRUE(s.document.contains("extra"));
  EXPECT_TRUE(s.document.contains("picture"));
  s.volume = 4;
  s.save(path);
  // A key added by hand while the program runs is not in the document, so the next save drops it.
  write_bytes(path, read_bytes(path) + "later = 1\n");
  s.volume = 5;
  s.save(path);

  const std::string text = read_bytes(path);
  EXPECT_EQ(text.find("later"), std::string::npos);
  EXPECT_EQ(text.find("huge"), std::string::npos);  // a known key is written from its value
  const Settings again = Settings::load(path);
  EXPECT_EQ(again.volume, 5);
  // The next run keeps them as well.
  again.save(path);
  const std::string next = read_bytes(path);
  // Saving a freshly loaded copy reproduces the same text, so the output is stable from run to
  // run.
  EXPECT_EQ(next, text);
  // Kept values come back in the writer's own layout, e.g. the array as "[ 1, \"two\" ]", together
  // with the datetime and the array of tables.
  for (const char* kept : {"zoom = 2\n", "[extra]\nlist = [ 1, \"two\" ]\nwhen = 2024-05-01T10:00:00Z\n",
                           "[[plugins]]\nname = \"a\"\n"}) {
    EXPECT_NE(next.find(kept), std::string::npos) << kept << "\n" << next;
  }
}

// set_baseline records the file's values and the startup values with the overrides applied. On
// save, a field still equal to its startup override is written with the file's value, and a field
// changed since startup is written as it is now.
TEST_F(SettingsFile, CommandLineOverridesStayOutOfTheFile) {
  write_bytes(path, "picture = \"largest\"\naudio = \"on\"\nlibrary_folders = [\"/games/\"]\nvolume = 7\n");
  const Settings from_file = Settings::load(path);
  Settings s = from_file;
  s.picture = PictureSize::scale(3);  // --scale 3
  s.audio = SoundMode::Muted;         // --mute
  s.library_folders = {"/cli"};       // --library
  s.set_baseline(from_file, s);
  ASSERT_NE(s.baseline, nullptr);
  // The startup snapshot held by the baseline has no baseline of its own, so baselines never nest.
  EXPECT_EQ(s.baseline->at_startup.baseline, nullptr);

  const auto saved = [&] {
    s.save(path);
    return describe(Settings::load(path));
  };
  Settings want = from_file;
  EXPECT_EQ(saved(), describe(want));

  s.picture = PictureSize::scale(4);
  want.picture = PictureSize::scale(4);
  EXPECT_EQ(saved(), describe(want));
  // Returning to the forced 3 makes the field equal to its startup override again, so the file's
  // largest is written back.
  s.picture = PictureSize::scale(3);
  want.picture = PictureSize::largest();
  EXPECT_EQ(saved(), describe(want));

  // Other fields are written as they are; a folder list equal to the forced one as paths is unchanged.
  s.volume = 2;
  // "/cli/" equals the forced "/cli" as a path, so the file keeps "/games/".
  s.library_folders = {"/cli/"};
  want.volume = 2;
  EXPECT_EQ(saved(), describe(want));
  s.audio = SoundMode::Off;
  s.library_folders = {"/cli", "/more"};
  want.audio = SoundMode::Off;
  want.library_folders = {"/cli", "/more"};
  EXPECT_EQ(saved(), describe(want));

  // Without a baseline the current values are written.
  Settings plain = s;
  plain.baseline.reset();
  plain.picture = PictureSize::scale(3);
  plain.save(path);
  EXPECT_EQ(Settings::load(path).picture, PictureSize::scale(3));
}

// Each attempt first restores the old text, then returns what save printed to stderr. Warnings
// start with "warning: settings not saved: " followed by the failing stage (encoding, writing the
// temporary path or creating a folder), and the target must keep its old bytes every time.
TEST_F(SettingsFile, FailedSavesWarnAndKeepTheOldFile) {
  const std::string old = "volume = 3\n";
  const auto attempt = [&](const Settings& s, const std::optional<fs::path>& target) {
    write_bytes(path, old);
    testing::internal::CaptureStderr();
    s.save(target);
    return testing::internal::GetCapturedStderr();
  };

  Settings s;
  // A path byte that is not valid UTF-8 makes encoding fail before any file is touched.
  s.library_folders = {"/ok", fs::path(std::string("/games/\xff"))};
  EXPECT_EQ(attempt(s, path),
            "warning: settings not saved: encoding settings: path contains invalid UTF-8 characters\n");
  EXPECT_EQ(read_bytes(path), old);

  // The temporary file cannot be made (a folder holds its name): the target is never touched.
  const fs::path tmp = files::temporary_path(path);
  fs::create_directory(tmp);
  EXPECT_EQ(attempt(Settings{}, path),
            "warning: settings not saved: writing " + tmp.native() + ": Is a directory\n");
  EXPECT_EQ(read_bytes(path), old);
  fs::remove(tmp);

  // A folder without write permission; root writes anyway, so only other users see this case.
  if (::geteuid() != 0) {
    // Only the prefix is checked because the rest is the system's error text. Write permission is
    // added back right after the attempt so the later steps can write again.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(
        attempt(Settings{}, path).rfind("warning: settings not saved: writing " + tmp.native() + ": ", 0),
        0u);
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_bytes(path), old);
  }

  // The folder cannot be created: a file stands where it should be.
  const fs::path blocked = dir.path() / "settings.toml" / "sub" / "settings.toml";
  // The creating stage names the first folder that could not be made, here the one below the plain
  // file.
  const std::string err = attempt(Settings{}, blocked);
  EXPECT_EQ(
      err.rfind("warning: settings not saved: creating " + (dir.path() / "settings.toml/sub").native() + ": ",
                0),
      0u)
      << err;
  EXPECT_EQ(read_bytes(path), old);

  // With no target, save does nothing and prints nothing.
  EXPECT_EQ(attempt(Settings{}, std::nullopt), "");
  EXPECT_EQ(read_bytes(path), old);
}

// ---- emulator keys ----

Hotkeys with(std::initializer_list<std::pair<size_t, K>> changes, K fast = K::Tab) {
  // Starts from DEFAULT_HOTKEYS, then rekeys the pairs at the given indices of that list, with the
  // fast-forward key given separately. In the cases below, index 1 is pause, 2 frame_step, 4
  // screenshot, 8 reset, 9 rewind and 10 full_screen.
  Hotkeys h{{DEFAULT_HOTKEYS.begin(), DEFAULT_HOTKEYS.end()}, fast};
  for (const auto& [pair, key] : changes) h.pairs[pair].key = key;
  return h;
}

// Ten actions are named and fast-forward is on Tab; resolving these names rebuilds the default
// table exactly.
TEST(Hotkeys, DefaultNames) {
  const HotkeyBindings d = Settings::default_hotkeys();
  EXPECT_EQ(names(d.keys),
            "dump_io=F10,frame_step=N,full_screen=F11,load_state=F7,pause=Pause,reset=F4,rewind=Bksp,"
            "save_state=F5,save_states=F2,screenshot=F12,");
  EXPECT_EQ(d.fast_forward, "Tab");
  EXPECT_EQ(Settings::resolve_keymap(d), with({}));
}

TEST(Hotkeys, ResolvingNames) {
  struct Case {
    prefs::NameMap keys;
    std::string fast_forward;
    Hotkeys want;
  };
  // Names that cannot be used leave the default key in place: an empty name, "?", lowercase "tab"
  // or "f9", and Esc given to an action. Two actions may share one key (reset and rewind both on
  // Space), an unknown action such as jump is ignored, and the fast-forward name is resolved on
  // its own (Esc, F1).
  const Case cases[] = {
      {{}, "", with({})},
      {{}, "?", with({})},
      {{}, "tab", with({})},
      {{{"pause", "Esc"}}, "Tab", with({})},  // Esc stays pause's first key only
      {{{"rewind", "Esc"}}, "Tab", with({})},
      {{{"pause", "P"}, {"frame_step", "F9"}}, "Tab", with({{1, K::P}, {2, K::F9}})},
      {{{"reset", "Space"}, {"rewind", "Space"}}, "Tab", with({{8, K::Space}, {9, K::Space}})},
      {{{"reset", "f9"}, {"save_state", "?"}}, "Tab", with({})},
      {{{"full_screen", "\u2191"}}, "Esc", with({{10, K::Up}}, K::Escape)},
      {{{"jump", "J"}, {"screenshot", "NumPadEnter"}}, "F1", with({{4, K::NumPadEnter}}, K::F1)},
  };
  for (const Case& c : cases) {
    const HotkeyBindings b{c.keys, c.fast_forward};
    const Hotkeys got = Settings::resolve_keymap(b);
    EXPECT_EQ(got, c.want) << names(c.keys) << " ff " << c.fast_forward;
    // Naming gives all ten actions, and resolving the names gives the same keys.
    const HotkeyBindings named = Settings::hotkey_names(got);
    EXPECT_EQ(named.keys.size(), 10u);
    // Only known actions are named, so jump does not carry over from the input.
    EXPECT_FALSE(named.keys.contains("jump"));
    EXPECT_EQ(Settings::resolve_keymap(named), got) << names(named.keys);
  }
}

TEST(Hotkeys, NamingTakesTheFirstKeyOtherThanEsc) {
  // The second field of a pair is the action, so pair 4 (screenshot, default F12) has action 3,
  // and action 4 is save_state.
  Hotkeys h = with({{4, K::Escape}});  // screenshot only on Esc
  h.pairs.push_back({K::F9, 4});       // a second key for save_state comes after F5
  h.pairs.push_back({K::F3, 3});       // a screenshot key appended later
  // For each action, the first pair in list order whose key is not Esc gives the name: F3 for
  // screenshot, and F5 rather than the later F9 for save_state.
  HotkeyBindings named = Settings::hotkey_names(h);
  EXPECT_EQ(named.keys.at("screenshot"), "F3");
  EXPECT_EQ(named.keys.at("save_state"), "F5");
  EXPECT_EQ(named.keys.at("pause"), "Pause");

  // Once F3 is removed, screenshot has only Esc, so it gets no name, and resolving the names
  // brings back its default F12.
  h.pairs.pop_back();
  named = Settings::hotkey_names(h);
  EXPECT_FALSE(named.keys.contains("screenshot"));
  EXPECT_EQ(Settings::resolve_keymap(named).pairs[4], (HotkeyPair{K::F12, 3}));
}

}  // namespace
}  // namespace tovrane
