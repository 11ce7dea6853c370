/*
 * Reads and writes the library index as TOML. parse_index parses the whole text, then turns each
 * table of the "entry" array into an IndexEntry through EntryReader. EntryReader throws Error
 * naming the position, entry number and key at the first bad value. read_index turns that Error
 * into a warning and an empty list, handing back the rejected text. index_text writes the fields
 * in a fixed order that read_entry reads back, and write_index stores that text atomically.
 */
#include "veskel-app/library/index.h"

#include <toml++/toml.h>

#include <limits>

#include "base/error.h"
#include "veskel-app/files.h"
#include "veskel-app/library/tomlio.h"
#include "veskel-app/toml_guard.h"

namespace tovrane::library {

namespace fs = std::filesystem;

namespace {

std::string where(const toml::node& node) {
  const toml::source_position& p = node.source().begin;
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

// Reads one entry table, throwing Error with the reason when a key is missing or out of its range.
class EntryReader {
 public:
  EntryReader(const toml::table& table, size_t number) : table_(table), number_(number) {}

  // An absent optional key gives null; an absent required key throws.
  const toml::node* find(std::string_view key, bool required) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr && required) fail(table_, key, "missing");
    return node;
  }

  std::optional<std::string> text(std::string_view key, bool required) const {
    const toml::node* node = find(key, required);
    if (node == nullptr) return std::nullopt;
    const auto* s = node->as_string();
    if (s == nullptr) fail(*node, key, "expected a string");
    return s->get();
  }

  // Bounds are inclusive. Unsigned fields are read with the largest i64 as their maximum, since
  // TOML integers are signed 64-bit; this keeps the casts in read_entry from changing values, and
  // version's 0 to 255 fits its u8.
  std::optional<i64> integer(std::string_view key, bool required, i64 min, i64 max) const {
    const toml::node* node = find(key, required);
    if (node == nullptr) return std::nullopt;
    const auto* v = node->as_integer();
    if (v == nullptr) fail(*node, key, "expected an integer");
    if (v->get() < min || v->get() > max) {
      fail(*node, key, "out of range (" + std::to_string(v->get()) + ")");
    }
    return v->get();
  }

 private:
  [[noreturn]] void fail(const toml::node& node, std::string_view key, const std::string& what) const {
    throw Error(where(node) + ": entry " + std::to_string(number_) + ": " + std::string(key) + ": " + what);
  }

  const toml::table& table_;
  size_t number_;
};

constexpr i64 kI64Min = std::numeric_limits<i64>::min();
constexpr i64 kI64Max = std::numeric_limits<i64>::max();

// Missing optional keys become empty text, 0, or "none" for save; an absent "unreadable" stays
// unset.
IndexEntry read_entry(const toml::table& table, size_t number) {
  const EntryReader r(table, number);
  IndexEntry e;
  e.path = *r.text("path", true);
  e.size = static_cast<u64>(*r.integer("size", true, 0, kI64Max));
  e.mtime = *r.integer("mtime", true, kI64Min, kI64Max);
  e.title = *r.text("title", true);
  e.subtitle = r.text("subtitle", false).value_or("");
  e.code = r.text("code", false).value_or("");
  e.version = static_cast<u8>(r.integer("version", false, 0, 255).value_or(0));
  e.save = r.text("save", false).value_or("none");
  e.rom_len = static_cast<u64>(r.integer("rom_len", false, 0, kI64Max).value_or(0));
  e.unreadable = r.text("unreadable", false);
  e.played_secs = static_cast<u64>(r.integer("played_secs", false, 0, kI64Max).value_or(0));
  e.last_played = r.integer("last_played", false, kI64Min, kI64Max).value_or(0);
  return e;
}

}  // namespace

std::vector<IndexEntry> parse_index(const std::string& text, const fs::path& path) {
  toml::table doc;
  try {
    doc = toml_guard::parse(text, files::display(path));
  } catch (const toml::parse_error& e) {
    throw Error(std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) +
                ", column " + std::to_string(e.source().begin.column) + ")");
  }
  std::vector<IndexEntry> entries;
  const toml::node* list = doc.get("entry");
  // A document without "entry" is a valid empty index.
  if (list == nullptr) return entries;
  const toml::array* array = list->as_array();
  if (array == nullptr) throw Error(where(*list) + ": entry: expected an array of tables");
  for (const toml::node& element : *array) {
    const toml::table* table = element.as_table();
    if (table == nullptr) throw Error(where(element) + ": entry: expected a table");
    // The entry number in messages is the table's 1-based position in the array.
    entries.push_back(read_entry(*table, entries.size() + 1));
  }
  return entries;
}

std::vector<IndexEntry> read_index(const fs::path& dir, std::string* rejected_text) {
  const fs::path path = dir / "index.toml";
  const std::optional<std::string> text = tomlio::read_text(path);
  if (!text) return {};
  try {
    return parse_index(*text, path);
  } catch (const Error& e) {
    tomlio::warn_ignoring(path, e.text());
    // The text is handed back only after a parse or entry failure; a missing file has already
    // returned above.
    if (rejected_text != nullptr) *rejected_text = *text;
    return {};
  }
}

std::string index_text(const std::vector<IndexEntry>& entries) {
  // An empty list is still written as a valid document, which parse_index reads back as no
  // entries.
  if (entries.empty()) return "entry = []\n";
  std::string out;
  for (const IndexEntry& e : entries) {
    if (!out.empty()) out += "\n";
    out += "[[entry]]\n";
    out += "path = " + tomlio::string_value(e.path) + "\n";
    out += "size = " + tomlio::integer_value(e.size) + "\n";
    out += "mtime = " + tomlio::integer_value(e.mtime) + "\n";
    out += "title = " + tomlio::string_value(e.title) + "\n";
    out += "subtitle = " + tomlio::string_value(e.subtitle) + "\n";
    out += "code = " + tomlio::string_value(e.code) + "\n";
    // std::to_string promotes the u8, so the version is written as a number, not a character.
    out += "version = " + std::to_string(e.version) + "\n";
    out += "save = " + tomlio::string_value(e.save) + "\n";
    out += "rom_len = " + tomlio::integer_value(e.rom_len) + "\n";
    // Written only when set, matching read_entry, which leaves the field unset when the key is
    // absent.
    if (e.unreadable) out += "unreadable = " + tomlio::string_value(*e.unreadable) + "\n";
    out += "played_secs = " + tomlio::integer_value(e.played_secs) + "\n";
    out += "last_played = " + tomlio::integer_value(e.last_played) + "\n";
  }
  return out;
}

void write_index(const std::vector<IndexEntry>& entries, const fs::path& dir) {
  // The folder must exist before the file inside it is written.
  tomlio::create_folder(dir);
  files::write_atomic(dir / "index.toml", index_text(entries));
}

}  // namespace tovrane::library
