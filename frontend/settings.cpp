/*
 * Reads and writes settings.toml with toml++. Loading reads the raw bytes and rejects non-UTF-8 or
 * unparsable text by copying the file aside and returning defaults. Otherwise read_fields passes
 * each known key through its own reader, so a bad value only keeps that field's default, and the
 * parsed table is kept in the SettingsDocument. Saving copies the settings and puts back the
 * file's values for anything still equal to what the command line forced. It then encodes into a
 * copy of that table with the known keys replaced, so unknown keys survive.
 */
#include "frontend/settings.h"

#include <fcntl.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/error.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "veskel-app/files.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/toml_guard.h"

namespace tovrane {

namespace fs = std::filesystem;

struct SettingsDocument::Table {
  toml::table toml;
};

// True when nothing was read (no table) or the file's table had no keys.
bool SettingsDocument::empty() const {
  return table == nullptr || table->toml.empty();
}

bool SettingsDocument::contains(std::string_view key) const {
  return table != nullptr && table->toml.contains(key);
}

namespace {

constexpr std::string_view kHeader =
    "# Tovrane settings. Edited by the Settings screen; unknown keys are kept.\n";

// These keys are erased from the kept table before writing and rewritten from the settings; every
// other key is written back untouched.
constexpr std::array<std::string_view, 15> kKnownKeys{
    "picture", "screen",  "ff_limit",       "volume", "library_folders", "audio_device", "audio",  "pacing",
    "keymap",  "hotkeys", "rewind_seconds", "resume", "library_tab",     "window",       "gamepad"};

// The value whose written form is the text, byte for byte.
template <typename T>
std::optional<T> from_written(std::string_view text) {
  // Position in WRITTEN is the enumeration value, e.g. FfLimit "x4" at index 1 gives X4; the match
  // is exact, so "X4" gives nothing.
  for (size_t i = 0; i < T::WRITTEN.size(); ++i) {
    if (T::WRITTEN[i] == text) return T(static_cast<typename T::Value>(i));
  }
  return std::nullopt;
}

template <typename T>
T parse_written(std::string_view text) {
  if (const auto v = from_written<T>(text)) return *v;
  std::string accepted;
  for (size_t i = 0; i < T::WRITTEN.size(); ++i) {
    // Builds the accepted list with commas and a final "or": for FfLimit, "x2", "x4" or
    // "unlimited".
    if (i > 0) accepted += i + 1 == T::WRITTEN.size() ? " or " : ", ";
    accepted += "\"" + std::string(T::WRITTEN[i]) + "\"";
  }
  throw Error("unknown value \"" + fmt::escaped(text) + "\", expected " + accepted);
}

// ---- reading ----

// The whole file, or nothing when it cannot be read (missing, no access, a folder).
std::optional<std::string> read_file(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    // Reads until end of file, retrying reads interrupted by a signal; any other read error closes
    // the descriptor and gives nothing.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Keeps a copy of a file that could not be parsed, so that the next save does not lose what the user
// wrote. A failed copy costs nothing more than the copy.
void copy_aside(const fs::path& path) {
  std::error_code ec;
  // The copy goes beside the file as its name with ".bad" appended, replacing an older copy; its
  // error is ignored.
  fs::copy_file(path, fs::path(path.native() + ".bad"), fs::copy_options::overwrite_existing, ec);
}

// Only a TOML integer within lo to hi inclusive counts; floats, strings and out-of-range values
// give nothing. The node must not be null.
std::optional<i64> integer_in(const toml::node* node, i64 lo, i64 hi) {
  const auto* v = node->as_integer();
  if (v == nullptr || v->get() < lo || v->get() > hi) return std::nullopt;
  return v->get();
}

constexpr i64 kU32Max = std::numeric_limits<u32>::max();

std::optional<std::string> string_of(const toml::node* node) {
  const auto* v = node->as_string();
  if (v == nullptr) return std::nullopt;
  return v->get();
}

template <typename T>
std::optional<T> choice(const toml::node* node) {
  const auto* v = node->as_string();
  if (v == nullptr) return std::nullopt;
  return from_written<T>(v->get());
}

// A table whose every value is a string; one other value fails the whole table.
std::optional<prefs::NameMap> name_table(const toml::node* node) {
  const toml::table* t = node->as_table();
  if (t == nullptr) return std::nullopt;
  prefs::NameMap map;
  for (const auto& [key, value] : *t) {
    const auto* s = value.as_string();
    if (s == nullptr) return std::nullopt;
    map.emplace(std::string(key.str()), s->get());
  }
  return map;
}

std::optional<PictureSize> picture_of(const toml::node* node) {
  // Integers 1 to 10 are multiples, and "largest" in any ASCII case is the other form; 0, 11 or
  // other text keep the default.
  if (const auto n = integer_in(node, 1, 10)) return PictureSize::scale(static_cast<u32>(*n));
  const auto* s = node->as_string();
  if (s != nullptr && utf8::equal_ignoring_ascii_case(s->get(), "largest")) return PictureSize::largest();
  return std::nullopt;
}

std::optional<std::vector<fs::path>> folders_of(const toml::node* node) {
  const toml::array* a = node->as_array();
  if (a == nullptr) return std::nullopt;
  std::vector<fs::path> folders;
  for (const toml::node& element : *a) {
    const auto* s = element.as_string();
    if (s == nullptr) return std::nullopt;
    const std::string& text = s->get();
    // The UTF-8 text becomes the path through u8string, so the path is built from UTF-8 whatever
    // the native encoding.
    folders.emplace_back(std::u8string(text.begin(), text.end()));
  }
  return folders;
}

// Missing members take the defaults; a member of another type fails the whole table.
std::optional<HotkeyBindings> hotkeys_of(const toml::node* node) {
  const toml::table* t = node->as_table();
  if (t == nullptr) return std::nullopt;
  HotkeyBindings out = Settings::default_hotkeys();
  // keys must be a table of strings and fast_forward a string; either one of another type rejects
  // the whole hotkeys table.
  if (const toml::node* keys = t->get("keys")) {
    auto map = name_table(keys);
    if (!map) return std::nullopt;
    out.keys = std::move(*map);
  }
  if (const toml::node* fast = t->get("fast_forward")) {
    auto name = string_of(fast);
    if (!name) return std::nullopt;
    out.fast_forward = std::move(*name);
  }
  return out;
}

std::optional<WindowSize> window_of(const toml::node* node) {
  const toml::array* a = node->as_array();
  // Exactly two integers, width then height, each from 0 to the u32 maximum; a size of 2 makes
  // both get calls non-null.
  if (a == nullptr || a->size() != 2) return std::nullopt;
  const auto w = integer_in(a->get(0), 0, kU32Max);
  const auto h = integer_in(a->get(1), 0, kU32Max);
  if (!w || !h) return std::nullopt;
  return WindowSize{static_cast<u32>(*w), static_cast<u32>(*h)};
}

// Stores the value read from the document's key, when the key is there and its value reads.
template <typename T, typename Read>
void take(const toml::table& doc, std::string_view key, T& field, Read read) {
  const toml::node* node = doc.get(key);
  // On load an untouched field keeps its default, so one bad key never affects another.
  if (node == nullptr) return;
  if (auto v = read(node)) field = std::move(*v);
}

void read_fields(const toml::table& doc, Settings& s) {
  take(doc, "picture", s.picture, picture_of);
  take(doc, "screen", s.screen, choice<ScreenFit>);
  take(doc, "ff_limit", s.ff_limit, choice<FfLimit>);
  take(doc, "volume", s.volume, [](const toml::node* n) -> std::optional<u8> {
    const auto v = integer_in(n, 0, 255);
    if (!v) return std::nullopt;
    // Integers 0 to 255 are accepted and capped at 10, so 40 reads as 10 while 256 or -1 keep the
    // default.
    return static_cast<u8>(std::min<i64>(*v, 10));
  });
  take(doc, "library_folders", s.library_folders, folders_of);
  take(doc, "audio_device", s.audio_device, string_of);
  take(doc, "audio", s.audio, choice<SoundMode>);
  take(doc, "pacing", s.pacing, choice<Pacing>);
  take(doc, "keymap", s.keymap, name_table);
  take(doc, "hotkeys", s.hotkeys, hotkeys_of);
  take(doc, "gamepad", s.gamepad, name_table);
  take(doc, "rewind_seconds", s.rewind_seconds, [](const toml::node* n) -> std::optional<u32> {
    const auto v = integer_in(n, 0, kU32Max);
    if (!v) return std::nullopt;
    // Any u32 is accepted and capped at 10 seconds, e.g. 60 reads as 10.
    return static_cast<u32>(std::min<i64>(*v, 10));
  });
  take(doc, "resume", s.resume, choice<ResumePolicy>);
  take(doc, "library_tab", s.library_tab, choice<LibraryTab>);
  take(doc, "window", s.window, window_of);
}

// ---- writing ----

// Texts set in memory may hold anything; the file must stay UTF-8, or the next start would set it aside.
std::string valid_text(std::string_view text) {
  if (utf8::is_valid(text)) return std::string(text);
  // Invalid bytes are replaced through a lossy conversion instead of failing the save.
  return utf8::from_lossy({reinterpret_cast<const u8*>(text.data()), text.size()});
}

toml::table name_table_value(const prefs::NameMap& map) {
  toml::table t;
  for (const auto& [key, value] : map) t.insert_or_assign(valid_text(key), valid_text(value));
  return t;
}

std::string path_text(const fs::path& path) {
  std::string text;
  try {
    // u8string can throw for a path with no UTF-8 form; either failure becomes an Error that save
    // reports as a warning, leaving the file untouched.
    const std::u8string u = path.u8string();
    text.assign(u.begin(), u.end());
  } catch (const std::exception&) {
    throw Error("path contains invalid UTF-8 characters");
  }
  if (!utf8::is_valid(text)) throw Error("path contains invalid UTF-8 characters");
  return text;
}

bool same_folders(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  // Equal only when the lists have the same length and library::same_path matches each pair in
  // order.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), library::same_path);
}

// The file's text for the settings, already merged with the baseline.
std::string encode(const Settings& c, const SettingsDocument& document) {
  // Works on a copy of the table as read, or on an empty one when no file was read.
  toml::table t = document.table != nullptr ? document.table->toml : toml::table{};
  for (std::string_view key : kKnownKeys) t.erase(key);

  if (c.picture.kind == PictureSize::Scale) {
    t.insert_or_assign("picture", static_cast<i64>(c.picture.n));
  } else {
    t.insert_or_assign("picture", "largest");
  }
  t.insert_or_assign("screen", c.screen.written());
  t.insert_or_assign("ff_limit", c.ff_limit.written());
  t.insert_or_assign("volume", static_cast<i64>(c.volume));
  toml::array folders;
  for (const fs::path& folder : c.library_folders) folders.push_back(path_text(folder));
  t.insert_or_assign("library_folders", std::move(folders));
  // audio_device and window are written only when set, so a missing key means the default on the
  // next load.
  if (c.audio_device) t.insert_or_assign("audio_device", valid_text(*c.audio_device));
  t.insert_or_assign("audio", c.audio.written());
  t.insert_or_assign("pacing", c.pacing.written());
  t.insert_or_assign("keymap", name_table_value(c.keymap));
  toml::table hotkeys;
  hotkeys.insert_or_assign("keys", name_table_value(c.hotkeys.keys));
  hotkeys.insert_or_assign("fast_forward", valid_text(c.hotkeys.fast_forward));
  t.insert_or_assign("hotkeys", std::move(hotkeys));
  t.insert_or_assign("gamepad", name_table_value(c.gamepad));
  t.insert_or_assign("rewind_seconds", static_cast<i64>(c.rewind_seconds));
  t.insert_or_assign("resume", c.resume.written());
  t.insert_or_assign("library_tab", c.library_tab.written());
  if (c.window) t.insert_or_assign("window", toml::array{i64{c.window->width}, i64{c.window->height}});

  // Double-quoted strings on one line each, sub-tables not indented: the plainest form to edit by hand.
  constexpr auto flags = toml::toml_formatter::default_flags & ~toml::format_flags::allow_literal_strings &
                         ~toml::format_flags::allow_multi_line_strings & ~toml::format_flags::indentation;
  std::ostringstream out;
  out << toml::toml_formatter(t, flags);
  std::string text = out.str();
  // The text always ends in a newline unless it is empty.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The Error names the folder and wraps the system's message.
  if (ec) throw Error("creating " + files::display(folder), Error(ec.message()));
}

}  // namespace

ScreenFit ScreenFit::parse(std::string_view text) {
  return parse_written<ScreenFit>(text);
}
FfLimit FfLimit::parse(std::string_view text) {
  return parse_written<FfLimit>(text);
}
SoundMode SoundMode::parse(std::string_view text) {
  return parse_written<SoundMode>(text);
}
Pacing Pacing::parse(std::string_view text) {
  return parse_written<Pacing>(text);
}
ResumePolicy ResumePolicy::parse(std::string_view text) {
  return parse_written<ResumePolicy>(text);
}
LibraryTab LibraryTab::parse(std::string_view text) {
  return parse_written<LibraryTab>(text);
}

Settings Settings::defaults() {
  return Settings{};
}

void Settings::set_keymap(const input::KeyBindings& bindings) {
  keymap = prefs::key_names(bindings);
}

void Settings::set_gamepad(const input::PadBindings& bindings) {
  gamepad = prefs::pad_names(bindings);
}

void Settings::set_baseline(const Settings& from_file, const Settings& at_startup) {
  auto b = std::make_shared<SettingsBaseline>(SettingsBaseline{from_file, at_startup});
  // The copies lose their own baselines so baselines never nest; the shared_ptr lets copies of
  // these settings share one record.
  b->from_file.baseline.reset();
  b->at_startup.baseline.reset();
  baseline = std::move(b);
}

Settings Settings::load(const fs::path& path) {
  Settings s;
  const std::optional<std::string> text = read_file(path);
  // No file, or one that cannot be read, gives the defaults without a copy being set aside.
  if (!text) return s;
  // Text that is no UTF-8 is no TOML either; the next save would replace it with nothing of it kept.
  if (!utf8::is_valid(*text)) {
    copy_aside(path);
    return s;
  }
  toml::table doc;
  try {
    doc = toml_guard::parse(*text);
  } catch (const toml::parse_error&) {
    copy_aside(path);
    return s;
  }

  read_fields(doc, s);
  // Each binding map is turned into bindings over the defaults and named again, so the kept names
  // are the ones those bindings give.
  s.keymap = prefs::key_names(prefs::parse_key(s.keymap, input::KeyBindings::defaults(PSP_BUTTONS)));
  s.hotkeys = hotkey_names(resolve_keymap(s.hotkeys));
  s.gamepad = prefs::pad_names(prefs::parse_pad_button(s.gamepad, input::PadBindings::defaults(PSP_BUTTONS)));
  // The parsed document is kept whole, unknown keys included, for later saves to merge into.
  s.document.table = std::make_shared<const SettingsDocument::Table>(SettingsDocument::Table{std::move(doc)});
  return s;
}

void Settings::save(const std::optional<fs::path>& path) const {
  if (!path) return;
  try {
    // What the command line forced is written as the file had it, unless the user has changed it since.
    Settings c = *this;
    c.baseline.reset();
    if (baseline != nullptr) {
      const Settings& f = baseline->from_file;
      const Settings& s = baseline->at_startup;
      // A forced value still equal to its startup value is written as the file had it: if the file
      // says audio "on" and the command line forced off, an unchanged off is saved as "on".
      if (c.picture == s.picture) c.picture = f.picture;
      if (c.audio == s.audio) c.audio = f.audio;
      if (same_folders(c.library_folders, s.library_folders)) c.library_folders = f.library_folders;
    }

    std::string text;
    try {
      text = encode(c, document);
    } catch (const Error& e) {
      throw Error("encoding settings", e);
    } catch (const std::exception& e) {
      throw Error("encoding settings", Error(e.what()));
    }

    const fs::path folder = path->parent_path();
    // A bare file name has no parent, so no folder is created.
    if (!folder.empty()) create_folder(folder);
    // kHeader goes above every write; the write replaces the file atomically, so a failure leaves
    // the old file.
    files::write_atomic(*path, std::string(kHeader) + text);
  } catch (const Error& e) {
    // Each Error, from encoding, the folder or the write, ends here as one warning on standard
    // error.
    std::fprintf(stderr, "warning: settings not saved: %s\n", e.text().c_str());
  }
}

}  // namespace tovrane
