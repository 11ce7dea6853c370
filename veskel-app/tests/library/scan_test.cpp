/*
 * Runs library::scan_thread on the test thread over real temporary folders and a scripted
 * FakeSystem, then checks the ScanMessage stream left in the channel. A scan sends one Found per
 * game and ends with a Finished that names every found path and every folder that could not be
 * listed. The tests fix which index entries are reused without asking the system, the order of the
 * messages, how title and tag come from an Identity, and which directory entries count as games.
 */
#include "veskel-app/library/scan.h"

#include <gtest/gtest.h>

#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::FakeSystem;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Modification time in seconds since 1970 given to most test files, so that index entries can
// match them exactly.
constexpr i64 kTime = 1600000000;

// The scan finishes inside this call, so the loop only collects what is already queued. The
// receiver must then report disconnected, meaning the scan has let go of its sender.
std::vector<ScanMessage> run_scan(std::vector<fs::path> folders, std::vector<IndexEntry> entries,
                                  PathSet known, std::shared_ptr<FakeSystem> system) {
  auto [tx, rx] = make_channel<ScanMessage>();
  library::scan_thread({std::move(tx), std::move(folders), std::move(entries), std::move(known), system});
  std::vector<ScanMessage> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  EXPECT_TRUE(rx.disconnected());
  return out;
}

// Both helpers throw and fail the test when the message is missing or of another kind, and
// finished expects Finished to be the last message.
const ScanMessage::Found& found_at(const std::vector<ScanMessage>& msgs, size_t i) {
  return std::get<ScanMessage::Found>(msgs.at(i).message);
}

const ScanMessage::Finished& finished(const std::vector<ScanMessage>& msgs) {
  EXPECT_FALSE(msgs.empty());
  return std::get<ScanMessage::Finished>(msgs.back().message);
}

void make_game(const fs::path& path, std::string_view content, i64 mtime = kTime) {
  write_file(path, content);
  test::set_mtime(path, mtime);
}

TEST(LibraryScan, ReusesUnchangedKnownFilesInOneBurstThenIdentifiesTheRest) {
  TempDir g;
  for (const char* name : {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso", "f.iso"}) make_game(g / name, "abc");
  // This file is dated before 1970, its index entry says 0, and the test expects the two to match.
  make_game(g / "old.iso", "abc", -100);

  auto entry = [&](const std::string& path, u64 size, i64 mtime) {
    IndexEntry e = test::entry(path, size, mtime, "Index " + fs::path(path).filename().string());
    e.code = "IDX";
    e.played_secs = 99;
    return e;
  };
  const std::string root = g.path().string();
  const std::vector<IndexEntry> index = {
      entry(root + "/a.iso", 3, kTime),
      entry(root + "/./c.iso", 3, kTime),  // another form of the listed path
      entry(root + "/d.iso", 3, kTime),    // unchanged, but no system row
      entry(root + "/e.iso", 3, kTime - 1),
      entry(root + "/f.iso", 4, kTime),
      entry(root + "/old.iso", 3, 0),
  };
  // c.iso is spelt three ways across the folder, the index and the known set, and it is still one
  // file. d.iso is left out of the known set, so it is identified even though its index entry
  // matches.
  const PathSet known = {root + "/a.iso", root + "//c.iso", root + "/e.iso", root + "/f.iso",
                         root + "/old.iso"};
  auto system = std::make_shared<FakeSystem>();
  const auto msgs = run_scan({g.path()}, index, known, system);

  // There are seven Found messages plus Finished. a, c and old.iso are reused first. Then b (not
  // indexed), d (not known), e (mtime one second off) and f (size 4 against 3) are identified in
  // listing order.
  ASSERT_EQ(msgs.size(), 8u);
  const char* order[] = {"a.iso", "c.iso", "old.iso", "b.iso", "d.iso", "e.iso", "f.iso"};
  for (size_t i = 0; i < 7; ++i) {
    const auto& f = found_at(msgs, i);
    EXPECT_EQ(f.result.path.filename(), order[i]) << i;
    // Identified files get the standard identity, whose empty title falls back to the cleaned file
    // name, so b.iso becomes b.
    if (i < 3) {
      EXPECT_EQ(f.system, std::nullopt) << i;
      EXPECT_EQ(f.result.title, std::string("Index ") + order[i]);
      EXPECT_EQ(f.result.code, "IDX");
    } else {
      EXPECT_EQ(f.system, "fake") << i;
      EXPECT_EQ(f.result.title, std::string(order[i], 1));
      EXPECT_EQ(f.result.code, "TEST-00001");
      EXPECT_EQ(f.result.save, "stick");
      EXPECT_EQ(f.result.rom_len, 7u);
      EXPECT_EQ(f.result.size, 3u);
      EXPECT_EQ(f.result.mtime, kTime);
    }
  }
  EXPECT_EQ(found_at(msgs, 1).result.path, fs::path(root + "/./c.iso"));  // the index's own text
  EXPECT_EQ(found_at(msgs, 2).result.mtime, 0);                           // before 1970

  const auto& done = finished(msgs);
  std::vector<std::string> names;
  // Finished names all seven games in file-name order, whether they were reused or not.
  for (const fs::path& p : done.found) names.push_back(p.filename());
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.iso", "b.iso", "c.iso", "d.iso", "e.iso", "f.iso", "old.iso"}));
  EXPECT_EQ(done.found.front(), g / "a.iso");
  EXPECT_TRUE(done.unlisted.empty());
  // extensions is asked once, and identify runs only for the four files that could not be reused.
  EXPECT_EQ(system->calls(), (std::vector<std::string>{"extensions", "identify b.iso", "identify d.iso",
                                                       "identify e.iso", "identify f.iso"}));
}

TEST(LibraryScan, ListsOnlyClaimedRegularFilesDirectlyInTheFolder) {
  TempDir g;
  for (const char* name :
       {"GAME.ISO", "x.cso", "z.Iso", ".iso", "readme.txt", "noext", "y.iso.bak", "dot."}) {
    make_game(g / name, "data");
  }
  fs::create_directory(g / "sub");
  make_game(g / "sub" / "inner.iso", "data");
  fs::create_directory(g / "folder.iso");
  fs::create_symlink(g / "GAME.ISO", g / "link.iso");
  fs::create_symlink(g / "missing", g / "dangling.iso");

  const auto msgs = run_scan({g.path()}, {}, {}, std::make_shared<FakeSystem>());
  // Extensions match in any case. A bare .iso, a trailing dot, a double extension, anything in a
  // subfolder, a directory named like a game and symlinks, dangling or not, are all left out.
  EXPECT_EQ(finished(msgs).found, (std::vector<fs::path>{g / "GAME.ISO", g / "x.cso", g / "z.Iso"}));
  EXPECT_EQ(msgs.size(), 4u);
}

TEST(LibraryScan, TheIdentityDecidesTitleAndTag) {
  TempDir g;
  auto system = std::make_shared<FakeSystem>();
  system->identities["(Japan).iso"] = test::identity("OWN-1", " Own Title\u3000", "fake");
  system->identities["(Korea).iso"] = test::identity("OWN-2", " \t ", "fake");
  // An unreadable identity keeps only its rom_len: code, title and version are dropped, save
  // becomes none, and the tag is an empty string rather than nullopt.
  Identity bad = test::identity("X", "Title", "");
  bad.unreadable = "not a PBP";
  bad.rom_len = 9;
  bad.version = 4;
  system->identities["bad.iso"] = bad;
  system->standard.version = 3;
  // The throw becomes an unreadable result with a fixed message and rom_len 0, and the scan
  // carries on.
  system->throwing.insert("boom.iso");

  struct Expect {
    const char* name;
    const char* title;
    const char* subtitle;
    const char* code;
    const char* save;
    std::optional<std::string> unreadable;
    u64 rom_len;
    u8 version;
    const char* tag;
  };
  // (Korea).iso has a blank title of its own and cleans to nothing, so its whole file name stays
  // as the title. Moon Racer takes version 3 from the standard identity and its title and subtitle
  // from its file name.
  const Expect cases[] = {
      {"(Japan).iso", "Own Title", "", "OWN-1", "stick", std::nullopt, 7, 0, "fake"},
      {"(Korea).iso", "(Korea).iso", "", "OWN-2", "stick", std::nullopt, 7, 0, "fake"},
      {"Moon Racer (USA).iso", "Moon Racer", "USA", "TEST-00001", "stick", std::nullopt, 7, 3, "fake"},
      {"bad.iso", "bad.iso", "", "", "none", "not a PBP", 9, 0, ""},
      {"boom.iso", "boom.iso", "", "", "none", "the file could not be decoded", 0, 0, ""},
  };
  for (const Expect& c : cases) make_game(g / c.name, "12345");

  const auto msgs = run_scan({g.path()}, {}, {}, system);
  ASSERT_EQ(msgs.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Expect& c = cases[i];
    const auto& f = found_at(msgs, i);
    EXPECT_EQ(f.result.path, g / c.name);
    EXPECT_EQ(f.result.title, c.title) << c.name;
    EXPECT_EQ(f.result.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(f.result.code, c.code) << c.name;
    EXPECT_EQ(f.result.save, c.save) << c.name;
    EXPECT_EQ(f.result.unreadable, c.unreadable) << c.name;
    EXPECT_EQ(f.result.rom_len, c.rom_len) << c.name;
    EXPECT_EQ(f.result.version, c.version) << c.name;
    EXPECT_EQ(f.result.size, 5u) << c.name;
    EXPECT_EQ(f.system, std::optional<std::string>(c.tag)) << c.name;
  }
}

TEST(LibraryScan, FoldersThatCannotBeListedAreNamedAndTheRestScanned) {
  TempDir g;
  make_game(g / "a.iso", "x");
  write_file(g / "plain-file", "x");
  // The missing folder and the regular file go to Finished.unlisted in the given order, and g is
  // still scanned.
  const std::vector<fs::path> folders = {g / "missing", g / "plain-file", g.path(), g.path()};
  const auto msgs = run_scan(folders, {}, {}, std::make_shared<FakeSystem>());
  ASSERT_EQ(msgs.size(), 3u);  // a folder named twice is listed twice
  EXPECT_EQ(finished(msgs).found, (std::vector<fs::path>{g / "a.iso", g / "a.iso"}));
  EXPECT_EQ(finished(msgs).unlisted, (std::vector<fs::path>{g / "missing", g / "plain-file"}));

  auto none = std::make_shared<FakeSystem>();
  // With no extensions claimed nothing is a game, so only Finished is sent.
  none->claimed.clear();
  const auto only_end = run_scan({g.path()}, {}, {}, none);
  ASSERT_EQ(only_end.size(), 1u);
  EXPECT_TRUE(finished(only_end).found.empty());
}

}  // namespace
}  // namespace tovrane
