/*
 * Checks the NID helpers: the SHA-1 behind the ids, how nid_of treats plain names and names ending
 * in an id, and the map from ids back to the rows of HLE_MODULES. hex_digest turns a digest into
 * lower-case hex so it can be compared with strings in sha1sum form. EXPECTED_ROWS gives each
 * name's expected digest and id.
 */
#include "core/kernel/nid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/tests/support/hle_rows.h"

namespace tovrane {
namespace {

std::string hex_digest(std::string_view s) {
  const auto d = nid::sha1(std::span(reinterpret_cast<const u8*>(s.data()), s.size()));
  std::string out;
  char buf[3];
  for (u8 b : d) {
    // Two lower-case hex digits per byte; the buffer's third byte holds snprintf's terminator.
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Nid, EveryFunctionNameAgainstSha1sum) {
  std::set<u32> seen;
  for (const auto& r : test::EXPECTED_ROWS) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(hex_digest(r.name), r.sha1);
    // Checking both the digest and the id shows the id is taken from that same digest.
    EXPECT_EQ(nid::nid_of(r.name), r.nid);
    seen.insert(r.nid);
  }
  // The set is as large as the table only if no two names share an id.
  EXPECT_EQ(seen.size(), std::size(test::EXPECTED_ROWS));
  EXPECT_EQ(nid::nid_of("sceKernelCreateThread"), 0x446D8DE6u);
}

TEST(Nid, Sha1AcrossBlockBoundaries) {
  // `head -c N /dev/zero | tr '\\0' a | sha1sum`: the padding spills into a second block from 56 bytes.
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},   {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},  {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},  {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"}, {120, "f34c1488385346a55709ba056ddd08280dd4c6d6"},
      {200, "e61cfffe0d9195a525fc6cf06ca2d77119c24a40"},
  };
  // Lengths 55/56, 63/64/65 and 119/120 sit on either side of where padding, or a full block,
  // needs another block.
  for (const auto& c : cases) EXPECT_EQ(hex_digest(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(Nid, OnlyEightUpperCaseHexDigitsAfterTheLastUnderscoreAreTakenAsTheId) {
  // Hashed cases: the first four bytes of `printf '%s' NAME | sha1sum`, read little-endian.
  struct Case {
    const char* name;
    u32 nid;
  };
  const Case cases[] = {
      {"scePower_EBD177D6", 0xEBD177D6},
      {"_EBD177D6", 0xEBD177D6},
      {"a_b_FFFFFFFF", 0xFFFFFFFF},
      {"x_00000000", 0x00000000},
      {"SysMemUserForUser_342061e5", 0x4CED5ADD},  // lower-case digits
      {"scePower_EBD177D", 0x022C91E4},            // seven characters
      {"scePower_EBD177D6A", 0x7077ED5A},          // nine characters
      {"scePower_EBD177G6", 0xFA777B1F},           // not a hexadecimal digit
      {"scePowerEBD177D6", 0x1650A18D},            // no underscore
      {"__sceSasInit", 0x42778A9F},
  };
  for (const auto& c : cases) EXPECT_EQ(nid::nid_of(c.name), c.nid) << c.name;
}

TEST(Nid, MapLeadsEveryRowBackToItself) {
  const NidMap map = nid::build_map();
  size_t rows = 0;
  for (u64 m = 0; m < HLE_MODULES.size(); ++m) {
    for (u64 r = 0; r < HLE_MODULES[m].rows.size(); ++r) {
      // Every row's name, hashed, must find its own (module, row) pair in the map.
      const auto it = map.find(nid::nid_of(HLE_MODULES[m].rows[r].name));
      ASSERT_NE(it, map.end()) << HLE_MODULES[m].rows[r].name;
      EXPECT_EQ(it->second, (HleRow{m, r})) << HLE_MODULES[m].rows[r].name;
      ++rows;
    }
  }
  // A map of exactly the row count holds no extra entries.
  EXPECT_EQ(map.size(), rows);
}

}  // namespace
}  // namespace tovrane
