// The macroblock-header and motion syntax elements, read back from bins written by the standard's encoder.

#include <gtest/gtest.h>

#include <string>

#include "h264/tests/cabac_model.h"

namespace tovrane::mb16 {
namespace {

using namespace test;

/// Bins of a bin string, each bin's context chosen by `ctx(bin index, bins so far)`.
template <typename F>
Bins string_bins(const std::string& s, F ctx) {
  // A bin's context may depend on the bins before it, so the lambda sees the bins built so far;
  // each '0' or '1' becomes that bin's value.
  Bins bins;
  for (size_t i = 0; i < s.size(); ++i) {
    const i32 c = ctx(i, bins);
    bins.push_back({c, static_cast<u32>(s[i] - '0')});
  }
  return bins;
}

// I_16x16 bins after the prefix: luma flag, chroma (0 / 10 / 11), two prediction-mode bins.
std::string i16x16_string(u32 mb_type) {
  // mb_type 1..24 splits through v = mb_type - 1 into mode v % 4, chroma (v / 4) % 3 and luma v /
  // 12. For 24, v is 23, giving mode 3, chroma 2 and luma 1, so the string is 11111.
  const u32 v = mb_type - 1;
  const u32 mode = v % 4, chroma = (v / 4) % 3, luma = v / 12;
  std::string s = std::to_string(luma);
  s += chroma == 0 ? "0" : chroma == 1 ? "10" : "11";
  s += std::to_string(mode >> 1) + std::to_string(mode & 1);
  return s;
}

// Bins of an intra mb_type (Table 9-36 layout) with the contexts of one prefix family: the first bin, the
// terminate bin, then luma, chroma, chroma 2 vs 1, and the mode bins.
Bins intra_bins(u32 mb_type, i32 first, i32 luma, i32 chroma, i32 chroma2, i32 mode_a, i32 mode_b) {
  // mb_type 0 is a single 0 bin and 25 is a 1 followed by a terminate bin of 1. Every other type
  // has a terminate 0 before its suffix.
  if (mb_type == 0) return {{first, 0}};
  if (mb_type == 25) return {{first, 1}, {TERM, 1}};
  Bins bins = {{first, 1}, {TERM, 0}};
  const std::string s = i16x16_string(mb_type);
  bins.push_back({luma, static_cast<u32>(s[0] - '0')});
  bins.push_back({chroma, static_cast<u32>(s[1] - '0')});
  size_t i = 2;
  // The second chroma bin exists only when the first is 1; i then points at the two mode bins.
  if (s[1] == '1') bins.push_back({chroma2, static_cast<u32>(s[i++] - '0')});
  bins.push_back({mode_a, static_cast<u32>(s[i++] - '0')});
  bins.push_back({mode_b, static_cast<u32>(s[i] - '0')});
  return bins;
}

TEST(CabacMbType, ISlicesEveryValueAndNeighbourIncrement) {
  for (u32 inc = 0; inc < 3; ++inc) {
    for (u32 t = 0; t <= 25; ++t) {
      // The first bin is in context 3 + inc and the rest in 6..10, for all 26 types and each
      // neighbour increment.
      const Bins bins = intra_bins(t, static_cast<i32>(3 + inc), 6, 7, 8, 9, 10);
      EXPECT_EQ(decode_bins(
                    bins, [&](CabacEngine& e) { return e.decode_mb_type_i(inc); }, t),
                t)
          << "mb_type " << t << " inc " << inc;
    }
  }
  // Spelled out: I_16x16 with AC, chroma 2, mode 3 reads 1, T0, 1, 1, 1, 1, 1 in 3, -, 6, 7, 8, 9, 10.
  const Bins spelled = {{3, 1}, {TERM, 0}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}};
  EXPECT_EQ(decode_bins(spelled, [](CabacEngine& e) { return e.decode_mb_type_i(0); }), 24u);
  // For mb_type 3, v is 2, giving mode 2, chroma 0 and luma 0. So the bins are 0, 0 and mode bins
  // 1, 0, with nothing in context 8.
  const Bins no_chroma = {{4, 1}, {TERM, 0}, {6, 0}, {7, 0}, {9, 1}, {10, 0}};
  EXPECT_EQ(decode_bins(no_chroma, [](CabacEngine& e) { return e.decode_mb_type_i(1); }), 3u);
}

TEST(CabacMbType, PSlicesPrefixAndIntraSuffix) {
  struct Case {
    const char* bins;
    u32 mb_type;
  };
  // Table 9-37, P prefix: bin 2 is in ctxIdx 16 after b1 = 0, 17 after b1 = 1.
  for (const Case c : {Case{"000", 0}, Case{"011", 1}, Case{"010", 2}, Case{"001", 3}}) {
    const Bins bins = string_bins(c.bins, [](size_t i, const Bins& b) {
      // Bin 0 is in context 14 and bin 1 in 15; bin 2 goes to 16 or 17 by bin 1's value.
      return i == 0 ? 14 : i == 1 ? 15 : b[1].value == 0 ? 16 : 17;
    });
    EXPECT_EQ(decode_bins(bins, [](CabacEngine& e) { return e.decode_mb_type_p(); }), c.mb_type) << c.bins;
  }
  for (u32 t = 0; t <= 25; ++t) {
    // A first bin of 1 in context 14 selects an intra type. Its suffix uses contexts 17..20, and
    // the result is offset by 5.
    Bins bins = {{14, 1}};
    for (const Bin& b : intra_bins(t, 17, 18, 19, 19, 20, 20)) bins.push_back(b);
    EXPECT_EQ(decode_bins(
                  bins, [](CabacEngine& e) { return e.decode_mb_type_p(); }, t),
              5 + t)
        << t;
  }
}

TEST(CabacMbType, BSlicesEveryValue) {
  // Table 9-37, B slices; the prefix of intra types is 111101.
  const char* strings[23] = {"0",       "100",     "101",     "110000",  "110001",  "110010",
                             "110011",  "110100",  "110101",  "110110",  "110111",  "111110",
                             "1110000", "1110001", "1110010", "1110011", "1110100", "1110101",
                             "1110110", "1110111", "1111000", "1111001", "111111"};
  for (u32 inc = 0; inc < 3; ++inc) {
    // Bin 0 is in 27 + inc and bin 1 in 30. Bin 2 is in 31 after a 1 and 32 after a 0, and later
    // bins are in 32.
    const auto ctx = [&](size_t i, const Bins& b) -> i32 {
      if (i == 0) return static_cast<i32>(27 + inc);
      if (i == 1) return 30;
      if (i == 2) return b[1].value != 0 ? 31 : 32;
      return 32;
    };
    for (u32 t = 0; t < 23; ++t) {
      EXPECT_EQ(decode_bins(
                    string_bins(strings[t], ctx), [&](CabacEngine& e) { return e.decode_mb_type_b(inc); }, t),
                t)
          << "mb_type " << t << " inc " << inc;
    }
    for (u32 t = 0; t <= 25; ++t) {
      // The string 111101 escapes to the intra suffix, whose types are numbered from 23.
      Bins bins = string_bins("111101", ctx);
      for (const Bin& b : intra_bins(t, 32, 33, 34, 34, 35, 35)) bins.push_back(b);
      EXPECT_EQ(decode_bins(
                    bins, [&](CabacEngine& e) { return e.decode_mb_type_b(inc); }, t),
                23 + t)
          << t;
    }
  }
}

TEST(CabacSubMbType, PAndBBinStrings) {
  // Table 9-38.
  const char* p_strings[4] = {"1", "00", "011", "010"};
  for (u32 t = 0; t < 4; ++t) {
    // P sub-macroblock types use contexts 21, 22 and 23 by bin index.
    const Bins bins =
        string_bins(p_strings[t], [](size_t i, const Bins&) { return static_cast<i32>(21 + i); });
    EXPECT_EQ(decode_bins(
                  bins, [](CabacEngine& e) { return e.decode_sub_mb_type_p(); }, t),
              t)
        << t;
  }
  const char* b_strings[13] = {"0",      "100",    "101",    "11000",  "11001", "11010", "11011",
                               "111000", "111001", "111010", "111011", "11110", "11111"};
  for (u32 t = 0; t < 13; ++t) {
    // B sub types put bins 0 and 1 in 36 and 37. Bin 2 is in 38 after a 1 and 39 after a 0, and
    // later bins are in 39.
    const Bins bins = string_bins(b_strings[t], [](size_t i, const Bins& b) {
      if (i < 2) return static_cast<i32>(36 + i);
      if (i == 2) return b[1].value != 0 ? 38 : 39;
      return 39;
    });
    EXPECT_EQ(decode_bins(
                  bins, [](CabacEngine& e) { return e.decode_sub_mb_type_b(); }, t),
              t)
        << t;
  }
}

TEST(CabacIntraModes, PredictionModeAndChromaMode) {
  struct Case {
    u32 predicted;
    Bins bins;
    u32 mode;
  };
  // A 1 in context 68 takes the predicted mode. Otherwise three bins in 69, least significant
  // first, give rem, and the mode is rem if rem is below the prediction, else rem + 1. With
  // prediction 5, bins 1, 0, 1 give rem 5 and mode 6; with prediction 0, rem 0 gives 1.
  const std::vector<Case> cases = {
      {1, {{68, 1}}, 1},
      {1, {{68, 0}, {69, 1}, {69, 0}, {69, 0}}, 2},  // rem 1 is not below the predicted mode
      {5, {{68, 0}, {69, 1}, {69, 1}, {69, 0}}, 3},  // rem 3, least significant bin first
      {5, {{68, 0}, {69, 1}, {69, 0}, {69, 1}}, 6},
      {0, {{68, 0}, {69, 0}, {69, 0}, {69, 0}}, 1},
      {8, {{68, 0}, {69, 1}, {69, 1}, {69, 1}}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_bins(c.bins, [&](CabacEngine& e) { return e.decode_intra_pred_mode(c.predicted); }),
              c.mode);
  }
  const char* strings[4] = {"0", "10", "110", "111"};
  for (u32 inc = 0; inc < 3; ++inc) {
    for (u32 mode = 0; mode < 4; ++mode) {
      // Truncated unary up to 3: bin 0 in 64 + inc, later bins in 67, and 111 has no closing 0.
      const Bins bins = string_bins(
          strings[mode], [&](size_t i, const Bins&) { return i == 0 ? static_cast<i32>(64 + inc) : 67; });
      EXPECT_EQ(decode_bins(bins, [&](CabacEngine& e) { return e.decode_intra_chroma_pred_mode(inc); }),
                mode);
    }
  }
}

TEST(CabacCbp, NeighbourConditions) {
  struct Case {
    const char* what;
    bool top_available;
    u8 top;
    bool left_available;
    u8 left;
    Bins bins;
    u8 cbp;
  };
  // Luma bins cover the four 8x8 blocks with context 73 + a + 2b. A term is 1 when that
  // neighbouring block is available with its bit clear, and chroma uses bases 77 and 81. In the
  // first case block 2 sees set block 0 above (73) and block 3 sees clear block 2 to its left
  // (74). Luma bits 1, 1, 0, 1 make 0xB, and chroma 1 adds 0x10.
  const std::vector<Case> cases = {
      {"no neighbours",
       false,
       0xFF,
       false,
       0xFF,
       {{73, 1}, {73, 1}, {73, 0}, {74, 1}, {77, 1}, {81, 0}},
       0x1B},
      // I_PCM on the left: luma condition 0, chroma condition 1; a skipped macroblock above: luma 1, chroma
      // 0.
      {"pcm left, skipped above", true, 0, true, 47, {{75, 0}, {76, 0}, {75, 0}, {76, 0}, {78, 0}}, 0},
      {"pcm left, chroma 2", true, 0, true, 47, {{75, 1}, {75, 1}, {73, 1}, {73, 1}, {78, 1}, {82, 1}}, 0x2F},
      {"mixed", true, 0x25, true, 0x1A, {{73, 0}, {76, 1}, {75, 1}, {73, 0}, {80, 1}, {83, 1}}, 0x26},
      {"only above", true, 0x10, false, 0, {{75, 1}, {75, 0}, {73, 0}, {76, 1}, {79, 1}, {81, 1}}, 0x29},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_bins(c.bins,
                          [&](CabacEngine& e) {
                            return e.decode_cbp(c.top_available, c.top, c.left_available, c.left);
                          }),
              c.cbp)
        << c.what;
  }
}

TEST(CabacMbQpDelta, ValuesContextsAndCap) {
  const auto delta_bins = [](bool prev_nonzero, u32 k, bool capped) {
    // The first bin is in 60, or 61 after a nonzero previous delta; the second is in 62 and the
    // rest in 63. A unary count k maps to (k + 1) / 2 when odd and -k / 2 when even, so k 3 gives
    // 2 and k 52 gives -26.
    Bins bins = {{prev_nonzero ? 61 : 60, k > 0 ? 1u : 0u}};
    if (k == 0) return bins;
    bins.push_back({62, k > 1 ? 1u : 0u});
    if (k == 1) return bins;
    if (capped) {
      // Capped strings hold 2 + 512 bins, whose last bin is 0 for k 513 and 1 for k 514; both
      // decode to 257.
      for (u32 i = 0; i < 512; ++i) bins.push_back({63, i < 511 || k == 514 ? 1u : 0u});
      return bins;
    }
    for (u32 i = 2; i < k; ++i) bins.push_back({63, 1});
    bins.push_back({63, 0});
    return bins;
  };
  struct Case {
    i32 prev;
    u32 k;
    bool capped;
    i32 delta;
  };
  const Case cases[] = {
      {0, 0, false, 0},      {7, 0, false, 0},    {0, 1, false, 1},    {-3, 2, false, -1},
      {0, 3, false, 2},      {0, 4, false, -2},   {0, 51, false, 26},  {0, 52, false, -26},
      {0, 512, false, -256}, {0, 513, true, 257}, {0, 514, true, 257},  // the 512th bin at ctxIdx 63 ends the
                                                                        // string either way
  };
  for (const Case& c : cases) {
    i32 prev = c.prev;
    const i32 got = decode_bins(delta_bins(c.prev != 0, c.k, c.capped),
                                [&](CabacEngine& e) { return e.decode_mb_qp_delta(prev); });
    EXPECT_EQ(got, c.delta) << "k " << c.k;
    EXPECT_EQ(prev, c.delta) << "the previous delta follows the decoded one";
  }
}

TEST(CabacRefIdx, UnaryWithCap) {
  for (u32 inc = 0; inc < 4; ++inc) {
    for (u32 n : {0u, 1u, 2u, 3u, 7u, 31u, 32u}) {
      Bins bins;
      // Bin 0 is in 54 + inc, bin 1 in 58 and later bins in 59. With 32 ones no closing 0 is
      // written, so 32 is the longest value.
      for (u32 i = 0; i < n; ++i) bins.push_back({i == 0 ? static_cast<i32>(54 + inc) : i == 1 ? 58 : 59, 1});
      if (n < 32) bins.push_back({n == 0 ? static_cast<i32>(54 + inc) : n == 1 ? 58 : 59, 0});
      EXPECT_EQ(decode_bins(bins, [&](CabacEngine& e) { return e.decode_ref_idx(inc); }), n) << n;
    }
  }
  // The neighbour term: reference indices above 0 count, 0 and -1 do not.
  MotionCache c;
  c.fill(nullptr, nullptr, nullptr, nullptr);
  c.ref[MotionCache::at(-1, 0)] = 2;
  c.ref[MotionCache::at(0, -1)] = 0;
  EXPECT_EQ(ref_idx_ctx_inc(c, 0, 0), 1u);
  c.ref[MotionCache::at(0, -1)] = 1;
  EXPECT_EQ(ref_idx_ctx_inc(c, 0, 0), 3u);
  c.ref[MotionCache::at(-1, 0)] = -1;
  EXPECT_EQ(ref_idx_ctx_inc(c, 0, 0), 2u);
}

// UEG3 bins of one mvd component (prefix contexts from `base`), with the standard's unbounded suffix.
Bins mvd_bins(i32 v, i32 base, u32 inc) {
  // The prefix is up to nine 1 bins: bin 0 in base + inc, bins 1..3 in base + 3..5, later bins in
  // base + 6, closed by a 0 below nine. From nine on, a k = 3 Exp-Golomb suffix follows in bypass
  // bins, then a bypass sign for nonzero values. For 17, nine 1s leave s 8; since 8 >= 8 one 1
  // leaves s 0 and k 4, then a 0 and four 0 bits follow.
  const u32 mag = static_cast<u32>(v < 0 ? -v : v);
  const auto ctx = [&](u32 i) {
    return i == 0 ? base + static_cast<i32>(inc) : base + (i < 4 ? 2 + static_cast<i32>(i) : 6);
  };
  Bins bins;
  for (u32 i = 0; i < std::min(mag, 9u); ++i) bins.push_back({ctx(i), 1});
  if (mag < 9) bins.push_back({ctx(mag), 0});
  if (mag >= 9) {
    u32 s = mag - 9, k = 3;
    while (s >= (1u << k)) {
      bins.push_back({BYPASS, 1});
      s -= 1u << k;
      ++k;
    }
    bins.push_back({BYPASS, 0});
    while (k-- > 0) bins.push_back({BYPASS, (s >> k) & 1});
  }
  if (mag != 0) bins.push_back({BYPASS, v < 0 ? 1u : 0u});
  return bins;
}

TEST(CabacMvd, ComponentsAndIncrements) {
  struct Case {
    Mvd left;
    i8 left_ref;
    Mvd above;
    i8 above_ref;
    u32 inc_x, inc_y;
  };
  // The increment comes from the sum of left and upper absolute components. A neighbour whose
  // reference index is -1 adds nothing. Sums below 3 give 0, 3..32 give 1, and above 32 give 2.
  const Case cases[] = {
      {{2, -40}, 0, {100, 100}, -1, 0, 2},  // the upper neighbour does not use the list
      {{1, 16}, 3, {2, -16}, 0, 1, 1},      // sums 3 and 32
      {{20, 0}, 0, {-13, 2}, 1, 2, 0},      // sums 33 and 2
      {{-32768, 0}, 0, {0, 0}, -1, 2, 0},   // magnitudes taken as unsigned 16-bit values
  };
  for (const Case& c : cases) {
    for (const i32 v : {0, 1, -1, 5, 8, -9, 9, 10, 16, 17, 100, -1000, 32767}) {
      std::array<i8, 16> left_ref, above_ref;
      std::array<Mvd, 16> left_mvd, above_mvd;
      // Every block other than the two edge blocks holds 7 and 999, so reading any other block
      // would produce a wrong increment.
      left_ref.fill(7);
      above_ref.fill(7);
      left_mvd.fill({999, 999});
      above_mvd.fill({999, 999});
      left_ref[3] = c.left_ref;  // block (3, 0) of the left macroblock
      left_mvd[3] = c.left;
      above_ref[12] = c.above_ref;  // block (0, 3) of the upper macroblock
      above_mvd[12] = c.above;
      MotionCache cache;
      cache.fill(&left_ref, &left_mvd, &above_ref, &above_mvd);
      MotionRecord work;
      work.reset();
      Bins bins = mvd_bins(v, 40, c.inc_x);
      for (const Bin& b : mvd_bins(-v / 3, 47, c.inc_y)) bins.push_back(b);
      // Block indices of the left 8x16 partition, listed by 8x8 block and then 4x4 block within
      // it. The checks below are in raster order, where these blocks are columns 0 and 1.
      static constexpr std::array<u8, 8> LEFT_8X16 = {0, 1, 2, 3, 8, 9, 10, 11};
      const Mvd got =
          decode_bins(bins, [&](CabacEngine& e) { return e.decode_mvd(cache, work, LEFT_8X16, 2); });
      EXPECT_EQ(got, (Mvd{static_cast<i16>(v), static_cast<i16>(-v / 3)})) << v;
      for (u32 r = 0; r < 16; ++r) {
        const bool in = r % 4 < 2;
        EXPECT_EQ(work.ref[r], in ? 2 : -1) << r;
        EXPECT_EQ(work.mvd[r], in ? got : Mvd{}) << r;
        // The cache interior is written too, so a later partition of the same macroblock sees this
        // one as its neighbour.
        EXPECT_EQ(cache.ref[MotionCache::at(r % 4, r / 4)], in ? 2 : -1) << r;
      }
    }
  }
}

TEST(CabacMvd, SecondPartitionSeesTheFirstAndSuffixEdges) {
  // 8x16 partitions: the right one's left neighbour is the left partition of the same macroblock.
  MotionCache cache;
  cache.fill(nullptr, nullptr, nullptr, nullptr);
  MotionRecord work;
  work.reset();
  static constexpr std::array<u8, 8> LEFT = {0, 1, 2, 3, 8, 9, 10, 11};
  static constexpr std::array<u8, 8> RIGHT = {4, 5, 6, 7, 12, 13, 14, 15};
  Bins bins = mvd_bins(40, 40, 0);
  for (const Bin& b : mvd_bins(2, 47, 0)) bins.push_back(b);
  // The right partition's left neighbour holds (40, 2): 40 is above 32 and gives increment 2,
  // while 2 gives 0.
  for (const Bin& b : mvd_bins(-3, 40, 2)) bins.push_back(b);  // |40| on the left: increment 2
  for (const Bin& b : mvd_bins(0, 47, 0)) bins.push_back(b);   // |2|: increment 0
  const auto pair = decode_bins(bins, [&](CabacEngine& e) {
    const Mvd a = e.decode_mvd(cache, work, LEFT, 0);
    const Mvd b = e.decode_mvd(cache, work, RIGHT, 1);
    return std::pair{a, b};
  });
  EXPECT_EQ(pair.first, (Mvd{40, 2}));
  EXPECT_EQ(pair.second, (Mvd{-3, 0}));
  EXPECT_EQ(work.ref[3], 1);
  EXPECT_EQ(work.mvd[15], (Mvd{-3, 0}));

  // Nine prefix bins and a suffix of 0: one bypass 0 and three bypass 0 bins.
  const Bins nine = {{40, 1},     {43, 1},     {44, 1},     {45, 1},     {46, 1},
                     {46, 1},     {46, 1},     {46, 1},     {46, 1},     {BYPASS, 0},
                     {BYPASS, 0}, {BYPASS, 0}, {BYPASS, 0}, {BYPASS, 0}, {47, 0}};
  MotionCache c2;
  c2.fill(nullptr, nullptr, nullptr, nullptr);
  static constexpr std::array<u8, 1> ONE = {0};
  // The fifth bypass bin of nine is the sign, 0 for positive, and {47, 0} is the zero y component.
  EXPECT_EQ(decode_bins(nine, [&](CabacEngine& e) { return e.decode_mvd(c2, work, ONE, 0); }), (Mvd{9, 0}));
  // The capped suffix: 13 bins of 1, then 16 bits; the magnitude wraps to 16 bits.
  Bins big = {{40, 1}, {43, 1}, {44, 1}, {45, 1}, {46, 1}, {46, 1}, {46, 1}, {46, 1}, {46, 1}};
  // Thirteen 1s raise k from 3 to 16 and add 8 + 16 + ... + 32768 = 65528. With no closing 0, the
  // 16 suffix bits follow directly.
  for (int i = 0; i < 13; ++i) big.push_back({BYPASS, 1});
  for (int i = 15; i >= 0; --i) big.push_back({BYPASS, (0x1234u >> i) & 1});
  // A sign of 1 negates the magnitude 9 + 65528 + 0x1234, which is then cut to 16 bits.
  big.push_back({BYPASS, 1});
  big.push_back({47, 0});
  c2.fill(nullptr, nullptr, nullptr, nullptr);
  const u32 mag = 9 + 65528 + 0x1234;
  EXPECT_EQ(decode_bins(big, [&](CabacEngine& e) { return e.decode_mvd(c2, work, ONE, 0); }).x,
            static_cast<i16>(static_cast<u16>(0u - mag)));
}

TEST(CabacMotionCache, FillTakesEdgeBlocksOfAvailableNeighbours) {
  std::array<i8, 16> left_ref, above_ref;
  std::array<Mvd, 16> left_mvd, above_mvd;
  for (i8 i = 0; i < 16; ++i) {
    left_ref[i] = i;
    above_ref[i] = static_cast<i8>(20 + i);
    left_mvd[i] = {i, static_cast<i16>(-i)};
    above_mvd[i] = {static_cast<i16>(100 + i), 0};
  }
  MotionCache c;
  // Fill copies column 3 of the left macroblock (blocks 3, 7, 11, 15) and row 3 of the upper one
  // (blocks 12..15) into the edges. A null neighbour leaves -1.
  c.fill(&left_ref, &left_mvd, nullptr, nullptr);
  for (i32 y = 0; y < 4; ++y) {
    EXPECT_EQ(c.ref[MotionCache::at(-1, y)], 4 * y + 3);
    EXPECT_EQ(c.mvd[MotionCache::at(-1, y)].y, -(4 * y + 3));
  }
  for (i32 x = 0; x < 4; ++x) EXPECT_EQ(c.ref[MotionCache::at(x, -1)], -1) << "unavailable above";
  // A second fill resets everything first. The left edge and interior return to -1, and the upper
  // edge holds 20 + 12 + x.
  c.fill(nullptr, nullptr, &above_ref, &above_mvd);
  for (i32 x = 0; x < 4; ++x) {
    EXPECT_EQ(c.ref[MotionCache::at(x, -1)], 32 + x);
    EXPECT_EQ(c.mvd[MotionCache::at(x, -1)].x, 112 + x);
    EXPECT_EQ(c.ref[MotionCache::at(-1, x)], -1) << "the earlier fill is gone";
  }
  for (i32 y = 0; y < 4; ++y) {
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(c.ref[MotionCache::at(x, y)], -1);
  }
}

}  // namespace
}  // namespace tovrane::mb16

namespace tovrane::mb16 {
namespace {

using namespace test;

TEST(CabacIntraModes, NxNModesPredictedFromNeighbours) {
  struct Case {
    const char* what;
    bool left, top, constrained, above_inter, t8;
  };
  const Case cases[] = {
      {"both neighbours", true, true, false, false, false},
      {"no left macroblock", false, true, false, false, false},
      {"no upper macroblock", true, false, false, false, false},
      {"constrained, inter above", true, true, true, true, false},
      {"inter above, not constrained", true, true, false, true, false},
      {"8x8 blocks", true, true, false, false, true},
  };
  // A fixed seed makes every run draw the same modes.
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    // Three macroblocks wide, two high; the current one is (1, 1).
    PicCtx ctx;
    ctx.width_mbs = 3;
    ctx.height_mbs = 2;
    ctx.constrained_intra_pred = c.constrained ? 1 : 0;
    // The maps cover 12 x 8 4x4 blocks (3 x 2 macroblocks), indexed row * 12 + column. Macroblock
    // (1, 1) spans rows and columns 4..7, so its left edge is column 3 and its upper edge row 3.
    ctx.blk_intra_mode.assign(96, 2);
    ctx.blk_inter.assign(96, 0);
    const u8 left_col[4] = {0, 1, 5, 8}, above_row[4] = {3, 7, 1, 4};
    for (u32 i = 0; i < 4; ++i) {
      ctx.blk_intra_mode[(4 + i) * 12 + 3] = left_col[i];
      ctx.blk_intra_mode[3 * 12 + 4 + i] = above_row[i];
      if (c.above_inter) ctx.blk_inter[3 * 12 + 4 + i] = 1;
    }
    for (int round = 0; round < 20; ++round) {
      std::array<u8, 16> want{};  // raster order
      Bins bins;
      const u32 n = c.t8 ? 4 : 16, size = c.t8 ? 2 : 1;
      for (u32 i = 0; i < n; ++i) {
        // Scan position i maps to a raster top-left block: 0, 2, 8 and 10 for 8x8 blocks,
        // BLK_RASTER for 4x4.
        const u32 r = c.t8 ? 8 * (i / 2) + 2 * (i % 2) : BLK_RASTER[i];
        const u32 bx = r % 4, by = r / 4;
        const bool a_ok = bx > 0 || c.left, b_ok = by > 0 || c.top;
        const bool b_inter = by == 0 && c.above_inter;
        // The prediction is 2 unless both neighbours are available and, under constrained
        // prediction, the upper one is not inter; then it is the smaller neighbour mode. Only
        // upper neighbours outside the macroblock are inter here.
        u32 pred = 2;
        if (a_ok && b_ok && !(c.constrained && b_inter)) {
          const u32 a = bx > 0 ? want[r - 1] : left_col[by];
          const u32 b = by > 0 ? want[r - 4] : above_row[bx];
          pred = std::min(a, b);
        }
        // One in three blocks takes the prediction; the others draw 0..8, which may also equal it.
        const u32 mode = rng() % 3 == 0 ? pred : rng() % 9;
        if (mode == pred) {
          bins.push_back({68, 1});
        } else {
          // rem skips the predicted mode, so mode 6 with prediction 5 is sent as 5.
          const u32 rem = mode < pred ? mode : mode - 1;
          bins.push_back({68, 0});
          for (u32 k = 0; k < 3; ++k) bins.push_back({69, (rem >> k) & 1});
        }
        // An 8x8 mode fills its four 4x4 entries, so later blocks find the neighbour mode
        // whichever entry they read.
        for (u32 dy = 0; dy < size; ++dy) {
          for (u32 dx = 0; dx < size; ++dx) want[r + 4 * dy + dx] = static_cast<u8>(mode);
        }
      }
      std::array<u8, 16> modes{};
      decode_bins(bins, [&](CabacEngine& e) {
        decode_intra_nxn_modes(e, ctx, 1, 1, c.left, c.top, c.t8, modes);
        return 0;
      });
      ASSERT_EQ(modes, want) << c.what;
      for (u32 r = 0; r < 16; ++r)
        ASSERT_EQ(ctx.blk_intra_mode[(4 + r / 4) * 12 + 4 + r % 4], want[r]) << c.what;
      ASSERT_EQ(ctx.blk_intra_mode[(4 + 0) * 12 + 3], 0) << "the left macroblock is untouched";
    }
  }
}

}  // namespace
}  // namespace tovrane::mb16

namespace tovrane::mb16 {
namespace {

TEST(CabacNeighbours, AvailabilityAndConditionTerms) {
  struct Avail {
    u64 addr, first;
    bool left, top;
  };
  // Four macroblocks wide; the slice starts at `first`.
  for (const Avail a : {Avail{0, 0, false, false}, Avail{5, 0, true, true}, Avail{4, 0, false, true},
                        Avail{6, 6, false, false}, Avail{7, 6, true, false}, Avail{9, 6, true, false},
                        Avail{10, 6, true, true}, Avail{3, 2, true, false}}) {
    // Left needs a column above 0 and addr - 1 inside the slice; top needs addr >= 4 and addr - 4
    // inside it. So 9 in a slice from 6 has left 8 but not top 5.
    const MbNeighbours n = mb_neighbours(a.addr, 4, a.first);
    EXPECT_EQ(n.left, a.left) << a.addr << " in a slice from " << a.first;
    EXPECT_EQ(n.top, a.top) << a.addr << " in a slice from " << a.first;
  }

  PicCtx c;
  // Per-address state for six macroblocks; each increment below adds a left term and an upper
  // term.
  c.cabac_skip = {1, 0, 0, 0, 0, 0};
  c.cabac_mb_class = {0, 2, 255, 25, 0, 0};
  c.cabac_direct = {1, 0, 0, 0, 0, 0};
  c.mb_transform_8x8 = {0, 1, 0, 0, 0, 0};
  c.cabac_chroma_mode = {0, 3, 0xFFFFFFFF, 0, 1, 0};
  struct Case {
    u64 left, top;  // neighbour addresses, both available
    u32 skip, mb_type_i, mb_type_b, t8, chroma;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, 1, 1},  // skipped I_NxN-class direct left, coded I_16x16 above
      {2, 3, 2, 2, 2, 0, 0},  // an inter macroblock (class 255, chroma mode unset) and I_PCM (chroma 0)
      {4, 0, 1, 0, 1, 0, 1},
  };
  for (const Case& k : cases) {
    MbNeighbours n;
    n.left = n.top = true;
    n.left_addr = k.left;
    n.top_addr = k.top;
    // The skip increment counts neighbours that are not skipped. The first case has skipped 0 on
    // the left and coded 1 above, so it gives 1.
    EXPECT_EQ(mb_skip_ctx_inc(c, n), k.skip) << k.left << " " << k.top;
    EXPECT_EQ(mb_type_i_ctx_inc(c, n), k.mb_type_i) << k.left << " " << k.top;
    EXPECT_EQ(mb_type_b_ctx_inc(c, n), k.mb_type_b) << k.left << " " << k.top;
    EXPECT_EQ(transform_8x8_ctx_inc(c, n), k.t8) << k.left << " " << k.top;
    EXPECT_EQ(chroma_pred_ctx_inc(c, n), k.chroma) << k.left << " " << k.top;
    n.left = n.top = false;
    EXPECT_EQ(mb_skip_ctx_inc(c, n) + mb_type_i_ctx_inc(c, n) + mb_type_b_ctx_inc(c, n) +
                  transform_8x8_ctx_inc(c, n) + chroma_pred_ctx_inc(c, n),
              0u)
        << "unavailable neighbours add nothing";
  }
}

}  // namespace
}  // namespace tovrane::mb16
