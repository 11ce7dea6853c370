/*
 * Tests path comparison, the folder-membership check and the text forms of paths. compare_paths
 * orders paths component by component, with both slash and backslash separating. Repeated
 * separators, "." and a trailing separator do not count, letter case does, and bytes compare as
 * unsigned. PathHash must agree on every pair that compares equal.
 */
#include "veskel-app/library/paths.h"

#include <gtest/gtest.h>

namespace tovrane {
namespace {

namespace fs = std::filesystem;

TEST(LibraryPaths, ComparedComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"C:\\Games\\A.iso", "C:/Games/A.iso", 0},
      {"/g//A.iso", "/g/A.iso", 0},
      {"/g/./A.iso", "/g/A.iso", 0},
      {"/g/sub/", "/g/sub", 0},
      {"/g/a.iso", "/g/A.iso", 1},                           // letter case matters
      {"C:\\Games\\A\\x.iso", "C:\\Games\\A B\\y.iso", -1},  // A is a prefix of "A B"
      {"/g/A/x.iso", "/g/A B/y.iso", -1},
      {"/g/A-/x.iso", "/g/A/x.iso", 1},
      {"/g", "/g/A.iso", -1},
      {"/g/A.iso", "g/A.iso", -1},         // rooted and relative differ
      {"/g/\xC3\xA9.iso", "/g/z.iso", 1},  // bytes, not letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library::compare_paths(fs::path(c.a), fs::path(c.b)), c.order) << c.a << " vs " << c.b;
    // Each case is checked both ways, so the order must be antisymmetric.
    EXPECT_EQ(library::compare_paths(fs::path(c.b), fs::path(c.a)), -c.order) << c.b << " vs " << c.a;
    if (c.order == 0) {
      EXPECT_EQ(PathHash()(fs::path(c.a)), PathHash()(fs::path(c.b))) << c.a;
    }
  }
}

TEST(LibraryPaths, DirectlyInAFolder) {
  EXPECT_TRUE(library::directly_in("C:\\Games\\A.iso", "C:/Games/"));
  EXPECT_TRUE(library::directly_in("/g/./A.iso", "/g"));
  EXPECT_FALSE(library::directly_in("/g/sub/A.iso", "/g"));
  // A path is not directly in itself, and the root is not directly in an empty path.
  EXPECT_FALSE(library::directly_in("/g", "/g"));
  EXPECT_FALSE(library::directly_in("/", ""));
  EXPECT_FALSE(library::directly_in("/g/A.iso", "/G"));
}

TEST(LibraryPaths, FileNameAsText) {
  EXPECT_EQ(library::file_name_string("/g/Moon Racer.iso"), "Moon Racer.iso");
  EXPECT_EQ(library::file_name_string("C:\\g\\b.iso"), "b.iso");
  EXPECT_EQ(library::file_name_string("/g/sub/"), "sub");
  EXPECT_EQ(library::file_name_string("/"), "");
  EXPECT_EQ(library::file_name_string(""), "");
  // An invalid byte becomes a fixed three-byte sequence in the file name, and path_text does the
  // same over the whole path.
  EXPECT_EQ(library::file_name_string("/g/a\xFF.iso"), "a\xEF\xBF\xBD.iso");
  EXPECT_EQ(library::path_text("/g\xC0/a.iso"), "/g\xEF\xBF\xBD/a.iso");
}

}  // namespace
}  // namespace tovrane
