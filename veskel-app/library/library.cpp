/*
 * Keeps the game library for the thread that owns it: index entries, the games shown from the
 * library folders, system tags and the pictures received for each path. open builds the shown list
 * from the stored index, then starts two detached workers, the label-art thread and the folder
 * scan, each reached only through its channels. poll drains both: scan results are merged until
 * the end message prunes vanished files and saves, and art results fill the picture map.
 */
#include "veskel-app/library/library.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "veskel-app/files.h"
#include "veskel-app/library/capture.h"
#include "veskel-app/library/scan.h"
#include "veskel-app/library/title.h"
#include "veskel-ui/unicase.h"

namespace tovrane {

namespace fs = std::filesystem;

// Paths are compared through same_path, not through the path type's own ==.
bool ScanResult::operator==(const ScanResult& o) const {
  return library::same_path(path, o.path) && title == o.title && subtitle == o.subtitle && code == o.code &&
         save == o.save && unreadable == o.unreadable && size == o.size && mtime == o.mtime &&
         rom_len == o.rom_len && version == o.version;
}

namespace {

void warn(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

struct Thread {
  const char* name;
  std::function<void()> body;
};

// Takes ownership of the heap Thread passed in by spawn_thread and frees it when the body returns
// or throws.
void* run_thread(void* arg) {
  std::unique_ptr<Thread> t(static_cast<Thread*>(arg));
  pthread_setname_np(pthread_self(), t->name);
  // A fault escaping a worker ends that worker only; its channels close and the library carries on
  // without it.
  try {
    t->body();
  } catch (const std::exception& e) {
    warn(std::string("warning: thread ") + t->name + " stopped: " + e.what());
  } catch (...) {
    warn(std::string("warning: thread ") + t->name + " stopped");
  }
  return nullptr;
}

}  // namespace

namespace library {

// Returns nothing on success and the system error text on failure. 2 << 20 gives a 2 MiB stack;
// threads are detached and never joined. If creation fails, the Thread is deleted here, destroying
// the body and everything it captured.
std::optional<std::string> spawn_thread(const char* name, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* t = new Thread{name, std::move(body)};
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, run_thread, t);
  pthread_attr_destroy(&attr);
  if (err == 0) return std::nullopt;
  delete t;
  return std::string(std::strerror(err));
}

// Each title and subtitle is lowercased once into a key rather than in every comparison. Order is
// title, then subtitle, then compare_paths, so "alpha" comes before "Beta". The games are then
// moved into a new vector in key order.
void sort_games(std::vector<ScanResult>& games) {
  struct Key {
    std::string title, subtitle;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) {
    keys.push_back({unicase::to_lower(games[i].title), unicase::to_lower(games[i].subtitle), i});
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (const int c = a.title.compare(b.title); c != 0) return c < 0;
    if (const int c = a.subtitle.compare(b.subtitle); c != 0) return c < 0;
    return compare_paths(games[a.index].path, games[b.index].path) < 0;
  });
  std::vector<ScanResult> sorted;
  sorted.reserve(games.size());
  for (const Key& k : keys) sorted.push_back(std::move(games[k.index]));
  games = std::move(sorted);
}

const ScanResult* find_scanned(const std::vector<ScanResult>& games, const fs::path& path) {
  for (const ScanResult& g : games) {
    if (same_path(g.path, path)) return &g;
  }
  return nullptr;
}

// Entries hold the path as text, so matching goes through compare_path_texts on the native string.
const IndexEntry* find_entry(const std::vector<IndexEntry>& entries, const fs::path& path) {
  for (const IndexEntry& e : entries) {
    if (compare_path_texts(e.path, path.native()) == 0) return &e;
  }
  return nullptr;
}

IndexEntry* find_entry(std::vector<IndexEntry>& entries, const fs::path& path) {
  return const_cast<IndexEntry*>(find_entry(std::as_const(entries), path));
}

const RgbImage* lookup(const Library& library, const fs::path& path) {
  const auto it = library.art.find(path);
  return it == library.art.end() ? nullptr : &it->second;
}

// Copies only what a scan finds; played_secs and last_played are untouched, so a rescan keeps the
// play record.
void entry_from_scan(IndexEntry& entry, const ScanResult& r) {
  entry.path = path_text(r.path);
  entry.size = r.size;
  entry.mtime = r.mtime;
  entry.title = r.title;
  entry.subtitle = r.subtitle;
  entry.code = r.code;
  entry.version = r.version;
  entry.save = r.save;
  entry.rom_len = r.rom_len;
  entry.unreadable = r.unreadable;
}

ScanResult scan_from_entry(const IndexEntry& e) {
  return ScanResult{.path = fs::path(e.path),
                    .title = e.title,
                    .subtitle = e.subtitle,
                    .code = e.code,
                    .save = e.save,
                    .unreadable = e.unreadable,
                    .size = e.size,
                    .mtime = e.mtime,
                    .rom_len = e.rom_len,
                    .version = e.version};
}

}  // namespace library

Library Library::open(std::vector<fs::path> folders, std::optional<fs::path> dir,
                      std::shared_ptr<System> system) {
  Library lib;
  lib.folders = std::move(folders);
  lib.dir = std::move(dir);
  if (lib.dir) {
    std::string rejected;
    lib.entries = library::read_index(*lib.dir, &rejected);
    // The rejected text is kept only when nothing was read; save_index sets it aside as
    // "index.toml.bad".
    if (lib.entries.empty() && !rejected.empty()) lib.rejected_index_ = std::move(rejected);
    lib.systems = library::read_systems(*lib.dir);
  }

  // Only entries directly inside a configured folder are shown; the others stay in entries with
  // their play records.
  for (const IndexEntry& e : lib.entries) {
    const bool shown = std::any_of(lib.folders.begin(), lib.folders.end(), [&](const fs::path& f) {
      return library::directly_in(e.path, f.native());
    });
    if (shown) lib.games.push_back(library::scan_from_entry(e));
  }
  library::sort_games(lib.games);
  lib.update_recent();

  auto [art_tx, art_rx] = make_channel<ArtRequest>();
  auto [result_tx, result_rx] = make_channel<ArtResult>();
  auto art = std::make_shared<ArtThreadState>(
      ArtThreadState{std::move(art_rx), std::move(result_tx),
                     lib.dir ? std::optional<fs::path>(*lib.dir / "captures") : std::nullopt, system});
  lib.art_tx.emplace(std::move(art_tx));
  lib.art_rx.emplace(std::move(result_rx));
  // Queue the opening requests before the thread starts, so that every state picture among them is
  // answered before the first title capture, however the two threads are scheduled.
  lib.request_art();
  // The lambda holds a second reference to the state, and after art.reset below the thread's copy
  // is the only owner. If the thread cannot start, deleting the body destroys the state, closing
  // the request channel so later sends are dropped.
  if (auto err =
          library::spawn_thread("library-art", [art] { capture::label_art_thread(std::move(*art)); })) {
    warn("warning: could not start the label-art thread: " + *err);
  }
  art.reset();

  lib.scanning = true;
  PathSet known;
  for (const auto& [path, tag] : lib.systems) known.insert(path);
  auto [scan_tx, scan_rx] = make_channel<ScanMessage>();
  auto scan = std::make_shared<ScanThreadState>(
      ScanThreadState{std::move(scan_tx), lib.folders, lib.entries, std::move(known), std::move(system)});
  lib.scan_rx.emplace(std::move(scan_rx));
  if (auto err = library::spawn_thread("library-scan", [scan] { library::scan_thread(std::move(*scan)); })) {
    warn("warning: could not start the library scan: " + *err);
  }
  return lib;
}

void Library::request_art() {
  if (!art_tx) return;
  for (const ScanResult& g : games) {
    // Each path is requested at most once per Library, and unreadable games never are; refresh
    // calls this again so newly found games get requests.
    if (g.unreadable || requested.contains(g.path)) continue;
    requested.insert(g.path);
    art_tx->send(ArtRequest{ArtRequest::Game{g.path, g.code}});
  }
}

void Library::update_recent() {
  recent.reset();
  i64 latest = 0;
  for (const ScanResult& g : games) {
    const IndexEntry* e = library::find_entry(entries, g.path);
    // The latest positive last_played wins. Equal times are not skipped, so on a tie the later
    // game in list order wins; entries played at 100 and 200 give the one at 200.
    if (e == nullptr || e->last_played < 1 || e->last_played < latest) continue;
    latest = e->last_played;
    recent = g.path;
  }
}

void Library::record_play(const fs::path& path, u64 played_secs, i64 now) {
  IndexEntry* entry = library::find_entry(entries, path);
  // A game played without an entry gets one, titled from its file name when clean_title finds a
  // title there.
  if (entry == nullptr) {
    IndexEntry e;
    e.path = library::path_text(path);
    const std::string name = library::file_name_string(path);
    const auto cleaned = library::clean_title(name);
    e.title = cleaned ? cleaned->title : name;
    e.save = "none";
    entries.push_back(std::move(e));
    entry = &entries.back();
  }
  // TOML integers end at 2^63 - 1; holding the count there keeps every index we write readable.
  constexpr u64 kMax = static_cast<u64>(std::numeric_limits<i64>::max());
  // Each operand is capped at 2^63 - 1 first, so their sum stays below 2^64 before the outer cap;
  // 2^63 - 11 plus 100 stores 2^63 - 1.
  entry->played_secs = std::min(kMax, std::min(entry->played_secs, kMax) + std::min(played_secs, kMax));
  entry->last_played = now;
  update_recent();
  save_index();
  // Sent even if the path was requested before, so the newest state picture replaces the shown one
  // when poll receives it.
  if (art_tx) art_tx->send(ArtRequest{ArtRequest::StatePicture{path}});
}

void Library::save_index() {
  if (!dir) return;
  // Written at most once: the text is dropped after the first attempt, even a failed one.
  if (rejected_index_) {
    // The rejected file may hold play records that a fix by hand could bring back.
    try {
      files::write_atomic(*dir / "index.toml.bad", *rejected_index_);
    } catch (const Error& e) {
      warn("warning: library index: " + e.text());
    }
    rejected_index_.reset();
  }
  try {
    library::write_index(entries, *dir);
  } catch (const Error& e) {
    warn("warning: library index: " + e.text());
  }
}

void Library::poll() {
  if (scan_rx) {
    bool changed = false;
    std::optional<ScanMessage::Finished> finished;
    // finish_scan drops the receiver, so nothing may be read from it after the end message.
    while (std::optional<ScanMessage> m = scan_rx->try_recv()) {
      if (auto* found = std::get_if<ScanMessage::Found>(&m->message)) {
        changed |= merge_found(std::move(*found));
      } else {
        // What follows the end of the scan is not ours to take.
        finished = std::move(std::get<ScanMessage::Finished>(m->message));
        break;
      }
    }
    if (finished) changed |= finish_scan(*finished);
    if (changed) refresh();
  }

  if (art_rx) {
    // A later result replaces an earlier one for the same path.
    while (std::optional<ArtResult> r = art_rx->try_recv())
      art.insert_or_assign(r->path, std::move(r->image));
  }
}

bool Library::merge_found(ScanMessage::Found found) {
  bool changed = false;
  ScanResult& r = found.result;
  if (found.system) {
    // A newly seen path counts as a change only with a non-empty tag; a changed tag always does.
    auto [it, inserted] = systems.try_emplace(r.path, *found.system);
    if (inserted) {
      changed |= !found.system->empty();
    } else if (it->second != *found.system) {
      it->second = std::move(*found.system);
      changed = true;
    }
  }

  IndexEntry* entry = library::find_entry(entries, r.path);
  if (entry == nullptr) {
    entries.emplace_back();
    entry = &entries.back();
  }
  // Found files always update their entry, new or old, even when nothing shown changes.
  library::entry_from_scan(*entry, r);

  const auto game = std::find_if(games.begin(), games.end(),
                                 [&](const ScanResult& g) { return library::same_path(g.path, r.path); });
  if (game == games.end()) {
    games.push_back(std::move(r));
    return true;
  }
  // The return value says whether the shown list or a system tag changed, which decides whether
  // poll refreshes.
  if (*game == r) return changed;
  *game = std::move(r);
  return true;
}

bool Library::finish_scan(const ScanMessage::Finished& finished) {
  scan_rx.reset();
  scanning = false;
  PathSet found(finished.found.begin(), finished.found.end());

  const size_t shown = games.size();
  std::erase_if(games, [&](const ScanResult& g) { return !found.contains(g.path); });

  // A file is known to be gone only when its folder was listed; the entries of other folders (and of
  // files outside the library) keep their play records.
  const auto in_any = [](const std::string& path, const std::vector<fs::path>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path& f) { return library::directly_in(path, f.native()); });
  };
  // An entry is dropped only when it was not found, lies directly in a library folder, and is not
  // in a folder the scan could not list.
  std::erase_if(entries, [&](const IndexEntry& e) {
    return !found.contains(fs::path(e.path)) && in_any(e.path, folders) && !in_any(e.path, finished.unlisted);
  });

  PathSet kept;
  for (const IndexEntry& e : entries) kept.insert(fs::path(e.path));
  // System tags are kept only for paths that still have an entry.
  std::erase_if(systems, [&](const auto& row) { return !kept.contains(row.first); });

  if (dir) {
    save_index();
    try {
      library::write_systems(systems, *dir);
    } catch (const Error& e) {
      warn("warning: library systems: " + e.text());
    }
  }
  // Games are only removed here, so a different count means at least one game disappeared.
  return games.size() != shown;
}

void Library::refresh() {
  update_recent();
  if (games.size() >= 2) library::sort_games(games);
  // Requests art for games added since the last call.
  request_art();
}

}  // namespace tovrane
