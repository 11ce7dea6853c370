/*
 * Tests the atomic write helper, which writes content to a sibling path with ".tmp" appended to
 * the last component and then renames it onto the target. The cases cover the form of that path,
 * replacing a file, empty and binary content, and failures. On failure the error names the step
 * and the path involved, and the old target is left as it was.
 */
#include "veskel-app/files.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(WriteAtomic, TemporaryPathAppendsTmpToTheLastComponent) {
  EXPECT_EQ(files::temporary_path("/data/index.toml"), fs::path("/data/index.toml.tmp"));
  EXPECT_EQ(files::temporary_path("index.toml"), fs::path("index.toml.tmp"));
  // A trailing separator leaves an empty last component, so the temporary name becomes ".tmp"
  // inside the folder itself.
  EXPECT_EQ(files::temporary_path("/data/"), fs::path("/data/.tmp"));
}

TEST(WriteAtomic, CreatesReplacesAndWritesEmptyContent) {
  TempDir dir;
  const fs::path target = dir / "index.toml";
  files::write_atomic(target, "first");
  EXPECT_EQ(read_file(target), "first");
  files::write_atomic(target, "second, longer");
  EXPECT_EQ(read_file(target), "second, longer");
  // The rename moves the temporary file onto the target, so a successful write leaves no .tmp file
  // behind.
  EXPECT_FALSE(fs::exists(dir / "index.toml.tmp"));

  files::write_atomic(target, std::string_view());
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  // A zero byte, bytes above 0x7F and a newline must pass through the byte-vector overload
  // unchanged; the expected string is built with an explicit length of 4 so the embedded zero is
  // kept.
  const std::vector<u8> bytes = {0, 0xFF, '\n', 0x80};
  files::write_atomic(target, bytes);
  EXPECT_EQ(read_file(target), std::string("\0\xFF\n\x80", 4));
}

TEST(WriteAtomic, MissingFolderFailsNamingTheTemporaryPathAndCreatesNothing) {
  TempDir dir;
  const fs::path target = dir / "missing" / "index.toml";
  try {
    files::write_atomic(target, "x");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The step that fails is creating the temporary file, so the message names the .tmp path
    // rather than the target, and the second link of the chain carries the system's error text.
    EXPECT_EQ(e.message(), "writing " + (dir / "missing" / "index.toml.tmp").string());
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.chain()[1], "No such file or directory");
  }
  // A failed write creates no missing parent folders.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WriteAtomic, FailedRenameKeepsTheOldTargetAndTheCompleteTemporaryFile) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file.
  const fs::path target = dir / "index.toml";
  fs::create_directory(target);
  write_file(target / "old", "old content");
  try {
    files::write_atomic(target, "new content");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "renaming " + (dir / "index.toml.tmp").string() + " -> " + target.string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
  // A failed rename leaves the old target untouched and the complete new content in the temporary
  // file.
  EXPECT_EQ(read_file(target / "old"), "old content");
  EXPECT_EQ(read_file(dir / "index.toml.tmp"), "new content");

  // The next good write takes the leftover temporary file over.
  fs::remove_all(target);
  // A .tmp file left over from the failed rename is overwritten and does not block the next write.
  files::write_atomic(target, "third");
  EXPECT_EQ(read_file(target), "third");
  EXPECT_FALSE(fs::exists(dir / "index.toml.tmp"));
}

}  // namespace
}  // namespace tovrane
