#pragma once
// Game paths are compared, ordered and hashed component by component: "/" and "\" both separate, repeated
// separators and "." components are ignored, and components are compared byte for byte. An index written
// on one system and paths typed in another form thus still meet.

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrane::library {

/// Negative, zero or positive as `a` orders before, equal to or after `b`.
int compare_path_texts(std::string_view a, std::string_view b);
inline int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_path_texts(a.native(), b.native());
}
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a, b) == 0;
}

/// Whether `path` lies directly in `folder` (its components but the last equal the folder's). A path
/// without a last component, such as a root, lies in no folder.
bool directly_in(std::string_view path, std::string_view folder);

/// The path as text, invalid byte sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
/// The last component as text (invalid sequences replaced), or "" when the path has none.
std::string file_name_string(const std::filesystem::path& path);

}  // namespace tovrane::library

namespace tovrane {

struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return library::compare_paths(a, b) < 0;
  }
};
struct PathEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return library::same_path(a, b);
  }
};
struct PathHash {
  size_t operator()(const std::filesystem::path& p) const;
};

}  // namespace tovrane
