#pragma once
// The game library: the games of the user's library folders, shown at once from the index and kept up to
// date by a scan thread, with label art from a thread of its own. Used on the main thread only; the
// threads see nothing of it but their channels and the shared System.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "veskel-app/library/channel.h"
#include "veskel-app/library/index.h"
#include "veskel-app/library/model.h"
#include "veskel-app/library/paths.h"
#include "veskel-app/library/systems.h"

namespace tovrane {

class Library {
 public:
  /// Reads the index and systems files from `dir` (when given), shows the games of `folders` that the
  /// index knows, and starts the label-art thread "library-art" and the scan thread "library-scan".
  /// Never fails; problems are warning lines on the error stream.
  static Library open(std::vector<std::filesystem::path> folders, std::optional<std::filesystem::path> dir,
                      std::shared_ptr<System> system);

  /// Takes in whatever the scan and label-art threads have sent, without waiting. When the scan has
  /// finished, drops what it did not find and rewrites "index.toml" and "systems.toml". Never fails;
  /// write failures are warning lines.
  void poll();
  /// After a change of the game list: the most recent game, the order and the label-art requests.
  void refresh();
  /// Sends a label-art request for every readable game not yet requested by this library.
  void request_art();
  /// Makes `recent` the game with the latest play time, the later game in the list on a tie.
  void update_recent();
  /// Records a finished play session of `path` (added to the index when new), rewrites the index and asks
  /// for the game's newest save-state picture.
  void record_play(const std::filesystem::path& path, u64 played_secs, i64 now);
  /// Rewrites "index.toml" from `entries`, warning on failure. The first rewrite after the file was
  /// rejected at opening keeps the rejected text aside as "index.toml.bad".
  void save_index();

  std::optional<Receiver<ScanMessage>> scan_rx;
  std::optional<Sender<ArtRequest>> art_tx;
  std::optional<Receiver<ArtResult>> art_rx;
  std::vector<std::filesystem::path> folders;
  std::vector<ScanResult> games;  ///< sorted by title, subtitle and path
  std::vector<IndexEntry> entries;
  std::optional<std::filesystem::path> dir;
  std::optional<std::filesystem::path> recent;
  std::unordered_map<std::filesystem::path, RgbImage, PathHash, PathEqual> art;
  std::unordered_set<std::filesystem::path, PathHash, PathEqual> requested;
  SystemsMap systems;
  bool scanning = false;

 private:
  Library() = default;
  /// Merges one found game; true when the shown list or a system row changed.
  bool merge_found(ScanMessage::Found found);
  /// Drops what the scan did not find and rewrites both files; true when a game left the list.
  bool finish_scan(const ScanMessage::Finished& finished);
  std::optional<std::string> rejected_index_;  ///< the text of an index rejected at opening, not yet kept
};

namespace library {

/// Sorts stably by title, then subtitle (both fully lower-cased), then path.
void sort_games(std::vector<ScanResult>& games);
/// The first result with that path, or null.
const ScanResult* find_scanned(const std::vector<ScanResult>& games, const std::filesystem::path& path);
/// The first entry with that path, or null.
const IndexEntry* find_entry(const std::vector<IndexEntry>& entries, const std::filesystem::path& path);
IndexEntry* find_entry(std::vector<IndexEntry>& entries, const std::filesystem::path& path);
/// The newest label art of the game, or null.
const RgbImage* lookup(const Library& library, const std::filesystem::path& path);
/// Overwrites every field of the entry but the play record with the result's.
void entry_from_scan(IndexEntry& entry, const ScanResult& result);
/// The result the index entry stands for.
ScanResult scan_from_entry(const IndexEntry& entry);

/// Starts a detached thread of that name with a 2 MiB stack; the system's reason on failure.
std::optional<std::string> spawn_thread(const char* name, std::function<void()> body);

}  // namespace library
}  // namespace tovrane
