/*
 * Tests Library::open, record_play and the path lookups against FakeSystem, using real folders.
 * open reads index.toml and systems.toml from the data folder and shows the indexed games that sit
 * directly in a listed game folder. It then starts a scan thread that reports on scan_rx and an
 * art thread that takes requests on art_tx and answers on art_rx. record_play updates or adds an
 * entry and rewrites the index. Without a data folder, nothing is read or written.
 */
#include "veskel-app/library/library.h"

#include <gtest/gtest.h>

#include "veskel-app/tests/library/support.h"

namespace tovrane {
namespace {

using test::FakeSystem;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

RgbImage picture() {
  RgbImage img;
  img.pixels = {1, 2, 3};
  img.width = 1;
  img.height = 1;
  // Each picture gets a fresh id, so tests can tell which result was kept.
  img.id = capture::next_picture_id();
  return img;
}

// Waits for the next label-art result.
ArtResult next_art(Library& lib) {
  // The 20-second bound turns a lost result into a test failure instead of a hang.
  auto r = lib.art_rx->recv_for(std::chrono::seconds(20));
  EXPECT_TRUE(r.has_value()) << "no label art came";
  return r ? std::move(*r) : ArtResult{};
}

// FakeSystem logs each call as text; keeping those that start with "state " and dropping that
// six-character prefix leaves the name each state-picture request was for.
std::vector<std::string> state_calls(FakeSystem& system) {
  std::vector<std::string> out;
  for (const std::string& c : system.calls()) {
    if (c.starts_with("state ")) out.push_back(c.substr(6));
  }
  return out;
}

TEST(Library, OpensOnTheIndexSortedAndStartsBothThreads) {
  TempDir data, games, other;
  const std::string g = games.path().string();
  auto e = [](const std::string& path, const std::string& title, const std::string& subtitle,
              i64 last_played) {
    IndexEntry x = test::entry(path, 1, 1, title);
    x.subtitle = subtitle;
    x.last_played = last_played;
    return x;
  };
  // An entry with an unreadable reason is still shown, but no art is asked for it.
  IndexEntry broken = e(g + "/z.iso", "Zeta", "", 0);
  broken.unreadable = "not a PBP";
  const std::vector<IndexEntry> index = {
      broken,
      e(g + "/d.iso",
        "\xC3\x89"
        "CLAIR",
        "", 0),  // "ÉCLAIR": equal to "éclair" only under full lower-casing
      e(g + "/c.iso",
        "\xC3\xA9"
        "clair",
        "", 50),
      e(g + "/a.iso", "Beta", "x", 100),
      e(g + "/b.iso", "beta", "", 100),
      e(g + "/sub/s.iso", "In a sub-folder", "", 900),
      e(other.path().string() + "/o.iso", "Elsewhere", "", 500),
  };
  library::write_index(index, data.path());
  library::write_systems({{games / "new.iso", "fake"}}, data.path());
  write_file(games / "new.iso", "new");

  auto system = std::make_shared<FakeSystem>();
  system->state_pictures["a.iso"] = picture();
  Library lib = Library::open({games.path()}, data.path(), system);

  std::vector<std::string> order;
  for (const ScanResult& r : lib.games) order.push_back(r.path.filename());
  // The games in the sub-folder and in the other folder are left out because they are not directly
  // in the listed folder.
  EXPECT_EQ(order, (std::vector<std::string>{"b.iso", "a.iso", "z.iso", "c.iso", "d.iso"}));
  EXPECT_EQ(lib.entries, index);
  EXPECT_EQ(lib.recent, games / "a.iso");  // the later of two games played at the same second
  EXPECT_EQ(lib.systems.size(), 1u);
  // Four of the five shown games are requested; z.iso is skipped for its unreadable reason.
  EXPECT_EQ(lib.requested.size(), 4u);  // not the unreadable one
  EXPECT_FALSE(lib.requested.contains(games / "z.iso"));
  EXPECT_TRUE(lib.scanning);

  // Known in systems.toml but not in the index: identified.
  const auto msgs = test::drain_scan(*lib.scan_rx);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::get<ScanMessage::Found>(msgs[0].message).result.path, games / "new.iso");
  EXPECT_EQ(system->thread_of("extensions"), "library-scan");
  EXPECT_EQ(system->thread_of("identify"), "library-scan");
  // 2u << 20 is 2,097,152 bytes, the stack size the test expects for the thread that runs
  // identify.
  EXPECT_EQ(system->stack_of("identify"), 2u << 20);

  // The others wait for title captures, which come after every state picture.
  const ArtResult art = next_art(lib);
  EXPECT_EQ(art.path, games / "a.iso");
  EXPECT_FALSE(art.title_art);
  EXPECT_EQ(art.image.pixels, (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(system->thread_of("state"), "library-art");

  // A second round asks for nothing new; the requests are answered in order, so once this one is
  // answered every earlier one has been seen.
  lib.request_art();
  // The loop discards title-art results until a state result arrives. The opening round asked for
  // b, a, c and d in display order, request_art added no state calls, and the final a.iso is this
  // direct request.
  lib.art_tx->send(ArtRequest{ArtRequest::StatePicture{games / "a.iso"}});
  while (next_art(lib).title_art) {
  }
  EXPECT_EQ(state_calls(*system), (std::vector<std::string>{"b.iso", "a.iso", "c.iso", "d.iso", "a.iso"}));
}

TEST(Library, RecordPlayAddsUpAndRewritesTheIndex) {
  TempDir data, games;
  IndexEntry known = test::entry((games / "a.iso").string(), 1, 1, "A");
  known.played_secs = 10;
  library::write_index({known}, data.path());
  auto system = std::make_shared<FakeSystem>();
  system->state_pictures["end"] = picture();
  Library lib = Library::open({games.path()}, data.path(), system);
  EXPECT_EQ(lib.recent, std::nullopt);  // never played

  // played_secs adds up: 10 + 50 = 60.
  lib.record_play(games / "a.iso", 50, 1700000000);
  EXPECT_EQ(lib.entries[0].played_secs, 60u);
  EXPECT_EQ(lib.entries[0].last_played, 1700000000);
  EXPECT_EQ(lib.recent, games / "a.iso");

  constexpr u64 kMax = 9223372036854775807ull;
  // Adding ~0 saturates at kMax, and the later +5 stays at kMax instead of wrapping.
  lib.record_play(games / "a.iso", ~0ull, 1700000100);
  lib.record_play(games / "a.iso", 5, 1700000200);
  EXPECT_EQ(lib.entries[0].played_secs, kMax);

  // An unknown path adds an entry with size and mtime 0. The title drops the extension and the
  // bracketed part, so "Moon Racer (USA).iso" gives "Moon Racer", but "(Japan).iso" would leave
  // nothing and keeps the whole file name.
  lib.record_play(games / "Moon Racer (USA).iso", 7, 1700000300);
  lib.record_play(games / "(Japan).iso", 8, 1700000400);
  ASSERT_EQ(lib.entries.size(), 3u);
  IndexEntry moon = test::entry((games / "Moon Racer (USA).iso").string(), 0, 0, "Moon Racer");
  moon.played_secs = 7;
  moon.last_played = 1700000300;
  EXPECT_EQ(lib.entries[1], moon);
  EXPECT_EQ(lib.entries[2].title, "(Japan).iso");
  EXPECT_EQ(lib.recent, games / "a.iso");  // the new games are not shown until a scan brings them

  testing::internal::CaptureStderr();
  EXPECT_EQ(library::read_index(data.path()), lib.entries);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Every play asks for the game's newest state picture, after the opening request.
  lib.art_tx->send(ArtRequest{ArtRequest::StatePicture{games / "end"}});
  while (next_art(lib).title_art) {
  }
  // One opening request plus one per play: a.iso four times (open and three plays), then the two
  // new games, then the direct request.
  EXPECT_EQ(state_calls(*system), (std::vector<std::string>{"a.iso", "a.iso", "a.iso", "a.iso",
                                                            "Moon Racer (USA).iso", "(Japan).iso", "end"}));
  test::drain_scan(*lib.scan_rx);
}

TEST(Library, WithoutADataFolderNothingIsReadOrWritten) {
  TempDir games;
  write_file(games / "game.iso", "data");
  auto system = std::make_shared<FakeSystem>();
  Library lib = Library::open({games.path()}, std::nullopt, system);
  // No index means nothing is shown at open; the scan still finds game.iso.
  EXPECT_TRUE(lib.games.empty());

  const auto msgs = test::drain_scan(*lib.scan_rx);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(std::get<ScanMessage::Found>(msgs[0].message).system, "fake");

  lib.record_play(games / "game.iso", 5, 1700000000);
  EXPECT_EQ(lib.entries.size(), 1u);
  std::vector<fs::path> present;
  for (const auto& f : fs::recursive_directory_iterator(games.path())) present.push_back(f.path());
  // The entry is kept in memory only, and nothing is written into the games folder either.
  EXPECT_EQ(present, std::vector<fs::path>{games / "game.iso"});
}

TEST(Library, ARejectedIndexIsKeptAsideBeforeItIsRewritten) {
  TempDir data, games;
  const std::string bad =
      "[[entry]]\npath = \"/g/a.iso\"\nsize = 1\nmtime = 1\ntitle = \"A\"\nplayed_secs = 36000\n"
      "\n[[entry]]\npath = \"/g/b.iso\"\n";
  write_file(data / "index.toml", bad);
  testing::internal::CaptureStderr();
  Library lib = Library::open({games.path()}, data.path(), std::make_shared<FakeSystem>());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("warning: ignoring " + (data / "index.toml").string() + ": ")) << err;
  EXPECT_TRUE(lib.entries.empty());
  test::drain_scan(*lib.scan_rx);
  // Opening only warns; the rejected text is copied aside on the first write, not at open.
  EXPECT_FALSE(fs::exists(data / "index.toml.bad"));
  EXPECT_EQ(read_file(data / "index.toml"), bad);

  lib.record_play(games / "x.iso", 1, 1700000000);
  // The first rewrite saves the rejected text to index.toml.bad before it replaces index.toml.
  EXPECT_EQ(read_file(data / "index.toml.bad"), bad);
  EXPECT_EQ(library::read_index(data.path()), lib.entries);

  // Only the rejected text is kept, once.
  write_file(data / "index.toml.bad", "edited");
  lib.record_play(games / "x.iso", 1, 1700000001);
  // The copy is made once per open, so a later write leaves index.toml.bad as it is.
  EXPECT_EQ(read_file(data / "index.toml.bad"), "edited");
}

TEST(Library, AFaultInAWorkerEndsOnlyThatWorker) {
  TempDir games;
  auto system = std::make_shared<FakeSystem>();
  // The scan thread throws from the fake's extensions call, and only that thread ends.
  system->extensions_throw = true;
  Library lib = Library::open({games.path()}, std::nullopt, system);
  // The channel closes without a Finished message; the program goes on.
  EXPECT_EQ(lib.scan_rx->recv_for(std::chrono::seconds(20)).has_value(), false);
  EXPECT_TRUE(lib.scan_rx->disconnected());
}

TEST(Library, Lookups) {
  std::vector<IndexEntry> entries = {test::entry("C:\\g\\a.iso", 1, 1, "A"),
                                     test::entry("C:/g/a.iso", 2, 2, "B")};
  // Both entries equal the query when compared by component, with backslash and doubled slash not
  // counting; the first match, "A", is returned.
  ASSERT_NE(library::find_entry(entries, "C:/g//a.iso"), nullptr);
  EXPECT_EQ(library::find_entry(entries, "C:/g//a.iso")->title, "A");
  // Letter case counts, so "A.iso" matches neither entry.
  EXPECT_EQ(library::find_entry(entries, "C:/g/A.iso"), nullptr);

  std::vector<ScanResult> games = {library::scan_from_entry(entries[1]),
                                   library::scan_from_entry(entries[0])};
  // find_scanned also returns the first match, here games[0], built from the "B" entry.
  EXPECT_EQ(library::find_scanned(games, "C:\\g\\a.iso")->title, "B");
  EXPECT_EQ(games[0], games[1] = games[0]);

  IndexEntry played = test::entry("old", 0, 0, "Old");
  played.played_secs = 40;
  played.last_played = 9;
  ScanResult r = games[1];
  r.path = "/g/\xFF.iso";
  r.unreadable = "why";
  // entry_from_scan takes the path, reason and title from the scan but keeps the play counts; the
  // invalid byte in the path is replaced by a fixed three-byte sequence.
  library::entry_from_scan(played, r);
  EXPECT_EQ(played.path, "/g/\xEF\xBF\xBD.iso");
  EXPECT_EQ(played.unreadable, "why");
  EXPECT_EQ(played.title, "B");
  EXPECT_EQ(played.played_secs, 40u);
  EXPECT_EQ(played.last_played, 9);
}

}  // namespace
}  // namespace tovrane
