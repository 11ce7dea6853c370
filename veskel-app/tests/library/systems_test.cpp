/*
 * Tests library::read_systems and library::write_systems, which keep game paths and their system
 * tags in systems.toml inside a folder. The tests fix the exact text written, the order rows come
 * back in and how equal paths merge. They also check that one bad row makes the reader drop the
 * whole file with a one-line warning on stderr.
 */
#include "veskel-app/library/systems.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rows_of(const SystemsMap& m) {
  Rows rows;
  for (const auto& [path, system] : m) rows.emplace_back(path.string(), system);
  return rows;
}

std::pair<Rows, std::string> read_with_stderr(const fs::path& dir) {
  testing::internal::CaptureStderr();
  const SystemsMap m = library::read_systems(dir);
  return {rows_of(m), testing::internal::GetCapturedStderr()};
}

TEST(SystemsFile, GoldenTextsAndRoundTrip) {
  TempDir dir;
  library::write_systems({}, dir.path());
  EXPECT_EQ(read_file(dir / "systems.toml"), "rom = []\n");
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(Rows{}, std::string()));

  // The golden text shows rows sorted by path, with a blank line between rows. A path is written
  // in single quotes when it holds a backslash or a double quote.
  const SystemsMap m = {{"C:\\Games\\A.iso", "psp"}, {"/g/b \"x\".iso", ""}};
  library::write_systems(m, dir.path());
  EXPECT_EQ(read_file(dir / "systems.toml"),
            "[[rom]]\n"
            "path = '/g/b \"x\".iso'\n"
            "system = \"\"\n"
            "\n"
            "[[rom]]\n"
            "path = 'C:\\Games\\A.iso'\n"
            "system = \"psp\"\n");
  EXPECT_EQ(read_with_stderr(dir.path()),
            std::make_pair(Rows{{"/g/b \"x\".iso", ""}, {"C:\\Games\\A.iso", "psp"}}, std::string()));
}

TEST(SystemsFile, RowsComeBackInComponentOrderAndTheLastOfEqualPathsWins) {
  TempDir dir;
  // Backslash and slash both split components, and doubled separators do not count. So the fourth
  // row equals the second and replaces it, path text included. Its missing system reads as empty,
  // and unknown keys are ignored.
  write_file(dir / "systems.toml",
             "[[rom]]\npath = 'C:\\Games\\A B\\y.iso'\nsystem = \"psp\"\n"
             "[[rom]]\npath = 'C:\\Games\\A.iso'\nsystem = \"first\"\n"
             "[[rom]]\npath = 'C:\\Games\\A\\x.iso'\nsystem = \"psp\"\nextra = 1\n"
             "[[rom]]\npath = \"C:/Games//A.iso\"\n"
             "other = true\n");
  // "A" is a prefix of "A B", and " " orders before ".".
  const Rows expected = {
      {"C:\\Games\\A\\x.iso", "psp"}, {"C:\\Games\\A B\\y.iso", "psp"}, {"C:/Games//A.iso", ""}};
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(expected, std::string()));

  // A path with neither a backslash nor a double quote is written in double quotes.
  library::write_systems(library::read_systems(dir.path()), dir.path());
  EXPECT_EQ(read_file(dir / "systems.toml"),
            "[[rom]]\npath = 'C:\\Games\\A\\x.iso'\nsystem = \"psp\"\n\n"
            "[[rom]]\npath = 'C:\\Games\\A B\\y.iso'\nsystem = \"psp\"\n\n"
            "[[rom]]\npath = \"C:/Games//A.iso\"\nsystem = \"\"\n");
}

TEST(SystemsFile, OneBadRowRejectsTheWholeFile) {
  const std::string good = "[[rom]]\npath = \"/g/a.iso\"\nsystem = \"psp\"\n\n";
  const std::string bad[] = {
      "[[rom]]\nsystem = \"psp\"\n",
      "[[rom]]\npath = 5\n",
      "[[rom]]\npath = \"/g/b.iso\"\nsystem = 1\n",
      "[[rom]]\npath = \"/g/b.iso\"\nsystem = \"psp\n",
      "rom = \"x\"\n",
      "rom = [\"/g/b.iso\"]\n",
  };
  TempDir dir;
  const std::string warning = "warning: ignoring " + (dir / "systems.toml").string() + ": ";
  for (const std::string& text : bad) {
    // Each bad row follows a valid one, so the test shows that the valid row is lost too.
    write_file(dir / "systems.toml", text.starts_with("[[rom]]") ? good + text : text);
    const auto [rows, err] = read_with_stderr(dir.path());
    EXPECT_TRUE(rows.empty()) << text;
    EXPECT_TRUE(err.starts_with(warning)) << text << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }

  // A letter outside the quotes is a syntax error like the others, named with its place.
  write_file(dir / "systems.toml", good + "[[rom]]\npath = \"/g/b.iso\"\nsystem = psp\u00e9\n");
  EXPECT_EQ(read_with_stderr(dir.path()),
            std::make_pair(Rows{},
                           warning + "a character above U+007F outside a string or comment (U+00E9) (line 7, "
                                     "column 13)\n"));

  fs::remove(dir / "systems.toml");
  // A missing file gives no rows and no warning.
  EXPECT_EQ(read_with_stderr(dir.path()), std::make_pair(Rows{}, std::string()));
}

TEST(SystemsFile, FolderThatCannotBeCreated) {
  TempDir dir;
  write_file(dir / "file", "x");
  try {
    // A regular file where the folder should be makes the write throw.
    library::write_systems({}, dir / "file");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "creating " + (dir / "file").string());
  }
}

}  // namespace
}  // namespace tovrane
