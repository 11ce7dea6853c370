// The library poll over the real scan in temporary folders: merging, pruning once the scan finishes, the
// rewritten files and the pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "veskel-app/library/library.h"
#include "veskel-app/library/systems.h"
#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::FakeSystem;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Polls until the scan has been merged (the test fails after a generous bound).
void finish(Library& lib) {
  // At most 20000 polls with a 1 ms pause while scanning, about 20 seconds at the least, before
  // the test gives up.
  for (int i = 0; i < 20000 && lib.scanning; ++i) {
    lib.poll();
    if (lib.scanning) std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(lib.scanning) << "the scan did not finish";
}

/// Opens the library and merges its whole scan.
Library scanned(std::vector<fs::path> folders, const TempDir& data, std::shared_ptr<FakeSystem> system) {
  Library lib = Library::open(std::move(folders), data.path(), std::move(system));
  finish(lib);
  return lib;
}

std::vector<std::string> names(const Library& lib) {
  std::vector<std::string> out;
  // The shown games' file names in display order.
  for (const ScanResult& g : lib.games) out.push_back(g.path.filename());
  return out;
}

std::vector<std::string> entry_names(const Library& lib) {
  std::vector<std::string> out;
  // Index entries store their path as text, so it is turned back into a path to take the file
  // name.
  for (const IndexEntry& e : lib.entries) out.push_back(fs::path(e.path).filename());
  return out;
}

std::vector<std::string> system_names(const SystemsMap& systems) {
  std::vector<std::string> out;
  for (const auto& [path, tag] : systems) out.push_back(path.filename().string() + "=" + tag);
  std::sort(out.begin(), out.end());  // the folders' random names decide the map's order
  return out;
}

TEST(LibraryPoll, AScanOfKnownFilesChangesNoGameButRewritesBothFiles) {
  TempDir data, games;
  write_file(games / "b.iso", "bb");
  write_file(games / "a.iso", "a");
  auto system = std::make_shared<FakeSystem>();
  // The first scan adds both games, shows a.iso before b.iso, and writes both files with a "fake"
  // row for each.
  Library first = scanned({games.path()}, data, system);
  EXPECT_EQ(names(first), (std::vector<std::string>{"a.iso", "b.iso"}));
  EXPECT_EQ(first.entries.size(), 2u);
  EXPECT_EQ(library::read_index(data.path()), first.entries);
  EXPECT_EQ(system_names(library::read_systems(data.path())),
            (std::vector<std::string>{"a.iso=fake", "b.iso=fake"}));
  const std::string index = read_file(data / "index.toml");
  const std::string systems = read_file(data / "systems.toml");

  Library second = Library::open({games.path()}, data.path(), system);
  // Before the scan is merged, the games shown come from the index alone.
  const std::vector<ScanResult> shown = second.games;
  // The files are spoiled during the scan, so matching them afterwards shows that a scan which
  // changes nothing still rewrites both files.
  write_file(data / "index.toml", "stale");
  write_file(data / "systems.toml", "stale");
  finish(second);
  EXPECT_EQ(second.games, shown);
  EXPECT_EQ(read_file(data / "index.toml"), index);
  EXPECT_EQ(read_file(data / "systems.toml"), systems);
}

TEST(LibraryPoll, DeletedFilesLeaveRemovedFoldersStayAndUnlistedFoldersWait) {
  TempDir data, main_folder, side;
  const fs::path extra = side / "extra";
  fs::create_directory(extra);
  write_file(main_folder / "a.iso", "a");
  write_file(main_folder / "gone.iso", "g");
  write_file(extra / "x.iso", "x");
  auto system = std::make_shared<FakeSystem>();
  {
    Library lib = scanned({main_folder.path(), extra}, data, system);
    // The played time lets the later steps check that the record survives.
    lib.record_play(extra / "x.iso", 60, 1'700'000'000);
    EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso", "gone.iso", "x.iso"}));
  }

  // A deleted file leaves the list, the index and the systems file.
  fs::remove(main_folder / "gone.iso");
  {
    Library lib = scanned({main_folder.path(), extra}, data, system);
    EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso", "x.iso"}));
    EXPECT_EQ(library::find_entry(lib.entries, main_folder / "gone.iso"), nullptr);
    EXPECT_EQ(system_names(library::read_systems(data.path())),
              (std::vector<std::string>{"a.iso=fake", "x.iso=fake"}));
  }

  // A folder that cannot be listed keeps its entries and rows; its games leave the list until it lists.
  fs::rename(extra, side / "away");
  {
    Library lib = scanned({main_folder.path(), extra}, data, system);
    EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso"}));
    ASSERT_NE(library::find_entry(lib.entries, extra / "x.iso"), nullptr);
    EXPECT_EQ(library::find_entry(lib.entries, extra / "x.iso")->played_secs, 60u);
    EXPECT_EQ(lib.systems.count(extra / "x.iso"), 1u);
  }
  fs::rename(side / "away", extra);
  {
    Library lib = scanned({main_folder.path(), extra}, data, system);
    EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso", "x.iso"}));
  }

  // A folder taken out of the list: its games are not shown, their records and rows stay.
  Library lib = Library::open({main_folder.path()}, data.path(), system);
  EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso"}));
  finish(lib);
  EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso"}));
  const std::vector<IndexEntry> written = library::read_index(data.path());
  ASSERT_NE(library::find_entry(written, extra / "x.iso"), nullptr);
  EXPECT_EQ(library::find_entry(written, extra / "x.iso")->played_secs, 60u);
  EXPECT_EQ(system_names(library::read_systems(data.path())),
            (std::vector<std::string>{"a.iso=fake", "x.iso=fake"}));
}

TEST(LibraryPoll, ADoubledFolderAndAnUnreadableFile) {
  TempDir data, games;
  write_file(games / "a.iso", "a");
  write_file(games / "bad.iso", "b");
  auto system = std::make_shared<FakeSystem>();
  Identity bad;
  bad.unreadable = "not a game image";
  system->identities["bad.iso"] = bad;
  // The folder is listed twice, yet each file appears once in the list and the index.
  Library lib = scanned({games.path(), games.path()}, data, system);
  EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso", "bad.iso"}));
  EXPECT_EQ(entry_names(lib).size(), 2u);
  EXPECT_EQ(lib.games[1].unreadable, "not a game image");
  EXPECT_EQ(system_names(library::read_systems(data.path())),
            (std::vector<std::string>{"a.iso=fake", "bad.iso="}));

  // Only the readable game is asked for art: its title capture arrives, and the file was never looked at.
  for (int i = 0; i < 20000 && lib.art.empty(); ++i) {
    lib.poll();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(library::lookup(lib, games / "a.iso"), nullptr);
  // The test expects the pixels the fake returns for a title capture.
  EXPECT_EQ(library::lookup(lib, games / "a.iso")->pixels, (std::vector<u8>{7, 8, 9}));
  EXPECT_TRUE(lib.requested.contains(games / "a.iso"));
  EXPECT_FALSE(lib.requested.contains(games / "bad.iso"));
  for (const std::string& call : system->calls()) {
    // Only identify may mention bad.iso, since an unreadable game is never asked for art.
    if (!call.starts_with("identify")) {
      EXPECT_EQ(call.find("bad.iso"), call.npos) << call;
    }
  }
}

TEST(LibraryPoll, StopsAfterFinishedAndKeepsTheLastPicture) {
  TempDir games;
  Library lib = Library::open({games.path()}, std::nullopt, std::make_shared<FakeSystem>());
  auto [scan_tx, scan_rx] = make_channel<ScanMessage>();
  auto [art_tx, art_rx] = make_channel<ArtResult>();
  // emplace drops the channels from open and installs ones the test holds, so the test alone
  // decides what poll reads.
  lib.scan_rx.emplace(std::move(scan_rx));
  lib.art_rx.emplace(std::move(art_rx));

  const auto found = [&](const char* name) {
    ScanResult r;
    r.path = games / name;
    r.title = name;
    return ScanMessage{ScanMessage::Found{r, "fake"}};
  };
  scan_tx.send(found("a.iso"));
  // Finished names a.iso as present, so late.iso, sent after it, is never merged once poll drops
  // scan_rx.
  scan_tx.send(ScanMessage{ScanMessage::Finished{{games / "a.iso"}, {}}});
  scan_tx.send(found("late.iso"));
  // Both pictures for a.iso are read in one poll, and the later one (id 102) wins; art for a path
  // that is not a shown game is still stored.
  for (u64 id : {101, 102}) art_tx.send(ArtResult{games / "a.iso", RgbImage{{1, 2, 3}, 1, 1, id}, false});
  art_tx.send(ArtResult{games / "gone.iso", RgbImage{{}, 0, 0, 103}, true});

  lib.poll();
  EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso"}));
  EXPECT_FALSE(lib.scanning);
  EXPECT_FALSE(lib.scan_rx);
  EXPECT_EQ(lib.art.at(games / "a.iso").id, 102u);
  EXPECT_EQ(lib.art.at(games / "gone.iso").id, 103u);

  // Later calls take pictures only.
  art_tx.send(ArtResult{games / "a.iso", RgbImage{{1, 2, 3}, 1, 1, 104}, false});
  lib.poll();
  EXPECT_EQ(lib.art.at(games / "a.iso").id, 104u);
}

TEST(LibraryPoll, AScanChannelClosedWithoutFinishedChangesNothing) {
  TempDir games;
  Library lib = Library::open({games.path()}, std::nullopt, std::make_shared<FakeSystem>());
  auto [scan_tx, scan_rx] = make_channel<ScanMessage>();
  lib.scan_rx.emplace(std::move(scan_rx));
  { auto gone = std::move(scan_tx); }
  lib.poll();
  lib.poll();
  EXPECT_TRUE(lib.scanning);
  EXPECT_TRUE(lib.scan_rx);
  EXPECT_TRUE(lib.games.empty());
}

TEST(LibraryPoll, FailedWritesWarnAndLeaveTheLibraryAsItIs) {
  TempDir data, games;
  write_file(games / "a.iso", "a");
  auto system = std::make_shared<FakeSystem>();
  // Folders where the temporary files go make both writes fail.
  fs::create_directory(data / "index.toml.tmp");
  fs::create_directory(data / "systems.toml.tmp");
  Library lib = Library::open({games.path()}, data.path(), system);
  testing::internal::CaptureStderr();
  finish(lib);
  const std::string warnings = testing::internal::GetCapturedStderr();
  // Each failed write gives one warning line naming the file it was for.
  EXPECT_EQ(warnings, "warning: library index: writing " + (data / "index.toml.tmp").string() +
                          ": Is a directory\n" + "warning: library systems: writing " +
                          (data / "systems.toml.tmp").string() + ": Is a directory\n");
  // The merged scan stays in memory even though nothing reached disk.
  EXPECT_EQ(names(lib), (std::vector<std::string>{"a.iso"}));
  EXPECT_EQ(entry_names(lib), (std::vector<std::string>{"a.iso"}));
  EXPECT_EQ(system_names(lib.systems), (std::vector<std::string>{"a.iso=fake"}));
  EXPECT_FALSE(fs::exists(data / "index.toml"));
  EXPECT_FALSE(fs::exists(data / "systems.toml"));
}

}  // namespace
}  // namespace tovrane
