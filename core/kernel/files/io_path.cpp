// Guest paths: parsing against the current directory, and the memory-stick folder of the host.

#include <algorithm>

#include "base/utf8.h"
#include "core/kernel/errors.h"
#include "core/kernel/files/io.h"

namespace tovrane::io {

namespace fs = std::filesystem;

namespace {

// Only A-Z change, so bytes of multi-byte UTF-8 sequences pass unchanged.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Expects normalize's output: starting at 1 skips the leading '/'. So "/" gives no components and
// "/a/b" gives "a", "b".
std::vector<std::string> components(std::string_view normalized) {
  std::vector<std::string> out;
  size_t i = 1;
  while (i < normalized.size()) {
    const size_t end = std::min(normalized.find('/', i), normalized.size());
    out.emplace_back(normalized.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The smallest name (in byte order) in `dir` that equals `name` ignoring ASCII case; none when the
// folder cannot be listed or nothing matches.
std::optional<std::string> match_entry(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  // An error while listing ends the loop, and the check below then reports no match.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().native();
    // Invalid UTF-8 names never match. Taking the smallest name makes the choice fixed when the
    // host holds both "Save" and "SAVE".
    if (!utf8::equal_ignoring_ascii_case(entry, name) || !utf8::is_valid(entry)) continue;
    if (!best || entry < *best) best = std::move(entry);
  }
  if (ec) return std::nullopt;
  return best;
}

}  // namespace

std::string normalize(std::string_view text) {
  std::vector<std::string_view> kept;
  size_t i = 0;
  // The <= also handles the text after the last separator. Example: "a/./b/../c" keeps "a" and
  // "c", giving "/a/c", and "../x" gives "/x".
  while (i <= text.size()) {
    const size_t end = std::min(text.find_first_of("/\\", i), text.size());
    const std::string_view part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return "/";
  std::string out;
  for (const std::string_view part : kept) {
    out += '/';
    out += part;
  }
  return out;
}

std::optional<DevicePath> parse_path(std::string_view cwd, std::string_view path) {
  std::string full;
  // A path with ':' is taken whole; one starting with '/' borrows the cwd's device; anything else
  // is appended to the cwd. Example: cwd "ms0:/PSP" with "GAME" gives "ms0:/PSP/GAME".
  if (path.find(':') != std::string_view::npos) {
    full = path;
  } else if (!path.empty() && path.front() == '/') {
    const size_t colon = cwd.find(':');
    full = std::string(colon == std::string_view::npos ? std::string_view() : cwd.substr(0, colon)) + ":";
    full += path;
  } else {
    std::string_view dir = cwd;
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    full = std::string(dir) + "/" + std::string(path);
  }
  const size_t colon = full.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string device = full.substr(0, colon);
  std::transform(device.begin(), device.end(), device.begin(), ascii_lower);
  while (!device.empty() && device.back() >= '0' && device.back() <= '9') device.pop_back();
  DevicePath out;
  if (device == "umd" || device == "disc") {
    out.device = DevicePath::Device::Disc;
  } else if (device == "ms" || device == "fatms") {
    out.device = DevicePath::Device::Stick;
  } else {
    return std::nullopt;
  }
  // Only the text after the first colon is normalised. Later colons stay in the path, and
  // stick_host_path refuses any component containing one.
  out.path = normalize(std::string_view(full).substr(colon + 1));
  return out;
}

HostPath check_under_root(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // canonical needs the path to exist and resolves every link, so a link leading outside the
  // folder resolves outside and fails.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return {{}, ERR_ACCESS};
  // Component by component: a sibling folder whose name merely begins with the root's name does not pass.
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *r != *p) return {{}, ERR_ACCESS};
  }
  return {std::move(resolved), 0};
}

HostPath stick_host_path(const FileManager& fm, std::string_view path) {
  if (!fm.ms_root) return {{}, ERR_NO_DEVICE};
  std::error_code ec;
  // The folder is resolved on each call, so a folder reached through a link compares with resolved
  // paths.
  const fs::path root = fs::canonical(*fm.ms_root, ec);
  if (ec) return {{}, ERR_NO_DEVICE};

  fs::path cur = root;
  bool matching = true;
  for (const std::string& part : components(normalize(path))) {
    if (part.find('\0') != std::string::npos || part.find(':') != std::string::npos) return {{}, ERR_INVALID};
    if (part.size() > 255) return {{}, ERR_NAME_TOO_LONG};
    // Names are matched case-insensitively until the first one that is missing. The existing part
    // is then checked to lie under the folder, and the remaining names are appended as given,
    // unresolved.
    if (matching) {
      if (std::optional<std::string> name = match_entry(cur, part)) {
        cur /= *name;
        continue;
      }
      HostPath existing = check_under_root(root, cur);
      if (existing.error) return existing;
      cur = std::move(existing.path);
      matching = false;
    }
    cur /= part;
  }
  // When every component exists, the whole path is resolved and checked, so a final link pointing
  // outside fails.
  if (matching) return check_under_root(root, cur);
  return {std::move(cur), 0};
}

}  // namespace tovrane::io
