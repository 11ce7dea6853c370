/*
 * Drives the ISO 9660 layer through Discs over in-memory images, mostly made by write_iso and
 * patched in place. It checks how one directory record becomes an IsoEntry, how lookup matches
 * paths, and how listings are walked, kept and bounded. It also checks how read_file,
 * read_file_at_most and read_cached use the reader. MemReader's read counter, hint list and
 * failing set show how often and where the disc reads.
 */
#include "core/image/iso9660.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/error.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane {
namespace {

using namespace fixture;

// The MemReader moves into the Disc. The raw pointer stays usable while that Disc holds it, so
// tests can count reads or fail sectors.
Disc disc_of(std::vector<u8> iso, MemReader** raw = nullptr) {
  auto reader = std::make_unique<MemReader>(std::move(iso));
  if (raw) *raw = reader.get();
  return image::make_disc("mem", std::move(reader));
}

TEST(Iso9660, ParseRecord) {
  struct Case {
    const char* name;
    std::vector<u8> record;
    std::optional<IsoEntry> want;
  };
  // Every record has LBA 0x1234 and size 0x56789A, so cases differ only in identifier, flag and
  // length.
  auto with_id = [](std::string id, bool dir = false) { return iso_record(id, 0x1234, 0x56789A, dir); };
  auto cut = [](std::vector<u8> r, size_t n) {
    r.resize(n);
    return r;
  };
  std::vector<u8> bad_utf8 = with_id(
      "A\xFF"
      "B;1");
  // A record's fixed part is 33 bytes. Cut to 38, a five-character identifier just fits and a
  // six-character one overruns. Names lose everything from the first semicolon, keep a trailing
  // dot and get U+FFFD for invalid UTF-8.
  const Case cases[] = {
      {"version suffix cut", with_id("EBOOT.BIN;1"), IsoEntry{"EBOOT.BIN", 0x1234, 0x56789A, false}},
      {"trailing dot kept", with_id("README."), IsoEntry{"README.", 0x1234, 0x56789A, false}},
      {"directory flag", with_id("USRDIR", true), IsoEntry{"USRDIR", 0x1234, 0x56789A, true}},
      {"only the first semicolon counts", with_id("A;B;1"), IsoEntry{"A", 0x1234, 0x56789A, false}},
      {"invalid utf-8 replaced", bad_utf8,
       IsoEntry{"A\xEF\xBF\xBD"
                "B",
                0x1234, 0x56789A, false}},
      {"33 bytes", cut(with_id(""), 33), std::nullopt},
      {"identifier past the record", cut(with_id("ABCDEF"), 38), std::nullopt},
      {"identifier exactly fills", cut(with_id("ABCDE"), 38), IsoEntry{"ABCDE", 0x1234, 0x56789A, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iso9660::parse_record(c.record), c.want);
  }
}

TEST(Iso9660, LookupFollowsPathsIgnoringCaseAndSeparators) {
  Disc disc = disc_of(write_iso(game_tree()));
  const auto boot = disc.lookup("PSP_GAME/SYSDIR/BOOT.BIN");
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->name, "BOOT.BIN");
  EXPECT_EQ(boot->size, 5000u);
  EXPECT_FALSE(boot->is_dir);

  struct Case {
    const char* path;
    const char* want;  // name of the entry found, nullptr for none
  };
  // Matching ignores case, takes either separator and skips empty components. "." and ".." are
  // ordinary names, a version suffix is not stripped, and an empty path or lone separator gives
  // the root. A file in mid-path ends the match.
  const Case cases[] = {
      {"psp_game/sysdir/boot.bin", "BOOT.BIN"},
      {"psp_game\\sysdir\\boot.bin", "BOOT.BIN"},
      {"//psp_game//sysdir/boot.bin", "BOOT.BIN"},
      {"psp_game/sysdir/", "SYSDIR"},
      {"psp_game\\/usrdir", "USRDIR"},
      {"", ""},
      {"/", ""},
      {"psp_game/param.sfo/x", nullptr},
      {"psp_game/boot.bin", nullptr},
      {"psp_game/sysdir/boot.bin;1", nullptr},
      {"psp_game/./sysdir", nullptr},
      {"psp_game/sysdir/../sysdir", nullptr},
      {"psp_game/sysdir/boot.bi", nullptr},
      {"umd_data.bin", "UMD_DATA.BIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto e = disc.lookup(c.path);
    ASSERT_EQ(e.has_value(), c.want != nullptr);
    if (e) {
      EXPECT_EQ(e->name, c.want);
    }
  }
  EXPECT_EQ(*disc.lookup(""), disc.root);
}

TEST(Iso9660, NamesAreMatchedAsRecorded) {
  Disc disc = disc_of(write_iso(iso_dir("", {
                                                iso_file("Data.bin;1", pattern(10, 1)),
                                                iso_file("DATA.BIN;1", pattern(10, 2)),
                                                iso_file("NOTE.", pattern(10, 3)),
                                                iso_dir("EMPTY", {}),
                                            })));
  // Two names equal but for case: the first in disc order wins.
  EXPECT_EQ(disc.read_file("data.bin"), pattern(10, 1));
  // The trailing dot is part of the recorded name and must be given.
  EXPECT_TRUE(disc.lookup("note."));
  EXPECT_FALSE(disc.lookup("note"));
  // Listings keep disc order, with both case variants and without "." and "..".
  const auto listing = disc.read_dir(disc.root.lba, disc.root.size);
  ASSERT_EQ(listing.size(), 4u);
  EXPECT_EQ(listing[0].name, "Data.bin");
  EXPECT_EQ(listing[3].name, "EMPTY");
}

TEST(Iso9660, EmptyDirectoryListsNothingAndLeadsNowhere) {
  auto iso = write_iso(iso_dir("", {iso_dir("EMPTY", {iso_file("X", pattern(10, 1))})}));
  Disc disc = disc_of(iso);
  ASSERT_TRUE(disc.lookup("empty/x"));
  // Record the directory as size 0: no sectors, no entries.
  const auto e = disc.lookup("empty");
  std::vector<u8> patched = iso;
  // The "." and ".." records are 34 bytes each, so EMPTY's record starts 68 bytes in. Its extent
  // LBA is at +2 and its data length at +10.
  const size_t rec = size_t{disc.root.lba} * 2048 + 34 + 34;  // after "." and ".."
  ASSERT_EQ(get_u32(patched, rec + 2), e->lba);
  put_u32(patched, rec + 10, 0);
  Disc zero = disc_of(patched);
  EXPECT_TRUE(zero.read_dir(e->lba, 0).empty());
  EXPECT_FALSE(zero.lookup("empty/x"));
  // The directory itself is still found; only its contents vanish.
  EXPECT_TRUE(zero.lookup("empty"));
}

TEST(Iso9660, RecordPassingTheSectorEndsOnlyThatSector) {
  // Root extent of two sectors, each opened by its own records.
  std::vector<u8> iso = write_iso(iso_dir("", {iso_file("A", pattern(10, 1))}));
  iso.resize(iso.size() + 4 * 2048, 0);
  // The descriptor's root record, at byte 156 of sector 16, gets sector 18 and two sectors of
  // length.
  const u32 root_lba = 18, data_lba = 20;
  put_u32(iso, 16 * 2048 + 156 + 2, root_lba);
  put_u32(iso, 16 * 2048 + 156 + 10, 2 * 2048);
  std::vector<u8> s0, s1;
  auto add = [](std::vector<u8>& s, const std::vector<u8>& r) { s.insert(s.end(), r.begin(), r.end()); };
  // An identifier of one zero byte marks the directory's own record, which is not listed.
  add(s0, iso_record(std::string(1, '\0'), root_lba, 4096, true));
  add(s0, iso_record("FIRST", data_lba, 1, false));
  s0.resize(2040, 0);
  add(s0, iso_record("CUT", data_lba, 1, false));  // 38 bytes from 2040: passes the sector end
  s0.resize(2048);
  add(s1, iso_record("SECOND", data_lba, 1, false));
  add(s1, {0});  // length byte 0 ends the sector
  add(s1, iso_record("HIDDEN", data_lba, 1, false));
  std::memcpy(&iso[root_lba * 2048], s0.data(), 2048);
  std::memset(&iso[(root_lba + 1) * 2048], 0, 2048);
  std::memcpy(&iso[(root_lba + 1) * 2048], s1.data(), s1.size());

  Disc disc = disc_of(iso);
  std::vector<std::string> names;
  for (const auto& e : disc.read_dir(root_lba, 4096)) names.push_back(e.name);
  // The walk resumes at the next sector after the first one ends, and a zero length byte ends that
  // sector too, so CUT and HIDDEN never appear.
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST(Iso9660, ReadFileGivesTheBytesAndHintsTheRun) {
  const IsoNode tree = game_tree();
  MemReader* r;
  Disc disc = disc_of(write_iso(tree), &r);
  struct Case {
    const char* path;
    std::optional<std::vector<u8>> want;
  };
  // An empty file gives an empty vector, but a directory or a missing path gives none.
  const Case cases[] = {
      {"PSP_GAME/PARAM.SFO", pattern(300, 1)},
      {"psp_game/sysdir/boot.bin", pattern(5000, 2)},
      {"psp_game/sysdir/eboot.bin", pattern(4096, 3)},
      {"psp_game/usrdir/big.dat", pattern(20000, 4)},
      {"psp_game/usrdir/empty.dat", std::vector<u8>{}},
      {"psp_game/usrdir", std::nullopt},
      {"psp_game/nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(disc.read_file(c.path), c.want);
  }
  const auto boot = disc.lookup("psp_game/sysdir/boot.bin");
  r->hints.clear();
  disc.read_file("psp_game/sysdir/boot.bin");
  // boot.bin is 5000 bytes, so the hint is one run of ceil(5000 / 2048) = 3 sectors from its LBA.
  EXPECT_EQ(r->hints, (std::vector<std::pair<u32, u32>>{{boot->lba, 3}}));
}

TEST(Iso9660, ReadFailureMidFileGivesTheSectorsBefore) {
  const auto ten = pattern(10 * 2048 - 100, 8);
  MemReader* r;
  Disc disc = disc_of(write_iso(iso_dir("", {iso_file("TEN", ten)})), &r);
  const auto e = disc.lookup("ten");
  // The file spans 10 sectors, so failing the fifth leaves 4 * 2048 bytes.
  r->failing.insert(e->lba + 4);
  const auto got = disc.read_file("ten");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<u8>(ten.begin(), ten.begin() + 4 * 2048));
  EXPECT_EQ(disc.cached, -1);
}

// A record's size field, found by its identifier in the directories (from sector 18 on).
std::vector<u8> resized(std::vector<u8> iso, const std::string& id, u32 size) {
  const auto at = std::search(iso.begin() + 18 * 2048, iso.end(), id.begin(), id.end());
  // std::search finds the first occurrence of the identifier. Stepping back RECORD_HEAD bytes
  // reaches the record's start, and +10 is its data length, so the name must first occur inside
  // its own record.
  put_u32(iso, static_cast<size_t>(at - iso.begin()) - iso9660::RECORD_HEAD + 10, size);
  return iso;
}

TEST(Iso9660, LookupsListEachDirectoryOnce) {
  MemReader* r;
  Disc disc = disc_of(write_iso(game_tree()), &r);
  ASSERT_TRUE(disc.lookup("psp_game/sysdir/boot.bin"));
  // Later lookups reuse the kept listings of the root, PSP_GAME and SYSDIR, so no sector is read,
  // even for a missing name.
  const u64 after_first = r->reads;
  // Siblings and parents of what was looked up are found in the listings kept.
  for (const char* path : {"psp_game/sysdir/eboot.bin", "psp_game/param.sfo", "psp_game/sysdir/missing"}) {
    SCOPED_TRACE(path);
    disc.lookup(path);
    EXPECT_EQ(r->reads, after_first);
  }
  EXPECT_EQ(disc.read_dir(disc.root.lba, disc.root.size).size(), 2u);
  EXPECT_EQ(r->reads, after_first);

  // A listing cut short by a failed read is not kept: the next lookup reads the directory again.
  const auto usrdir = disc.lookup("psp_game/usrdir");
  r->failing.insert(usrdir->lba);
  // With USRDIR's sector failing, the lookup fails; once cleared it succeeds, so the cut listing
  // was not kept.
  EXPECT_FALSE(disc.lookup("psp_game/usrdir/big.dat"));
  r->failing.clear();
  EXPECT_TRUE(disc.lookup("psp_game/usrdir/big.dat"));
}

TEST(Iso9660, DirectoriesOverTheBoundListNothing) {
  const std::vector<u8> iso = write_iso(game_tree());
  MemReader* r;
  // One byte over MAX_DIR_BYTES is refused without any read: the listing is empty and the counter
  // does not move.
  Disc disc = disc_of(resized(iso, "SYSDIR", MAX_DIR_BYTES + 1), &r);
  const auto sysdir = disc.lookup("psp_game/sysdir");
  ASSERT_TRUE(sysdir);
  const u64 before = r->reads;
  EXPECT_TRUE(disc.read_dir(sysdir->lba, sysdir->size).empty());
  EXPECT_FALSE(disc.lookup("psp_game/sysdir/boot.bin"));
  EXPECT_EQ(r->reads, before);

  // At the bound the directory is listed: its sectors past the disc's end just end the listing.
  Disc at_bound = disc_of(resized(iso, "SYSDIR", MAX_DIR_BYTES));
  EXPECT_TRUE(at_bound.lookup("psp_game/sysdir/boot.bin"));
}

// Opening a game reads its files with a bound, and names the image and the file or directory over it.
TEST(Iso9660, ReadFileAtMostRefusesWhatIsOverItsBound) {
  const std::vector<u8> iso = write_iso(game_tree());
  Disc disc = disc_of(iso);
  auto error_of = [](Disc& d, const char* path, u32 max) -> std::string {
    try {
      // The result is none for a missing path or a directory. A file over max throws an Error
      // naming the disc, the path and the size, with the reason after a semicolon.
      const auto got = d.read_file_at_most(path, max, "too large");
      return got ? std::to_string(got->size()) + " bytes" : "none";
    } catch (const Error& e) {
      return e.text();
    }
  };
  struct Case {
    const char* path;
    u32 max;
    std::string want;
  };
  const Case cases[] = {
      {"psp_game/sysdir/boot.bin", 5000, "5000 bytes"},
      {"psp_game/sysdir/boot.bin", 4999, "mem: psp_game/sysdir/boot.bin is 5000 bytes; too large"},
      {"psp_game/usrdir/empty.dat", 0, "0 bytes"},
      {"psp_game/nothing", 0, "none"},
      {"psp_game/usrdir", 0, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(disc, c.path, c.max), c.want);
  }
  EXPECT_EQ(disc.read_file_at_most("psp_game/param.sfo", 300, ""), pattern(300, 1));

  Disc damaged = disc_of(resized(iso, "USRDIR", MAX_DIR_BYTES + 1));
  EXPECT_EQ(error_of(damaged, "psp_game/usrdir/big.dat", 0xFFFFFFFF),
            "mem: directory /PSP_GAME/USRDIR is 4194305 bytes; a directory over 4 MiB is damage");
  // Only paths through the oversized USRDIR throw, and SYSDIR's files still read. The root length
  // 0xFFFFF800, 4294965248, makes every lookup below the root throw.
  EXPECT_EQ(error_of(damaged, "psp_game/sysdir/boot.bin", 0xFFFFFFFF), "5000 bytes");
  std::vector<u8> root_4g = iso;
  put_u32(root_4g, 16 * 2048 + 156 + 10, 0xFFFFF800);  // the root record of the volume descriptor
  Disc damaged_root = disc_of(root_4g);
  EXPECT_EQ(error_of(damaged_root, "psp_game/param.sfo", 0xFFFFFFFF),
            "mem: directory / is 4294965248 bytes; a directory over 4 MiB is damage");
}

TEST(Iso9660, ReadCachedReadsEachSectorOnce) {
  MemReader* r;
  Disc disc = disc_of(write_iso(game_tree()), &r);
  const u64 before = r->reads;
  EXPECT_TRUE(disc.read_cached(20));
  EXPECT_TRUE(disc.read_cached(20));
  EXPECT_EQ(r->reads - before, 1u);
  EXPECT_EQ(disc.cached, 20);
  // A failed read of the last u32 sector resets cached to -1. The repeat request reads again, so
  // there are three reads with the first.
  EXPECT_FALSE(disc.read_cached(0xFFFFFFFF));
  EXPECT_EQ(disc.cached, -1);
  // No sector number stands for "nothing cached": the last one is read, not taken from the buffer.
  EXPECT_FALSE(disc.read_cached(0xFFFFFFFF));
  EXPECT_EQ(r->reads - before, 3u);
}

TEST(Iso9660, DamagedSizesStayWithinTheDisc) {
  auto iso = write_iso(iso_dir("", {iso_file("HUGE", pattern(3000, 1))}));
  Disc probe = disc_of(iso);
  const u32 lba = probe.lookup("huge")->lba;
  const size_t rec = size_t{probe.root.lba} * 2048 + 68;
  put_u32(iso, rec + 10, 0xFFFFFFFF);
  Disc disc = disc_of(iso);
  const auto got = disc.read_file("huge");
  ASSERT_TRUE(got);
  // With size 0xFFFFFFFF the file stops at the disc's last sector, giving (sectors - lba) * 2048
  // bytes.
  EXPECT_EQ(got->size(), (iso.size() / 2048 - lba) * 2048);
  // An extent that runs past the last sector number stops there.
  EXPECT_TRUE(disc.read_dir(0xFFFFFFFE, 0xFFFFFFFF).empty());
}

}  // namespace
}  // namespace tovrane
