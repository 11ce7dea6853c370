// PSMF headers: parsing into the handle's record, the stream queries, and the two sceMpeg rows that
// read only the stream data's offset and size.

#include "core/kernel/media/psmf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/kernel.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

constexpr u32 PSMF = 0x08900000;    // the game's PSMF work record: the handle
constexpr u32 HEADER = 0x08A00000;  // a header in memory
constexpr u32 OUT = 0x08B00000;
constexpr u32 RAM_END = 0x0A000000;

struct Entry {
  u8 id, priv, w16 = 0, h16 = 0;
};

class PsmfTest : public test::HleTest {
 protected:
  /// A header with the version bytes and the entries, placed at `at`.
  void put_header(u32 at, const char* version, const std::vector<Entry>& entries, u16 count_field = 0xFFFF) {
    std::vector<u8> h(0x82 + 16 * entries.size(), 0);
    std::copy_n("PSMF", 4, h.begin());
    std::copy_n(version, 4, h.begin() + 4);
    const u16 n = count_field == 0xFFFF ? static_cast<u16>(entries.size()) : count_field;
    h[0x80] = static_cast<u8>(n >> 8);
    h[0x81] = static_cast<u8>(n);
    for (size_t i = 0; i < entries.size(); ++i) {
      u8* e = &h[0x82 + 16 * i];
      e[0] = entries[i].id;
      e[1] = entries[i].priv;
      e[12] = entries[i].w16;
      e[13] = entries[i].h16;
    }
    mem.write_bytes(at, h);
  }
  u32 set(u32 at = HEADER) { return call("scePsmfSetPsmf", {PSMF, at}); }
};

TEST_F(PsmfTest, SetPsmfParsesAndReplacesTheRecord) {
  put_header(HEADER, "0015", {{0xE0, 0, 30, 17}, {0xBD, 0}});
  ASSERT_EQ(set(), 0u);
  EXPECT_EQ(call("scePsmfGetPsmfVersion", {PSMF}), 15u);
  EXPECT_EQ(call("scePsmfGetNumberOfStreams", {PSMF}), 2u);
  EXPECT_EQ(k.psmf_headers.at(PSMF).streams[0], (PsmfStream{0xE0, 0, 480, 272}));
  ASSERT_EQ(call("scePsmfSpecifyStream", {PSMF, 1}), 0u);

  // Without the magic the earlier record stays, current stream included.
  mem.write_u32(HEADER + 0x1000, 0x464D5351);
  EXPECT_EQ(set(HEADER + 0x1000), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(k.psmf_headers.at(PSMF).current, std::optional<u64>(1));
  // A second header replaces the record and forgets the chosen stream.
  put_header(HEADER, "0012", {{0xE0, 0}});
  EXPECT_EQ(set(), 0u);
  EXPECT_EQ(call("scePsmfGetPsmfVersion", {PSMF}), 12u);
  EXPECT_EQ(k.psmf_headers.at(PSMF).current, std::nullopt);
  EXPECT_EQ(call("scePsmfGetCurrentStreamType", {PSMF, OUT, OUT + 4}), ERR_MPEG_INVALID_VALUE);
}

TEST_F(PsmfTest, VersionDigits) {
  const std::pair<const char*, u32> cases[] = {
      {"0015", 15}, {"+015", 15}, {"9999", 9999}, {"00a5", 0},
      {"    ", 0},  {"+   ", 0},  {"1 23", 0},    {"-015", 0},
  };
  for (const auto& [digits, version] : cases) {
    put_header(HEADER, digits, {});
    ASSERT_EQ(set(), 0u) << digits;
    EXPECT_EQ(call("scePsmfGetPsmfVersion", {PSMF}), version) << digits;
  }
}

TEST_F(PsmfTest, HeadersCutByTheEndOfTheirRegion) {
  // The stream table runs past the end of RAM: only whole entries that can be read count.
  const u32 at = RAM_END - (0x82 + 40);
  put_header(at, "0015", {{0xE0, 0}, {0xBD, 0}}, 3);
  EXPECT_EQ(set(at), 0u);
  EXPECT_EQ(call("scePsmfGetNumberOfStreams", {PSMF}), 2u);

  // The magic is there but the stream count is not: refused without reading past the region.
  k.psmf_headers.clear();
  mem.write_u32(RAM_END - 100, 0x464D5350);
  EXPECT_EQ(set(RAM_END - 100), ERR_MPEG_INVALID_VALUE);
  EXPECT_TRUE(k.psmf_headers.empty());

  // An unreadable magic is a counted bad read.
  const u64 bad = mem.bad_reads;
  EXPECT_EQ(set(0), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(mem.bad_reads, bad + 1);
  EXPECT_TRUE(k.psmf_headers.empty());
}

TEST_F(PsmfTest, StreamTypesAndChannels) {
  struct Case {
    Entry e;
    u32 type, channel;
  };
  const Case cases[] = {
      {{0xE0, 7}, 0, 0},    {{0xE1, 0}, 0, 1},     {{0xEF, 0}, 0, 15},   {{0xBD, 0x03}, 1, 3},
      {{0xBD, 0x10}, 2, 0}, {{0xBD, 0x1F}, 2, 15}, {{0xBD, 0x25}, 3, 5}, {{0xC0, 0}, 3, 0},
  };
  std::vector<Entry> entries;
  for (const Case& c : cases) entries.push_back(c.e);
  put_header(HEADER, "0015", entries);
  ASSERT_EQ(set(), 0u);
  for (u32 i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(call("scePsmfSpecifyStream", {PSMF, i}), 0u);
    EXPECT_EQ(call("scePsmfGetCurrentStreamType", {PSMF, OUT, OUT + 4}), 0u);
    EXPECT_EQ(mem.read_u32(OUT), cases[i].type) << i;
    EXPECT_EQ(mem.read_u32(OUT + 4), cases[i].channel) << i;
  }
  const std::pair<u32, u32> counts[] = {{0, 3}, {1, 1}, {2, 2}, {3, 2}, {7, 0}, {0xFFFFFFFF, 0}};
  for (const auto& [type, n] : counts)
    EXPECT_EQ(call("scePsmfGetNumberOfSpecificStreams", {PSMF, type}), n) << type;
}

TEST_F(PsmfTest, ChoosingAStreamAndItsVideoInfo) {
  put_header(HEADER, "0015", {{0xBD, 0}, {0xE0, 0, 30, 17}});
  ASSERT_EQ(set(), 0u);
  EXPECT_EQ(call("scePsmfGetVideoInfo", {PSMF, OUT}), ERR_MPEG_INVALID_VALUE);  // nothing chosen yet
  ASSERT_EQ(call("scePsmfSpecifyStream", {PSMF, 0}), 0u);
  EXPECT_EQ(call("scePsmfSpecifyStream", {PSMF, 2}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(k.psmf_headers.at(PSMF).current, std::optional<u64>(0));
  mem.write_u32(OUT, 0xAAAA);
  EXPECT_EQ(call("scePsmfGetVideoInfo", {PSMF, OUT}), ERR_MPEG_INVALID_VALUE);  // audio
  EXPECT_EQ(mem.read_u32(OUT), 0xAAAAu);
  ASSERT_EQ(call("scePsmfSpecifyStream", {PSMF, 1}), 0u);
  EXPECT_EQ(call("scePsmfGetVideoInfo", {PSMF, OUT}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 480u);
  EXPECT_EQ(mem.read_u32(OUT + 4), 272u);
}

TEST_F(PsmfTest, UnknownHandles) {
  for (const char* row :
       {"scePsmfGetPsmfVersion", "scePsmfGetNumberOfStreams", "scePsmfGetNumberOfSpecificStreams",
        "scePsmfSpecifyStream", "scePsmfGetCurrentStreamType", "scePsmfGetVideoInfo"})
    EXPECT_EQ(call(row, {PSMF + 4, 0, OUT, OUT}), ERR_MPEG_INVALID_VALUE) << row;
}

TEST_F(PsmfTest, StreamOffsetAndSizeOfTheHeader) {
  put_header(HEADER, "0015", {});
  mem.write_u32(HEADER + 8, 0x00080000);   // 2048, big-endian
  mem.write_u32(HEADER + 12, 0x78563412);  // 0x12345678
  k.trace.emplace();
  EXPECT_EQ(call("sceMpegQueryStreamOffset", {0, HEADER, OUT}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 2048u);
  EXPECT_EQ(call("sceMpegQueryStreamSize", {HEADER, OUT + 4}), 0u);
  EXPECT_EQ(mem.read_u32(OUT + 4), 0x12345678u);
  ASSERT_GE(k.trace->size(), 2u);
  EXPECT_EQ((*k.trace)[0], "  psmf header 50 53 4d 46 30 30 31 35 00 00 08 00 12 34 56 78");

  // Without the magic: 0 written, an error, and the trace line still comes first. Bytes past the end of
  // memory show as 00.
  k.trace->clear();
  mem.write_u32(OUT, 77);
  mem.write_u32(RAM_END - 8, 0x11223344);
  EXPECT_EQ(call("sceMpegQueryStreamOffset", {0, RAM_END - 8, OUT}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(mem.read_u32(OUT), 0u);
  EXPECT_EQ((*k.trace)[0], "  psmf header 44 33 22 11 00 00 00 00 00 00 00 00 00 00 00 00");
  mem.write_u32(OUT + 4, 77);
  EXPECT_EQ(call("sceMpegQueryStreamSize", {RAM_END - 8, OUT + 4}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(mem.read_u32(OUT + 4), 0u);
}

}  // namespace
}  // namespace tovrane
