// CABAC residual blocks and macroblocks, read back from bins of the standard's encoder. The test writes the
// residual syntax itself, from the standard's context rules stated per block position, and compares levels,
// counts, DC flags and the count cache.

#include <gtest/gtest.h>

#include <random>

#include "h264/tests/cabac_model.h"

namespace tovrane::mb16 {
namespace {

using namespace test;

// Per block category: the ctxIdx bases of coded_block_flag, significant_coeff_flag,
// last_significant_coeff_flag and coeff_abs_level_minus1, and the number n of coefficients;
// category 5 has no coded_block_flag, marked -1.
struct CatBases {
  i32 cbf, sig, last, abs;
  u32 n;
};
// Table 9-34 offsets plus the ctxBlockCatOffsets of Table 9-40, frame coded.
constexpr CatBases BASES[6] = {{85, 105, 166, 227, 16}, {89, 120, 181, 237, 15},  {93, 134, 195, 247, 16},
                               {97, 149, 210, 257, 4},  {101, 152, 213, 266, 15}, {-1, 402, 417, 426, 64}};

/// residual_block_cabac() of one block: coded_block_flag (not for 8x8), the map, then the levels in reverse.
void write_block(Bins& bins, u32 cat, u32 cbf_inc, const std::vector<i32>& c) {
  const CatBases& b = BASES[cat];
  // last becomes the highest index with a non-zero level, or stays -1 for an all-zero block.
  i32 last = -1;
  for (u32 i = 0; i < b.n; ++i) {
    if (c[i] != 0) last = static_cast<i32>(i);
  }
  // The flag is 1 when any level is non-zero; category 5 writes no flag, so an all-zero 8x8 block
  // writes no bins at all.
  if (cat != 5) bins.push_back({b.cbf + static_cast<i32>(cbf_inc), last >= 0 ? 1u : 0u});
  if (last < 0) return;
  // Map flags cover positions 0..n-2 only; if last is n - 1 the loop ends without a last flag and
  // the final coefficient is implied significant.
  for (u32 i = 0; i + 1 < b.n; ++i) {
    // Increments: 8x8 blocks look them up by position, chroma DC (four coefficients) uses min(i,
    // 2), the other categories use i.
    const i32 sig_inc = static_cast<i32>(cat == 5 ? SIG_8X8_CTX_INC[i] : cat == 3 ? std::min(i, 2u) : i);
    const i32 last_inc = static_cast<i32>(cat == 5 ? LAST_8X8_CTX_INC[i] : cat == 3 ? std::min(i, 2u) : i);
    bins.push_back({b.sig + sig_inc, c[i] != 0 ? 1u : 0u});
    if (c[i] != 0) {
      bins.push_back({b.last + last_inc, static_cast<i32>(i) == last ? 1u : 0u});
      if (static_cast<i32>(i) == last) break;
    }
  }
  // eq1 and gt1 count the levels already written equal to 1 and greater than 1, going backward
  // from last.
  u32 eq1 = 0, gt1 = 0;
  for (i32 i = last; i >= 0; --i) {
    if (c[i] == 0) continue;
    const u32 abs_m1 = static_cast<u32>(std::abs(c[i])) - 1;
    // The first bin uses increment 0 once any level above 1 has been seen, otherwise min(4, 1 +
    // eq1): 1 for the first level, 3 after two ones.
    const i32 inc0 = gt1 != 0 ? 0 : static_cast<i32>(std::min(4u, 1 + eq1));
    // Later bins use 5 + min(4, gt1), capped at 5 + 3 for chroma DC.
    const i32 inc_n = 5 + static_cast<i32>(std::min(4u - (cat == 3 ? 1 : 0), gt1));
    // At most 14 unary 1 bins are context-coded; the first uses inc0 and the rest inc_n.
    for (u32 k = 0; k < std::min(abs_m1, 14u); ++k) bins.push_back({b.abs + (k == 0 ? inc0 : inc_n), 1});
    // Below 14 a 0 bin closes the unary part; from 14 on there is no 0 and the rest goes as an
    // Exp-Golomb k 0 bypass suffix.
    if (abs_m1 < 14) {
      bins.push_back({b.abs + (abs_m1 == 0 ? inc0 : inc_n), 0});
    } else {
      // For level 17, abs_m1 16 gives s 2: one prefix 1 leaves s 1 at k 1, then the stop 0 and one
      // suffix bit 1, bins 1 0 1.
      u32 s = abs_m1 - 14, k = 0;
      while (s >= (1u << k)) {
        bins.push_back({BYPASS, 1});
        s -= 1u << k;
        ++k;
      }
      bins.push_back({BYPASS, 0});
      while (k-- > 0) bins.push_back({BYPASS, (s >> k) & 1});
    }
    // The sign bypass bin is 1 for negative levels.
    bins.push_back({BYPASS, c[i] < 0 ? 1u : 0u});
    if (abs_m1 == 0) {
      ++eq1;
    } else {
      ++gt1;
    }
  }
}

std::vector<i32> random_levels(std::mt19937& rng, u32 n, bool nonzero) {
  std::vector<i32> c(n, 0);
  // Each coefficient is non-zero with chance density / 8, density drawn from 1..8.
  const u32 density = 1 + rng() % 8;
  for (u32 i = 0; i < n; ++i) {
    if (rng() % 8 >= density) continue;
    const u32 r = rng() % 100;
    // Magnitudes: 60% are 1, 25% 2..14, 13% 15..214 and 2% 1000..60999, so escape suffixes of many
    // lengths occur.
    const i32 mag = r < 60   ? 1
                    : r < 85 ? 2 + static_cast<i32>(rng() % 13)
                    : r < 98 ? 15 + static_cast<i32>(rng() % 200)
                             : 1000 + static_cast<i32>(rng() % 60000);
    c[i] = rng() % 2 != 0 ? -mag : mag;
  }
  // When a non-zero block is required and none came out, one random position gets -3.
  if (nonzero && std::all_of(c.begin(), c.end(), [](i32 v) { return v == 0; })) c[rng() % n] = -3;
  return c;
}

TEST(CabacResidual, BlocksOfEveryCategoryRoundTrip) {
  std::mt19937 rng(41);
  for (u32 cat = 0; cat < 6; ++cat) {
    const u32 n = BASES[cat].n;
    for (int round = 0; round < 300; ++round) {
      // Category 5 blocks are always non-zero since they carry no coded_block_flag; in other
      // categories every tenth round may be all zero.
      auto c = random_levels(rng, n, cat == 5 || round % 10 != 0);
      // Every seventh round makes the final position non-zero, so no last flag is written for it.
      if (round % 7 == 0) c[n - 1] = 1;  // no last flag: the final coefficient is implied
      const u32 inc = rng() % 4;
      Bins bins;
      write_block(bins, cat, inc, c);
      // 64 entries fit every category.
      std::vector<i32> levels(64, 0);
      const u32 count = decode_bins(
          bins, [&](CabacEngine& e) { return decode_residual_block(e, cat, inc, levels.data()); }, round);
      u32 expected_count = 0;
      for (u32 i = 0; i < n; ++i) {
        ASSERT_EQ(levels[i], c[i]) << "category " << cat << " round " << round << " index " << i;
        expected_count += c[i] != 0;
      }
      ASSERT_EQ(count, expected_count) << "category " << cat << " round " << round;
    }
  }
}

TEST(CabacResidual, SpelledOutMapsAndLevels) {
  // Chroma DC without a last flag among 0..2: coefficient 3 is significant.
  const Bins dc = {{97 + 2, 1}, {149, 0}, {150, 0}, {151, 0}, {257 + 1, 0}, {BYPASS, 1}};
  std::array<i32, 4> dc_levels{};
  EXPECT_EQ(decode_bins(dc, [&](CabacEngine& e) { return decode_residual_block(e, 3, 2, dc_levels.data()); }),
            1u);
  EXPECT_EQ(dc_levels, (std::array<i32, 4>{0, 0, 0, -1}));

  // Five levels of 1 use bin-0 increments 1, 2, 3, 4, 4.
  Bins ones = {{93, 1}};
  for (i32 k = 0; k < 5; ++k) {
    ones.push_back({134 + k, 1});
    ones.push_back({195 + k, k == 4 ? 1u : 0u});
  }
  for (i32 inc : {1, 2, 3, 4, 4}) {
    ones.push_back({247 + inc, 0});
    ones.push_back({BYPASS, 0});
  }
  std::array<i32, 16> l{};
  EXPECT_EQ(decode_bins(ones, [&](CabacEngine& e) { return decode_residual_block(e, 2, 0, l.data()); }), 5u);
  EXPECT_EQ(l, (std::array<i32, 16>{1, 1, 1, 1, 1}));

  // Fourteen 1 bins and a suffix 0 give 15; with suffix 1 0 1, 17; then a bin 0 in increment 0 after them.
  Bins big = {{93, 1}, {134, 1}, {195, 0}, {135, 1}, {196, 0}, {136, 1}, {197, 1}};
  const auto fourteen = [&](i32 first_inc, i32 inc_n) {
    big.push_back({247 + first_inc, 1});
    for (int i = 1; i < 14; ++i) big.push_back({247 + 5 + inc_n, 1});
  };
  fourteen(1, 0);
  big.push_back({BYPASS, 0});
  // The first 0 stops the k 0 suffix with nothing added to 14, the second is the sign.
  big.push_back({BYPASS, 0});  // +15
  fourteen(0, 1);
  for (u32 b : {1u, 0u, 1u}) big.push_back({BYPASS, b});
  big.push_back({BYPASS, 1});  // -17
  big.push_back({247 + 0, 0});
  big.push_back({BYPASS, 0});  // +1
  l.fill(0);
  EXPECT_EQ(decode_bins(big, [&](CabacEngine& e) { return decode_residual_block(e, 2, 0, l.data()); }), 3u);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], -17);
  EXPECT_EQ(l[2], 15);

  // A coded_block_flag of 0 ends the block and leaves the levels alone.
  l.fill(9);
  EXPECT_EQ(
      decode_bins({{101 + 3, 0}}, [&](CabacEngine& e) { return decode_residual_block(e, 4, 3, l.data()); }),
      0u);
  EXPECT_EQ(l[0], 9);
}

// The increment is a + 2b from the left cache entry (pos - 1) and the one above (pos - 8); an
// entry of 255 is unavailable and counts as 0 for inter but 1 for intra, e.g. left 0 and above 16
// give 2.
TEST(CabacResidual, CodedBlockFlagIncrementsForIntraAndInter) {
  CountCache c;
  c.fill(255);
  const u32 pos0 = COUNT_CACHE_POS[0];
  EXPECT_EQ(coded_block_ctx_inc(c, pos0, false), 0u) << "unavailable neighbours of an inter macroblock";
  EXPECT_EQ(coded_block_ctx_inc(c, pos0, true), 3u) << "unavailable neighbours of an intra macroblock";
  c[pos0 - 1] = 0;
  c[pos0 - 8] = 16;
  EXPECT_EQ(coded_block_ctx_inc(c, pos0, true), 2u);
  EXPECT_EQ(coded_block_ctx_inc(c, pos0, false), 2u);
  c[pos0 - 1] = 3;
  c[pos0 - 8] = 0;
  EXPECT_EQ(coded_block_ctx_inc(c, pos0, false), 1u);

  struct Case {
    bool above;
    u16 above_word;
    bool left;
    u16 left_word;
    u32 bit;
    u32 inter_inc, intra_inc;
  };
  // Each case selects flag bit `bit` from the above and left words: above 0x0080 with left 0x0100
  // gives b only for bit 7 (2) and a only for bit 8 (1); an unavailable side adds its share only
  // for intra.
  const Case cases[] = {
      {false, 0, false, 0, 1, 0, 3},         {true, 0x0002, false, 0, 1, 2, 3},
      {true, 0x0080, true, 0x0100, 7, 2, 2}, {true, 0x0080, true, 0x0100, 8, 1, 1},
      {false, 0, true, 0x0182, 8, 1, 3},     {true, 0, true, 0, 7, 0, 0},
  };
  for (const Case& k : cases) {
    const u64 packed = pack_dc_flags(k.above, k.above_word, k.left, k.left_word);
    EXPECT_EQ(dc_block_ctx_inc(packed, k.bit, false), k.inter_inc) << k.bit;
    EXPECT_EQ(dc_block_ctx_inc(packed, k.bit, true), k.intra_inc) << k.bit;
  }
}

/// A macroblock's levels and what the residual decoder should report for it.
struct Mb {
  u32 cbp_luma = 0, cbp_chroma = 0;
  bool t8 = false;
  std::array<std::vector<i32>, 16> luma4x4;  // luma4x4BlkIdx order
  std::array<std::vector<i32>, 4> luma8x8;
  // One DC block of four levels per chroma plane.
  std::array<std::vector<i32>, 2> dc;
  // Chroma AC blocks of 15 levels at index 4p + b.
  std::array<std::vector<i32>, 8> ac;
  /// Non-zero counts by position: luma (x, y) at 4 y + x, chroma plane p block (x, y) at 2 y + x.
  std::array<u32, 16> luma_count{};
  std::array<std::array<u32, 4>, 2> chroma_count{};
  // Bit 7 + p is set when plane p has a non-zero DC level.
  u16 dc_flags = 0;
};

u32 nonzero(const std::vector<i32>& v) {
  return static_cast<u32>(std::count_if(v.begin(), v.end(), [](i32 x) { return x != 0; }));
}

Mb random_mb(std::mt19937& rng) {
  Mb m;
  // One cbp_luma bit per 8x8 block; cbp_chroma 0 codes no chroma, 1 only DC, 2 DC and AC.
  m.cbp_luma = rng() % 16;
  m.cbp_chroma = rng() % 3;
  m.t8 = rng() % 3 == 0;
  for (u32 b8 = 0; b8 < 4; ++b8) {
    const bool coded = ((m.cbp_luma >> b8) & 1) != 0;
    // Coded 8x8 blocks are always non-zero, as they carry no coded_block_flag.
    m.luma8x8[b8] = coded && m.t8 ? random_levels(rng, 64, true) : std::vector<i32>(64, 0);
    for (u32 i = 0; i < 4; ++i) {
      const u32 blk = 4 * b8 + i;
      m.luma4x4[blk] =
          coded && !m.t8 && rng() % 4 != 0 ? random_levels(rng, 16, false) : std::vector<i32>(16, 0);
      // With the 8x8 transform all four 4x4 positions report the count of their 8x8 block.
      const u32 count = m.t8 ? nonzero(m.luma8x8[b8]) : nonzero(m.luma4x4[blk]);
      m.luma_count[BLK_RASTER[blk]] = count;
    }
  }
  for (u32 p = 0; p < 2; ++p) {
    m.dc[p] = m.cbp_chroma != 0 && rng() % 3 != 0 ? random_levels(rng, 4, false) : std::vector<i32>(4, 0);
    if (nonzero(m.dc[p]) != 0) m.dc_flags = static_cast<u16>(m.dc_flags | (1u << (7 + p)));
    for (u32 b = 0; b < 4; ++b) {
      m.ac[4 * p + b] =
          m.cbp_chroma == 2 && rng() % 3 != 0 ? random_levels(rng, 15, false) : std::vector<i32>(15, 0);
      m.chroma_count[p][b] = nonzero(m.ac[4 * p + b]);
    }
  }
  return m;
}

/// The macroblock's bins with the coded_block_flag conditions of an inter macroblock, derived from block
/// positions: a block inside the macroblock, in the neighbour macroblock, or unavailable (condition 0).
Bins write_mb(const Mb& m, const Mb* left, const Mb* above) {
  Bins bins;
  // A missing neighbour gives condition 0, the inter rule; a present one counts when its count is
  // non-zero.
  const auto cond = [](const Mb* n, u32 count) { return n != nullptr && count != 0 ? 1u : 0u; };
  for (u32 b8 = 0; b8 < 4; ++b8) {
    if (((m.cbp_luma >> b8) & 1) == 0) continue;
    if (m.t8) {
      write_block(bins, 5, 0, m.luma8x8[b8]);
      continue;
    }
    for (u32 blk = 4 * b8; blk < 4 * b8 + 4; ++blk) {
      const u32 x = BLK_RASTER[blk] % 4, y = BLK_RASTER[blk] / 4;
      // Inside the macroblock the left block is at x - 1; at x 0 it is column 3 of the left
      // macroblock in the same row.
      const u32 a =
          x > 0 ? (m.luma_count[4 * y + x - 1] != 0) : cond(left, left ? left->luma_count[4 * y + 3] : 0);
      // At y 0 the upper block is in row 3 of the upper macroblock, raster index 12 + x.
      const u32 b =
          y > 0 ? (m.luma_count[4 * (y - 1) + x] != 0) : cond(above, above ? above->luma_count[12 + x] : 0);
      write_block(bins, 2, a + 2 * b, m.luma4x4[blk]);
    }
  }
  if (m.cbp_chroma == 0) return bins;
  for (u32 p = 0; p < 2; ++p) {
    const u32 bit = 1u << (7 + p);
    // The DC conditions come from the neighbours' DC flag bits of the same plane.
    const u32 a = left != nullptr && (left->dc_flags & bit) != 0;
    const u32 b = above != nullptr && (above->dc_flags & bit) != 0;
    write_block(bins, 3, a + 2 * b, m.dc[p]);
  }
  if (m.cbp_chroma != 2) return bins;
  for (u32 p = 0; p < 2; ++p) {
    for (u32 blk = 0; blk < 4; ++blk) {
      const u32 x = blk % 2, y = blk / 2;
      const auto& own = m.chroma_count[p];
      // In the 2x2 chroma grid the left neighbour's block is in column 1 (2y + 1) and the upper
      // one's in row 1 (2 + x).
      const u32 a = x > 0 ? (own[2 * y] != 0) : cond(left, left ? left->chroma_count[p][2 * y + 1] : 0);
      const u32 b = y > 0 ? (own[x] != 0) : cond(above, above ? above->chroma_count[p][2 + x] : 0);
      write_block(bins, 4, a + 2 * b, m.ac[4 * p + blk]);
    }
  }
  return bins;
}

/// The counts as the residual decoder reports them (luma4x4BlkIdx order, then Cb, Cr).
std::array<u8, 24> report_counts(const Mb& m) {
  // Chroma entries 16..23 stay 0 unless cbp_chroma is 2.
  std::array<u8, 24> c{};
  for (u32 blk = 0; blk < 16; ++blk) c[blk] = static_cast<u8>(m.luma_count[BLK_RASTER[blk]]);
  if (m.cbp_chroma == 2) {
    for (u32 p = 0; p < 2; ++p) {
      for (u32 b = 0; b < 4; ++b) c[16 + 4 * p + b] = static_cast<u8>(m.chroma_count[p][b]);
    }
  }
  return c;
}

TEST(CabacResidual, InterMacroblocksWithNeighbours) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 400; ++round) {
    // A left and an upper macroblock, each present or not, decoded before the current one.
    const Mb left_mb = random_mb(rng), above_mb = random_mb(rng), mb = random_mb(rng);
    // round % 4 of 1 drops the left macroblock, 2 the upper one, 0 and 3 keep both.
    const bool has_left = round % 4 != 1, has_above = round % 4 != 2;
    // The neighbours' counts go through count_record, as the decoder stores them for later
    // macroblocks.
    const auto left_record = count_record(report_counts(left_mb).data());
    const auto above_record = count_record(report_counts(above_mb).data());

    CountCache cache;
    fill_count_cache(cache, has_above ? &above_record : nullptr, has_left ? &left_record : nullptr);
    const u64 neighbour_dc = pack_dc_flags(has_above, above_mb.dc_flags, has_left, left_mb.dc_flags);
    const Bins bins = write_mb(mb, has_left ? &left_mb : nullptr, has_above ? &above_mb : nullptr);

    // The value 77 marks entries the decoder must leave alone.
    std::vector<i32> l4(256, 77), l8(256, 77), dc(8, 77), ac(128, 77);
    std::array<u8, 24> counts{};
    // The decoder must OR in its bits 7 and 8 and keep bit 1.
    u16 dc_flags = 0x0002;  // the caller's own bits are kept
    const ResidualBuffers out{l4.data(), l8.data(), dc.data(), ac.data(), counts.data()};
    decode_bins(
        bins,
        [&](CabacEngine& e) {
          decode_residual_cabac(e, cache, dc_flags, neighbour_dc, mb.cbp_luma, mb.cbp_chroma, mb.t8, out);
          return 0;
        },
        round);

    ASSERT_EQ(counts, report_counts(mb)) << "round " << round;
    ASSERT_EQ(dc_flags, mb.dc_flags | 0x0002) << "round " << round;
    for (u32 b8 = 0; b8 < 4; ++b8) {
      const bool coded = ((mb.cbp_luma >> b8) & 1) != 0;
      for (u32 i = 0; i < 64; ++i) {
        // Both luma outputs take 64 entries per 8x8 block, the 4x4 one as four 16-entry blocks in
        // luma4x4BlkIdx order.
        const i32 want8 = coded && mb.t8 ? mb.luma8x8[b8][i] : 77;  // areas of blocks not decoded are kept
        ASSERT_EQ(l8[64 * b8 + i], want8) << "round " << round;
        const u32 blk = 4 * b8 + i / 16;
        const i32 want4 = coded && !mb.t8 ? mb.luma4x4[blk][i % 16] : 77;
        ASSERT_EQ(l4[64 * b8 + i], want4) << "round " << round;
      }
      for (u32 i = 0; i < 4; ++i) {
        // The decoder also writes each block's count into the cache at its position, where later
        // blocks read it.
        ASSERT_EQ(cache[COUNT_CACHE_POS[4 * b8 + i]], counts[4 * b8 + i]) << "round " << round;
      }
    }
    for (u32 p = 0; p < 2; ++p) {
      for (u32 i = 0; i < 4; ++i) ASSERT_EQ(dc[4 * p + i], mb.cbp_chroma != 0 ? mb.dc[p][i] : 77);
      for (u32 b = 0; b < 4; ++b) {
        for (u32 i = 0; i < 16; ++i) {
          // Decoded AC blocks occupy 16 entries each, the sixteenth being 0.
          const i32 want = mb.cbp_chroma == 2 ? (i < 15 ? mb.ac[4 * p + b][i] : 0) : 77;
          ASSERT_EQ(ac[16 * (4 * p + b) + i], want) << "round " << round;
        }
      }
    }
  }
}

TEST(CabacResidual, CountCacheAndRecordLayout) {
  std::array<u8, 24> counts{};
  for (u32 i = 0; i < 24; ++i) counts[i] = static_cast<u8>(i + 1);
  // count_record stores luma in raster order (e.g. entry 2, raster (2, 0), holds luma4x4BlkIdx 4,
  // value 5), then chroma as two rows [Cb0 Cb1 Cr0 Cr1] [Cb2 Cb3 Cr2 Cr3].
  const auto r = count_record(counts.data());
  // Luma in raster order, then [Cb0 Cb1 Cr0 Cr1] [Cb2 Cb3 Cr2 Cr3].
  const std::array<u8, 24> want = {1,  2,  5,  6,  3,  4,  7,  8,  9,  10, 13, 14,
                                   11, 12, 15, 16, 17, 18, 21, 22, 19, 20, 23, 24};
  EXPECT_EQ(r, want);
  CountCache c;
  // With only an upper record, the row above takes its bottom row and the left column stays 255.
  fill_count_cache(c, &r, nullptr);
  EXPECT_EQ(c[COUNT_CACHE_POS[0] - 8], 11) << "above block 0: the upper macroblock's block (0, 3)";
  EXPECT_EQ(c[COUNT_CACHE_POS[5] - 8], 16) << "above block 5: its block (3, 3), luma4x4BlkIdx 15";
  EXPECT_EQ(c[COUNT_CACHE_POS[16] - 8], 19) << "above Cb 0: its Cb 2";
  EXPECT_EQ(c[COUNT_CACHE_POS[21] - 8], 24) << "above Cr 1: its Cr 3";
  EXPECT_EQ(c[COUNT_CACHE_POS[0] - 1], 255) << "no left macroblock";
  // A second fill with only a left record rewrites the row above to 255, as checked below.
  fill_count_cache(c, nullptr, &r);
  EXPECT_EQ(c[COUNT_CACHE_POS[0] - 1], 6) << "left of block 0: the left macroblock's block (3, 0)";
  EXPECT_EQ(c[COUNT_CACHE_POS[10] - 1], 16) << "left of block 10: its block (3, 3)";
  EXPECT_EQ(c[COUNT_CACHE_POS[18] - 1], 20) << "left of Cb 2: its Cb 3";
  EXPECT_EQ(c[COUNT_CACHE_POS[20] - 1], 22) << "left of Cr 0: its Cr 1";
  EXPECT_EQ(c[COUNT_CACHE_POS[0] - 8], 255);
}

TEST(CabacResidual, StoreCoeffCounts) {
  PicCtx ctx;
  ctx.width_mbs = 2;
  ctx.height_mbs = 2;
  ctx.blk_total_coeff.assign(64, 0xEE);
  ctx.cb_coeff_count.assign(16, 0xEE);
  ctx.cr_coeff_count.assign(16, 0xEE);
  std::array<u8, 24> counts{};
  for (u32 i = 0; i < 24; ++i) counts[i] = static_cast<u8>(i + 1);

  // Macroblock (1, 0) in a picture two macroblocks wide: luma lands in rows of 8 entries at column
  // 4 + x, in raster order; chroma value 1 writes no chroma counts.
  ctx.store_coeff_counts(1, 0, false, counts, 1);
  const u8 rows4x4[4][4] = {{1, 2, 5, 6}, {3, 4, 7, 8}, {9, 10, 13, 14}, {11, 12, 15, 16}};
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) {
      EXPECT_EQ(ctx.blk_total_coeff[y * 8 + 4 + x], rows4x4[y][x]);
      EXPECT_EQ(ctx.blk_total_coeff[y * 8 + x], 0xEE) << "the macroblock to the left is untouched";
    }
  }
  EXPECT_EQ(ctx.cb_coeff_count[2], 0xEE) << "chroma value 1 leaves the chroma counts";

  // With the flag true each 2x2 group of positions takes entry 4i of its 8x8 block i, and chroma
  // value 2 writes both chroma planes.
  ctx.store_coeff_counts(0, 1, true, counts, 2);
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) {
      const u8 want = static_cast<u8>(4 * ((y / 2) * 2 + x / 2) + 1);  // entry 4i of 8x8 block i
      EXPECT_EQ(ctx.blk_total_coeff[(4 + y) * 8 + x], want);
    }
  }
  // Chroma rows of 4 entries; macroblock (0, 1) owns rows 2 and 3, columns 0 and 1.
  EXPECT_EQ(ctx.cb_coeff_count[8], 17);
  // Chroma rows hold 4 entries, two per macroblock: Cb0..Cb3 (counts 17..20) land at 8, 9, 12, 13.
  EXPECT_EQ(ctx.cb_coeff_count[9], 18);
  EXPECT_EQ(ctx.cb_coeff_count[12], 19);
  EXPECT_EQ(ctx.cb_coeff_count[13], 20);
  EXPECT_EQ(ctx.cr_coeff_count[8], 21);
  EXPECT_EQ(ctx.cr_coeff_count[13], 24);
  // Entry 10 belongs to macroblock (1, 1), which this call does not write.
  EXPECT_EQ(ctx.cr_coeff_count[10], 0xEE);
}

}  // namespace
}  // namespace tovrane::mb16
