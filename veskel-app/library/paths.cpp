/*
 * Splits path texts into components and builds on that one split the ordering, the folder test,
 * the text forms and the hash used by the library's path maps and sets. Because Components is the
 * only walker behind compare_path_texts, directly_in and PathHash, they all agree on which path
 * texts are the same.
 */
#include "veskel-app/library/paths.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/types.h"
#include "base/utf8.h"

namespace tovrane::library {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Walks the components of a path text; a leading separator yields the root component "/".
class Components {
 public:
  // The root flag keeps "/a" and "a" apart: the first yields "/" then "a", the second only "a".
  explicit Components(std::string_view s) : s_(s), root_(!s.empty() && is_separator(s.front())) {}

  std::optional<std::string_view> next() {
    if (root_) {
      root_ = false;
      return std::string_view("/");
    }
    while (pos_ < s_.size()) {
      while (pos_ < s_.size() && is_separator(s_[pos_])) ++pos_;
      const size_t start = pos_;
      while (pos_ < s_.size() && !is_separator(s_[pos_])) ++pos_;
      const std::string_view c = s_.substr(start, pos_ - start);
      // Empty pieces from repeated or trailing separators are skipped, and so are "." pieces. A
      // ".." piece stays a component, so "a/../b" and "b" differ.
      if (!c.empty() && c != ".") return c;
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  bool root_;
  size_t pos_ = 0;
};

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  Components it(s);
  while (auto c = it.next()) out.push_back(*c);
  return out;
}

// A root alone, or nothing, has no last component.
bool has_file_name(const std::vector<std::string_view>& parts) {
  return !parts.empty() && parts.back() != "/";
}

}  // namespace

int compare_path_texts(std::string_view a, std::string_view b) {
  Components ia(a), ib(b);
  for (;;) {
    const auto ca = ia.next();
    const auto cb = ib.next();
    // A path that runs out of components first orders first, so "a/b" comes before "a/b/c".
    if (!ca || !cb) return ca ? 1 : cb ? -1 : 0;
    if (const int c = ca->compare(*cb); c != 0) return c < 0 ? -1 : 1;
  }
}

bool directly_in(std::string_view path, std::string_view folder) {
  const auto p = split(path);
  if (!has_file_name(p)) return false;
  const auto f = split(folder);
  // Worked through: "/games/x.gb" splits to "/", "games", "x.gb" and "/games/" splits to "/",
  // "games", so the file lies in that folder. Against the folder "games" the root component does
  // not match.
  return f.size() + 1 == p.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& s = path.native();
  return utf8::from_lossy({reinterpret_cast<const u8*>(s.data()), s.size()});
}

std::string file_name_string(const std::filesystem::path& path) {
  const auto parts = split(path.native());
  // Trailing separators are skipped, so "a/b/" gives "b", while "/" alone gives "".
  if (!has_file_name(parts)) return {};
  const std::string_view last = parts.back();
  return utf8::from_lossy({reinterpret_cast<const u8*>(last.data()), last.size()});
}

}  // namespace tovrane::library

namespace tovrane {

size_t PathHash::operator()(const std::filesystem::path& p) const {
  // FNV-1a over the components, each closed by a byte that a component cannot end with.
  u64 h = 0xcbf29ce484222325ull;
  // This uses the same split as PathEqual, so any two paths it calls equal get the same hash.
  library::Components it(p.native());
  while (auto c = it.next()) {
    for (const char ch : *c) h = (h ^ static_cast<u8>(ch)) * 0x100000001b3ull;
    h = (h ^ '/') * 0x100000001b3ull;
  }
  return static_cast<size_t>(h);
}

}  // namespace tovrane
