/*
 * Runs one scan of the library folders on its own thread and reports each game file over the
 * channel. Each folder is listed for regular files with a claimed extension. A file whose index
 * entry has the same size and time, and which has a systems row, is sent at once from the index.
 * The other files are then identified one at a time. A Finished message closes the scan. A failed
 * send means the library is gone, so the thread stops.
 */
#include "veskel-app/library/scan.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/utf8.h"
#include "veskel-app/library/library.h"
#include "veskel-app/library/title.h"
#include "veskel-ui/unicase.h"

namespace tovrane::library {

namespace fs = std::filesystem;

namespace {

struct ListedFile {
  fs::path path;
  u64 size = 0;
  i64 mtime = 0;
};

// The text after the last dot; a name whose only dot is its first character has no extension.
std::optional<std::string_view> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  // So ".gba" has no extension, "a.b.gba" has "gba", and "x." has the empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool claimed(std::string_view name, const std::vector<std::string>& extensions) {
  const auto ext = extension_of(name);
  // Extensions are matched ignoring ASCII case, so "GAME.GBA" is claimed by "gba".
  if (!ext || !utf8::is_valid(*ext)) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return utf8::equal_ignoring_ascii_case(*ext, e); });
}

i64 unix_seconds(fs::file_time_type t) {
  const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
  // Times before the Unix epoch become 0.
  return std::max<i64>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The claimed regular files directly in the folder, in path order; false when the folder could not be
// listed (whole or in part).
bool list_folder(const fs::path& folder, const std::vector<std::string>& extensions,
                 std::vector<ListedFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  std::vector<ListedFile> files;
  bool complete = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (!claimed(entry.path().filename().native(), extensions)) continue;
    std::error_code e1, e2, e3;
    // Judged without following links: a symbolic link to a game is not the game.
    const fs::file_status status = entry.symlink_status(e1);
    if (e1 || !fs::is_regular_file(status)) continue;
    const u64 size = entry.file_size(e2);
    const fs::file_time_type mtime = entry.last_write_time(e3);
    // An error on one file's status, size or time skips only that file, and the folder still
    // counts as fully listed.
    if (e2 || e3) continue;
    files.push_back({folder / entry.path().filename(), size, unix_seconds(mtime)});
  }
  // A failed increment may end the loop at the end comparison rather than at the break. Either way
  // ec stays set, the folder is reported as unlisted, and the files gathered so far are still
  // added.
  if (ec) complete = false;
  // Order is by path only within this folder; across folders it follows the order of the folders
  // given.
  std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
    return compare_paths(a.path, b.path) < 0;
  });
  out.insert(out.end(), files.begin(), files.end());
  return complete;
}

Identity identify(System& system, const fs::path& path) {
  try {
    return system.identify(path);
  } catch (...) {
    // A fault in one file's decoding must not end the scan.
    Identity failed;
    failed.unreadable = "the file could not be decoded";
    return failed;
  }
}

ScanResult identified(const ListedFile& file, const Identity& id) {
  const std::string name = file_name_string(file.path);
  ScanResult r;
  r.path = file.path;
  r.size = file.size;
  r.mtime = file.mtime;
  if (id.unreadable) {
    // An unreadable file is shown under its file name, with no code, version or subtitle.
    r.title = name;
    r.save = "none";
    r.unreadable = id.unreadable;
    r.rom_len = id.rom_len;
    return r;
  }
  // The cleaned file name comes first. A name that cleans to nothing, such as "(En).gb", falls
  // back to the system's own title, and then to the raw name.
  if (auto cleaned = clean_title(name)) {
    r.title = std::move(cleaned->title);
    r.subtitle = std::move(cleaned->subtitle);
  } else if (const std::string_view own = unicase::trim(id.title); !own.empty()) {
    r.title = own;
  } else {
    r.title = name;
  }
  r.code = id.code;
  r.save = id.save;
  r.rom_len = id.rom_len;
  r.version = id.version;
  return r;
}

}  // namespace

void scan_thread(ScanThreadState state) {
  const std::vector<std::string> extensions = state.system->extensions();

  std::vector<ListedFile> listing;
  std::vector<fs::path> unlisted;
  for (const fs::path& folder : state.folders) {
    if (!list_folder(folder, extensions, listing)) unlisted.push_back(folder);
  }
  std::vector<fs::path> found;
  found.reserve(listing.size());
  for (const ListedFile& f : listing) found.push_back(f.path);

  std::unordered_map<fs::path, const IndexEntry*, PathHash, PathEqual> index;
  // A later entry with an equal path replaces an earlier one. The pointers stay valid because
  // state lives until the function returns.
  for (const IndexEntry& e : state.entries) index[fs::path(e.path)] = &e;

  std::vector<const ListedFile*> to_identify;
  for (const ListedFile& f : listing) {
    const auto it = index.find(f.path);
    if (it != index.end() && it->second->size == f.size && it->second->mtime == f.mtime &&
        state.known.contains(f.path)) {
      if (!state.tx.send(ScanMessage{ScanMessage::Found{scan_from_entry(*it->second), std::nullopt}})) return;
    } else {
      to_identify.push_back(&f);
    }
  }

  for (const ListedFile* f : to_identify) {
    const Identity id = identify(*state.system, f->path);
    // An unreadable file is sent with an empty tag rather than with none, which marks it as
    // identified in this scan.
    ScanMessage::Found msg{identified(*f, id), id.unreadable ? std::string() : id.system};
    if (!state.tx.send(ScanMessage{std::move(msg)})) return;
  }

  // The result of this last send is not checked, as nothing follows it.
  state.tx.send(ScanMessage{ScanMessage::Finished{std::move(found), std::move(unlisted)}});
}

}  // namespace tovrane::library
