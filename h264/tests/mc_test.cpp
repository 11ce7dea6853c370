/*
 * Checks PicCtx's macroblock motion compensation and its kernels against a direct evaluation
 * written here. make_ref builds random reference pictures with two forms of each plane: unpadded
 * planes for the reference formulas, and edge-padded planes in a RefPic for the decoder.
 * expect_block computes each block's expected luma and chroma sample by sample, using the
 * quarter-sample six-tap and eighth-sample bilinear filters. It writes into copies of the same
 * random macroblock buffers the code under test receives, so samples outside the block must stay
 * unchanged. Vector kernels are compared with their scalar counterparts on page-fenced planes,
 * weighted prediction is checked against a formula and named cases, and RefPic's plane access,
 * locking and progress waits are exercised across threads.
 */
#include "h264/mb16/mc.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {
namespace {

using h264::RefPicPtr;

// Rounds toward negative infinity for a positive b, whereas C++ division truncates toward zero.
// For example, floor_div(-5, 4) gives -((5 + 3) / 4) = -2, while -5 / 4 is -1. Negative vectors
// and negative weighted sums below depend on this.
i64 floor_div(i64 a, i64 b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Clamps to the 8-bit sample range 0..255.
i64 clip1(i64 v) {
  return std::clamp<i64>(v, 0, 255);
}

/// A reference picture of any size: its unpadded planes for the direct evaluation below, and the record
/// with planes padded by edge copies as the decoder stores them.
struct TestRef {
  // Picture size in luma samples; the chroma planes are w / 2 by h / 2, truncated for odd sizes.
  u64 w = 0;
  u64 h = 0;
  // Unpadded planes, row-major with strides w and w / 2.
  std::vector<u8> y, cb, cr;
  // The decoder's record of the same picture, built by make_ref with padded planes.
  RefPicPtr pic;

  // Clamps both coordinates into the picture, so any position, however far outside, reads the
  // nearest edge sample; the padded planes reproduce the same values near the edges.
  i64 luma(i64 x, i64 yy) const {
    return y[static_cast<u64>(std::clamp<i64>(yy, 0, h - 1)) * w +
             static_cast<u64>(std::clamp<i64>(x, 0, w - 1))];
  }
  // Plane 0 reads Cb and any other value reads Cr; coordinates clamp into the half-size plane the
  // same way as luma.
  i64 chroma(u32 plane, i64 x, i64 yy) const {
    const std::vector<u8>& p = plane == 0 ? cb : cr;
    const i64 cw = static_cast<i64>(w / 2);
    const i64 ch = static_cast<i64>(h / 2);
    return p[static_cast<u64>(std::clamp<i64>(yy, 0, ch - 1) * cw + std::clamp<i64>(x, 0, cw - 1))];
  }
};

// Returns a copy of src with pad samples on every side, each taking the value of the nearest
// picture sample. The stride is w + 2 * pad, so for w 37 and pad 16 a row holds 69 samples and
// picture sample (0, 0) sits at index 16 * 69 + 16.
std::vector<u8> padded(const std::vector<u8>& src, u64 w, u64 h, u64 pad) {
  const u64 stride = w + 2 * pad;
  std::vector<u8> out(stride * (h + 2 * pad));
  for (u64 j = 0; j < h + 2 * pad; ++j) {
    for (u64 i = 0; i < stride; ++i) {
      const u64 sx = std::clamp<i64>(static_cast<i64>(i) - static_cast<i64>(pad), 0, static_cast<i64>(w) - 1);
      const u64 sy = std::clamp<i64>(static_cast<i64>(j) - static_cast<i64>(pad), 0, static_cast<i64>(h) - 1);
      out[j * stride + i] = src[sy * w + sx];
    }
  }
  return out;
}

// Builds a picture with planes filled from a generator seeded by seed, so equal arguments give
// equal pictures. The RefPic gets luma padded by 16 and chroma by 8, plus its size and poc, and
// publish_rows is called once all planes are in place.
TestRef make_ref(u64 w, u64 h, u32 seed, i32 poc = 0) {
  std::mt19937 rng(seed);
  TestRef r;
  r.w = w;
  r.h = h;
  auto fill = [&](std::vector<u8>& v, u64 n) {
    v.resize(n);
    for (u8& s : v) s = static_cast<u8>(rng());
  };
  fill(r.y, w * h);
  fill(r.cb, (w / 2) * (h / 2));
  fill(r.cr, (w / 2) * (h / 2));
  r.pic = std::make_shared<RefPic>();
  r.pic->width = w;
  r.pic->height = h;
  r.pic->poc = poc;
  r.pic->luma_plane = padded(r.y, w, h, 16);
  r.pic->cb_plane = padded(r.cb, w / 2, h / 2, 8);
  r.pic->cr_plane = padded(r.cr, w / 2, h / 2, 8);
  r.pic->publish_rows();
  return r;
}

// Direct evaluation of the luma interpolation, sample by sample from the named integer samples.
constexpr std::array<i64, 6> TAPS = {1, -5, 20, 20, -5, 1};

// Unnormalised horizontal six-tap sum at row y over columns x - 2 .. x + 3, which is the
// half-sample position between x and x + 1. h1 is the same sum taken down a column.
i64 b1(const TestRef& r, i64 x, i64 y) {
  i64 s = 0;
  for (i64 k = 0; k < 6; ++k) s += TAPS[k] * r.luma(x - 2 + k, y);
  return s;
}
i64 h1(const TestRef& r, i64 x, i64 y) {
  i64 s = 0;
  for (i64 k = 0; k < 6; ++k) s += TAPS[k] * r.luma(x, y - 2 + k);
  return s;
}

// Luma sample at integer position (xi, yi) plus fraction (fx, fy) in quarter samples, each 0..3.
// G, H and M are the integer samples at, right of and below the position. b and s are horizontal
// half samples on rows yi and yi + 1; h and m are vertical ones on columns xi and xi + 1; each is
// rounded by (sum + 16) / 32 and clipped. Quarter positions average two neighbours, rounding up.
i64 expected_luma(const TestRef& r, i64 xi, i64 yi, i64 fx, i64 fy) {
  auto avg = [](i64 a, i64 b) { return floor_div(a + b + 1, 2); };
  const i64 G = r.luma(xi, yi), H = r.luma(xi + 1, yi), M = r.luma(xi, yi + 1);
  const i64 b = clip1(floor_div(b1(r, xi, yi) + 16, 32));
  const i64 h = clip1(floor_div(h1(r, xi, yi) + 16, 32));
  const i64 s = clip1(floor_div(b1(r, xi, yi + 1) + 16, 32));
  const i64 m = clip1(floor_div(h1(r, xi + 1, yi) + 16, 32));
  // j from the horizontal intermediates of rows y - 2 .. y + 3 (the code takes the vertical ones).
  i64 j1 = 0;
  for (i64 k = 0; k < 6; ++k) j1 += TAPS[k] * b1(r, xi, yi - 2 + k);
  // The centre sample filters unclipped sums twice, so it carries a scale of 32 * 32 and is
  // rounded by + 512 before dividing by 1024.
  const i64 j = clip1(floor_div(j1 + 512, 1024));
  const i64 table[4][4] = {
      // rows: yFrac; columns: xFrac
      {G, avg(G, b), b, avg(H, b)},
      {avg(G, h), avg(b, h), avg(b, j), avg(b, m)},
      {h, avg(h, j), j, avg(j, m)},
      {avg(M, h), avg(h, s), avg(j, s), avg(m, s)},
  };
  // Indexed [fy][fx]: fx 2, fy 0 gives b, and fx 3, fy 2 gives avg(j, m).
  return table[fy][fx];
}

// Bilinear chroma at eighth-sample fraction (fx, fy), each 0..7. The four weights sum to 64, so
// fraction (0, 0) gives (64 * A + 32) / 64 = A, and (4, 4) gives the rounded mean of the four
// neighbours.
i64 expected_chroma(const TestRef& r, u32 plane, i64 xi, i64 yi, i64 fx, i64 fy) {
  const i64 A = r.chroma(plane, xi, yi), B = r.chroma(plane, xi + 1, yi);
  const i64 C = r.chroma(plane, xi, yi + 1), D = r.chroma(plane, xi + 1, yi + 1);
  return floor_div((8 - fx) * (8 - fy) * A + fx * (8 - fy) * B + (8 - fx) * fy * C + fx * fy * D + 32, 64);
}

/// The whole expected macroblock buffers of one list's prediction of a block, over `luma`/`chroma` as given.
void expect_block(const TestRef& r, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, Mv mv,
                  std::array<i64, 256>& luma, std::array<i64, 128>& chroma) {
  // Absolute luma position of the block's top-left sample in the picture.
  const i64 xa = static_cast<i64>(16 * mb_x + x), ya = static_cast<i64>(16 * mb_y + y);
  // Splits each vector part into whole samples and a fraction 0..3 by floor division, so mv.x -3
  // gives ix -1 and fraction 1, not 0 and -3.
  const i64 ix = floor_div(mv.x, 4), iy = floor_div(mv.y, 4);
  for (u64 yl = 0; yl < h; ++yl) {
    for (u64 xl = 0; xl < w; ++xl) {
      // Only the w x h samples at (x, y) in the 16-wide buffer are written; everything else keeps
      // what the caller put there.
      luma[(y + yl) * 16 + x + xl] = expected_luma(
          r, xa + ix + static_cast<i64>(xl), ya + iy + static_cast<i64>(yl), mv.x - 4 * ix, mv.y - 4 * iy);
    }
  }
  // Chroma uses the same vector in eighth samples of the half-size plane, starting from xa / 2:
  // mv.x -3 gives cx -1 and fraction 5.
  const i64 cx = floor_div(mv.x, 8), cy = floor_div(mv.y, 8);
  for (u32 plane = 0; plane < 2; ++plane) {
    for (u64 yc = 0; yc < h / 2; ++yc) {
      for (u64 xc = 0; xc < w / 2; ++xc) {
        // Cb fills entries 0..63 and Cr entries 64..127, each 8 by 8 with stride 8. A block at
        // luma (8, 4) of width 8 therefore covers chroma columns 4..7 from row 2.
        chroma[64 * plane + (y / 2 + yc) * 8 + x / 2 + xc] =
            expected_chroma(r, plane, xa / 2 + cx + static_cast<i64>(xc), ya / 2 + cy + static_cast<i64>(yc),
                            mv.x - 8 * cx, mv.y - 8 * cy);
      }
    }
  }
}

// One macroblock's prediction buffers: 16 x 16 luma and two 8 x 8 chroma planes, Cb then Cr.
struct Bufs {
  std::array<u8, 256> luma;
  std::array<u8, 128> chroma;
};

// Random contents, so that a write outside a block shows up as a mismatch against the copy taken
// before the call.
Bufs random_bufs(std::mt19937& rng) {
  Bufs b;
  for (u8& s : b.luma) s = static_cast<u8>(rng());
  for (u8& s : b.chroma) s = static_cast<u8>(rng());
  return b;
}

// Copies samples into i64 so expected values can be built and compared without 8-bit wrap.
template <size_t N>
std::array<i64, N> widen(const std::array<u8, N>& a) {
  std::array<i64, N> out;
  std::copy(a.begin(), a.end(), out.begin());
  return out;
}

// Stops at the first differing sample, with a message naming what was tested, a sample position
// and, for chroma, the plane.
template <size_t N>
void expect_equal(const std::array<u8, N>& got, const std::array<i64, N>& want, const std::string& what) {
  for (size_t i = 0; i < N; ++i) {
    ASSERT_EQ(i64{got[i]}, want[i]) << what << " sample " << i % (N == 256 ? 16 : 8) << ","
                                    << (i % 64) / (N == 256 ? 16 : 8) + (N == 256 ? 16 * (i / 256) : 0)
                                    << (N == 128 ? (i < 64 ? " Cb" : " Cr") : "");
  }
}

struct Shape {
  u64 w, h;
};
// Every size a macroblock partition can take, from the whole 16 x 16 down to 4 x 4.
constexpr std::array<Shape, 7> SHAPES = {{{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}}};

// Integer vector parts in eighth samples' whole units: small, negative (-1 gives luma offset -1 with fraction
// 3 in the lowest fraction), and far outside the picture on both sides.
constexpr std::array<i32, 9> WHOLE = {-600, -40, -3, -1, 0, 1, 2, 9, 500};

// Covers three reference sizes that are not multiples of 16 and every pair of eighth-sample
// fractions. Each block shape is tried four times with random vectors, positions and macroblocks.
// The 4 x 3 macroblock grid spans 64 x 48 samples, larger than every reference, so many blocks lie
// partly or wholly outside the picture.
TEST(MotionCompensation, AllFractionsBlockSizesAndEdgesMatchTheFilters) {
  struct Size {
    u64 w, h;
  };
  for (const Size sz : {Size{37, 23}, Size{21, 19}, Size{53, 41}}) {
    const TestRef r = make_ref(sz.w, sz.h, static_cast<u32>(sz.w * 100 + sz.h));
    PicCtx ctx;
    ctx.width_mbs = 4;
    ctx.height_mbs = 3;
    ctx.ref_list0 = {r.pic};
    std::mt19937 rng(static_cast<u32>(sz.w));
    for (i32 fy8 = 0; fy8 < 8; ++fy8) {
      for (i32 fx8 = 0; fx8 < 8; ++fx8) {
        for (const Shape s : SHAPES) {
          for (int k = 0; k < 4; ++k) {
            // The whole part times 8 plus fx8 (0..7) lets the chroma fraction take every value.
            // Luma gets fraction fx8 % 4, plus one extra whole sample when fx8 is 4 or more; for
            // whole -1 and fx8 5, mv.x is -3.
            const Mv mv{8 * WHOLE[rng() % WHOLE.size()] + fx8, 8 * WHOLE[rng() % WHOLE.size()] + fy8};
            // Block origins are multiples of the block's own size inside the macroblock, so an
            // 8-wide block starts at column 0 or 8.
            const u64 x = (rng() % (16 / s.w)) * s.w, y = (rng() % (16 / s.h)) * s.h;
            const u64 mb_x = rng() % 4, mb_y = rng() % 3;
            Bufs b = random_bufs(rng);
            auto want_luma = widen(b.luma);
            auto want_chroma = widen(b.chroma);
            expect_block(r, mb_x, mb_y, x, y, s.w, s.h, mv, want_luma, want_chroma);
            // Reference index -1 leaves list 1 out, so the result must be the list-0 prediction
            // alone.
            ctx.motion_compensate(mb_x, mb_y, x, y, s.w, s.h, 0, mv, -1, Mv{}, b.luma, b.chroma);
            const std::string what = std::to_string(sz.w) + "x" + std::to_string(sz.h) + " mv " +
                                     std::to_string(mv.x) + "," + std::to_string(mv.y) + " block " +
                                     std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                                     std::to_string(x) + "," + std::to_string(y) + " mb " +
                                     std::to_string(mb_x) + "," + std::to_string(mb_y);
            expect_equal(b.luma, want_luma, what);
            expect_equal(b.chroma, want_chroma, what);
          }
        }
      }
    }
  }
}

// A list-1-only prediction, list 0 given index -1, at the bottom-right 4 x 4 of the last
// macroblock. The vector -4000 reaches 1000 luma samples left of a 48-wide picture, so every luma
// sample comes from the clamped left edge. The vertical part 13 gives luma whole 3 with fraction
// 1, and chroma whole 1 with fraction 5.
TEST(MotionCompensation, ListOneAloneAndTheLastBlockOfTheMacroblock) {
  const TestRef r = make_ref(48, 32, 7);
  PicCtx ctx;
  ctx.width_mbs = 3;
  ctx.height_mbs = 2;
  ctx.ref_list1 = {r.pic};
  std::mt19937 rng(3);
  Bufs b = random_bufs(rng);
  auto want_luma = widen(b.luma);
  auto want_chroma = widen(b.chroma);
  const Mv mv{-4000, 13};
  expect_block(r, 2, 1, 12, 12, 4, 4, mv, want_luma, want_chroma);
  ctx.motion_compensate(2, 1, 12, 12, 4, 4, -1, Mv{}, 0, mv, b.luma, b.chroma);
  expect_equal(b.luma, want_luma, "list 1");
  expect_equal(b.chroma, want_chroma, "list 1");
}

/// Bi-prediction: both lists interpolated independently, then averaged or implicitly weighted.
TEST(MotionCompensation, BiPredictionAveragesOrWeights) {
  // Both references are 35 x 29, list 0 at POC 0 and list 1 at POC 2; these distances set each
  // case's implicit weights.
  const TestRef r0 = make_ref(35, 29, 11, 0);
  const TestRef r1 = make_ref(35, 29, 12, 2);
  struct Case {
    std::string name;
    u8 idc;
    i32 cur_poc;
    u32 use;
    i32 w0, w1;
  };
  // Each case gives weighted_bipred_idc, the current POC and the expected weights. With idc 0
  // weighting is off. With idc 2, a current POC halfway between the references weighs both 32, POC
  // 4 gives w0 -64 and w1 128, POC -1 gives 96 and -32, and POC 9 falls back to plain averaging.
  // Every weight pair sums to 64.
  const std::vector<Case> cases = {
      {"no implicit weighting", 0, 1, 0, 32, 32},
      {"halfway gives 32/32", 2, 1, 1, 32, 32},
      {"beyond list 1: w1 128, w0 -64 (clips both ways)", 2, 4, 1, -64, 128},
      {"before list 0: w1 -32", 2, -1, 1, 96, -32},
      {"too far: plain average", 2, 9, 0, 32, 32},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    PicCtx ctx;
    ctx.width_mbs = 3;
    ctx.height_mbs = 2;
    ctx.ref_list0 = {r0.pic};
    ctx.ref_list1 = {r1.pic};
    ctx.weighted_bipred_idc = c.idc;
    ctx.cur_poc = c.cur_poc;
    // The weights are checked before any block, so a wrong weight is reported as such rather than
    // as sample mismatches.
    const ImplicitWeights iw = ctx.implicit_weights(0, 0);
    ASSERT_EQ(iw.use, c.use) << c.name;
    if (c.use == 1) {
      ASSERT_EQ(std::pair(iw.w0, iw.w1), std::pair(c.w0, c.w1)) << c.name;
    }
    // Record whether any unclipped weighted sum fell below 0 or rose above 255, to show the
    // extreme case really exercises both clips.
    bool low = false, high = false;
    for (const Shape s : SHAPES) {
      for (int k = 0; k < 6; ++k) {
        const Mv mv0{static_cast<i32>(rng() % 200) - 100, static_cast<i32>(rng() % 200) - 100};
        const Mv mv1{static_cast<i32>(rng() % 200) - 100, static_cast<i32>(rng() % 200) - 100};
        const u64 x = (rng() % (16 / s.w)) * s.w, y = (rng() % (16 / s.h)) * s.h;
        Bufs b = random_bufs(rng);
        // Both lists' expectations start from the same random buffer, so samples outside the block
        // still equal the untouched input after mixing.
        auto p0l = widen(b.luma), p1l = widen(b.luma);
        auto p0c = widen(b.chroma), p1c = widen(b.chroma);
        expect_block(r0, 1, 1, x, y, s.w, s.h, mv0, p0l, p0c);
        expect_block(r1, 1, 1, x, y, s.w, s.h, mv1, p1l, p1c);
        // Unweighted pairs take (a + b + 1) / 2; weighted ones take (w0 * a + w1 * b + 32) / 64
        // with floor division, then clip. For w0 -64, w1 128, a 200 and b 10: (-12800 + 1280 + 32)
        // / 64 floors to -180, which clips to 0.
        auto mix = [&](i64 a, i64 bb) {
          if (c.use == 0) return floor_div(a + bb + 1, 2);
          const i64 v = floor_div(c.w0 * a + c.w1 * bb + 32, 64);
          low = low || v < 0;
          high = high || v > 255;
          return clip1(v);
        };
        // Only samples inside the block are mixed; the rest keep the random input that both lists'
        // expectations share.
        for (u64 i = 0; i < 256; ++i) {
          if (i % 16 >= x && i % 16 < x + s.w && i / 16 >= y && i / 16 < y + s.h)
            p0l[i] = mix(p0l[i], p1l[i]);
        }
        for (u64 i = 0; i < 128; ++i) {
          // Chroma coordinates of entry i within its 8 x 8 plane. The block covers the luma
          // columns halved, from x / 2 up to (x + w) / 2.
          const u64 cx = i % 8, cy = (i % 64) / 8;
          if (cx >= x / 2 && cx < (x + s.w) / 2 && cy >= y / 2 && cy < (y + s.h) / 2)
            p0c[i] = mix(p0c[i], p1c[i]);
        }
        ctx.motion_compensate(1, 1, x, y, s.w, s.h, 0, mv0, 0, mv1, b.luma, b.chroma);
        expect_equal(b.luma, p0l, c.name);
        expect_equal(b.chroma, p0c, c.name);
      }
    }
    // Only the w1 128 case must hit both clip bounds.
    if (c.w1 == 128) {
      EXPECT_TRUE(low && high) << "the extreme weights should clip at 0 and at 255";
    }
  }
}

// Reference index 5 into a list of three entries must predict from the last entry, c, just as
// index 2 would.
TEST(MotionCompensation, IndexPastTheListUsesTheLastEntry) {
  const TestRef a = make_ref(32, 32, 21), b = make_ref(32, 32, 22), c = make_ref(32, 32, 23);
  PicCtx ctx;
  ctx.width_mbs = 2;
  ctx.height_mbs = 2;
  ctx.ref_list0 = {a.pic, b.pic, c.pic};
  std::mt19937 rng(1);
  Bufs got = random_bufs(rng);
  auto want_luma = widen(got.luma);
  auto want_chroma = widen(got.chroma);
  expect_block(c, 1, 0, 0, 8, 16, 8, Mv{5, -7}, want_luma, want_chroma);
  ctx.motion_compensate(1, 0, 0, 8, 16, 8, 5, Mv{5, -7}, -1, Mv{}, got.luma, got.chroma);
  expect_equal(got.luma, want_luma, "index 5 of 3");
  expect_equal(got.chroma, want_chroma, "index 5 of 3");
}

// A list whose index is not -1 but which holds no pictures makes the call write nothing at all,
// not even the other list's prediction. The third case uses index 2 into an empty list 0, with
// list 1 unused.
TEST(MotionCompensation, AUsedEmptyListLeavesTheBuffers) {
  const TestRef a = make_ref(32, 32, 31);
  std::mt19937 rng(2);
  struct Case {
    std::string name;
    bool list0, list1;
    i32 ref0, ref1;
  };
  for (const Case& c : std::vector<Case>{{"list 1 used, empty", true, false, 0, 0},
                                         {"list 0 used, empty", false, true, 0, 0},
                                         {"only list 0 used, empty", false, true, 2, -1}}) {
    PicCtx ctx;
    ctx.width_mbs = 2;
    ctx.height_mbs = 2;
    if (c.list0) ctx.ref_list0 = {a.pic};
    if (c.list1) ctx.ref_list1 = {a.pic};
    Bufs b = random_bufs(rng);
    const Bufs before = b;
    // The buffers are then compared whole against copies taken before the call.
    ctx.motion_compensate(0, 0, 0, 0, 16, 16, c.ref0, Mv{3, 3}, c.ref1, Mv{1, 1}, b.luma, b.chroma);
    EXPECT_EQ(b.luma, before.luma) << c.name;
    EXPECT_EQ(b.chroma, before.chroma) << c.name;
  }
}

// List 1 holds POC 4 at entry 0 and POC 0 at entry 1, and the current POC is 1, so the weights
// depend on which list-1 entry a request lands on. predict_or_queue must predict at once while
// pred_jobs holds no vector.
TEST(MotionCompensation, PredictOrQueueQueuesWhileCollecting) {
  const TestRef a = make_ref(32, 32, 41, 0), b = make_ref(32, 32, 42, 4);
  PicCtx ctx;
  ctx.width_mbs = 2;
  ctx.height_mbs = 2;
  ctx.ref_list0 = {a.pic};
  ctx.ref_list1 = {b.pic, a.pic};
  ctx.weighted_bipred_idc = 2;
  ctx.cur_poc = 1;
  std::mt19937 rng(9);

  // Not collecting: predicted at once, as motion_compensate does.
  Bufs direct = random_bufs(rng);
  Bufs queued = direct;
  // List-1 index 7 lies past the end of a list of two entries.
  ctx.motion_compensate(1, 1, 8, 0, 8, 16, 0, Mv{-3, 9}, 7, Mv{2, 2}, direct.luma, direct.chroma);
  ctx.predict_or_queue(1, 1, 8, 0, 8, 16, 0, Mv{-3, 9}, 7, Mv{2, 2}, queued.luma, queued.chroma);
  EXPECT_EQ(queued.luma, direct.luma);
  EXPECT_EQ(queued.chroma, direct.chroma);

  // Collecting: buffers untouched, the request recorded with the indices as passed and the clamped pair's
  // weights (list-1 index 7 is entry 1, POC 0 like list 0: plain average).
  ctx.pred_jobs.emplace();
  const Bufs before = queued;
  ctx.predict_or_queue(1, 1, 8, 0, 8, 16, 0, Mv{-3, 9}, 7, Mv{2, 2}, queued.luma, queued.chroma);
  // This job uses list-1 entry 0 at POC 4. With list 0 at POC 0, the current POC 1 is a quarter of
  // the way along, so w1 is 16 and w0 is 48.
  ctx.predict_or_queue(1, 1, 4, 12, 4, 4, 0, Mv{1, 1}, 0, Mv{-1, -1}, queued.luma, queued.chroma);
  // This job uses list 0 alone, which needs no weights.
  ctx.predict_or_queue(1, 1, 0, 0, 4, 4, 0, Mv{}, -1, Mv{}, queued.luma, queued.chroma);
  // Emptying list 1 before the last job makes its index 0 point into an empty list.
  ctx.ref_list1.clear();
  ctx.predict_or_queue(1, 1, 0, 0, 4, 4, 0, Mv{}, 0, Mv{}, queued.luma, queued.chroma);
  EXPECT_EQ(queued.luma, before.luma);
  EXPECT_EQ(queued.chroma, before.chroma);
  ASSERT_EQ(ctx.pred_jobs->size(), 4u);
  const PredJob& j0 = (*ctx.pred_jobs)[0];
  // The stored position, size and indices are the arguments as given, index 7 included, not the
  // clamped entry.
  EXPECT_EQ(std::tuple(j0.x, j0.y, j0.w, j0.h, j0.ref0, j0.ref1), std::tuple(8u, 0u, 8u, 16u, 0, 7));
  EXPECT_EQ(j0.mv0, (Mv{-3, 9}));
  EXPECT_EQ(j0.mv1, (Mv{2, 2}));
  EXPECT_EQ(j0.weights.use, 0u);
  const PredJob& j1 = (*ctx.pred_jobs)[1];
  EXPECT_EQ(std::tuple(j1.weights.use, j1.weights.w0, j1.weights.w1), std::tuple(1u, 48, 16));
  EXPECT_EQ((*ctx.pred_jobs)[2].weights.use, 0u);
  EXPECT_EQ((*ctx.pred_jobs)[3].weights.use, 0u) << "a used empty list computes no weights";
}

// Each call must stop with a message containing "outside". The first block spans columns 12 to 19,
// past the macroblock's 16. The last call shows the check also runs while requests are only being
// queued.
TEST(MotionCompensationDeathTest, BlocksOutsideTheMacroblockStop) {
  const TestRef a = make_ref(32, 32, 51);
  PicCtx ctx;
  ctx.width_mbs = 2;
  ctx.height_mbs = 2;
  ctx.ref_list0 = {a.pic};
  Bufs b{};
  EXPECT_DEATH(ctx.motion_compensate(0, 0, 12, 0, 8, 4, 0, Mv{}, -1, Mv{}, b.luma, b.chroma), "outside");
  EXPECT_DEATH(ctx.motion_compensate(0, 0, 0, 0, 16, 2, 0, Mv{}, -1, Mv{}, b.luma, b.chroma), "outside");
  ctx.pred_jobs.emplace();
  EXPECT_DEATH(ctx.predict_or_queue(0, 0, 2, 0, 4, 4, 0, Mv{}, -1, Mv{}, b.luma, b.chroma), "outside");
}

// The vector kernels against the per-sample ones.

/// A reference plane whose buffer ends right before an inaccessible page (or starts right after one), so a
/// read past the plane's last (or before its first) byte stops the test instead of passing unnoticed.
class GuardedPlane {
 public:
  // Maps the plane's bytes rounded up to whole pages, plus one extra page on each side, and makes
  // those two pages inaccessible. With at_end the data ends exactly where the trailing page
  // begins; otherwise it starts where the leading page ends. Padded rows are copied at the given
  // stride. A stride wider than width + 2 * pad leaves each row's surplus bytes zero, as the
  // anonymous mapping is zero-filled.
  GuardedPlane(u64 width, u64 height, u64 pad, u64 stride, bool at_end, std::mt19937& rng) {
    page_ = static_cast<u64>(sysconf(_SC_PAGESIZE));
    const u64 n = stride * (height + 2 * pad);
    // For n 4000 and 4096-byte pages, body is 4096 and total_ is 12288.
    const u64 body = (n + page_ - 1) / page_ * page_;
    total_ = body + 2 * page_;
    base_ =
        static_cast<u8*>(mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + body, page_, PROT_NONE);
    u8* data = at_end ? base_ + page_ + body - n : base_ + page_;
    std::vector<u8> pic(width * height);
    for (u8& v : pic) v = static_cast<u8>(rng());
    const std::vector<u8> pad_pic = padded(pic, width, height, pad);
    for (u64 j = 0; j < height + 2 * pad; ++j) {
      std::copy_n(pad_pic.begin() + static_cast<i64>(j * (width + 2 * pad)), width + 2 * pad,
                  data + j * stride);
    }
    // The plane covers exactly n = stride * (height + 2 * pad) bytes, with the padded picture's
    // first sample at data.
    plane = RefPlane{data, n, stride, pad, width, height};
  }
  // Not copyable, because the destructor unmaps the region and a copy would unmap it twice.
  GuardedPlane(const GuardedPlane&) = delete;
  GuardedPlane& operator=(const GuardedPlane&) = delete;
  ~GuardedPlane() { munmap(base_, total_); }

  RefPlane plane;

 private:
  // base_ is the mapping's start, guard page included; total_ is its length for munmap.
  u8* base_ = nullptr;
  u64 page_ = 0;
  u64 total_ = 0;
};

/// Block origins that put the kernel's footprint on every edge of the padded plane, just inside and just
/// beyond it (the clamped copy), plus random ones.
std::vector<i64> origins(i64 size, i64 pad, i64 block, i64 before, i64 after, std::mt19937& rng) {
  // Coordinates are in picture samples, 0 being the first unpadded sample. Origin -pad + before
  // puts a filter footprint reaching before samples left exactly on the padded plane's first
  // sample; its neighbours put it one sample beyond and one inside. Likewise, size + pad - block -
  // after puts the footprint's last sample on the plane's last. Two origins lie far outside on
  // either side, and four random ones fall in -pad .. size + pad - 1.
  std::vector<i64> v = {-pad + before - 1,
                        -pad + before,
                        -pad + before + 1,
                        size + pad - block - after - 1,
                        size + pad - block - after,
                        size + pad - block - after + 1,
                        -size - 40,
                        2 * size + 40};
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<i64>(rng() % static_cast<u64>(size + 2 * pad)) - pad);
  return v;
}

// The six-tap filter reads 2 samples before and 3 after each block sample. Both guard placements
// and two strides are combined with every shape, every edge origin and all 16 quarter-sample
// fractions: one stride equals width + 32, the other exceeds each row by 3.
TEST(MotionCompensationKernels, VectorLumaEqualsScalarAtEveryPositionAndEdge) {
  std::mt19937 rng(101);
  for (const bool at_end : {true, false}) {
    for (const u64 extra : {u64{0}, u64{3}}) {
      const u64 width = 37 + extra, height = 29;
      const GuardedPlane g(width, height, 16, width + 32 + extra, at_end, rng);
      for (const Shape s : SHAPES) {
        for (const i64 x : origins(static_cast<i64>(width), 16, static_cast<i64>(s.w), 2, 3, rng)) {
          for (const i64 y : origins(static_cast<i64>(height), 16, static_cast<i64>(s.h), 2, 3, rng)) {
            for (i32 f = 0; f < 16; ++f) {
              // The vector's whole part is folded into the origin: block (0, 0) moved by it.
              const Mv mv{4 * static_cast<i32>(x) + f % 4, 4 * static_cast<i32>(y) + f / 4};
              // 16 rows of 18, with the block written from column 1. The bordering entries are
              // compared along with the block, so the two kernels must write exactly the same
              // bytes.
              std::array<u8, 18 * 16> got, want;
              for (u64 i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<u8>(i * 7);
              predict_luma(g.plane, 0, 0, mv, static_cast<u32>(s.w), static_cast<u32>(s.h), got.data() + 1,
                           18);
              scalar::predict_luma(g.plane, 0, 0, mv, static_cast<u32>(s.w), static_cast<u32>(s.h),
                                   want.data() + 1, 18);
              ASSERT_EQ(got, want) << s.w << "x" << s.h << " at " << x << "," << y << " fraction " << f % 4
                                   << "," << f / 4
                                   << (at_end ? " (plane at the end)" : " (plane at the start)");
            }
          }
        }
      }
    }
  }
}

// Chroma kernels read one sample right of and below each block sample, hence before 0 and after 1.
// All 64 eighth-sample fractions are tried, into rows of 10 around blocks up to 8 wide.
TEST(MotionCompensationKernels, VectorChromaEqualsScalarAtEveryPositionAndEdge) {
  std::mt19937 rng(202);
  struct ChromaShape {
    u32 w, h;
  };
  constexpr std::array<ChromaShape, 7> CHROMA = {{{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}}};
  for (const bool at_end : {true, false}) {
    for (const u64 extra : {u64{0}, u64{1}}) {
      const u64 width = 19 + extra, height = 13;
      const GuardedPlane g(width, height, 8, width + 16 + extra, at_end, rng);
      for (const ChromaShape s : CHROMA) {
        for (const i64 x : origins(static_cast<i64>(width), 8, s.w, 0, 1, rng)) {
          for (const i64 y : origins(static_cast<i64>(height), 8, s.h, 0, 1, rng)) {
            for (i32 f = 0; f < 64; ++f) {
              const Mv mv{8 * static_cast<i32>(x) + f % 8, 8 * static_cast<i32>(y) + f / 8};
              std::array<u8, 10 * 8> got, want;
              for (u64 i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<u8>(i * 7);
              predict_chroma(g.plane, 0, 0, mv, s.w, s.h, got.data() + 1, 10);
              scalar::predict_chroma(g.plane, 0, 0, mv, s.w, s.h, want.data() + 1, 10);
              ASSERT_EQ(got, want) << s.w << "x" << s.h << " at " << x << "," << y << " fraction " << f % 8
                                   << "," << f / 8
                                   << (at_end ? " (plane at the end)" : " (plane at the start)");
            }
          }
        }
      }
    }
  }
}

/// Weight pairs whose sums fit 16 bits take the vector form, the others the per-sample one: both give
/// clip((w0 * p0 + w1 * p1 + 32) >> 6) of the two single-list predictions.
TEST(MotionCompensationKernels, BiPredictionOfAnyWeightPairMatchesTheFormula) {
  // Each weight pair goes straight to predict_refs, including pairs that do not sum to 64 and
  // weights outside -64..128. The result is checked against the clipped weighted sum of
  // expect_block's single-list predictions.
  const TestRef r0 = make_ref(35, 29, 61, 0);
  const TestRef r1 = make_ref(35, 29, 62, 2);
  const h264::RefList l0 = {r0.pic}, l1 = {r1.pic};
  struct Pair {
    i32 w0, w1;
  };
  const std::vector<Pair> pairs = {{-64, 128}, {128, -64}, {96, -32}, {32, 32},   {0, 64},
                                   {64, 0},    {127, 1},   {128, 0},  {128, 128}, {-128, 192}};
  std::mt19937 rng(63);
  for (const Pair p : pairs) {
    for (const Shape s : SHAPES) {
      for (int k = 0; k < 4; ++k) {
        const Mv mv0{static_cast<i32>(rng() % 300) - 150, static_cast<i32>(rng() % 300) - 150};
        const Mv mv1{static_cast<i32>(rng() % 300) - 150, static_cast<i32>(rng() % 300) - 150};
        const u64 x = (rng() % (16 / s.w)) * s.w, y = (rng() % (16 / s.h)) * s.h;
        Bufs b = random_bufs(rng);
        auto p0l = widen(b.luma), p1l = widen(b.luma);
        auto p0c = widen(b.chroma), p1c = widen(b.chroma);
        expect_block(r0, 1, 1, x, y, s.w, s.h, mv0, p0l, p0c);
        expect_block(r1, 1, 1, x, y, s.w, s.h, mv1, p1l, p1c);
        auto mix = [&](i64 a, i64 bb) { return clip1(floor_div(p.w0 * a + p.w1 * bb + 32, 64)); };
        for (u64 i = 0; i < 256; ++i) {
          if (i % 16 >= x && i % 16 < x + s.w && i / 16 >= y && i / 16 < y + s.h)
            p0l[i] = mix(p0l[i], p1l[i]);
        }
        for (u64 i = 0; i < 128; ++i) {
          const u64 cx = i % 8, cy = (i % 64) / 8;
          if (cx >= x / 2 && cx < (x + s.w) / 2 && cy >= y / 2 && cy < (y + s.h) / 2)
            p0c[i] = mix(p0c[i], p1c[i]);
        }
        // Both lists use index 0 into their single-entry lists.
        predict_refs(l0, l1, 2, 1, 1, x, y, s.w, s.h, 0, mv0, 0, mv1, ImplicitWeights{1, p.w0, p.w1}, b.luma,
                     b.chroma);
        const std::string what = "weights " + std::to_string(p.w0) + "," + std::to_string(p.w1);
        expect_equal(b.luma, p0l, what);
        expect_equal(b.chroma, p0c, what);
      }
    }
  }
}

// Each combination of weight, offset and log_wd is applied to a random block, then to the whole
// buffer. The vector form must leave the buffer byte-identical to the scalar one.
TEST(WeightedPrediction, VectorFormEqualsScalarOverTheWholeRange) {
  std::mt19937 rng(303);
  // The edges of the 16-bit lanes (weight +-128, offsets at the i16 limits) and values beyond them.
  const std::vector<i32> weights = {-129, -128, -127, -1, 0, 1, 2, 64, 127, 128, 129, 1 << 20};
  const std::vector<i32> offsets = {-32769, -32768, -256, -128, -1, 0, 1, 127, 255, 32767, 32768};
  for (const i32 weight : weights) {
    for (const i32 offset : offsets) {
      for (u32 log_wd = 0; log_wd <= 7; ++log_wd) {
        std::array<u8, 256> got;
        for (u64 i = 0; i < got.size(); ++i)
          got[i] = i < 4 ? static_cast<u8>(255 * (i % 2)) : static_cast<u8>(rng());
        std::array<u8, 256> want = got;
        // Size 1..16 with an origin that keeps the block inside the 16 x 16 buffer; for w 16 the
        // only origin is x 0.
        const u64 w = 1 + rng() % 16, h = 1 + rng() % 16;
        const u64 x = rng() % (17 - w), y = rng() % (17 - h);
        weighted_pred_block(got.data(), got.size(), 16, x, y, w, h, weight, offset, log_wd);
        scalar::weighted_pred_block(want.data(), want.size(), 16, x, y, w, h, weight, offset, log_wd);
        ASSERT_EQ(got, want) << "weight " << weight << " offset " << offset << " logWD " << log_wd
                             << " block " << w << "x" << h << " at " << x << "," << y;
        // The whole buffer in one block, so that 0 and 255 meet every weight.
        weighted_pred_block(got.data(), got.size(), 16, 0, 0, 16, 16, weight, offset, log_wd);
        scalar::weighted_pred_block(want.data(), want.size(), 16, 0, 0, 16, 16, weight, offset, log_wd);
        ASSERT_EQ(got, want) << "weight " << weight << " offset " << offset << " logWD " << log_wd;
      }
    }
  }
}

// Weighted prediction of one list.

i64 expected_weighted(i64 s, i64 w, i64 o, u32 log_wd) {
  // With log_wd 0 there is no rounding: weight and offset apply directly.
  if (log_wd == 0) return clip1(s * w + o);
  // Otherwise the product is rounded by half the denominator and divided with floor before the
  // offset is added. For s 250, w 64, o 10 and log_wd 6: (16000 + 32) / 64 = 250, plus 10 is 260,
  // which clips to 255.
  return clip1(floor_div(s * w + (i64{1} << (log_wd - 1)), i64{1} << log_wd) + o);
}

TEST(WeightedPrediction, NamedCases) {
  struct Case {
    std::string name;
    u8 s;
    i32 w, o;
    u32 log_wd;
    u8 want;
  };
  const std::vector<Case> cases = {
      {"weight 1, logWD 0: unchanged", 77, 1, 0, 0, 77},
      {"weight -1, offset 255: inverted", 77, -1, 255, 0, 178},
      {"negative product rounds by arithmetic shift", 10, -3, 9, 2, 2},  // ((-30 + 2) >> 2) = -7, + 9
      {"negative result clips to 0", 10, -3, 0, 2, 0},
      {"identity at logWD 5", 200, 32, 0, 5, 200},
      {"rounding up at logWD 1", 3, 1, 0, 1, 2},
      {"offset pushes past 255", 250, 64, 10, 6, 255},
      {"large weight clips to 255", 255, 127, 127, 0, 255},
      {"weights beyond 16 bits do not overflow", 255, 1 << 30, 0, 0, 255},
      {"negative weights beyond 16 bits", 255, -(1 << 30), 1 << 30, 7, 0},
  };
  for (const Case& c : cases) {
    std::array<u8, 1> buf = {c.s};
    // Each case is one sample in a 1 x 1 buffer with stride 1.
    weighted_pred_block(buf.data(), buf.size(), 1, 0, 0, 1, 1, c.w, c.o, c.log_wd);
    EXPECT_EQ(buf[0], c.want) << c.name;
  }
}

// Blocks have sides of 4, 8 or 16 samples at aligned origins, with weights and offsets in
// -128..127 and log_wd 0..7. Samples outside the block must keep their values.
TEST(WeightedPrediction, RandomBlocksMatchTheFormulaAndStayInside) {
  std::mt19937 rng(77);
  for (int n = 0; n < 400; ++n) {
    std::array<u8, 256> buf;
    for (u8& s : buf) s = static_cast<u8>(rng());
    const std::array<u8, 256> before = buf;
    const u64 w = u64{4} << (rng() % 3), h = u64{4} << (rng() % 3);
    const u64 x = (rng() % (16 / w)) * w, y = (rng() % (16 / h)) * h;
    const i32 weight = static_cast<i32>(rng() % 256) - 128;
    const i32 offset = static_cast<i32>(rng() % 256) - 128;
    const u32 log_wd = rng() % 8;
    weighted_pred_block(buf.data(), buf.size(), 16, x, y, w, h, weight, offset, log_wd);
    for (u64 i = 0; i < 256; ++i) {
      const bool inside = i % 16 >= x && i % 16 < x + w && i / 16 >= y && i / 16 < y + h;
      const i64 want = inside ? expected_weighted(before[i], weight, offset, log_wd) : before[i];
      ASSERT_EQ(i64{buf[i]}, want) << "w " << weight << " o " << offset << " logWD " << log_wd << " at " << i;
    }
  }
}

TEST(WeightedPrediction, ChromaBlockOfTheSharedBuffer) {
  // Cr occupies bytes 64..127 with stride 8: the 2x2 block at (6, 6) of Cr.
  std::array<u8, 128> buf;
  buf.fill(100);
  // Weight 3, offset -20, log_wd 1: (100 * 3 + 1) / 2 = 150, minus 20 is 130. Only the four
  // samples at Cr rows and columns 6..7 change.
  weighted_pred_block(buf.data() + 64, 64, 8, 6, 6, 2, 2, 3, -20, 1);
  for (u64 i = 0; i < 128; ++i) {
    const bool inside = i >= 64 && (i - 64) % 8 >= 6 && (i - 64) / 8 >= 6;
    EXPECT_EQ(buf[i], inside ? 130 : 100) << i;
  }
}

TEST(WeightedPredictionDeathTest, OutOfRangeCallsStop) {
  std::array<u8, 64> buf{};
  // A block from column 4 of width 8 crosses the end of a stride-8 row. The second call shows
  // log_wd 8 is refused with a message naming the denominator.
  EXPECT_DEATH(weighted_pred_block(buf.data(), buf.size(), 8, 4, 6, 8, 2, 1, 0, 0), "outside");
  EXPECT_DEATH(weighted_pred_block(buf.data(), buf.size(), 8, 0, 0, 8, 8, 1, 0, 8), "denominator");
}

// Reference sample access.

/// A picture still being decoded by another thread: own planes empty, planes in the shared part.
RefPicPtr in_production(u64 w, u64 h) {
  // The shared planes have the padded sizes, luma filled with 1, Cb with 2 and Cr with 3; nothing
  // is published here.
  auto p = std::make_shared<RefPic>();
  p->width = w;
  p->height = h;
  p->shared = std::make_unique<h264::RefShared>();
  p->shared->luma.assign((w + 32) * (h + 32), 1);
  p->shared->cb.assign((w / 2 + 16) * (h / 2 + 16), 2);
  p->shared->cr.assign((w / 2 + 16) * (h / 2 + 16), 3);
  return p;
}

// A record with its own planes filled is served directly with no lock held, whatever rows are
// asked for, even with its progress counter set back to 0. Once plane_state is 0 and the
// alternative planes are filled, those are served instead. wait_motion then returns at once, and
// clone carries the alternative planes' contents.
TEST(RefPicAccess, CompleteReferenceServesItsOwnOrAlternativePlanesWithoutLocks) {
  const TestRef r = make_ref(32, 16, 61);
  RefPic& pic = *r.pic;
  pic.rows_done.store(0);  // a complete record is never waited on, whatever its counter says
  for (const u64 rows : {u64{0}, u64{1}, u64{16}, u64{1000}}) {
    const RefPic::Plane y = pic.luma(rows);
    EXPECT_EQ(y.data, pic.luma_plane.data());
    EXPECT_EQ(y.size, pic.luma_plane.size());
    EXPECT_FALSE(y.lock.owns_lock());
    EXPECT_EQ(pic.chroma(0, rows).data, pic.cb_plane.data());
    EXPECT_EQ(pic.chroma(1, rows).data, pic.cr_plane.data());
  }
  pic.luma_alt.assign(pic.luma_plane.size(), 9);
  pic.cb_alt.assign(pic.cb_plane.size(), 9);
  pic.cr_alt.assign(pic.cr_plane.size(), 9);
  pic.plane_state = 0;
  EXPECT_EQ(pic.luma(16).data, pic.luma_alt.data());
  EXPECT_EQ(pic.chroma(0, 16).data, pic.cb_alt.data());
  EXPECT_EQ(pic.chroma(1, 16).data, pic.cr_alt.data());
  pic.wait_motion();
  const RefPicPtr copy = pic.clone();
  EXPECT_EQ(copy->luma_alt, pic.luma_alt) << "a copy serves the same alternative planes";
  EXPECT_EQ(copy->cr_alt, pic.cr_alt);
}

// wait_rows(0) returns on a picture with nothing published. A picture of height 0 has no rows to
// wait for, yet its luma still comes from the shared part under a lock.
TEST(RefPicAccess, NothingToWaitFor) {
  RefPicPtr p = in_production(16, 16);
  p->wait_rows(0);
  RefPicPtr empty = in_production(16, 0);
  empty->wait_rows(100);
  EXPECT_TRUE(empty->luma(100).lock.owns_lock());
  p->plane_state = 0;  // alternative planes are served without waiting
  p->luma_alt.assign(10, 0);
  EXPECT_EQ(p->luma(16).data, p->luma_alt.data());
  // Back at plane_state 3, progress follows rows_done: it only rises, and requests beyond the
  // height stop at 16.
  p->plane_state = 3;
  p->publish_rows(4);
  p->wait_rows(4);
  EXPECT_EQ(p->rows_done.load(), 4u);
  p->publish_rows(2);
  EXPECT_EQ(p->rows_done.load(), 4u) << "progress never goes back";
  p->publish_rows(99);
  EXPECT_EQ(p->rows_done.load(), 16u) << "progress stops at the picture's height";
}

// With all rows published, the shared planes come with a read lock. It blocks a writer's try_lock
// but not a second reader on another thread.
TEST(RefPicAccess, SharedPlanesAreHeldUnderReadLocksThatReadersShare) {
  RefPicPtr p = in_production(16, 16);
  p->publish_rows(16);
  {
    const RefPic::Plane y = p->luma(16);
    const RefPic::Plane cr = p->chroma(1, 16);
    EXPECT_EQ(y.data, p->shared->luma.data());
    EXPECT_EQ(cr.data, p->shared->cr.data());
    EXPECT_TRUE(y.lock.owns_lock());
    EXPECT_FALSE(p->shared->luma_lock.try_lock()) << "a writer must wait for the reader";
    // A second reader on another thread holds the same read lock concurrently.
    std::thread other([&] {
      const RefPic::Plane again = p->luma(16);
      EXPECT_TRUE(again.lock.owns_lock());
      EXPECT_EQ(again.data, y.data);
    });
    other.join();
  }
  EXPECT_TRUE(p->shared->luma_lock.try_lock()) << "dropping the plane releases the lock";
  p->shared->luma_lock.unlock();
  // Once the own planes are filled, they are served plainly.
  p->luma_plane.assign(p->shared->luma.size(), 5);
  p->cb_plane.assign(p->shared->cb.size(), 6);
  EXPECT_FALSE(p->luma(16).lock.owns_lock());
  EXPECT_EQ(p->chroma(0, 16).data, p->cb_plane.data());
}

// publish_motion must let wait_motion return without taking progress_mutex, which the test holds
// meanwhile. The mutex is released before the final wait, so the call ends either way; the verdict
// is whether it was ready within 20 seconds.
TEST(RefPicAccess, PublishedMotionReturnsWithoutTheMutex) {
  RefPicPtr p = in_production(16, 16);
  p->publish_motion();
  std::unique_lock held(p->shared->progress_mutex);
  auto done = std::async(std::launch::async, [&] { p->wait_motion(); });
  const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  held.unlock();
  done.wait();
  EXPECT_TRUE(returned);
}

/// A consumer blocked on rows or motion of a picture in production is woken by its producer's publish or
/// abandon, with or without a shared part.
TEST(RefPicAccess, BlockedConsumersAreWokenByPublishAndByAbandon) {
  enum class Wait { Rows, Luma, Motion };
  enum class End { Publish, Abandon };
  struct Case {
    std::string name;
    bool shared;
    Wait wait;
    End end;
  };
  const std::vector<Case> cases = {
      {"rows, publish", true, Wait::Rows, End::Publish},
      {"rows, abandon", true, Wait::Rows, End::Abandon},
      {"luma, publish", true, Wait::Luma, End::Publish},
      {"luma, abandon", true, Wait::Luma, End::Abandon},
      {"motion, publish", true, Wait::Motion, End::Publish},
      {"motion, abandon", true, Wait::Motion, End::Abandon},
      {"unshared rows, publish", false, Wait::Rows, End::Publish},
      {"unshared rows, abandon", false, Wait::Rows, End::Abandon},
  };
  // Each case starts a consumer on a 16 x 32 picture and first publishes everything except what it
  // waits for. It then checks the consumer has not returned, publishes the missing part or
  // abandons the picture, and joins. A consumer that is never woken would hang the join.
  for (const Case& c : cases) {
    RefPicPtr p = in_production(16, 32);
    // Without the shared part, a row waiter must still be woken.
    if (!c.shared) p->shared.reset();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::thread consumer([&] {
      // Lets the main thread hold back its publishing until the consumer thread is running.
      started.store(true);
      switch (c.wait) {
        case Wait::Rows:
          p->wait_rows(32);
          break;
        case Wait::Luma:
          (void)p->luma(32);
          break;
        case Wait::Motion:
          p->wait_motion();
          break;
      }
      finished.store(true);
    });
    while (!started.load()) std::this_thread::yield();
    // Row and luma waiters get 31 rows plus the motion; the motion waiter gets all 32 rows but no
    // motion.
    if (c.wait != Wait::Motion) {
      p->publish_rows(31);  // one row short: the consumer must keep waiting
      p->publish_motion();
    } else {
      p->publish_rows(32);
    }
    EXPECT_FALSE(finished.load()) << c.name;
    if (c.end == End::Abandon) {
      p->abandon();
    } else if (c.wait == Wait::Motion) {
      p->publish_motion();
    } else {
      p->publish_rows(32);
    }
    consumer.join();
    EXPECT_TRUE(finished.load()) << c.name;
  }
}

}  // namespace
}  // namespace tovrane::mb16
