/*
 * Checks CsoReader against CSO files the fixture's write_cso makes from an ISO. Every sector must
 * read back equal to the ISO under several block sizes, shifts, versions and stored blocks, both
 * forwards and backwards. Damaged index entries or deflate data must fail only the sectors they
 * touch and leave cached_block at NO_BLOCK. Headers that cannot describe the file make the
 * constructor throw a CsoError with a fixed debug text, and the last test calls cso::inflate_block
 * directly on raw deflate streams.
 */
#include "core/image/cso.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "base/error.h"
#include "core/tests/support/disc_fixture.h"

namespace tovrane {
namespace {

using namespace fixture;

// Wraps the temp file's path in a HostFile owned by a new CsoReader, so each case starts with
// nothing cached.
std::unique_ptr<CsoReader> open_cso(const TempFile& f) {
  return std::make_unique<CsoReader>(std::make_unique<HostFile>(f.path()));
}

TEST(Cso, ReadsBackEverySectorOfItsIso) {
  const auto iso = write_iso(game_tree());
  struct Case {
    const char* name;
    CsoOptions opt;
  };
  // In the third case the second stored block is iso.size() / 0x800 - 1, the final block when each
  // block holds one sector. The 1 MB case makes many sectors share one block.
  const Case cases[] = {
      {"one sector per block", {0x800, 0, 1, {}}},
      {"8 KB blocks, shift 2, one stored", {0x2000, 2, 1, {1}}},
      {"version 0, shift 11, stored first and last",
       {0x800, 11, 0, {0, static_cast<u32>(iso.size() / 0x800 - 1)}}},
      {"1 MB block", {0x100000, 0, 1, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(write_cso(iso, c.opt));
    auto cso = open_cso(f);
    // The count is whole 2048-byte sectors of the ISO, whatever the block size.
    ASSERT_EQ(cso->sector_count(), iso.size() / 2048);
    std::array<u8, 2048> buf;
    for (u32 n = 0; n < cso->sector_count(); ++n) {
      ASSERT_TRUE(cso->read_sector(n, buf)) << n;
      ASSERT_EQ(std::memcmp(buf.data(), &iso[n * 2048], 2048), 0) << n;
    }
    EXPECT_FALSE(cso->read_sector(cso->sector_count(), buf));
    // Backwards as well, so every read after the first changes the cached block.
    for (u32 n = cso->sector_count(); n-- > 0;) {
      ASSERT_TRUE(cso->read_sector(n, buf)) << n;
      ASSERT_EQ(std::memcmp(buf.data(), &iso[n * 2048], 2048), 0) << n;
    }

    // Opening through image::open checks that the CSO mounts as a Disc and that a multi-sector
    // file reads back through its directories.
    Disc disc = image::open(f.path());
    EXPECT_EQ(disc.read_file("psp_game/usrdir/big.dat"), pattern(20000, 4));
  }
}

TEST(Cso, TrailingBytesPastTheLastWholeSectorAreNotReadable) {
  auto iso = write_iso(game_tree());
  // Counted before the 1000 filler bytes are appended, so it holds only complete sectors.
  const u32 whole = static_cast<u32>(iso.size() / 2048);
  iso.resize(iso.size() + 1000, 0xAB);
  TempFile f(write_cso(iso, {0x2000, 0, 1, {}}));
  auto cso = open_cso(f);
  // total_size includes the partial tail, but sector_count rounds it down.
  EXPECT_EQ(cso->total_size(), iso.size());
  EXPECT_EQ(cso->sector_count(), whole);
  std::array<u8, 2048> buf;
  EXPECT_TRUE(cso->read_sector(whole - 1, buf));
  EXPECT_FALSE(cso->read_sector(whole, buf));
}

TEST(Cso, DamagedBlocksFailAloneAndLeaveNoBlockCached) {
  const auto iso = write_iso(game_tree());
  // Shift 11: offsets count whole sectors, so a damaged entry can point terabytes away.
  const auto good = write_cso(iso, {0x800, 11, 1, {}});
  // With 0x800 blocks, block n is sector n and its index entry sits at byte 24 + 4 * n. Entry n +
  // 1 ends block n, so the index has blocks + 1 entries.
  const u32 blocks = static_cast<u32>(iso.size() / 0x800);
  struct Case {
    const char* name;
    void (*damage)(std::vector<u8>&, u32 blocks);
    std::vector<u32> failing;  // sectors that must fail; every other sector reads back
  };
  // In the first case entry 5 becomes one past entry 6, so block 5 ends before it starts. Block 4
  // grows but still reads, because bytes after a finished stream are ignored.
  const Case cases[] = {
      {"entries run backwards",
       [](std::vector<u8>& c, u32) { put_u32(c, 24 + 4 * 5, get_u32(c, 24 + 4 * 6) + 1); },
       {5}},
      {"invalid deflate block type",
       [](std::vector<u8>& c, u32) { c[size_t{get_u32(c, 24 + 4 * 7)} << 11] = 0x07; },
       {7}},
      {"stream cut before the block is full",
       [](std::vector<u8>& c, u32 n) {
         // One unit holding a stored deflate block that promises the whole 2048 bytes after its header.
         const u32 s = get_u32(c, 24 + 4 * (n - 1));
         // s is the start unit of the last block, and the file is cut to end one unit after it.
         c.resize(size_t{s + 1} << 11);
         put_u32(c, 24 + 4 * n, s + 1);
         // A final stored block's header is 0x01, then LEN 0x0800 and its complement, which
         // deflate requires. Only 2043 data bytes fit after it in the unit.
         c[size_t{s} << 11] = 0x01;
         put_u16(c, (size_t{s} << 11) + 1, 0x0800);
         put_u16(c, (size_t{s} << 11) + 3, 0xF7FF);
       },
       {blocks - 1}},
      {"compressed length beyond the file",
       [](std::vector<u8>& c, u32) { put_u32(c, 24 + 4 * 9, 0x7FFFFFF0); },
       {8, 9}},
      {"stored block beyond the file",
       [](std::vector<u8>& c, u32) {
         // end lies beyond the file's last unit, and entry 9's top bit marks block 9 as stored
         // there. Block 8 ends at end and block 10 starts at end + 1, so all three fail.
         const u32 end = static_cast<u32>(c.size() >> 11) + 1;
         put_u32(c, 24 + 4 * 9, 0x80000000 | end);
         put_u32(c, 24 + 4 * 10, end + 1);
       },
       {8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes, blocks);
    TempFile f(bytes);
    auto cso = open_cso(f);
    std::array<u8, 2048> buf;
    for (u32 n = 0; n < blocks; ++n) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), n) != c.failing.end();
      // In-order reads put each failure right after a success, so NO_BLOCK shows that a failure
      // drops the block that was cached.
      ASSERT_EQ(cso->read_sector(n, buf), !fails) << n;
      if (fails) {
        EXPECT_EQ(cso->cached_block(), CsoReader::NO_BLOCK);
      } else {
        ASSERT_EQ(std::memcmp(buf.data(), &iso[n * 2048], 2048), 0) << n;
        EXPECT_EQ(cso->cached_block(), n);
      }
    }
  }
}

TEST(Cso, HeadersThatCannotDescribeTheFileAreRefused) {
  const auto iso = write_iso(game_tree());
  const auto good = write_cso(iso, {0x800, 0, 1, {}});
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string debug;
  };
  auto patched = [&](auto f) {
    auto b = good;
    f(b);
    return b;
  };
  // Offset 12 is the high word of the 64-bit uncompressed size at 8, so the index would need more
  // entries than the file holds. With both words full, the entry count must not overflow. Byte 21
  // is the shift, and 40 bytes keeps the header and four entries.
  const Case cases[] = {
      {"magic", patched([](auto& b) { b[0] = 'X'; }), "Bad(\"not a CSO\")"},
      {"index larger than the file", patched([](auto& b) { put_u32(b, 12, 1); }),
       "Bad(\"CSO index runs past the end of the file\")"},
      {"uncompressed size near 2^64",
       patched([](auto& b) { put_u32(b, 8, 0xFFFFFFFF), put_u32(b, 12, 0xFFFFFFFF); }),
       "Bad(\"CSO index runs past the end of the file\")"},
      {"shift puts the data past the file", patched([](auto& b) { b[21] = 20; }),
       "Bad(\"CSO index shift puts the data past the end of the file\")"},
      {"index cut short", std::vector<u8>(good.begin(), good.begin() + 40),
       "Bad(\"CSO index runs past the end of the file\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.bytes);
    try {
      // The constructor alone validates the header, so returning from it is a failure.
      open_cso(f);
      ADD_FAILURE() << "opened";
    } catch (const CsoError& e) {
      EXPECT_EQ(e.debug(), c.debug);
    }
  }
}

TEST(Cso, InflateBlockNeedsExactlyAFullBlock) {
  const auto block = pattern(0x800, 3);
  auto stream = deflate_raw(block);
  auto with = [](std::vector<u8> v, std::vector<u8> extra) {
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  auto cut = [](std::vector<u8> v, size_t n) {
    v.resize(n);
    return v;
  };
  const auto half = std::vector<u8>(block.begin(), block.begin() + 0x400);
  const auto doubled = with(block, block);
  struct Case {
    const char* name;
    std::vector<u8> in;
    bool ok;
  };
  // The doubled input inflates to two copies of block, so its first 0x800 bytes match. A
  // Z_SYNC_FLUSH stream has no final block but still fills the output, which is enough.
  const Case cases[] = {
      {"whole stream", stream, true},
      {"bytes after the end of the stream", with(stream, {1, 2, 3, 4}), true},
      {"stream longer than the block", deflate_raw(doubled), true},
      {"stream of half a block", deflate_raw(half), false},
      {"stream cut short", cut(stream, stream.size() / 2), false},
      {"unterminated stream that fills the block", deflate_raw(doubled, Z_SYNC_FLUSH), true},
      {"empty input", {}, false},
      {"reserved block type", {0x07, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilled with 0xEE, so a success that left bytes unwritten would not equal block.
    std::vector<u8> out(0x800, 0xEE);
    EXPECT_EQ(cso::inflate_block(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, block);
    }
  }
}

}  // namespace
}  // namespace tovrane
