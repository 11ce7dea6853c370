/*
 * Tests reading and writing index.toml in a data folder. write_index renders the entries with a
 * fixed key order and quoting and replaces the file atomically, and read_index parses the file
 * back. A missing file, a folder in its place, or bytes that are not UTF-8 read as an empty list
 * with no warning. One malformed entry rejects the whole file with a single warning line on
 * standard error, and the rejected text can be handed to the caller. read_with_stderr captures
 * that stream, so each test checks the entries and the warning together.
 */
#include "veskel-app/library/index.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Two entries that between them set every field. The second has a backslashed path, negative mtime
// and last_played, quotes, a tab and a newline in its text, the largest version and an unreadable
// reason.
std::vector<IndexEntry> sample_entries() {
  IndexEntry moon = test::entry("/games/Moon Racer (USA).iso", 1234, 1600000000, "Moon Racer");
  moon.subtitle = "USA";
  moon.code = "ABCD-12345";
  moon.save = "stick";
  moon.rom_len = 1234;
  moon.played_secs = 3600;
  moon.last_played = 1700000000;
  IndexEntry broken = test::entry("C:\\Games\\Broken.iso", 5, -60, "Say \"hi\", it's\tme");
  broken.subtitle = "line\nbreak";
  broken.version = 255;
  broken.unreadable = "not a PBP";
  broken.last_played = -1;
  return {moon, broken};
}

// Golden text for sample_entries. Fields at their defaults are still written (version = 0, code =
// "", save = "none"), and unreadable appears only for the entry that sets it, between rom_len and
// played_secs. The backslashed path becomes a single-quoted literal, so its backslashes are not
// doubled. Other strings use double quotes with escapes, and the tab in the title stays a raw tab.
constexpr const char* kSampleText =
    "[[entry]]\n"
    "path = \"/games/Moon Racer (USA).iso\"\n"
    "size = 1234\n"
    "mtime = 1600000000\n"
    "title = \"Moon Racer\"\n"
    "subtitle = \"USA\"\n"
    "code = \"ABCD-12345\"\n"
    "version = 0\n"
    "save = \"stick\"\n"
    "rom_len = 1234\n"
    "played_secs = 3600\n"
    "last_played = 1700000000\n"
    "\n"
    "[[entry]]\n"
    "path = 'C:\\Games\\Broken.iso'\n"
    "size = 5\n"
    "mtime = -60\n"
    "title = \"Say \\\"hi\\\", it's\tme\"\n"
    "subtitle = \"line\\nbreak\"\n"
    "code = \"\"\n"
    "version = 255\n"
    "save = \"none\"\n"
    "rom_len = 0\n"
    "unreadable = \"not a PBP\"\n"
    "played_secs = 0\n"
    "last_played = -1\n";

// Reads the index of `dir`, returning the entries and what went to the error stream.
std::pair<std::vector<IndexEntry>, std::string> read_with_stderr(const fs::path& dir) {
  // Capture has to begin before the read, or the warning would reach the real error stream.
  testing::internal::CaptureStderr();
  auto entries = library::read_index(dir);
  return {std::move(entries), testing::internal::GetCapturedStderr()};
}

TEST(IndexFile, GoldenTextsAndRoundTrip) {
  TempDir dir;
  library::write_index({}, dir.path());
  // An empty list is written as an empty entry array, not as an empty file.
  EXPECT_EQ(read_file(dir / "index.toml"), "entry = []\n");
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(std::vector<IndexEntry>{}, std::string()));

  library::write_index(sample_entries(), dir.path());
  EXPECT_EQ(read_file(dir / "index.toml"), kSampleText);
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(sample_entries(), std::string()));
}

TEST(IndexFile, StringFormsReadBackUnchanged) {
  // Strings chosen to hit each quoting choice: a backslash, either or both quote kinds, control
  // bytes including DEL, a carriage return, multi-byte UTF-8 and the empty string. Each one is
  // used as path, title, subtitle and unreadable.
  const char* texts[] = {"plain",         "back\\slash",
                         "both \" and '", "quote \" only",
                         "tab\there",     "ctl \x01\x1F\x7F",
                         "cr\r\n\b\f",    "\xC3\xA9\xE3\x80\x80\xF0\x9F\x8E\xAE",
                         "'single'",      ""};
  TempDir dir;
  std::vector<IndexEntry> entries;
  for (const char* t : texts) {
    IndexEntry e = test::entry(t, 0, 0, t);
    e.subtitle = t;
    e.unreadable = t;
    entries.push_back(e);
  }
  library::write_index(entries, dir.path());
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(entries, std::string()));
  // A backslash without any single quote takes the literal form, so the file holds the backslash
  // once.
  EXPECT_NE(read_file(dir / "index.toml").find("path = 'back\\slash'\n"), std::string::npos);
}

TEST(IndexFile, CountsBeyondTomlIntegersAreHeldAtTheLargestOne) {
  TempDir dir;
  // 2^63 - 1, the largest signed 64-bit integer and so the largest integer TOML can hold.
  constexpr u64 kMax = 9223372036854775807ull;
  // size ~0 (2^64 - 1), rom_len 2^63 and played_secs 2^64 - 1 are each written clamped to kMax, so
  // all three read back as kMax without a warning.
  IndexEntry e = test::entry("/g/a.iso", ~0ull, 0, "A");
  e.rom_len = kMax + 1;
  e.played_secs = ~0ull;
  library::write_index({e}, dir.path());
  const auto [entries, err] = read_with_stderr(dir.path());
  EXPECT_EQ(err, "");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, kMax);
  EXPECT_EQ(entries[0].rom_len, kMax);
  EXPECT_EQ(entries[0].played_secs, kMax);
}

TEST(IndexFile, MissingKeysTakeTheirDefaultsAndOtherFormsAreAccepted) {
  TempDir dir;
  // Unknown keys at the top level or inside an entry are ignored, entry may be an inline array of
  // tables, missing optional keys take their defaults, and two entries with the same path are both
  // kept.
  write_file(dir / "index.toml",
             "other = 1\n"
             "entry = [{path = \"/g/a.iso\", size = 1, mtime = -3, title = \"A\", colour = \"red\"},\n"
             "         {path = \"/g/a.iso\", size = 2, mtime = 4, title = \"B\"}]\n");
  const auto [entries, err] = read_with_stderr(dir.path());
  EXPECT_EQ(err, "");
  const std::vector<IndexEntry> expected = {test::entry("/g/a.iso", 1, -3, "A"),
                                            test::entry("/g/a.iso", 2, 4, "B")};
  EXPECT_EQ(entries, expected);

  // A file with no entry key is an empty index, not an error.
  write_file(dir / "index.toml", "other = 1\n");
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(std::vector<IndexEntry>{}, std::string()));
}

TEST(IndexFile, UnreadableFilesAreIgnoredSilently) {
  TempDir dir;
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(std::vector<IndexEntry>{}, std::string()));
  // The byte 0xFF never occurs in UTF-8, so this file is dropped silently, unlike the syntax and
  // type errors below.
  write_file(dir / "index.toml", "[[entry]]\npath = \"/g/a.iso\"\nsize = 1\nmtime = 2\ntitle = \"\xFF\"\n");
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(std::vector<IndexEntry>{}, std::string()));
  fs::remove(dir / "index.toml");
  fs::create_directory(dir / "index.toml");
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(std::vector<IndexEntry>{}, std::string()));
}

TEST(IndexFile, OneBadEntryRejectsTheWholeFile) {
  // A valid entry goes before each bad one, so the check is that the whole file is rejected, not
  // just the bad entry.
  const std::string good = "[[entry]]\npath = \"/g/a.iso\"\nsize = 1\nmtime = 2\ntitle = \"A\"\n\n";
  const std::string head = "[[entry]]\npath = \"/g/b.iso\"\n";
  // Each text breaks one rule. The cases are: a required key missing, a count below zero, a
  // version outside 0 to 255, an integer above 2^63 - 1, a value of the wrong type (string, float,
  // boolean, date), a repeated key, an unclosed string, or entry not being an array of tables.
  const std::string bad[] = {
      head + "size = 1\nmtime = 2\n",                     // no title
      "[[entry]]\nsize = 1\nmtime = 2\ntitle = \"B\"\n",  // no path
      head + "mtime = 2\ntitle = \"B\"\n",                // no size
      head + "size = 1\ntitle = \"B\"\n",                 // no mtime
      head + "size = -1\nmtime = 2\ntitle = \"B\"\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nversion = 256\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nversion = -1\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nrom_len = -5\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nplayed_secs = -1\n",
      head + "size = 9223372036854775808\nmtime = 2\ntitle = \"B\"\n",
      head + "size = \"1\"\nmtime = 2\ntitle = \"B\"\n",
      head + "size = 1\nmtime = 1.5\ntitle = \"B\"\n",
      head + "size = 1\nmtime = 2\ntitle = 5\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nsubtitle = 1\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nunreadable = true\n",
      head + "size = 1\nmtime = 2\ntitle = \"B\"\nlast_played = 1979-05-27\n",
      head + "size = 1\nsize = 2\nmtime = 2\ntitle = \"B\"\n",  // a key twice
      "[[entry]]\npath = \"/g/b.iso\n",                         // unclosed string
      "entry = 5\n",
      "entry = [1, 2]\n",
      "entry = [[]]\n",
  };
  TempDir dir;
  const std::string warning = "warning: ignoring " + (dir / "index.toml").string() + ": ";
  for (const std::string& text : bad) {
    // Only texts that open with a table header can follow the good entry; the others make up the
    // whole file.
    write_file(dir / "index.toml", text.starts_with("[[entry]]") ? good + text : text);
    const auto [entries, err] = read_with_stderr(dir.path());
    EXPECT_TRUE(entries.empty()) << text;
    EXPECT_TRUE(err.starts_with(warning)) << text << "\n" << err;
    // The warning is exactly one line: the prefix, the file path, the reason and a newline.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
  }

  // The rejected text is handed over so that it can be kept.
  std::string rejected;
  testing::internal::CaptureStderr();
  // The text handed back is the file as read, here the last case written by the loop.
  EXPECT_TRUE(library::read_index(dir.path(), &rejected).empty());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rejected, "entry = [[]]\n");

  // A letter typed after a number is a syntax error like the others, named with its place.
  write_file(dir / "index.toml", good + head + "size = 1\u0260\nmtime = 2\ntitle = \"B\"\n");
  EXPECT_EQ(
      read_with_stderr(dir.path()),
      std::make_pair(
          std::vector<IndexEntry>{},
          warning + "a character above U+007F outside a string or comment (U+0260) (line 9, column 9)\n"));
}

TEST(IndexFile, WriteFailuresCarryTheirContext) {
  TempDir dir;
  write_file(dir / "file", "x");
  try {
    // dir/file is a regular file, so the data folder cannot be created beneath it, and the error
    // names that folder.
    library::write_index({}, dir / "file" / "data");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "creating " + (dir / "file" / "data").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
  // A non-empty folder at index.toml makes the final rename fail, after the temporary file has
  // been written.
  fs::create_directories(dir / "data" / "index.toml" / "x");
  try {
    library::write_index({}, dir / "data");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().starts_with("renaming ")) << e.text();
  }
}

}  // namespace
}  // namespace tovrane
