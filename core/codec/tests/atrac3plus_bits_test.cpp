// Bit reader, prefix codes and the fixed tables of the ATRAC3plus decoder.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/codec/atrac3plus_data.h"
#include "core/codec/tests/atrac3plus_fixture.h"

namespace tovrane::atrac3plus {
namespace {

using test::BitWriter;

// Byte 0 is 1011'0011, so the 1 and the 011 come off its top. A zero-width read returns 0 without
// moving. The 6-bit read takes the low 0011 of byte 0 and then the top 01 of byte 1. The 14-bit
// read takes the remaining 01'1100 and all of 0xFF, landing on bit 24.
TEST(Atrac3plusBitReader, ReadsMostSignificantBitFirstAcrossBytes) {
  const u8 bytes[] = {0b1011'0011, 0b0101'1100, 0xFF};
  BitReader br(bytes);
  EXPECT_EQ(br.read(1), 1u);
  EXPECT_EQ(br.read(3), 0b011u);
  EXPECT_EQ(br.read(0), 0u);
  EXPECT_EQ(br.read(6), 0b0011'01u);  // straddles the first byte boundary
  EXPECT_EQ(br.read(14), 0b01'1100'1111'1111u);
  EXPECT_EQ(br.position(), 24u);
  EXPECT_EQ(br.bits_left(), 0u);
}

// The second constructor argument is a starting bit offset, so reading 0xFF from bit 5 gives three
// real ones and then five zeros from past the buffer. The position runs on to 13 and then 45
// beyond the 8 real bits, while bits_left stays at 0.
TEST(Atrac3plusBitReader, ReadsPastTheEndAsZerosAndKeepsCounting) {
  const u8 bytes[] = {0xFF};
  BitReader br(bytes, 5);
  EXPECT_EQ(br.read(8), 0b1110'0000u);  // 3 real bits, then zeros
  EXPECT_EQ(br.position(), 13u);
  EXPECT_EQ(br.bits_left(), 0u);
  EXPECT_EQ(br.read(32), 0u);
  EXPECT_EQ(br.position(), 45u);

  // With no bytes at all, read(7) moves the position to 7 and the code read consumes the single
  // bit of its one-bit code, reaching 8.
  BitReader empty{std::span<const u8>{}};
  EXPECT_EQ(empty.read(7), 0u);
  EXPECT_EQ(empty.read_code(wl_code_tables[0]), 0u);  // "0" is the code of 0
  EXPECT_EQ(empty.position(), 8u);
}

// A reference loop builds each expected value one bit at a time. Starts run 16 bits past the
// 64-byte buffer, so the zero fill is covered too, and the fixed seed makes any failure
// reproducible.
TEST(Atrac3plusBitReader, ReadsEveryWidthAtEveryOffsetLikeABitLoop) {
  std::mt19937 rng(7);
  std::vector<u8> bytes(64);
  for (u8& b : bytes) b = u8(rng());
  for (u32 start = 0; start < 8 * bytes.size() + 16; ++start) {
    for (u32 n = 1; n <= 32; ++n) {
      u32 expected = 0;
      for (u32 i = 0; i < n; ++i) {
        const std::size_t p = start + i;
        // Bit p lies in byte p / 8 at shift 7 − p % 8; for example bit 10 is bit 5 of byte 1,
        // counting from the least significant end.
        const u32 bit = p / 8 < bytes.size() ? (bytes[p / 8] >> (7 - p % 8)) & 1 : 0;
        expected = expected << 1 | bit;
      }
      BitReader br(bytes, start);
      ASSERT_EQ(br.read(n), expected) << "start " << start << " width " << n;
    }
  }
}

// The example table: counts 0, 2, 4 and values 1, 2, 0, 3, 4, 5 give the codes 00, 01, 100, 101, 110, 111.
TEST(Atrac3plusCodeTable, BuildsCanonicalCodesFromCountsPerLength) {
  const CodeTable& t = spectrum_code_tables[3];
  struct Case {
    u32 bits;
    u32 len;
    u32 value;
  };
  for (const Case c :
       {Case{0b00, 2, 1}, {0b01, 2, 2}, {0b100, 3, 0}, {0b101, 3, 3}, {0b110, 3, 4}, {0b111, 3, 5}}) {
    BitWriter w;
    // The 1010 after the code checks that exactly len bits were taken and that the following bits
    // still read intact.
    w.put(c.bits, c.len).put(0b1010, 4);
    const auto bytes = w.bytes();
    BitReader br(bytes);
    EXPECT_EQ(br.read_code(t), c.value);
    EXPECT_EQ(br.position(), c.len);
    EXPECT_EQ(br.read(4), 0b1010u);
  }
}

TEST(Atrac3plusCodeTable, TwelveBitsThatMatchNothingGiveZero) {
  static constexpr u8 counts[] = {1, 0, 1};  // codes 0 and 100; 101, 11... are unused
  static constexpr u8 values[] = {9, 4};
  constexpr CodeTable t = make_code_table(counts, values);
  const u8 bytes[] = {0b1010'0000, 0b0000'1000, 0b0000'0000};
  BitReader br(bytes);
  EXPECT_EQ(br.read_code(t), 0u);  // 101 is no code
  // The unmatched prefix consumes twelve bits and yields 0, which the table does not hold; the
  // next read starts at bit 12, where 100 gives 4.
  EXPECT_EQ(br.position(), 12u);
  EXPECT_EQ(br.read_code(t), 4u);
  EXPECT_EQ(br.position(), 15u);
}

// Reads every code table of the decoder on random bits and compares with matching one bit at a time.
TEST(Atrac3plusCodeTable, TableReaderMatchesBitByBitDecodingForEveryTable) {
  // The list covers every non-empty spectrum table, the four WL and four CT tables reached by
  // stepping from the first of each, and the SF, gain and tone tables. The size check keeps the
  // list in step with those sets.
  std::vector<const CodeTable*> tables;
  for (const CodeTable& t : spectrum_code_tables) {
    if (t.max_len) tables.push_back(&t);
  }
  for (const auto* set : {&wl_code_tables[0], &ct_code_tables[0]}) {
    for (u32 i = 0; i < 4; ++i) tables.push_back(set + i);
  }
  for (const CodeTable& t : sf_code_tables) tables.push_back(&t);
  for (const CodeTable& t : gain_code_tables) tables.push_back(&t);
  for (const CodeTable* t : {&tone_band_code, &tone_count_code, &tone_count_delta_code, &tone_amp_code,
                             &tone_amp_delta_code, &tone_freq_code})
    tables.push_back(t);
  ASSERT_EQ(tables.size(), 87u + 4 + 4 + 8 + 11 + 6);

  std::mt19937 rng(11);
  std::vector<u8> bytes(512);
  for (u8& b : bytes) b = u8(rng());
  for (const CodeTable* t : tables) {
    BitReader fast(bytes);
    std::size_t pos = 0;
    while (pos < 8 * bytes.size()) {
      u32 code = 0;
      u32 value = 0;
      // An unmatched prefix counts as MAX_CODE_LEN bits with value 0, matching what the previous
      // test shows the reader doing.
      u32 used = MAX_CODE_LEN;
      for (u32 len = 1; len <= MAX_CODE_LEN; ++len) {
        const std::size_t p = pos + len - 1;
        code = code << 1 | (p / 8 < bytes.size() ? (bytes[p / 8] >> (7 - p % 8)) & 1 : 0);
        // A code of length len matches when it lies in [first[len], first[len] + count[len]). Its
        // value sits at offset[len] plus its distance from first[len]. Stopping at the first match
        // is correct for a prefix code.
        if (len <= t->max_len && code >= t->first[len] && code < t->first[len] + t->count[len]) {
          value = t->values[t->offset[len] + code - t->first[len]];
          used = len;
          break;
        }
      }
      // Value and position must agree after every code across the whole 512-byte buffer, including
      // codes that run into the zero fill at its end.
      ASSERT_EQ(fast.read_code(*t), value);
      pos += used;
      ASSERT_EQ(fast.position(), pos);
    }
  }
}

// Every code of the format is complete (the Kraft sum is exactly 1), so no bit string is left undecodable.
TEST(Atrac3plusCodeTable, EveryTableIsACompletePrefixCodeOfDistinctValues) {
  auto check = [](const CodeTable& t, const char* what, u32 index) {
    u32 kraft = 0;
    u32 total = 0;
    for (u32 len = 1; len <= t.max_len; ++len) {
      // Each code of length len covers 2^(MAX_CODE_LEN − len) of the longest strings. The example
      // table with two codes of length 2 and four of length 3 covers 2 · 1/4 + 4 · 1/8 = 1 of the
      // whole.
      kraft += t.count[len] << (MAX_CODE_LEN - len);
      total += t.count[len];
    }
    EXPECT_EQ(kraft, 1u << MAX_CODE_LEN) << what << " " << index;
    // Duplicates collapse in the set, so a smaller size means some value has two codes.
    std::set<u8> values(t.values, t.values + total);
    EXPECT_EQ(values.size(), total) << what << " " << index;
  };
  for (u32 i = 0; i < 112; ++i) {
    if (spectrum_code_tables[i].max_len) check(spectrum_code_tables[i], "spectrum", i);
  }
  for (u32 i = 0; i < 4; ++i) check(wl_code_tables[i], "WL", i);
  for (u32 i = 0; i < 4; ++i) check(ct_code_tables[i], "CT", i);
  for (u32 i = 0; i < 8; ++i) check(sf_code_tables[i], "SF", i);
  for (u32 i = 0; i < 11; ++i) check(gain_code_tables[i], "G", i);
  check(tone_band_code, "T", 0);
  check(tone_count_code, "T", 1);
  check(tone_count_delta_code, "T", 2);
  check(tone_amp_code, "T", 3);
  check(tone_amp_delta_code, "T", 5);
  check(tone_freq_code, "T", 6);
}

// A descriptor that names its own index owns a table; the others reuse a different one, which must
// still be non-empty. A value holding num_coeffs fields of bits bits each stays below 1 <<
// (num_coeffs · bits), for example 16 for two 2-bit fields.
TEST(Atrac3plusTables, DescriptorGridReadsTheTablesTheDataAssigns) {
  u32 owned = 0;
  for (u32 d = 0; d < 112; ++d) {
    const SpecTab& tab = spec_tabs[d];
    EXPECT_EQ(tab.table, spectrum_table_of_descriptor[d]) << "descriptor " << d;
    const CodeTable& t = spectrum_code_tables[tab.table];
    ASSERT_NE(t.max_len, 0u) << "descriptor " << d;
    if (tab.table == d) ++owned;
    // Every value fits the fields the descriptor unpacks.
    u32 total = 0;
    for (u32 len = 1; len <= t.max_len; ++len) total += t.count[len];
    for (u32 i = 0; i < total; ++i)
      EXPECT_LT(u32{t.values[i]}, 1u << (tab.num_coeffs * tab.bits)) << "descriptor " << d;
  }
  EXPECT_EQ(owned, 87u);
}

// These use exact float equality, so any change to how the tables are produced shows up here.
TEST(Atrac3plusTables, GeneratedDataHoldsTheKnownValues) {
  EXPECT_EQ(noise_table[0], -0.01358032040297985f);
  EXPECT_EQ(noise_table[3], -0.148712158203125f);
  EXPECT_EQ(noise_table[1023], 0.383514404296875f);
  EXPECT_EQ(ipqf_c1[0][0], -5.8336207e-7f);
  EXPECT_EQ(ipqf_c1[6][1], -0.034281436f);
  EXPECT_EQ(ipqf_c2[0][2], 1.0897784e-6f);
  const i8 wl_row[9] = {1, 3, 4, 5, 6, 6, 6, 6, 6};
  EXPECT_TRUE(std::equal(wl_row, wl_row + 9, wordlen_shapes[7][15]));
  const i8 sf_row[9] = {10, 15, 17, 18, 21, 22, 23, 25, 43};
  EXPECT_TRUE(std::equal(sf_row, sf_row + 9, sf_shapes[63]));
  EXPECT_EQ(tone_freq_code.values[13], 253);
}

}  // namespace
}  // namespace tovrane::atrac3plus
