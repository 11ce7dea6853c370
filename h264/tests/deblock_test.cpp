// Deblocking: the edge filter against a plain evaluation of the sample equations, boundary strengths of
// finished rows, per-slice settings, and row-by-row filtering against a whole-picture reference.

#include "h264/mb16/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "h264/decoder.h"
#include "h264/tables.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::mb16 {
namespace {

// ---- Reference filter: one sample line at a time, straight from the equations ----

int clip3(int lo, int hi, int v) {
  // Returns v limited to the range lo..hi, with lo at most hi; for example clip3(0, 51, 55) gives
  // 51 and clip3(-4, 4, -7) gives -4.
  return v < lo ? lo : v > hi ? hi : v;
}

// Counters that ref_line raises on each branch it takes, so a test can show every path of the
// equations ran. normal counts every filtered line with bS below 4, luma or chroma. strong_p and
// weak_p count only the p side of bS 4 lines. chroma counts filtered chroma lines, and skipped
// counts lines the thresholds rejected.
struct Coverage {
  int normal = 0;
  int normal_ap = 0;
  int strong_p = 0;
  int weak_p = 0;
  int chroma = 0;
  int skipped = 0;
};

// s[0..3] = p0..p3, s[4..7] = q0..q3 as pointers into the picture.
void ref_line(bool luma, int bs, int qp_av, int off_a, int off_b, u8* const* p, u8* const* q, Coverage& cov) {
  // Both indices are clipped to 0..51 so the table lookups stay in range; for example qPav 48 with
  // offset 12 gives 60, which is clipped to 51.
  const int index_a = clip3(0, 51, qp_av + off_a);
  const int index_b = clip3(0, 51, qp_av + off_b);
  const int alpha = DEBLOCK_ALPHA[index_a];
  const int beta = DEBLOCK_BETA[index_b];
  // Only p0, p1, q0 and q1 are read up front, because chroma callers pass null for p[2], p[3],
  // q[2] and q[3].
  const int p0 = *p[0], p1 = *p[1], q0 = *q[0], q1 = *q[1];
  // A line is changed only when all three gaps fall below their thresholds; otherwise it is left
  // as it was and counted as skipped.
  if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) {
    ++cov.skipped;
    return;
  }
  if (!luma) ++cov.chroma;
  if (bs < 4) {
    // tC0 comes from row indexA and column bS - 1, so bS here is 1..3. Callers never pass bS 0.
    const int tc0 = DEBLOCK_TC0[index_a][bs - 1];
    // Chroma keeps tC0 + 1. Luma replaces it with tC0 plus one for each side whose p2 or q2 lies
    // within beta of p0 or q0.
    int tc = tc0 + 1;
    bool ap = false, aq = false;
    int p2 = 0, q2 = 0;
    if (luma) {
      p2 = *p[2];
      q2 = *q[2];
      ap = std::abs(p2 - p0) < beta;
      aq = std::abs(q2 - q0) < beta;
      tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    }
    // For example p0 60, q0 70, p1 60 and q1 70 give ((10 << 2) - 10 + 4) >> 3 = 34 >> 3 = 4,
    // which is then limited to plus or minus tC.
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    *p[0] = static_cast<u8>(clip3(0, 255, p0 + delta));
    *q[0] = static_cast<u8>(clip3(0, 255, q0 - delta));
    // p1 and q1 move by at most tC0, not tC. They use the values held in the locals, because *p[0]
    // and *q[0] have already been overwritten above.
    if (ap) *p[1] = static_cast<u8>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq) *q[1] = static_cast<u8>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
    ++cov.normal;
    if (ap) ++cov.normal_ap;
    return;
  }
  // The strong filter needs a gap below alpha / 4 + 2; for example alpha 80 gives 22, so a gap of
  // 10 qualifies and a gap of 30 does not.
  const bool small_gap = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  // Chroma always takes the weak branch. The && stops before *p[2] is read when luma is false,
  // which matters because chroma's p[2] is null.
  if (luma && std::abs(*p[2] - p0) < beta && small_gap) {
    // The three outputs are computed from the locals p0..p3, q0 and q1 taken before any write, so
    // each formula sees unfiltered samples.
    const int p2 = *p[2], p3 = *p[3];
    *p[0] = static_cast<u8>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    *p[1] = static_cast<u8>((p2 + p1 + p0 + q0 + 2) >> 2);
    *p[2] = static_cast<u8>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    ++cov.strong_p;
  } else {
    *p[0] = static_cast<u8>((2 * p1 + p0 + q1 + 2) >> 2);
    ++cov.weak_p;
  }
  // The q side is decided on its own, with the same test as the p side, and it has no coverage
  // counters.
  if (luma && std::abs(*q[2] - q0) < beta && small_gap) {
    const int q2 = *q[2], q3 = *q[3];
    *q[0] = static_cast<u8>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    *q[1] = static_cast<u8>((p0 + q0 + q1 + q2 + 2) >> 2);
    *q[2] = static_cast<u8>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    *q[0] = static_cast<u8>((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// The per-macroblock inputs of the reference filter: its QP, whether it uses the 8x8 transform
// (odd inner luma edges are then skipped), its slice's alpha and beta offsets, and its strength
// bytes. Vertical edge e, segment k is at 4e + k, and the horizontal one at 16 + 4e + k.
struct RefMb {
  int qp = 0;
  bool t8 = false;
  int off_a = 0;
  int off_b = 0;
  EdgeStrengths bs{};
};

// Picture size in macroblocks. y holds 256 samples per macroblock in rows of 16w, and cb and cr
// hold 64 each in rows of 8w.
struct Planes {
  u64 w = 0;  // macroblocks
  u64 h = 0;
  std::vector<u8> y, cb, cr;
};

// Chroma QP of one side: the luma QP plus the chroma offset, clipped to 0..51, then mapped through
// h264::QPC.
int qpc(int qp, int offset) {
  return h264::QPC[clip3(0, 51, qp + offset)];
}

// The whole picture in macroblock order: vertical edges left to right, then horizontal top to bottom, luma
// then chroma.
void ref_filter(Planes& pic, const std::vector<RefMb>& mbs, int chroma_offset, Coverage& cov) {
  // Row strides in samples of the luma plane and of each chroma plane.
  const u64 lw = 16 * pic.w;
  const u64 cw = 8 * pic.w;
  for (u64 my = 0; my < pic.h; ++my) {
    for (u64 mx = 0; mx < pic.w; ++mx) {
      const RefMb& m = mbs[my * pic.w + mx];
      // vertical runs 1 then 0, so all vertical edges of a macroblock are filtered before its
      // horizontal ones. Later edges read samples that earlier edges already changed, so the order
      // decides the result.
      for (int vertical = 1; vertical >= 0; --vertical) {
        // Offset of this direction's bytes within the strengths: 0 for vertical edges and 16 for
        // horizontal ones.
        const int group = vertical ? 0 : 16;
        for (int e = 0; e < 4; ++e) {
          // Edge 0 on the left or top border of the picture has no p-side macroblock, so it is
          // skipped.
          if (e == 0 && (vertical ? mx == 0 : my == 0)) continue;
          // With the 8x8 transform only luma edges 0 and 2 are filtered, whatever the strength
          // bytes of edges 1 and 3 hold.
          if (m.t8 && (e == 1 || e == 3)) continue;
          // On edge 0 the p side is the left or top neighbour; on inner edges it is the macroblock
          // itself. The two QPs are averaged below, for example (0 + 40 + 1) >> 1 = 20.
          const RefMb& pm = e == 0 ? mbs[vertical ? my * pic.w + mx - 1 : (my - 1) * pic.w + mx] : m;
          for (int line = 0; line < 16; ++line) {
            const int bs = m.bs[group + 4 * e + line / 4];
            if (bs == 0) continue;
            u8* p[4];
            u8* q[4];
            for (int i = 0; i < 4; ++i) {
              // Position of q0: for a vertical edge the column is 4e and the line gives the row;
              // for a horizontal edge the two swap.
              const u64 x = 16 * mx + (vertical ? 4 * e : line);
              const u64 y = 16 * my + (vertical ? line : 4 * e);
              // p[i] steps away from the edge, left or up, and q[i] steps right or down, so p[0]
              // and q[0] are the two samples that touch the edge.
              p[i] = vertical ? &pic.y[y * lw + x - 1 - i] : &pic.y[(y - 1 - i) * lw + x];
              q[i] = vertical ? &pic.y[y * lw + x + i] : &pic.y[(y + i) * lw + x];
            }
            ref_line(true, bs, (pm.qp + m.qp + 1) >> 1, m.off_a, m.off_b, p, q, cov);
          }
        }
      }
      // cb and then cr, each with vertical then horizontal edges. Chroma edges lie at samples 0
      // and 4, matching luma edges 0 and 2, so the 8x8 transform never removes one.
      for (std::vector<u8>* plane : {&pic.cb, &pic.cr}) {
        for (int vertical = 1; vertical >= 0; --vertical) {
          const int group = vertical ? 0 : 16;
          for (int ce = 0; ce < 2; ++ce) {
            if (ce == 0 && (vertical ? mx == 0 : my == 0)) continue;
            const RefMb& pm = ce == 0 ? mbs[vertical ? my * pic.w + mx - 1 : (my - 1) * pic.w + mx] : m;
            // Each side's QP goes through qpc with the picture's chroma offset before the two are
            // averaged.
            const int qp_av = (qpc(pm.qp, chroma_offset) + qpc(m.qp, chroma_offset) + 1) >> 1;
            for (int line = 0; line < 8; ++line) {
              const int bs = m.bs[group + 4 * (2 * ce) + line / 2];
              if (bs == 0) continue;
              u8* p[4];
              u8* q[4];
              // Only two samples are set on each side, because the chroma equations use nothing
              // beyond p1 and q1.
              for (int i = 0; i < 2; ++i) {
                const u64 x = 8 * mx + (vertical ? 4 * ce : line);
                const u64 y = 8 * my + (vertical ? line : 4 * ce);
                p[i] = vertical ? &(*plane)[y * cw + x - 1 - i] : &(*plane)[(y - 1 - i) * cw + x];
                q[i] = vertical ? &(*plane)[y * cw + x + i] : &(*plane)[(y + i) * cw + x];
              }
              p[2] = p[3] = q[2] = q[3] = nullptr;
              ref_line(false, bs, qp_av, m.off_a, m.off_b, p, q, cov);
            }
          }
        }
      }
    }
  }
}

// Samples near a level per macroblock with small noise, so that most edges pass the thresholds and some
// do not.
void smooth_random(std::vector<u8>& v, u64 stride, std::mt19937& rng) {
  // The base level drawn here becomes base / 8 + 100, which is 102..129 before noise, so
  // neighbouring blocks usually differ by less than alpha at middle and high QP.
  std::uniform_int_distribution<int> level(20, 235);
  std::uniform_int_distribution<int> noise(-3, 3);
  std::uniform_int_distribution<int> spike(0, 40);
  // A level covers a block of 4x4 samples when the stride is at least 16, and 2x2 otherwise.
  const u64 block = stride >= 16 ? 4 : 2;
  // One extra block row and column keep the lookup below in range when the plane size is not a
  // multiple of the block size.
  std::vector<int> base((v.size() / stride / block + 1) * (stride / block + 1));
  for (int& b : base) b = level(rng);
  for (u64 i = 0; i < v.size(); ++i) {
    const u64 x = i % stride;
    const u64 y = i / stride;
    int s = base[(y / block) * (stride / block + 1) + x / block] / 8 + 100 + noise(rng);
    // About one sample in 41 gets 60 added, a spike that makes the gaps around it exceed alpha or
    // beta so that some lines are rejected.
    if (spike(rng) == 0) s += 60;
    v[i] = static_cast<u8>(clip3(0, 255, s));
  }
}

Planes random_planes(u64 w, u64 h, std::mt19937& rng) {
  // Sizes follow the macroblock count: 256 luma samples and 64 samples of each chroma plane per
  // macroblock.
  Planes p{w, h, std::vector<u8>(256 * w * h), std::vector<u8>(64 * w * h), std::vector<u8>(64 * w * h)};
  smooth_random(p.y, 16 * w, rng);
  smooth_random(p.cb, 8 * w, rng);
  smooth_random(p.cr, 8 * w, rng);
  return p;
}

// Unpacks the reference inputs into the parallel arrays that FilterPlanes points at, then filters
// every macroblock row from 0 up to h in one call. The arrays are locals and are not resized after
// data() is taken, so the pointers stay valid for the call.
void run_filter(Planes& p, const std::vector<RefMb>& mbs, int chroma_offset) {
  std::vector<u8> qp, t8;
  std::vector<EdgeStrengths> bs;
  std::vector<std::array<i8, 2>> offs;
  for (const RefMb& m : mbs) {
    qp.push_back(static_cast<u8>(m.qp));
    t8.push_back(m.t8);
    bs.push_back(m.bs);
    offs.push_back({static_cast<i8>(m.off_a), static_cast<i8>(m.off_b)});
  }
  FilterPlanes f{p.y.data(), p.cb.data(), p.cr.data(), p.w,          qp.data(),
                 t8.data(),  bs.data(),   offs.data(), chroma_offset};
  filter_rows(f, 0, p.h);
}

// Sixty random pictures of 1 to 3 by 1 to 3 macroblocks, each with random QPs, offsets, transform
// flags and strengths. The library's output must equal the reference byte for byte, and the
// coverage counts show each branch was reached.
TEST(EdgeFilter, MatchesTheEquationsOnRandomPictures) {
  std::mt19937 rng(1234);
  Coverage cov;
  for (int round = 0; round < 60; ++round) {
    const u64 w = 1 + rng() % 3;
    const u64 h = 1 + rng() % 3;
    Planes pic = random_planes(w, h, rng);
    std::vector<RefMb> mbs(w * h);
    for (RefMb& m : mbs) {
      m.qp = static_cast<int>(rng() % 52);
      // One macroblock in eight gets QP 0, which keeps indexA low and mixes very different QPs
      // across edges.
      if (rng() % 8 == 0) m.qp = 0;
      m.t8 = rng() % 3 == 0;
      m.off_a = static_cast<int>(rng() % 25) - 12;
      m.off_b = static_cast<int>(rng() % 25) - 12;
      // Strengths 0..4 in every byte, including the odd edges of 8x8-transform macroblocks, which
      // both filters must ignore.
      for (u8& b : m.bs) b = static_cast<u8>(rng() % 5);
      // Now and then a whole macroblock has no strength anywhere.
      if (rng() % 6 == 0) m.bs.fill(0);
    }
    const int chroma_offset = static_cast<int>(rng() % 25) - 12;
    // Both filters start from the same samples: the copy goes through the reference filter and the
    // original through the library.
    Planes expect = pic;
    ref_filter(expect, mbs, chroma_offset, cov);
    run_filter(pic, mbs, chroma_offset);
    ASSERT_EQ(pic.y, expect.y) << "round " << round;
    ASSERT_EQ(pic.cb, expect.cb) << "round " << round;
    ASSERT_EQ(pic.cr, expect.cr) << "round " << round;
  }
  // Every branch of the equations was exercised, and the thresholds rejected some lines.
  EXPECT_GT(cov.normal, 100);
  EXPECT_GT(cov.normal_ap, 50);
  EXPECT_GT(cov.strong_p, 50);
  EXPECT_GT(cov.weak_p, 50);
  EXPECT_GT(cov.chroma, 100);
  EXPECT_GT(cov.skipped, 100);
}

// One vertical macroblock edge of a two-macroblock picture, every row p3..p0 | q0..q3 the same.
struct LineCase {
  const char* name;
  u8 bs;
  u8 qp_p;
  u8 qp_q;
  // in gives the eight samples across the edge. out gives the samples expected after filtering.
  std::array<u8, 8> in;  // p3 p2 p1 p0 q0 q1 q2 q3
  std::array<u8, 8> out;
};

// A 2x1 picture in which only vertical edge 0 of macroblock 1 has a strength. Every other byte is
// 0, so the only edge filtered lies between columns 15 and 16.
TEST(EdgeFilter, HandWorkedLines) {
  const LineCase cases[] = {
      // qP 40: alpha 80, beta 13; |p0 - q0| = 10 < 80 / 4 + 2, flat sides: the strong filter on both sides.
      {"bS 4 strong", 4, 40, 40, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 61, 63, 64, 66, 68, 69, 70}},
      // The gap 30 is not below 22: only p0 and q0 change.
      {"bS 4 wide gap", 4, 40, 40, {60, 60, 60, 60, 90, 90, 90, 90}, {60, 60, 60, 68, 83, 90, 90, 90}},
      // tC0 of indexA 40 and bS 1 is 4, plus ap and aq: tC 6; delta = (40 - 10 + 4) >> 3 = 4; p1 and q1
      // move by (60 + 65 - 120) >> 1 = 2 and (70 + 65 - 140) >> 1 = -3.
      {"bS 1", 1, 40, 40, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 60, 62, 64, 66, 67, 70, 70}},
      // An I_PCM side deblocks with qP 0: qPav 20 gives alpha 7 and the step of 10 stays.
      {"I_PCM qP 0", 4, 0, 40, {60, 60, 60, 60, 70, 70, 70, 70}, {60, 60, 60, 60, 70, 70, 70, 70}},
      // Below indexA 16 alpha is 0: nothing is filtered.
      {"low QP", 4, 10, 10, {60, 60, 60, 60, 61, 61, 61, 61}, {60, 60, 60, 60, 61, 61, 61, 61}},
  };
  for (const LineCase& c : cases) {
    // Chroma is flat at 128, so chroma filtering cannot change anything there.
    Planes pic{2, 1, std::vector<u8>(512), std::vector<u8>(128, 128), std::vector<u8>(128, 128)};
    for (u64 y = 0; y < 16; ++y) {
      // Columns below 12 hold p3, columns 20 and up hold q3, and columns 12..19 hold the eight
      // samples, which puts p0 at column 15 and q0 at column 16.
      for (u64 x = 0; x < 32; ++x) pic.y[y * 32 + x] = x < 12 ? c.in[0] : x >= 20 ? c.in[7] : c.in[x - 12];
    }
    std::vector<RefMb> mbs(2);
    mbs[0].qp = c.qp_p;
    mbs[1].qp = c.qp_q;
    // Only the first four bytes, the segments of vertical edge 0, carry the case's strength.
    std::fill_n(mbs[1].bs.begin(), 4, c.bs);
    run_filter(pic, mbs, 0);
    for (u64 y = 0; y < 16; ++y) {
      for (u64 i = 0; i < 8; ++i)
        EXPECT_EQ(pic.y[y * 32 + 12 + i], c.out[i]) << c.name << " row " << y << " i " << i;
    }
  }
}

// ---- Lane kernels against the plain ones ----

// A 32 x 32 area whose q side (x >= 8 for a vertical edge, y >= 8 for a horizontal one) steps away from its
// p side, sometimes beyond alpha, with noise up to `noise`; levels near 0 and 255 reach the clipping of
// p0 + delta and q0 - delta.
constexpr std::ptrdiff_t AREA = 32;

// Builds a test area around an edge. A quarter of the time the base sits at exactly 0 or 255. The
// step of -40..40 is added to the q side, and the noise width is one of six values.
std::vector<u8> edge_area(bool vertical, std::mt19937& rng) {
  const int base = rng() % 4 == 0 ? static_cast<int>(rng() % 2) * 255 : static_cast<int>(rng() % 256);
  const int step = static_cast<int>(rng() % 81) - 40;
  const int noise = std::array{0, 1, 2, 4, 9, 30}[rng() % 6];
  std::vector<u8> a(AREA * AREA);
  for (std::ptrdiff_t y = 0; y < AREA; ++y) {
    for (std::ptrdiff_t x = 0; x < AREA; ++x) {
      const int v =
          base + ((vertical ? x : y) >= 8 ? step : 0) + static_cast<int>(rng() % (2 * noise + 1)) - noise;
      a[y * AREA + x] = static_cast<u8>(clip3(0, 255, v));
    }
  }
  return a;
}

// For luma and chroma, both directions, every QP 0..51 and 16 strength patterns, the lane kernels
// must leave exactly the same bytes as the plain ones, starting from copies of one input.
TEST(EdgeFilter, LaneKernelsMatchThePlainOnes) {
  std::mt19937 rng(77);
  // Strength patterns: each bS alone, mixed segments, and random ones.
  std::vector<std::array<u8, 4>> patterns = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4},
                                             {0, 1, 0, 3}, {4, 0, 2, 4}, {1, 2, 3, 4}, {0, 0, 4, 0}};
  for (int i = 0; i < 8; ++i) {
    patterns.push_back({static_cast<u8>(rng() % 5), static_cast<u8>(rng() % 5), static_cast<u8>(rng() % 5),
                        static_cast<u8>(rng() % 5)});
  }
  const int offsets[] = {-12, -6, 0, 4, 12};
  constexpr std::ptrdiff_t Q = 8 * AREA + 8;  // q0 of line 0
  int changed = 0;
  int calls = 0;
  for (bool luma : {true, false}) {
    for (bool vertical : {true, false}) {
      for (int qp = 0; qp < 52; ++qp) {
        for (int k = 0; k < 16; ++k) {
          SCOPED_TRACE(testing::Message()
                       << "luma " << luma << " vertical " << vertical << " qp " << qp << " k " << k);
          // There are 16 patterns, and (qp + k) % 16 with k 0..15 gives each QP every pattern
          // once.
          const auto& bs = patterns[(qp + k) % patterns.size()];
          const EdgeThresholds t =
              edge_thresholds(qp, offsets[rng() % std::size(offsets)], offsets[rng() % std::size(offsets)]);
          // Two areas are made because the chroma kernels filter cb and cr in one call. The luma
          // kernels touch only the first, so the second must stay equal.
          const std::array<std::vector<u8>, 2> input = {edge_area(vertical, rng), edge_area(vertical, rng)};
          std::array<std::vector<u8>, 2> lanes = input;
          std::array<std::vector<u8>, 2> plain = input;
          if (luma) {
            filter_luma_edge(lanes[0].data() + Q, AREA, vertical, bs.data(), t);
            filter_luma_edge_plain(plain[0].data() + Q, AREA, vertical, bs.data(), t);
          } else {
            filter_chroma_edges(lanes[0].data() + Q, lanes[1].data() + Q, AREA, vertical, bs.data(), t);
            filter_chroma_edges_plain(plain[0].data() + Q, plain[1].data() + Q, AREA, vertical, bs.data(), t);
          }
          ++calls;
          ASSERT_EQ(lanes[0], plain[0]);
          ASSERT_EQ(lanes[1], plain[1]);
          // changed counts the calls in which the plain kernel changed at least one sample.
          if (plain != input) ++changed;
        }
      }
    }
  }
  // Most edges are filtered, not only rejected.
  EXPECT_GT(changed, calls / 3);
}

// ---- Strengths ----

PicCtx picture(u64 w, u64 h) {
  // A fresh context of w by h macroblocks from the decoder's start_picture; the remaining
  // arguments are the same for every test that uses it.
  return h264::Decoder::start_picture({}, w, h, 30, 0, {}, 1, false, true, false);
}

void set_intra(PicCtx& ctx, u64 mb) {
  // The strength rules treat motion class 0 as intra.
  ctx.mb_motion_class[mb] = 0;
}

// An inter macroblock: every block list 0 index `ref`, vector (mvx, mvy).
void set_inter(PicCtx& ctx, u64 mb, i32 ref, i32 mvx = 0, i32 mvy = 0) {
  // A nonzero class together with blk_inter 1 in every block is what makes the rules treat the
  // macroblock as inter.
  ctx.mb_motion_class[mb] = 2;
  const u64 mx = mb % ctx.width_mbs;
  const u64 my = mb / ctx.width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    for (u64 i = 0; i < 4; ++i) {
      // Index into the picture-wide grid of 4x4 blocks, which has 4 * width_mbs blocks per row;
      // with width 2 and macroblock 3, j 0 and i 0 give 4 * 8 + 4 = 36.
      const u64 b = (4 * my + j) * 4 * ctx.width_mbs + 4 * mx + i;
      ctx.blk_inter[b] = 1;
      ctx.blk_ref[b] = ref;
      ctx.blk_mv[b] = {mvx, mvy};
    }
  }
}

u64 blk(const PicCtx& ctx, u64 mb, u32 b) {
  // Block b is counted in raster order inside its macroblock: b / 4 is the row and b % 4 the
  // column. With width 2, macroblock 1 and b 5, the index is 1 * 8 + 4 + 1 = 13.
  return (4 * (mb / ctx.width_mbs) + b / 4) * 4 * ctx.width_mbs + 4 * (mb % ctx.width_mbs) + b % 4;
}

void prepare_all(PicCtx& ctx) {
  // Runs deblock_rows on every macroblock row in order; the tests then read the strengths it
  // leaves in mb_strengths.
  for (u64 r = 0; r < ctx.height_mbs; ++r) ctx.deblock_rows(r);
}

// Strength bytes: vertical edge e segment k at 4e + k, horizontal at 16 + 4e + k.
std::array<u8, 4> vedge(const PicCtx& ctx, u64 mb, u32 e) {
  const auto& s = ctx.mb_strengths[mb];
  return {s[4 * e], s[4 * e + 1], s[4 * e + 2], s[4 * e + 3]};
}
std::array<u8, 4> hedge(const PicCtx& ctx, u64 mb, u32 e) {
  const auto& s = ctx.mb_strengths[mb];
  return {s[16 + 4 * e], s[17 + 4 * e], s[18 + 4 * e], s[19 + 4 * e]};
}
using Seg = std::array<u8, 4>;

struct StrengthCase {
  const char* name;
  u64 w, h;
  std::function<void(PicCtx&)> setup;
  std::function<void(const PicCtx&)> check;
};

TEST(Strengths, TableOfCases) {
  // Four equal segments of strength 0, 4, 3 or 1.
  const Seg Z{0, 0, 0, 0}, F{4, 4, 4, 4}, T{3, 3, 3, 3}, O{1, 1, 1, 1};
  const StrengthCase cases[] = {
      {"intra at the corner", 1, 1, [](PicCtx& c) { set_intra(c, 0); },
       [&](const PicCtx& c) {
         // The picture border gets 0 on edge 0, while the inner edges of an intra macroblock get
         // 3.
         EXPECT_EQ(vedge(c, 0, 0), Z);
         EXPECT_EQ(hedge(c, 0, 0), Z);
         for (u32 e = 1; e < 4; ++e) {
           EXPECT_EQ(vedge(c, 0, e), T);
           EXPECT_EQ(hedge(c, 0, e), T);
         }
       }},
      {"intra inside", 2, 2,
       [](PicCtx& c) {
         for (u64 m = 0; m < 4; ++m) set_intra(c, m);
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 3, 0), F);
         EXPECT_EQ(hedge(c, 3, 0), F);
         EXPECT_EQ(vedge(c, 1, 0), F);
         // Macroblock 1 has a left neighbour but no top one.
         EXPECT_EQ(hedge(c, 1, 0), Z);
       }},
      {"inter beside intra, equal motion, 4 apart, 3 apart", 4, 2,
       [](PicCtx& c) {
         set_intra(c, 0);
         set_inter(c, 1, 0);
         set_inter(c, 2, 0);
         // A difference of exactly 4 in x reaches the threshold and gives 1, while 3 in both
         // components (macroblock 5) stays below it.
         set_inter(c, 3, 0, 4, 0);
         set_inter(c, 4, 0, 0, 0);
         set_inter(c, 5, 0, 3, 3);
         set_inter(c, 6, 0, 0, -4);
         set_inter(c, 7, 0, 0, -4);
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 1, 0), F);  // left neighbour intra
         EXPECT_EQ(vedge(c, 2, 0), Z);
         EXPECT_EQ(vedge(c, 3, 0), O);  // (0, 0) against (4, 0)
         EXPECT_EQ(hedge(c, 4, 0), F);  // intra above
         EXPECT_EQ(vedge(c, 5, 0), Z);  // (0, 0) against (3, 3)
         EXPECT_EQ(vedge(c, 6, 0), O);  // (3, 3) against (0, -4)
         EXPECT_EQ(hedge(c, 6, 0), O);  // (0, 0) above against (0, -4)
         EXPECT_EQ(hedge(c, 5, 0), Z);  // (0, 0) above against (3, 3)
         EXPECT_EQ(hedge(c, 7, 0), O);  // (4, 0) against (0, -4)
         for (u32 e = 1; e < 4; ++e) EXPECT_EQ(vedge(c, 2, e), Z);
       }},
      {"coefficient in the left neighbour's block 3", 2, 1,
       [](PicCtx& c) {
         set_inter(c, 0, 0);
         set_inter(c, 1, 0);
         // Block 3 is the top-right 4x4 block of macroblock 0, so its count affects segment 0 of
         // both its vertical edges.
         c.blk_total_coeff[blk(c, 0, 3)] = 1;
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 1, 0), (Seg{2, 0, 0, 0}));
         // Inside macroblock 0: the block's left and top edges within the macroblock.
         EXPECT_EQ(vedge(c, 0, 3), (Seg{2, 0, 0, 0}));
         // Horizontal edge 1 separates block rows 0 and 1, and segment 3 is block 3's column.
         EXPECT_EQ(hedge(c, 0, 1), (Seg{0, 0, 0, 2}));
         EXPECT_EQ(vedge(c, 0, 1), Z);
       }},
      {"motion inside a macroblock", 1, 1,
       [](PicCtx& c) {
         set_inter(c, 0, 0);
         // Block 1 differs by 4 from blocks 0, 2 and 5, so it marks segment 0 of vertical edges 1
         // and 2 and segment 1 of horizontal edge 1.
         c.blk_mv[blk(c, 0, 1)] = {4, 0};
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 0, 1), (Seg{1, 0, 0, 0}));
         EXPECT_EQ(vedge(c, 0, 2), (Seg{1, 0, 0, 0}));
         EXPECT_EQ(vedge(c, 0, 3), Z);
         EXPECT_EQ(hedge(c, 0, 1), (Seg{0, 1, 0, 0}));
       }},
      {"8x8 transform folds one count over its 8x8 block", 2, 2,
       [](PicCtx& c) {
         for (u64 m = 0; m < 4; ++m) set_inter(c, m, 0);
         c.mb_transform_8x8[3] = 1;
         // Block 5 lies in the top-left 8x8 block (blocks 0, 1, 4 and 5), so its count marks
         // segments 0 and 1 of both edges 0 and 2. The odd edges are skipped because of the
         // transform.
         c.blk_total_coeff[blk(c, 3, 5)] = 2;
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 3, 0), (Seg{2, 2, 0, 0}));
         EXPECT_EQ(hedge(c, 3, 0), (Seg{2, 2, 0, 0}));
         EXPECT_EQ(vedge(c, 3, 2), (Seg{2, 2, 0, 0}));
         EXPECT_EQ(hedge(c, 3, 2), (Seg{2, 2, 0, 0}));
         for (u32 e : {1u, 3u}) {
           EXPECT_EQ(vedge(c, 3, e), Z);
           EXPECT_EQ(hedge(c, 3, e), Z);
         }
       }},
      {"never decoded macroblock with the 8x8 transform", 2, 1,
       [](PicCtx& c) {
         set_inter(c, 0, 0);
         // Macroblock 1 is never made inter, so it gets 4 on edge 0 and 3 inside. Because it is
         // not intra and uses the 8x8 transform, its odd edges are 0.
         c.mb_transform_8x8[1] = 1;
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 1, 0), F);
         EXPECT_EQ(vedge(c, 1, 2), T);
         EXPECT_EQ(vedge(c, 1, 1), Z);
         EXPECT_EQ(hedge(c, 1, 3), Z);
         EXPECT_EQ(vedge(c, 0, 1), Z);
       }},
      {"same picture through two indices, other picture", 3, 1,
       [](PicCtx& c) {
         // Indices 0 and 1 both name the picture with POC 8, while index 2 names POC 12.
         c.ref_pocs0 = {8, 8, 12};
         set_inter(c, 0, 0);
         set_inter(c, 1, 1);
         set_inter(c, 2, 2);
       },
       [&](const PicCtx& c) {
         EXPECT_EQ(vedge(c, 1, 0), Z);
         EXPECT_EQ(vedge(c, 2, 0), O);
       }},
      {"identities through each macroblock's own slice's list", 2, 1,
       [](PicCtx& c) {
         // Each record_slice_start follows the ref_pocs0 meant for that slice. Macroblock 0's
         // index 1 and macroblock 1's index 0 both resolve to 20.
         c.ref_pocs0 = {10, 20};
         c.record_slice_start(0);
         set_inter(c, 0, 1);  // picture 20
         c.ref_pocs0 = {20, 10};
         c.record_slice_start(1);
         set_inter(c, 1, 0);  // picture 20 again
       },
       [&](const PicCtx& c) { EXPECT_EQ(vedge(c, 1, 0), Z); }},
      {"vectors compared on their low 16 bits", 2, 1,
       [](PicCtx& c) {
         // 0x10000 has zero in its low 16 bits, so it compares equal to 0.
         set_inter(c, 0, 0, 0x10000, 0);
         set_inter(c, 1, 0, 0, 0);
       },
       [&](const PicCtx& c) { EXPECT_EQ(vedge(c, 1, 0), Z); }},
  };
  for (const StrengthCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    PicCtx ctx = picture(sc.w, sc.h);
    sc.setup(ctx);
    prepare_all(ctx);
    sc.check(ctx);
  }
}

// Two-vector blocks: left macroblock (p) and right macroblock (q) with one motion each.
struct BiCase {
  const char* name;
  // A negative index means the list is unused; its vector is then zeroed by fill.
  i32 p_ref0, p_ref1;  // -1 = list not used
  Mv p_mv0, p_mv1;
  i32 q_ref0, q_ref1;
  Mv q_mv0, q_mv1;
  u8 expect;
};

TEST(Strengths, TwoVectorRules) {
  // List 0 entries: POC 4, 8; list 1 entries: POC 8, 4.
  const BiCase cases[] = {
      {"same pair, same lists", 0, 0, {0, 0}, {8, 0}, 0, 0, {3, 0}, {8, 3}, 0},
      {"same pair, one vector 4 apart", 0, 0, {0, 0}, {8, 0}, 0, 0, {0, 0}, {12, 0}, 1},
      {"same pair through swapped lists", 0, 0, {0, 0}, {8, 0}, 1, 1, {8, 0}, {0, 0}, 0},
      {"swapped lists, vector 4 apart", 0, 0, {0, 0}, {8, 0}, 1, 1, {8, 4}, {0, 0}, 1},
      {"other pair", 0, 0, {0, 0}, {0, 0}, 1, 0, {0, 0}, {0, 0}, 1},
      {"two vectors against one", 0, 0, {0, 0}, {0, 0}, 0, -1, {0, 0}, {0, 0}, 1},
      {"one vector each, same picture in other lists", 0, -1, {1, 1}, {0, 0}, -1, 1, {0, 0}, {2, 2}, 0},
      {"one vector each, other pictures", 0, -1, {0, 0}, {0, 0}, -1, 0, {0, 0}, {0, 0}, 1},
      {"both vectors of one picture, a pairing matches", 1, 0, {0, 0}, {20, 0}, 1, 0, {20, 0}, {0, 0}, 0},
      {"both vectors of one picture, no pairing matches", 1, 0, {0, 0}, {20, 0}, 1, 0, {10, 0}, {0, 0}, 1},
  };
  for (const BiCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    PicCtx ctx = picture(2, 1);
    ctx.is_b_slice = 1;
    ctx.ref_pocs0 = {4, 8};
    ctx.ref_pocs1 = {8, 4};
    auto fill = [&](u64 mb, i32 r0, i32 r1, Mv m0, Mv m1) {
      // A nonzero class with blk_inter set, so both macroblocks are treated as inter.
      ctx.mb_motion_class[mb] = 255;
      for (u32 b = 0; b < 16; ++b) {
        const u64 i = blk(ctx, mb, b);
        ctx.blk_inter[i] = 1;
        ctx.blk_ref[i] = r0;
        ctx.blk_ref_l1[i] = r1;
        // Vectors of unused lists are cleared so that no leftover value is carried into the
        // comparison.
        ctx.blk_mv[i] = r0 >= 0 ? m0 : Mv{};
        ctx.blk_mv_l1[i] = r1 >= 0 ? m1 : Mv{};
      }
    };
    fill(0, bc.p_ref0, bc.p_ref1, bc.p_mv0, bc.p_mv1);
    fill(1, bc.q_ref0, bc.q_ref1, bc.q_mv0, bc.q_mv1);
    prepare_all(ctx);
    EXPECT_EQ(vedge(ctx, 1, 0), (Seg{bc.expect, bc.expect, bc.expect, bc.expect}));
  }
}

// ---- Random pictures against a block-by-block evaluation of the strength rules ----

// The motion of one block as the rules see it: the pictures it uses with their vectors' low 16 bits.
struct RefMotion {
  // The (picture identity, low 16 bits of the vector) pairs of a block, with list 0 first when
  // both lists are used.
  std::vector<std::pair<i32, std::array<int, 2>>> uses;
};

// True when either component differs by 4 or more; (0, 0) against (3, 3) is near, and against (4,
// 0) it is far.
bool ref_far(const std::array<int, 2>& a, const std::array<int, 2>& b) {
  return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
}

// Different numbers of pictures give 1 and none on both sides gives 0. With one each, the pictures
// must match and the vectors be near. With two each, the two sets of pictures must match. Distinct
// pictures pair vectors by picture, so swapped lists compare crossed. If both vectors use one
// picture, either pairing may match.
int ref_motion_strength(const RefMotion& p, const RefMotion& q) {
  if (p.uses.size() != q.uses.size()) return 1;
  if (p.uses.empty()) return 0;
  if (p.uses.size() == 1) {
    if (p.uses[0].first != q.uses[0].first) return 1;
    return ref_far(p.uses[0].second, q.uses[0].second) ? 1 : 0;
  }
  const auto& [pa, pva] = p.uses[0];
  const auto& [pb, pvb] = p.uses[1];
  const auto& [qa, qva] = q.uses[0];
  const auto& [qb, qvb] = q.uses[1];
  if (!((pa == qa && pb == qb) || (pa == qb && pb == qa))) return 1;
  const bool straight = !ref_far(pva, qva) && !ref_far(pvb, qvb);
  const bool crossed = !ref_far(pva, qvb) && !ref_far(pvb, qva);
  // For example p uses POC 4 with (0, 0) and POC 8 with (8, 0), while q uses POC 8 with (8, 0) and
  // POC 4 with (0, 0). pa differs from qa, so the crossed pairing applies, and it matches, giving
  // 0.
  if (pa != pb) return (pa == qa ? straight : crossed) ? 0 : 1;
  return straight || crossed ? 0 : 1;
}

// The strengths of every macroblock from the block arrays, one pair of blocks at a time.
std::vector<EdgeStrengths> ref_strengths(const PicCtx& c, bool b_slice) {
  const u64 w = c.width_mbs;
  auto block = [&](u64 mb, u32 b) { return blk(c, mb, b); };
  // A negative index gives NO_POC. An empty list compares indices as themselves. An index beyond
  // the list also gives NO_POC, yet still counts as a use; for example index 4 with {8, 8, 12}.
  auto identity = [&](i32 r, const std::vector<i32>& pocs) {
    if (r < 0) return NO_POC;
    if (pocs.empty()) return r;
    return static_cast<u64>(r) < pocs.size() ? pocs[r] : NO_POC;
  };
  auto motion = [&](u64 mb, u32 b) {
    RefMotion m;
    const u64 i = block(mb, b);
    // Keeps the low 16 bits as a signed value: 0x10003 gives 3, and 0xFFFF gives -1.
    auto low = [](i32 v) { return int{static_cast<i16>(static_cast<u16>(static_cast<u32>(v)))}; };
    if (c.blk_ref[i] >= 0)
      m.uses.push_back({identity(c.blk_ref[i], c.ref_pocs0), {low(c.blk_mv[i].x), low(c.blk_mv[i].y)}});
    if (b_slice && c.blk_ref_l1[i] >= 0)
      m.uses.push_back(
          {identity(c.blk_ref_l1[i], c.ref_pocs1), {low(c.blk_mv_l1[i].x), low(c.blk_mv_l1[i].y)}});
    return m;
  };
  // With the 8x8 transform, a block counts as coded when any of the four 4x4 blocks of its 8x8
  // block is. For b 14, the corner is 8 + 2 = 10, which checks blocks 10, 11, 14 and 15.
  auto coeff = [&](u64 mb, u32 b) {
    if (!c.mb_transform_8x8[mb]) return c.blk_total_coeff[block(mb, b)] != 0;
    const u32 corner = (b / 8) * 8 + (b % 4 / 2) * 2;
    for (u32 k : {0u, 1u, 4u, 5u}) {
      if (c.blk_total_coeff[block(mb, corner + k)] != 0) return true;
    }
    return false;
  };
  // Block 0's blk_inter stands for the whole macroblock.
  auto inter = [&](u64 mb) { return c.blk_inter[block(mb, 0)]; };
  // Strength of one pair of blocks, by priority. A p side that is not inter gives 4, a coefficient
  // on either side gives 2, and otherwise the motion rule decides. Callers reach this only with an
  // inter q side.
  auto pair = [&](u64 pm, u32 p, u64 qm, u32 q) -> u8 {
    if (inter(pm) == 0) return 4;
    if (coeff(pm, p) || coeff(qm, q)) return 2;
    return static_cast<u8>(ref_motion_strength(motion(pm, p), motion(qm, q)));
  };
  std::vector<EdgeStrengths> out(c.mb_count());
  for (u64 mb = 0; mb < c.mb_count(); ++mb) {
    EdgeStrengths& st = out[mb];
    const bool has_left = mb % w > 0;
    const bool has_top = mb >= w;
    const bool t8 = c.mb_transform_8x8[mb] != 0;
    const bool intra = c.mb_motion_class[mb] == 0;
    for (u32 k = 0; k < 4; ++k) {
      for (u32 e = 0; e < 4; ++e) {
        u8& v = st[4 * e + k];
        u8& h = st[16 + 4 * e + k];
        // Intra or never-decoded macroblocks get 4 on edge 0 when a neighbour exists and 0
        // otherwise, and 3 inside. The exception is the odd edges of a non-intra 8x8-transform
        // macroblock, which get 0.
        if (intra || inter(mb) != 1) {
          v = e == 0 ? (has_left ? 4 : 0) : (!intra && t8 && (e & 1)) ? 0 : 3;
          h = e == 0 ? (has_top ? 4 : 0) : (!intra && t8 && (e & 1)) ? 0 : 3;
        } else if (e == 0) {
          // Edge 0 pairs the neighbour's far column or row with this macroblock's first: left
          // block 4k + 3 against 4k, and top block 12 + k against k.
          v = has_left ? pair(mb - 1, 4 * k + 3, mb, 4 * k) : 0;
          h = has_top ? pair(mb - w, 12 + k, mb, k) : 0;
        } else if (!(t8 && (e & 1))) {
          // Vertical edge e, segment k lies between the blocks at row k, columns e - 1 and e. The
          // horizontal one lies between rows e - 1 and e, column k.
          v = pair(mb, 4 * k + e - 1, mb, 4 * k + e);
          h = pair(mb, 4 * (e - 1) + k, mb, 4 * e + k);
        }
      }
    }
  }
  return out;
}

TEST(Strengths, RandomPicturesMatchTheRulesBlockByBlock) {
  std::mt19937 rng(2024);
  // Indices: -1 (list unused), two indices of one picture, others, one beyond the list.
  const i32 refs[] = {-1, 0, 1, 2, 4};
  // Shifts of 3 stay near and 4 and 12 cross the threshold. 0x10000 leaves the low 16 bits
  // unchanged, and 0x10003 acts as 3.
  const i32 vecs[] = {3, 4, -3, -4, 12, 0x10000, 0x10003};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const bool b_slice = round % 2 == 1;
    const u64 w = 1 + rng() % 4;
    const u64 h = 1 + rng() % 3;
    PicCtx ctx = picture(w, h);
    ctx.is_b_slice = b_slice;
    ctx.ref_pocs0 = {8, 8, 12};
    ctx.ref_pocs1 = {12, 4};
    // From round 3, every seventh round clears list 0, so list 0 indices are compared as
    // themselves.
    if (round % 7 == 3) ctx.ref_pocs0.clear();  // indices compared as themselves
    // Now and then the picture's index lies beyond the list: used, yet as unknown as an unused list.
    const std::array<i32, 2> base_refs = {rng() % 4 == 0 ? 4 : 1, b_slice ? static_cast<i32>(rng() % 2) : -1};
    const std::array<Mv, 2> base_mvs = {Mv{2, -1}, Mv{-3, 5}};
    for (u64 mb = 0; mb < ctx.mb_count(); ++mb) {
      // Kind 0 makes an intra macroblock, kind 1 leaves it never decoded, and kinds 2..7 make it
      // inter.
      const u32 kind = rng() % 8;
      ctx.mb_transform_8x8[mb] = rng() % 3 == 0;
      if (kind == 0) {
        set_intra(ctx, mb);
        continue;
      }
      if (kind == 1) continue;  // never decoded
      // One motion per partition: 16x16, two 16x8, two 8x16, four 8x8, or every 4x4 block its own.
      const u32 shape = rng() % 5;
      ctx.mb_motion_class[mb] = shape == 0 ? static_cast<u8>(1 + rng() % 2) : u8{255};
      // Partitions start from the picture's one motion and change a little, often not at all, so that equal,
      // near and far motions all meet at edges.
      std::array<std::pair<std::array<i32, 2>, std::array<Mv, 2>>, 16> part;
      for (auto& [r, mv] : part) {
        r = base_refs;
        mv = base_mvs;
        // Case 0 changes one index (list 1 only in B slices). Cases 1 and 2 shift one vector
        // component. Cases 3 and 4 swap the lists or the vectors in B slices. The other three
        // cases keep the picture's base motion.
        switch (rng() % 8) {
          case 0:
            r[rng() % (b_slice ? 2 : 1)] = refs[rng() % std::size(refs)];
            break;
          case 1:
            mv[rng() % 2].x += vecs[rng() % std::size(vecs)];
            break;
          case 2:
            mv[rng() % 2].y += vecs[rng() % std::size(vecs)];
            break;
          case 3:
            if (b_slice) std::swap(r[0], r[1]);
            break;
          case 4:
            if (b_slice) std::swap(mv[0], mv[1]);
            break;
          default:
            break;
        }
      }
      for (u32 b = 0; b < 16; ++b) {
        const u32 x = b % 4;
        const u32 y = b / 4;
        // Partition of each block: shape 1 splits by row half, shape 2 by column half, shape 3
        // into quarters, and shape 4 gives each block its own. For example, shape 3 with block 6
        // (x 2, y 1) gives partition 1.
        const u32 p = shape == 0   ? 0
                      : shape == 1 ? y / 2
                      : shape == 2 ? x / 2
                      : shape == 3 ? (y / 2) * 2 + x / 2
                                   : b;
        const u64 i = blk(ctx, mb, b);
        ctx.blk_inter[i] = 1;
        ctx.blk_ref[i] = part[p].first[0];
        ctx.blk_ref_l1[i] = part[p].first[1];
        ctx.blk_mv[i] = part[p].second[0];
        ctx.blk_mv_l1[i] = part[p].second[1];
        ctx.blk_total_coeff[i] = rng() % 5 == 0 ? 1 : 0;
      }
      // A quarter of the inter macroblocks have no coefficients at all, so their edges fall
      // through to the motion rules.
      if (rng() % 4 == 0) {
        for (u32 b = 0; b < 16; ++b) ctx.blk_total_coeff[blk(ctx, mb, b)] = 0;
      }
    }
    prepare_all(ctx);
    // The expectation is computed after prepare_all from the same arrays, and every one of the 32
    // bytes of each macroblock is compared.
    const std::vector<EdgeStrengths> expect = ref_strengths(ctx, b_slice);
    for (u64 mb = 0; mb < ctx.mb_count(); ++mb)
      EXPECT_EQ(ctx.mb_strengths[mb], expect[mb]) << "macroblock " << mb;
  }
}

// Slices of an 11-macroblock-wide picture: (first macroblock, idc).
struct SliceCase {
  const char* name;
  std::vector<std::pair<u64, int>> slices;
  // The macroblocks whose left edge 0 must be all zero, whose top edge 0 must be all zero, whose
  // every strength must be zero, and whose edges must keep their intra values.
  std::vector<u64> left_zero, top_zero, all_zero, untouched;
};

TEST(Strengths, SliceEdgesFollowEachMacroblocksOwnSlice) {
  // idc 2 removes only the edges whose neighbour lies in another slice. In the first case
  // macroblock 41's top neighbour 30 shares its slice, and macroblock 16 filters towards slice
  // 5..14 because its own slice uses idc 0.
  const SliceCase cases[] = {
      {"idc 2 from 30", {{0, 0}, {30, 2}}, {30}, {30, 31, 35, 40}, {}, {41, 29, 19}},
      {"idc 0 from 30", {{0, 0}, {30, 0}}, {}, {}, {}, {30, 31, 40, 41}},
      {"single slice with idc 2", {{0, 2}}, {}, {}, {}, {12, 30, 41}},
      {"idc 2 in the middle slice only",
       {{0, 0}, {5, 2}, {15, 0}},
       {5},
       {11, 12, 13, 14},
       {},
       {15, 16, 26, 10}},
      {"idc 1 slice filters none of its edges",
       {{0, 0}, {14, 1}, {20, 0}},
       {},
       {},
       {14, 16, 19},
       {20, 25, 31, 13}},
  };
  for (const SliceCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    PicCtx ctx = picture(11, 4);
    for (u64 m = 0; m < ctx.mb_count(); ++m) set_intra(ctx, m);
    for (const auto& [first, idc] : sc.slices) {
      // idc 1 turns filtering off, and the offsets 2 * idc and -2 * idc differ from slice to slice
      // so that the check below can tell them apart.
      ctx.set_deblocking(idc != 1, 2 * idc, -2 * idc, idc == 2);
      ctx.record_slice_start(first);
    }
    prepare_all(ctx);
    auto has_left = [&](u64 m) { return m % 11 != 0; };
    auto has_top = [&](u64 m) { return m >= 11; };
    for (u64 m : sc.left_zero) EXPECT_EQ(vedge(ctx, m, 0), (Seg{0, 0, 0, 0})) << m;
    for (u64 m : sc.top_zero) EXPECT_EQ(hedge(ctx, m, 0), (Seg{0, 0, 0, 0})) << m;
    for (u64 m : sc.all_zero) EXPECT_EQ(ctx.mb_strengths[m], EdgeStrengths{}) << m;
    for (u64 m : sc.untouched) {
      if (has_left(m)) {
        EXPECT_EQ(vedge(ctx, m, 0), (Seg{4, 4, 4, 4})) << m;
      }
      if (has_top(m)) {
        EXPECT_EQ(hedge(ctx, m, 0), (Seg{4, 4, 4, 4})) << m;
      }
      EXPECT_EQ(vedge(ctx, m, 1), (Seg{3, 3, 3, 3})) << m;
    }
    // Each macroblock carries its own slice's offsets.
    for (const auto& [first, idc] : sc.slices) {
      if (idc == 1) continue;
      // For example, an idc 2 slice stores 4 and -4 at its first macroblock.
      EXPECT_EQ(ctx.mb_filter_offsets[first][0], 2 * idc);
      EXPECT_EQ(ctx.mb_filter_offsets[first][1], -2 * idc);
    }
  }
}

// ---- Rows filtered as the slice goes against the whole picture filtered at once ----

TEST(RowFiltering, MatchesWholePictureReference) {
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const u64 w = 2 + rng() % 4;
    const u64 h = 2 + rng() % 4;
    // The fifth argument takes a random value in -3..3; the reference later reads chroma_qp_offset
    // from the context.
    PicCtx ctx = h264::Decoder::start_picture({}, w, h, 30, static_cast<i32>(rng() % 7) - 3, {}, 1, false,
                                              true, false);
    Planes pic = random_planes(w, h, rng);
    // The context gets copies of the planes, which it filters, while pic keeps the unfiltered
    // samples for the reference.
    ctx.luma_plane = pic.y;
    ctx.cb_plane = pic.cb;
    ctx.cr_plane = pic.cr;
    ctx.ref_pocs0 = {0, 2, 4};
    // Two slices with their own offsets; the second starts inside row 1.
    const u64 second = w + 1 + rng() % (w - 1);
    ctx.set_deblocking(true, 4, -2, false);
    ctx.record_slice_start(0);
    ctx.deblock_enabled = 1;
    std::vector<RefMb> mbs(w * h);
    // The offsets mirror the two set_deblocking calls, and second_started selects which pair
    // applies.
    std::vector<int> slice_off_a = {4, -6};
    std::vector<int> slice_off_b = {-2, 6};
    bool second_started = false;
    for (u64 m = 0; m < w * h; ++m) {
      if (m == second) {
        ctx.set_deblocking(true, -6, 6, false);
        ctx.record_slice_start(second);
        second_started = true;
      }
      if (m % w == 0) {
        // Row start: the rows above are finished; their unfiltered bottom lines are saved.
        const u64 r = m / w;
        const std::vector<u8> before = ctx.luma_plane;
        const std::vector<u8> before_cb = ctx.cb_plane;
        ctx.end_row(r);
        if (r > 0) {
          EXPECT_TRUE(std::equal(ctx.saved_luma_row.begin(), ctx.saved_luma_row.end(),
                                 before.begin() + (16 * r - 1) * 16 * w));
          EXPECT_TRUE(std::equal(ctx.saved_cb_row.begin(), ctx.saved_cb_row.end(),
                                 before_cb.begin() + (8 * r - 1) * 8 * w));
          EXPECT_EQ(ctx.rows_deblocked, r);
        }
      }
      const u32 kind = rng() % 4;
      ctx.mb_qp[m] = static_cast<u8>(20 + rng() % 25);
      if (kind == 0) {
        set_intra(ctx, m);
        // Intra macroblocks sometimes get QP 0, so edges meet very different QPs.
        if (rng() % 3 == 0) ctx.mb_qp[m] = 0;  // I_PCM
      } else {
        set_inter(ctx, m, static_cast<i32>(rng() % 2), static_cast<i32>(rng() % 3) * 2,
                  static_cast<i32>(rng() % 2) * 5);
        for (u32 b = 0; b < 16; ++b) {
          if (rng() % 6 == 0) ctx.blk_total_coeff[blk(ctx, m, b)] = 1;
          // Some blocks move 6 samples in x, which gives strength 1 on inner edges.
          if (rng() % 8 == 0) ctx.blk_mv[blk(ctx, m, b)].x += 6;
        }
      }
      ctx.mb_transform_8x8[m] = rng() % 4 == 0;
      mbs[m].qp = ctx.mb_qp[m];
      mbs[m].t8 = ctx.mb_transform_8x8[m];
      mbs[m].off_a = slice_off_a[second_started];
      mbs[m].off_b = slice_off_b[second_started];
    }
    // finish_picture filters the rows that are still pending, so all h rows are done afterwards.
    ctx.finish_picture(0, 0);
    EXPECT_EQ(ctx.rows_deblocked, h);
    // The reference takes the context's own strengths, so this test checks only the filtering and
    // its row-by-row order against the whole-picture pass.
    for (u64 m = 0; m < w * h; ++m) mbs[m].bs = ctx.mb_strengths[m];
    Coverage cov;
    ref_filter(pic, mbs, ctx.chroma_qp_offset, cov);
    ASSERT_EQ(ctx.luma_plane, pic.y);
    ASSERT_EQ(ctx.cb_plane, pic.cb);
    ASSERT_EQ(ctx.cr_plane, pic.cr);
  }
}

TEST(RowFiltering, RowsLeftWhileFilteringWasOffAreFilteredInOrder) {
  std::mt19937 rng(5);
  PicCtx ctx = picture(2, 3);
  Planes pic = random_planes(2, 3, rng);
  ctx.luma_plane = pic.y;
  ctx.cb_plane = pic.cb;
  ctx.cr_plane = pic.cr;
  for (u64 m = 0; m < 6; ++m) set_intra(ctx, m);
  ctx.set_deblocking(true, 0, 0, false);
  ctx.record_slice_start(0);
  // With deblock_enabled 0, end_row counts the rows as ended but does not filter them, which
  // leaves the samples as they were.
  ctx.deblock_enabled = 0;  // rows end without in-place filtering
  ctx.end_row(2);
  EXPECT_EQ(ctx.rows_ended, 2u);
  EXPECT_EQ(ctx.rows_deblocked, 0u);
  EXPECT_EQ(ctx.luma_plane, pic.y);
  ctx.deblock_enabled = 1;
  // Once filtering is enabled, rows 0..2 are all filtered, in order, to catch up.
  ctx.end_row(3);
  EXPECT_EQ(ctx.rows_deblocked, 3u);
  ctx.finish_picture(0, 0);
  std::vector<RefMb> mbs(6);
  for (u64 m = 0; m < 6; ++m) {
    mbs[m].qp = ctx.mb_qp[m];
    mbs[m].bs = ctx.mb_strengths[m];
  }
  Coverage cov;
  // The RefMb offsets stay 0, matching set_deblocking(true, 0, 0, false).
  ref_filter(pic, mbs, ctx.chroma_qp_offset, cov);
  EXPECT_EQ(ctx.luma_plane, pic.y);
  EXPECT_EQ(ctx.cb_plane, pic.cb);
}

// end_row empties the job list and resets the skip-run kind to 255. A repeated or lower row number
// changes nothing, and drain_jobs also empties the list.
TEST(RowFiltering, EndRowIsIdempotentAndFlushesPendingWork) {
  PicCtx ctx = picture(1, 2);
  ctx.jobs.push_back(Job{});
  ctx.skip_run_kind = 0;
  ctx.skip_run_motion.kind = 0;
  ctx.skip_run_count = 1;
  ctx.end_row(1);
  EXPECT_TRUE(ctx.jobs.empty());
  EXPECT_EQ(ctx.skip_run_kind, 255);
  EXPECT_EQ(ctx.rows_ended, 1u);
  ctx.end_row(1);
  ctx.end_row(0);
  EXPECT_EQ(ctx.rows_ended, 1u);
  ctx.jobs.push_back(Job{});
  ctx.drain_jobs();
  EXPECT_TRUE(ctx.jobs.empty());
}

// ---- Through the decoder: every macroblock filtered with its own slice's settings ----

// Stands in for a slice decoder: records the slice as the drivers do and makes its two macroblocks intra,
// each one flat at its own level.
SliceOutcome flat_intra_slice(PicCtx& ctx, h264::BitReader&, bool, u64 first_mb) {
  ctx.record_slice_start(first_mb);
  for (u64 m = first_mb; m < first_mb + 2; ++m) {
    set_intra(ctx, m);
    const u8 level = static_cast<u8>(100 + 4 * m);
    const u64 x0 = 16 * (m % ctx.width_mbs);
    const u64 y0 = 16 * (m / ctx.width_mbs);
    for (u64 y = 0; y < 16; ++y)
      std::fill_n(ctx.luma_plane.begin() + (y0 + y) * ctx.luma_stride + x0, 16, level);
  }
  return {true, first_mb + 2, {}};
}

TEST(DecoderDeblocking, EachSliceFiltersItsOwnMacroblocks) {
  // Two slices of a 2 x 2 picture: macroblocks 0 and 1, then 2 and 3. Levels 100, 104 / 108, 112: steps
  // below alpha of QP 26.
  struct Case {
    u32 idc_first, idc_second;
    bool row0_middle, row1_middle, rows_between;
  };
  // rows_between is the edge between macroblocks 0 and 2. It belongs to macroblock 2 in the second
  // slice, so only the second slice's idc decides it.
  const Case cases[] = {
      {1, 1, false, false, false},
      {1, 0, false, true, true},   // the second slice's top edges reach into the first
      {0, 1, true, false, false},  // a later slice without filtering leaves the first slice's edges filtered
      {0, 0, true, true, true},
      {0, 2, true, true, false},  // idc 2: no filtering towards the first slice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.idc_first << " " << c.idc_second);
    h264::test::SpsFields sps;
    h264::test::PpsFields pps;
    pps.deblock_control = true;
    using h264::test::nal;
    h264::test::SliceFields a;
    a.deblock_idc = c.idc_first;
    h264::test::SliceFields b;
    b.first_mb = 2;
    b.deblock_idc = c.idc_second;
    h264::Decoder d;
    // The replaced driver fills the macroblocks without reading the slice data, so only the
    // headers written by the test helpers matter.
    d.drivers.cavlc = flat_intra_slice;
    const auto stream =
        h264::test::cat({nal(7, 3, h264::test::sps_rbsp(sps)), nal(8, 3, h264::test::pps_rbsp(pps)),
                         nal(5, 3, h264::test::slice_rbsp(a, sps, pps, 5, 3)),
                         nal(5, 3, h264::test::slice_rbsp(b, sps, pps, 5, 3))});
    const auto out = d.decode(stream);
    const h264::Picture* pic = std::get_if<h264::Picture>(&out);
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->width, 32u);
    auto at = [&](u64 x, u64 y) { return pic->y[y * 32 + x]; };
    // Samples beside the vertical edge in each row, and beside the horizontal edge between the rows.
    EXPECT_EQ(at(15, 4) != 100 || at(16, 4) != 104, c.row0_middle);
    EXPECT_EQ(at(15, 20) != 108 || at(16, 20) != 112, c.row1_middle);
    EXPECT_EQ(at(4, 15) != 100 || at(4, 16) != 108, c.rows_between);
  }
}

}  // namespace
}  // namespace tovrane::mb16
