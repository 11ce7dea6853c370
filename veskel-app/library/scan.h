#pragma once
// The scan thread: lists the library folders, reuses what the index knows of unchanged files, has the
// system identify the rest, and reports every game file to the library.

#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include "veskel-app/library/channel.h"
#include "veskel-app/library/index.h"
#include "veskel-app/library/model.h"
#include "veskel-app/library/paths.h"

namespace tovrane {

using PathSet = std::unordered_set<std::filesystem::path, PathHash, PathEqual>;

/// Everything the scan works from, copied when the library opens.
struct ScanThreadState {
  Sender<ScanMessage> tx;
  std::vector<std::filesystem::path> folders;
  std::vector<IndexEntry> entries;
  PathSet known;  ///< the paths that have a row in "systems.toml"
  std::shared_ptr<System> system;
};

namespace library {

/// The scan: the reused results in one burst, then the identified ones, then Finished. Returns early when
/// the library has dropped its end of the channel.
void scan_thread(ScanThreadState state);

}  // namespace library
}  // namespace tovrane
