#pragma once
// "index.toml": every game file the library knows, with what was found out about it and its play record.
// Read once when the library opens, rewritten whole after a scan and after each play session.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace tovrane {

/// One game of the index; the field order is the key order of the file.
struct IndexEntry {
  std::string path;
  u64 size = 0;
  i64 mtime = 0;  ///< seconds since 1970, 0 for earlier times
  std::string title;
  std::string subtitle;
  std::string code;
  u8 version = 0;
  std::string save;
  u64 rom_len = 0;
  std::optional<std::string> unreadable;
  u64 played_secs = 0;
  i64 last_played = 0;  ///< seconds since 1970; 0 means never

  bool operator==(const IndexEntry&) const = default;
};

namespace library {

/// The entries of "index.toml" in `dir`, in file order. A missing, unreadable or non-UTF-8 file gives
/// none silently; a file that does not hold a valid index gives none after one warning line, and its text
/// is handed to `rejected_text` when one is given, so that it can be kept aside.
std::vector<IndexEntry> read_index(const std::filesystem::path& dir, std::string* rejected_text = nullptr);

/// The entries of an index text. Throws Error with the reader's description when the text is not a valid
/// index; `source` names the file in that description.
std::vector<IndexEntry> parse_index(const std::string& text, const std::filesystem::path& source);

/// The exact text `write_index` stores.
std::string index_text(const std::vector<IndexEntry>& entries);

/// Creates `dir` when missing and replaces "index.toml" in it atomically. Throws Error "creating {dir}" or
/// the atomic write's error.
void write_index(const std::vector<IndexEntry>& entries, const std::filesystem::path& dir);

}  // namespace library
}  // namespace tovrane
