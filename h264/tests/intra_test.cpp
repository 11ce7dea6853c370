// Intra prediction against an evaluation written from the standard's rules: every neighbouring sample is
// located through the macroblock neighbour table and is available exactly when its macroblock is (decoded,
// in the slice, intra under constrained intra prediction); unavailable samples read as 0.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "h264/mb16/pic_ctx.h"
#include "h264/tests/recon_ref.h"

namespace tovrane::mb16 {
namespace {

using namespace test;

// Checks PicCtx intra prediction and reconstruction on a 3 x 3 macroblock picture against
// reference evaluations written here. make_scene fills a PicCtx with random planes and saved rows,
// and marks every macroblock before the current one decoded, with inter flags taken from the case.
// Scene keeps plane copies in which the row above is swapped for the saved row when that row was
// deblocked, and Scene::sample decides which neighbour samples exist. The ref_* functions predict
// from those copies, and with_block puts the prediction into a copy of the implementation's plane.
// Each test compares whole planes, so any write outside the block fails, and Scene::refresh must
// run again after every reconstruction the reference is to see.
constexpr i64 W = 3, H = 3;
// Planes have no margin: sample (x, y) lies at y * stride + x. There are 16 luma and 8 chroma
// samples per macroblock column, so the strides are 48 and 24 here.
constexpr u64 LUMA_STRIDE = 16 * W, CHROMA_STRIDE = 8 * W;

// One neighbourhood to test: where the current macroblock sits, where its slice starts and which
// earlier macroblocks are inter.
struct Case {
  // Current macroblock in macroblock units; it is also the first macroblock not yet decoded.
  i64 mb_x, mb_y;
  // Address of the slice's first macroblock; neighbours with a smaller address count as
  // unavailable even though they are marked decoded.
  u64 slice_first;
  // Constrained intra prediction: when set, macroblocks whose bit is set in inter_mask count as
  // unavailable.
  bool cip;
  u32 inter_mask;  // bit per macroblock address
  bool deblocked;  // the row above was filtered in place; its unfiltered bottom rows are the saved rows
  // Label printed with a failing assertion.
  const char* what;
};

// With W = 3, the macroblock at (1, 1) has address 4, and its neighbours D, B, C and A have
// addresses 0, 1, 2 and 3. So slice_first 1 drops D alone, 2 drops D and B, 3 leaves only A and 4
// leaves none, and each inter_mask bit names one of them. The deblocked cases all sit in row 2, so
// the swapped row is luma row 31 and chroma row 15.
const Case CASES[] = {
    {0, 0, 0, false, 0, false, "first macroblock"},
    {1, 0, 0, false, 0, false, "top row"},
    {2, 0, 0, false, 0, false, "top row, right edge"},
    {0, 1, 0, false, 0, false, "left edge"},
    {1, 1, 0, false, 0, false, "all neighbours"},
    {2, 1, 0, false, 0, false, "right edge"},
    {1, 1, 4, false, 0, false, "slice starts here"},
    {1, 1, 1, false, 0, false, "slice starts above: no top-left"},
    {1, 1, 2, false, 0, false, "slice starts above-right"},
    {1, 1, 3, false, 0, false, "slice starts at the left"},
    {1, 1, 0, true, 1u << 0, false, "constrained, top-left inter"},
    {1, 1, 0, true, 1u << 1, false, "constrained, top inter"},
    {1, 1, 0, true, 1u << 2, false, "constrained, top-right inter"},
    {1, 1, 0, true, 1u << 3, false, "constrained, left inter"},
    {1, 1, 0, false, 0xF, false, "inter neighbours, not constrained"},
    {1, 2, 0, false, 0, true, "row above deblocked"},
    {0, 2, 0, false, 0, true, "row above deblocked, left edge"},
    {2, 2, 4, false, 0, true, "row above deblocked, slice starts above"},
};

/// The picture as the implementation sees it, and the unfiltered samples prediction must use.
struct Scene {
  // The implementation under test, which reads and writes its own planes.
  PicCtx ctx;
  // Copies of ctx's planes that the reference reads; they differ from ctx only in the swapped row
  // of deblocked cases.
  std::vector<u8> luma, cb, cr;
  Case c;
  // Address of the current macroblock, mb_y * W + mb_x.
  u64 cur = 0;

  // Takes a fresh copy of ctx's planes. Blocks of one macroblock are predicted from blocks the
  // implementation wrote just before them, so the reconstruction test calls this before every
  // block.
  void refresh() {
    luma = ctx.luma_plane;
    cb = ctx.cb_plane;
    cr = ctx.cr_plane;
    // Across the whole width, the bottom row of the macroblock row above is replaced by the saved
    // unfiltered row. ctx's planes keep their filtered samples, and the tests build the expected
    // plane from them, so the implementation must read the saved row without writing it back.
    if (c.deblocked) {
      // For mb_y 2 these are luma row 31 and chroma row 15; the subtraction needs mb_y of at least
      // 1, which every deblocked case has.
      const u64 y = 16 * static_cast<u64>(c.mb_y) - 1, yc = 8 * static_cast<u64>(c.mb_y) - 1;
      std::copy(ctx.saved_luma_row.begin(), ctx.saved_luma_row.end(), luma.begin() + y * LUMA_STRIDE);
      std::copy(ctx.saved_cb_row.begin(), ctx.saved_cb_row.end(), cb.begin() + yc * CHROMA_STRIDE);
      std::copy(ctx.saved_cr_row.begin(), ctx.saved_cr_row.end(), cr.begin() + yc * CHROMA_STRIDE);
    }
  }

  /// Sample (xN, yN) of plane 0 (luma), 1 (Cb) or 2 (Cr) relative to the current macroblock, or nothing when
  /// it is not available.
  std::optional<i32> sample(u32 plane_index, i64 xN, i64 yN) const {
    const bool chroma = plane_index != 0;
    const i64 max = chroma ? 8 : 16;
    // Samples below the macroblock, and samples right of it in any row at or below its top, come
    // later in decoding order and are never available. Only the row y = -1 may reach right, into
    // the above-right macroblock.
    if (yN > max - 1 || (xN > max - 1 && yN >= 0)) return std::nullopt;
    // Finds the neighbouring macroblock holding the sample: one column left, the same column or
    // one column right, and one row up when yN is negative. For luma at (1, 1), (16, -1) lies in
    // (2, 0), address 2, and (-1, 5) lies in (0, 1), address 3.
    const i64 mx = c.mb_x + (xN < 0 ? -1 : xN > max - 1 ? 1 : 0), my = c.mb_y + (yN < 0 ? -1 : 0);
    // Covers the left, top and right picture edges; no bottom check is needed because my never
    // exceeds mb_y.
    if (mx < 0 || my < 0 || mx >= W) return std::nullopt;
    const u64 addr = static_cast<u64>(my * W + mx);
    // Samples inside the current macroblock pass here with addr equal to cur; which of them are
    // already reconstructed is left to the callers.
    if (addr > cur || addr < c.slice_first) return std::nullopt;
    // Inter macroblocks are unavailable only under constrained intra prediction; the 0xF case
    // checks that they stay usable otherwise.
    if (c.cip && ((c.inter_mask >> addr) & 1)) return std::nullopt;
    const std::vector<u8>& plane = plane_index == 0 ? luma : plane_index == 1 ? cb : cr;
    const u64 stride = chroma ? CHROMA_STRIDE : LUMA_STRIDE;
    // (xN + max) % max turns -1 into the neighbour's last column or row and leaves 0..max-1
    // unchanged, so luma xN = -1 reads column 16 * mx + 15.
    return plane[static_cast<u64>(my * max + (yN + max) % max) * stride +
                 static_cast<u64>(mx * max + (xN + max) % max)];
  }
};

// Builds a case's picture; the seed makes its noise reproducible and different between cases and
// tests.
Scene make_scene(const Case& c, u32 seed) {
  Rng rng;
  rng.gen.seed(seed);
  Scene s;
  s.c = c;
  s.cur = static_cast<u64>(c.mb_y * W + c.mb_x);
  PicCtx& ctx = s.ctx;
  ctx.width_mbs = W;
  ctx.height_mbs = H;
  ctx.luma_stride = LUMA_STRIDE;
  ctx.luma_height = 16 * H;
  ctx.chroma_stride = CHROMA_STRIDE;
  ctx.chroma_height = 8 * H;
  auto random = [&](std::vector<u8>& v, u64 n) {
    v.resize(n);
    for (u8& b : v) b = static_cast<u8>(rng.range(0, 255));
  };
  random(ctx.luma_plane, LUMA_STRIDE * 16 * H);
  random(ctx.cb_plane, CHROMA_STRIDE * 8 * H);
  random(ctx.cr_plane, CHROMA_STRIDE * 8 * H);
  random(ctx.saved_luma_row, LUMA_STRIDE);
  random(ctx.saved_cb_row, CHROMA_STRIDE);
  random(ctx.saved_cr_row, CHROMA_STRIDE);
  // One entry per 4x4 luma block: a grid of 4W x 4H = 144 blocks, stored in raster order with rows
  // 12 wide.
  const u64 n4 = 16 * W * H;
  ctx.blk_decoded.assign(n4, 0);
  ctx.blk_inter.assign(n4, 0);
  // All blocks start with intra mode 2 and no coefficients; the chroma counts keep one entry per
  // 4x4 chroma block, four per macroblock.
  ctx.blk_intra_mode.assign(n4, 2);
  ctx.blk_total_coeff.assign(n4, 0);
  ctx.cb_coeff_count.assign(4 * W * H, 0);
  ctx.cr_coeff_count.assign(4 * W * H, 0);
  // Marks all 16 blocks of every macroblock before the current one decoded, including those before
  // slice_first. Slice availability therefore has to come from slice_first_mb and not from
  // blk_decoded.
  for (u64 addr = 0; addr < s.cur; ++addr) {
    for (u64 k = 0; k < 16; ++k) {
      // Block k of macroblock addr sits at grid row 4 * (addr / W) + k / 4 and column 4 * (addr %
      // W) + k % 4. For addr 4 and k 5 this gives 5 * 12 + 5 = 65.
      const u64 i = (4 * (addr / W) + k / 4) * 4 * W + 4 * (addr % W) + k % 4;
      ctx.blk_decoded[i] = 1;
      // Inter flags follow the mask whether or not constrained prediction is on.
      ctx.blk_inter[i] = (c.inter_mask >> addr) & 1;
    }
  }
  ctx.slice_first_mb = c.slice_first;
  ctx.constrained_intra_pred = c.cip;
  // Rows filtered in place: the saved rows hold the last unfiltered row; otherwise they hold noise that must
  // not be read.
  ctx.rows_deblocked =
      c.deblocked ? static_cast<u64>(c.mb_y) : (c.mb_y > 0 ? static_cast<u64>(c.mb_y) - 1 : 0);
  // The reference copies are taken last, after every plane and saved row is filled.
  s.refresh();
  return s;
}

using Sample = std::function<i32(i32, i32)>;

// DC prediction for an n x n block, with n 4 or 8. Both sums are always taken, with unavailable
// samples reading 0, and only the sides that are present are used. For n = 4 with top only and st
// = 400, the result is (400 + 2) >> 2 = 100; with neither side it is 128.
i32 ref_dc(u32 n, const Sample& p, bool top, bool left) {
  i32 st = 0, sl = 0;
  for (u32 k = 0; k < n; ++k) st += p(static_cast<i32>(k), -1), sl += p(-1, static_cast<i32>(k));
  const i32 log2 = n == 4 ? 2 : 3;
  if (top && left) return (st + sl + static_cast<i32>(n)) >> (log2 + 1);
  if (left) return (sl + static_cast<i32>(n / 2)) >> log2;
  if (top) return (st + static_cast<i32>(n / 2)) >> log2;
  return 128;
}

/// Intra_4x4 (N = 4) and Intra_8x8 (N = 8, on filtered samples) by the standard's per-sample equations.
i32 ref_nxn(i32 N, u32 mode, const Sample& p, bool top, bool left, i32 x, i32 y) {
  // Modes follow the standard's order: 0 vertical, 1 horizontal, 2 DC, 3 diagonal down-left, 4
  // diagonal down-right, 5 vertical-right, 6 horizontal-down, 7 vertical-left, and any other value
  // horizontal-up. p gives neighbour samples, and x and y give the position in the block.
  switch (mode) {
    case 0:
      return p(x, -1);
    case 1:
      return p(-1, y);
    case 2:
      return ref_dc(static_cast<u32>(N), p, top, left);
    case 3:
      // The last sample of diagonal down-left reads only the two rightmost above-right samples;
      // for N = 4 these are p(6, -1) and p(7, -1).
      if (x == N - 1 && y == N - 1) return (p(2 * N - 2, -1) + 3 * p(2 * N - 1, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // Above the diagonal the top row is filtered, below it the left column, and on it the
      // corner.
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // zVR = 2x - y: even non-negative values average two top samples, odd ones filter three, -1
      // uses the corner and smaller values use the left column.
      const i32 z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0)
        return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      // For N = 4, z < -1 happens only at x = 0 (y 2 or 3), where y - 2x - 1 equals y - 1, so both
      // branches give the same samples.
      if (N == 4) return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
      return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // zHD = 2y - x mirrors the case above with top and left exchanged. For N = 4, z < -1 happens
      // only at y = 0, so again both branches agree.
      const i32 z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0)
        return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      if (N == 4) return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
      return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      // Vertical-left: even rows average two top samples and odd rows filter three, moving one
      // sample right every two rows.
      if (y % 2 == 0) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // zHU = x + 2y: beyond 2N - 3 the bottom-left sample is repeated. For N = 4, (3, 3) gives z
      // = 9 > 5 and so p(-1, 3).
      const i32 z = x + 2 * y, last = 2 * N - 3;
      if (z > last) return p(-1, N - 1);
      if (z == last) return (p(-1, N - 2) + 3 * p(-1, N - 1) + 2) >> 2;
      if (z % 2 == 0) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
  }
}

/// The 16 samples of block n predicted the standard's way; `top` and `left` receive the flags a caller
/// would pass.
std::array<u8, 16> ref_intra_4x4(const Scene& s, u32 n, u32 mode, bool& top, bool& left) {
  // Position of block n inside the macroblock in 4x4 units: blocks go in raster order inside each
  // 8x8 quadrant, and quadrants go in raster order, so block 6 is at (2, 1).
  constexpr u8 BX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
  constexpr u8 BY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  const i32 xo = 4 * BX[n], yo = 4 * BY[n];
  auto raw = [&](i32 x, i32 y) -> std::optional<i32> {
    if (x > 3 && y == -1 && (n == 3 || n == 11)) return std::nullopt;  // decoded after this block
    return s.sample(0, xo + x, yo + y);
  };
  const Sample p = [&](i32 x, i32 y) {
    std::optional<i32> v = raw(x, y);
    // Missing above-right samples (x 4 to 7) are replaced by the rightmost top sample p(3, -1);
    // every other missing sample reads 0.
    if (!v && x > 3 && y == -1) v = raw(3, -1);
    return v.value_or(0);
  };
  // The flags come from whether the first top and first left samples are available, and they are
  // handed to the implementation as its inputs.
  top = raw(0, -1).has_value();
  left = raw(-1, 0).has_value();
  std::array<u8, 16> out;
  // Mode values above 8 are evaluated as 8; the 4x4 test passes mode 9 as well.
  for (i32 y = 0; y < 4; ++y) {
    for (i32 x = 0; x < 4; ++x)
      out[4 * y + x] = static_cast<u8>(ref_nxn(4, std::min(mode, 8u), p, top, left, x, y));
  }
  return out;
}

std::array<u8, 64> ref_intra_8x8(const Scene& s, u32 b, u32 mode, bool& top, bool& left) {
  // 8x8 block b in raster order, so b = 2 starts at (0, 8).
  const i32 xo = 8 * (b % 2), yo = 8 * (b / 2);
  auto raw = [&](i32 x, i32 y) { return s.sample(0, xo + x, yo + y); };
  const Sample p = [&](i32 x, i32 y) {
    std::optional<i32> v = raw(x, y);
    // Missing above-right samples (x 8 to 15) fall back to p(7, -1).
    if (!v && x > 7 && y == -1) v = raw(7, -1);
    return v.value_or(0);
  };
  top = raw(0, -1).has_value();
  left = raw(-1, 0).has_value();
  // The corner sample is tracked apart from top and left because the filters below take a
  // different form when it is missing.
  const bool corner = raw(-1, -1).has_value();
  // Reference sample filtering; filtered samples of unavailable parts stay 0.
  std::array<i32, 16> ft{};
  std::array<i32, 8> fl{};
  i32 fc = 0;
  // Top row: three-tap smoothing. The ends use a doubled sample when the corner is absent and at x
  // = 15, where p(15, -1) may itself be the substituted p(7, -1).
  if (top) {
    ft[0] = corner ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2 : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
    for (i32 x = 1; x < 15; ++x) ft[x] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
    ft[15] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
  }
  // The filtered corner uses whichever of its two neighbours exist, and is the raw corner when
  // neither does.
  if (corner) {
    if (top && left)
      fc = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    else if (top)
      fc = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
    else if (left)
      fc = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    else
      fc = p(-1, -1);
  }
  if (left) {
    fl[0] = corner ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2 : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
    for (i32 y = 1; y < 7; ++y) fl[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
    fl[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
  }
  // From here on, prediction reads only filtered samples: fc for (-1, -1), ft along the top and fl
  // down the left, so ref_dc sums filtered samples too.
  const Sample pf = [&](i32 x, i32 y) { return y == -1 ? (x == -1 ? fc : ft[x]) : fl[y]; };
  std::array<u8, 64> out;
  for (i32 y = 0; y < 8; ++y) {
    for (i32 x = 0; x < 8; ++x)
      out[8 * y + x] = static_cast<u8>(ref_nxn(8, std::min(mode, 8u), pf, top, left, x, y));
  }
  return out;
}

// Intra_16x16 reference: mode 1 is horizontal, 2 DC, 3 plane, and any other value (0, or the 4 the
// test also passes) vertical. Unavailable samples read 0.
std::array<u8, 256> ref_intra_16x16(const Scene& s, u32 mode, bool& top, bool& left) {
  auto raw = [&](i32 x, i32 y) { return s.sample(0, x, y); };
  auto p = [&](i32 x, i32 y) { return raw(x, y).value_or(0); };
  top = raw(0, -1).has_value();
  left = raw(-1, 0).has_value();
  std::array<u8, 256> out;
  i32 dc = 128, a = 0, b = 0, c = 0;
  if (mode == 2) {
    i32 st = 0, sl = 0;
    for (i32 k = 0; k < 16; ++k) st += p(k, -1), sl += p(-1, k);
    // DC over 16 + 16 samples: (st + sl + 16) >> 5 with both sides, a shift by 4 with one side
    // alone, and 128 with none.
    dc = top && left ? (st + sl + 16) >> 5 : left ? (sl + 8) >> 4 : top ? (st + 8) >> 4 : 128;
  }
  if (mode == 3) {
    i32 hh = 0, vv = 0;
    // Plane gradients: at k = 7 the terms reach p(-1, -1), so the corner enters both sums.
    for (i32 k = 0; k < 8; ++k) {
      hh += (k + 1) * (p(8 + k, -1) - p(6 - k, -1));
      vv += (k + 1) * (p(-1, 8 + k) - p(-1, 6 - k));
    }
    a = 16 * (p(-1, 15) + p(15, -1));
    // b and c scale H and V by 5/64 with rounding; for H = 64, b = (320 + 32) >> 6 = 5.
    b = (5 * hh + 32) >> 6;
    c = (5 * vv + 32) >> 6;
  }
  for (i32 y = 0; y < 16; ++y) {
    for (i32 x = 0; x < 16; ++x) {
      i64 v = mode == 1   ? p(-1, y)
              : mode == 2 ? dc
              : mode == 3 ? (a + b * (x - 7) + c * (y - 7) + 16) >> 5
                          : p(x, -1);
      // The plane value can leave 0..255, so clip1 is applied for every mode.
      out[16 * y + x] = clip1(v);
    }
  }
  return out;
}

/// Cb then Cr, 64 samples each.
std::array<u8, 128> ref_intra_chroma(const Scene& s, u32 mode, bool& top, bool& left) {
  std::array<u8, 128> out;
  // Cb and Cr are predicted the same way, each from its own plane. top and left end with the Cr
  // values, which equal Cb's because availability depends only on macroblock addresses.
  for (u32 plane = 0; plane < 2; ++plane) {
    auto raw = [&](i32 x, i32 y) { return s.sample(plane + 1, x, y); };
    auto p = [&](i32 x, i32 y) { return raw(x, y).value_or(0); };
    top = raw(0, -1).has_value();
    left = raw(-1, 0).has_value();
    // Plane parameters are computed for every mode but used only by mode 3; chroma scales H and V
    // by 34/64 and centres on (3, 3).
    i32 hh = 0, vv = 0;
    for (i32 k = 0; k < 4; ++k) {
      hh += (k + 1) * (p(4 + k, -1) - p(2 - k, -1));
      vv += (k + 1) * (p(-1, 4 + k) - p(-1, 2 - k));
    }
    const i32 a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * hh + 32) >> 6, c = (34 * vv + 32) >> 6;
    for (i32 y = 0; y < 8; ++y) {
      for (i32 x = 0; x < 8; ++x) {
        i64 v;
        // Chroma numbering differs from luma: 1 is horizontal, 2 vertical, 3 plane, and any other
        // value (0, or 4 here) DC.
        if (mode == 1) {
          v = p(-1, y);
        } else if (mode == 2) {
          v = p(x, -1);
        } else if (mode == 3) {
          v = (a + b * (x - 3) + c * (y - 3) + 16) >> 5;
        } else {
          // xo and yo pick one of the four 4x4 chroma blocks. Each block takes its DC from the
          // four top samples above it and the four left samples beside it.
          const i32 xo = x & 4, yo = y & 4;
          i32 st = 0, sl = 0;
          for (i32 k = 0; k < 4; ++k) st += p(xo + k, -1), sl += p(-1, yo + k);
          // Blocks on the diagonal, (0, 0) and (4, 4), use both sides when present; the top-right
          // block prefers top and the bottom-left block prefers left. With top and left both
          // present, block (4, 0) uses only (st + 2) >> 2.
          if (xo == yo)
            v = top && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
          else if (xo == 4)
            v = top ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
          else
            v = left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
        }
        out[64 * plane + 8 * y + x] = clip1(v);
      }
    }
  }
  return out;
}

/// The plane with one block replaced: nothing outside the block may change.
std::vector<u8> with_block(std::vector<u8> plane, u64 stride, u64 x0, u64 y0, u32 n, const u8* block) {
  // plane is taken by value, so the caller's vector is untouched, and the result differs from it
  // only inside the n x n block at (x0, y0).
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) plane[(y0 + y) * stride + x0 + x] = block[y * n + x];
  }
  return plane;
}

// Tests every luma 4x4 block position with all ten mode values in every case. Levels are zero and
// the BlockPlan is default-constructed, so only prediction is compared.
TEST(IntraPrediction, Luma4x4EveryModeBlockAndNeighbourhood) {
  constexpr u8 BX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
  constexpr u8 BY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  const LumaLevels4x4 levels{};
  u32 seed = 1;
  for (const Case& c : CASES) {
    const Scene base = make_scene(c, seed++);
    for (u32 n = 0; n < 16; ++n) {
      for (u32 mode = 0; mode <= 9; ++mode) {
        // Each block and mode starts from the same copy of the case's scene, so a stray write
        // cannot carry over into the next check.
        Scene s = base;
        bool top, left;
        const auto want = ref_intra_4x4(s, n, mode, top, left);
        const u64 x4 = 4 * static_cast<u64>(c.mb_x) + BX[n], y4 = 4 * static_cast<u64>(c.mb_y) + BY[n];
        // The expected plane is the implementation's own plane with only this block replaced, so
        // in deblocked cases the saved row must not appear in it.
        const auto expected = with_block(s.ctx.luma_plane, LUMA_STRIDE, 4 * x4, 4 * y4, 4, want.data());
        s.ctx.recon_intra_4x4_block(x4, y4, static_cast<u8>(mode), top, left, BlockPlan{}, levels,
                                    FLAT_DEQUANT_4X4[0]);
        ASSERT_EQ(s.ctx.luma_plane, expected) << c.what << ", block " << n << ", mode " << mode;
      }
    }
  }
}

TEST(IntraPrediction, Luma8x8EveryModeWithFilteringAndTopLeftOfItsOwnMacroblock) {
  u32 seed = 100;
  for (const Case& c : CASES) {
    const Scene base = make_scene(c, seed++);
    for (u32 b = 0; b < 4; ++b) {
      for (u32 mode = 0; mode <= 9; ++mode) {
        Scene s = base;
        // The caller marks finished 8x8 blocks; block 2 takes its top-right samples from block 1.
        for (u32 k = 0; k < 4 * b; ++k) {
          const u64 bx = 2 * ((k / 4) % 2) + k % 2, by = 2 * ((k / 4) / 2) + (k % 4) / 2;
          s.ctx.blk_decoded[(4 * static_cast<u64>(c.mb_y) + by) * 4 * W + 4 * static_cast<u64>(c.mb_x) + bx] =
              1;
        }
        bool top, left;
        const auto want = ref_intra_8x8(s, b, mode, top, left);
        const u64 x4 = 4 * static_cast<u64>(c.mb_x) + 2 * (b % 2),
                  y4 = 4 * static_cast<u64>(c.mb_y) + 2 * (b / 2);
        const auto expected = with_block(s.ctx.luma_plane, LUMA_STRIDE, 4 * x4, 4 * y4, 8, want.data());
        // No coefficients are passed. The reference takes neighbour availability from Scene alone,
        // so the marking above is there for the implementation.
        s.ctx.recon_intra_8x8_block(x4, y4, static_cast<u8>(mode), top, left, nullptr, 30);
        ASSERT_EQ(s.ctx.luma_plane, expected) << c.what << ", block " << b << ", mode " << mode;
      }
    }
  }
}

TEST(IntraPrediction, Luma16x16EveryModeAndNeighbourhood) {
  u32 seed = 200;
  const std::array<i32, 16> dc{};
  for (const Case& c : CASES) {
    const Scene base = make_scene(c, seed++);
    for (u32 mode = 0; mode <= 4; ++mode) {
      Scene s = base;
      bool top, left;
      const auto want = ref_intra_16x16(s, mode, top, left);
      const u64 mx = static_cast<u64>(c.mb_x), my = static_cast<u64>(c.mb_y);
      const auto expected = with_block(s.ctx.luma_plane, LUMA_STRIDE, 16 * mx, 16 * my, 16, want.data());
      // Every intra mode is set to 7 first, so the checks below show that the call itself sets the
      // macroblock's 16 blocks to 2 and marks them decoded.
      s.ctx.blk_intra_mode.assign(s.ctx.blk_intra_mode.size(), 7);
      // No AC and all-zero DC values, so the result is prediction alone.
      s.ctx.recon_intra_16x16_mb(mx, my, static_cast<u8>(mode), top, left, nullptr, 0, dc, 20);
      ASSERT_EQ(s.ctx.luma_plane, expected) << c.what << ", mode " << mode;
      for (u64 k = 0; k < 16; ++k) {
        const u64 i = (4 * my + k / 4) * 4 * W + 4 * mx + k % 4;
        ASSERT_EQ(s.ctx.blk_intra_mode[i], 2) << c.what;
        ASSERT_EQ(s.ctx.blk_decoded[i], 1) << c.what;
      }
    }
  }
}

TEST(IntraPrediction, ChromaEveryModeAndNeighbourhood) {
  u32 seed = 300;
  const ChromaDc dc{};
  for (const Case& c : CASES) {
    const Scene base = make_scene(c, seed++);
    for (u32 mode = 0; mode <= 4; ++mode) {
      Scene s = base;
      bool top, left;
      const auto want = ref_intra_chroma(s, mode, top, left);
      const u64 mx = static_cast<u64>(c.mb_x), my = static_cast<u64>(c.mb_y);
      const auto exp_cb = with_block(s.ctx.cb_plane, CHROMA_STRIDE, 8 * mx, 8 * my, 8, want.data());
      const auto exp_cr = with_block(s.ctx.cr_plane, CHROMA_STRIDE, 8 * mx, 8 * my, 8, want.data() + 64);
      // Zero DC values and no AC, so the planes must equal the prediction; want holds Cb followed
      // by Cr.
      s.ctx.recon_intra_chroma_mb(mx, my, static_cast<u8>(mode), top, left, nullptr, 0, dc, 20);
      ASSERT_EQ(s.ctx.cb_plane, exp_cb) << c.what << ", mode " << mode;
      ASSERT_EQ(s.ctx.cr_plane, exp_cr) << c.what << ", mode " << mode;
    }
  }
}

TEST(IntraPrediction, RowAbove8ReadsTheSavedRowOnlyAcrossADeblockedBoundary) {
  Scene s = make_scene(CASES[15], 7);  // mb_y 2, rows_deblocked 2
  PicCtx& ctx = s.ctx;
  struct Row {
    u64 y, x;
    bool saved;
  };
  // Luma rows 16 and 32 start macroblock rows and, with rows_deblocked 2, must read the saved row.
  // Rows 36 and 40 lie inside a macroblock row and read the plane row above them. x = 40 covers
  // the last 8 samples of the 48-wide row.
  for (const Row r :
       {Row{32, 8, true}, Row{32, 40, true}, Row{16, 0, true}, Row{40, 16, false}, Row{36, 0, false}}) {
    const auto got = ctx.row_above_8(r.y, r.x);
    for (u32 i = 0; i < 8; ++i) {
      const u8 want =
          r.saved ? ctx.saved_luma_row[r.x + i] : ctx.luma_plane[(r.y - 1) * LUMA_STRIDE + r.x + i];
      ASSERT_EQ(got[i], want) << r.y << " " << r.x;
    }
  }
  // With rows_deblocked 1, the boundary at row 32 reads plane row 31 itself.
  ctx.rows_deblocked = 1;
  EXPECT_EQ(ctx.row_above_8(32, 0)[0], ctx.luma_plane[31 * LUMA_STRIDE]);
}

// Residual joined to each intra prediction: blocks are checked one at a time in decoding order, each against
// the prediction made from what the implementation reconstructed before it.
TEST(IntraReconstruction, ResidualsOfEveryBlockKindAndScalingChoice) {
  Rng rng;
  // QP values on both sides of the steps from 23 to 24 and from 35 to 36, where qp / 6 changes,
  // plus 12 and the maximum 51.
  for (u32 qp : {12u, 23u, 24u, 35u, 36u, 51u}) {
    for (bool lists : {false, true}) {
      // Uses the macroblock at (1, 1) with every neighbour present; the seed differs for each qp
      // and list choice.
      Scene s = make_scene(CASES[4], qp * 2 + lists);
      PicCtx& ctx = s.ctx;
      ctx.scaling_4x4_on = lists;
      ctx.scaling_8x8_on = lists;
      ctx.dequant = h264::DequantTables{};
      // Flat lists hold 16 everywhere; custom lists draw each weight from 4 to 60.
      for (auto& l : ctx.dequant->weight_scale_4x4) {
        for (u32& v : l) v = lists ? static_cast<u32>(rng.range(4, 60)) : 16;
      }
      for (auto& l : ctx.dequant->weight_scale_8x8) {
        for (u32& v : l) v = lists ? static_cast<u32>(rng.range(4, 60)) : 16;
      }
      // Luma intra 4x4 weights from list 0, used by both the plan and the reference.
      const u32* w_intra_y = ctx.dequant->weight_scale_4x4[0].data();
      const u8 q = static_cast<u8>(qp);

      // Intra_4x4: empty, DC-only and full blocks by their plans.
      LumaLevels4x4 levels{};
      std::array<u8, 16> counts{};
      for (u32 n = 0; n < 16; ++n) {
        // Blocks cycle through counts 0, 1 and 6, meaning empty, DC only and full, so every kind
        // of plan appears.
        counts[n] = static_cast<u8>(n % 3 == 0 ? 0 : n % 3 == 1 ? 1 : 6);
        // OR with 1 makes the DC level odd, so it is never zero.
        if (n % 3 == 1) levels[16 * n] = rng.range(-12, 12) | 1;
        if (n % 3 == 2) {
          for (u32 k = 0; k < 16; ++k) levels[16 * n + k] = rng.range(-6, 6);
        }
      }
      std::array<BlockPlan, 16> plan;
      // The plans and the dequantisation factors are made once for all 16 blocks.
      plan_luma_blocks(plan, lists, static_cast<i32>(w_intra_y[0]), levels, counts, q);
      const DequantFactors f = ctx.dequant_4x4(q, 0);
      constexpr u8 BX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
      constexpr u8 BY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
      // Blocks follow decoding order, and each refresh lets the reference predict from what the
      // implementation reconstructed for the earlier blocks.
      for (u32 n = 0; n < 16; ++n) {
        s.refresh();
        // A random mode from 0 to 8.
        const u32 mode = rng.range(0, 8);
        bool top, left;
        const auto pred = ref_intra_4x4(s, n, mode, top, left);
        std::array<u8, 16> want;
        const std::array<i32, 16> zero{};
        ref_block4(want.data(), 4, pred.data(), 4, counts[n] ? levels.data() + 16 * n : zero.data(), qp,
                   w_intra_y, std::nullopt);
        // Macroblock (1, 1) starts at 4x4 coordinate 4 in both directions.
        const u64 x4 = 4 + BX[n], y4 = 4 + BY[n];
        ctx.recon_intra_4x4_block(x4, y4, static_cast<u8>(mode), top, left, plan[n], levels, f);
        for (u32 k = 0; k < 16; ++k) {
          ASSERT_EQ(ctx.luma_plane[(4 * y4 + k / 4) * LUMA_STRIDE + 4 * x4 + k % 4], want[k])
              << "qp " << qp << " lists " << lists << " block " << n;
        }
      }

      // Intra_8x8 with and without levels.
      for (u32 b = 0; b < 4; ++b) {
        s.refresh();
        const u32 mode = rng.range(0, 8);
        bool top, left;
        const auto pred = ref_intra_8x8(s, b, mode, top, left);
        std::array<i32, 64> zz{};
        M8 d{};
        // Block 2 has no levels and is passed a null pointer, so it tests prediction alone.
        if (b != 2) {
          for (u32 k = 0; k < 64; ++k) {
            // Levels go only at the first 24 zigzag positions; d holds them scaled at their raster
            // positions for the reference inverse transform.
            zz[k] = k < 24 ? rng.range(-8, 8) : 0;
            const u32 p = h264::ZIGZAG_8X8[k];
            d[p / 8][p % 8] = ref_scale8(zz[k], qp, ctx.dequant->weight_scale_8x8[0][p], p / 8, p % 8);
          }
        }
        const M8 r = ref_idct8(d);
        const u64 x4 = 4 + 2 * (b % 2), y4 = 4 + 2 * (b / 2);
        ctx.recon_intra_8x8_block(x4, y4, static_cast<u8>(mode), top, left, b != 2 ? &zz : nullptr, q);
        // The caller marks finished 8x8 blocks, so block 2 may read block 1 as its above-right
        // neighbour, as the reference does.
        for (u32 k = 0; k < 4; ++k) ctx.blk_decoded[(y4 + k / 2) * 4 * W + x4 + k % 2] = 1;
        for (u32 k = 0; k < 64; ++k) {
          ASSERT_EQ(ctx.luma_plane[(4 * y4 + k / 8) * LUMA_STRIDE + 4 * x4 + k % 8],
                    clip1(pred[k] + r[k / 8][k % 8]))
              << "qp " << qp << " lists " << lists << " 8x8 block " << b;
        }
      }

      // Intra_16x16: DC values everywhere, AC where the mask says; the reference always runs the full path.
      {
        s.refresh();
        bool top, left;
        // Uses plane mode, in which each sample gets its own prediction value.
        const auto pred = ref_intra_16x16(s, 3, top, left);
        std::array<i32, 16> dc;
        std::array<i32, 256> ac{};
        u16 mask = 0;
        for (u32 r = 0; r < 16; ++r) {
          dc[r] = rng.range(-3000, 3000);
          // Every third block (0, 3, 6, 9, 12 and 15) gets AC levels and its bit in mask; the
          // other blocks carry DC alone.
          if (r % 3 == 0) {
            mask |= static_cast<u16>(1u << r);
            for (u32 k = 0; k < 15; ++k) ac[16 * r + k] = rng.range(-7, 7);
          }
        }
        std::array<u8, 256> want;
        for (u32 r = 0; r < 16; ++r) {
          std::array<i32, 16> zz{};
          if (mask & (1u << r)) {
            // The 15 AC levels fill zigzag positions 1 to 15; position 0 is left for the DC value
            // passed separately.
            for (u32 k = 0; k < 15; ++k) zz[k + 1] = ac[16 * r + k];
          }
          // Offset of 4x4 block r, in raster order, inside the 16-wide prediction and result: r =
          // 6 gives 64 + 8 = 72.
          const u64 o = 4 * (r / 4) * 16 + 4 * (r % 4);
          ref_block4(want.data() + o, 16, pred.data() + o, 16, zz.data(), qp, w_intra_y, dc[r]);
        }
        ctx.recon_intra_16x16_mb(1, 1, 3, top, left, &ac, mask, dc, q);
        for (u32 k = 0; k < 256; ++k) {
          ASSERT_EQ(ctx.luma_plane[(16 + k / 16) * LUMA_STRIDE + 16 + k % 16], want[k])
              << "qp " << qp << " " << k;
        }
      }

      // Chroma through the CABAC entry: DC transform with the intra lists, counts stored, AC by count.
      for (u8 cbp : {0, 1, 2}) {
        s.refresh();
        // The chroma QP offset runs from -3 to 3 as qp changes.
        ctx.chroma_qp_offset = static_cast<i32>(qp % 7) - 3;
        ctx.qp = q;
        const u32 mode = rng.range(0, 3);
        bool top, left;
        const auto pred = ref_intra_chroma(s, mode, top, left);
        ChromaDc dcl;
        for (i32& v : dcl) v = rng.range(-30, 30);
        ChromaAc ac;
        for (i32& v : ac) v = rng.range(-5, 5);
        // Counts for Cb blocks 0 to 3, then Cr blocks 0 to 3; the zeros check that AC is skipped
        // by count.
        const std::array<u8, 8> counts_ac = {3, 0, 1, 5, 0, 0, 2, 7};
        // Chroma QP is looked up from the luma QP plus the offset, clamped to 0..51 first.
        const u32 qpc = h264::QPC[std::clamp<i32>(static_cast<i32>(qp) + ctx.chroma_qp_offset, 0, 51)];
        // Counts start at 9 so the check below can tell whether the call wrote them: only cbp 2
        // stores counts_ac.
        ctx.cb_coeff_count.assign(ctx.cb_coeff_count.size(), 9);
        ctx.cr_coeff_count.assign(ctx.cr_coeff_count.size(), 9);
        ctx.recon_intra_chroma_cabac(1, 1, static_cast<u8>(mode), dcl, &ac, counts_ac, cbp, top, left);
        for (u32 c = 0; c < 2; ++c) {
          const u32* w = ctx.dequant->weight_scale_4x4[1 + c].data();
          // The DC weight is w[0] * V4[qpc % 6][0], taken from intra chroma list 1 for Cb and list
          // 2 for Cr.
          const auto dc = ref_chroma_dc(dcl.data() + 4 * c, qpc, w[0] * V4[qpc % 6][0]);
          const std::vector<u8>& plane = c == 0 ? ctx.cb_plane : ctx.cr_plane;
          const std::vector<u8>& stored = c == 0 ? ctx.cb_coeff_count : ctx.cr_coeff_count;
          for (u32 k = 0; k < 4; ++k) {
            std::array<i32, 16> zz{};
            // AC is added only with cbp 2 and a nonzero count; with cbp 0 the DC values are
            // dropped as well.
            if (cbp == 2 && counts_ac[4 * c + k]) {
              for (u32 j = 0; j < 15; ++j) zz[j + 1] = ac[64 * c + 16 * k + j];
            }
            std::array<u8, 16> want;
            ref_block4(want.data(), 4, pred.data() + 64 * c + 4 * (k / 2) * 8 + 4 * (k % 2), 8, zz.data(),
                       qpc, w, cbp == 0 ? 0 : dc[k]);
            for (u32 j = 0; j < 16; ++j) {
              ASSERT_EQ(plane[(8 + 4 * (k / 2) + j / 4) * CHROMA_STRIDE + 8 + 4 * (k % 2) + j % 4], want[j])
                  << "qp " << qp << " cbp " << +cbp << " plane " << c << " block " << k;
            }
            // Chroma counts form a grid 2W wide, so macroblock (1, 1) has its blocks at columns 2
            // and 3 of rows 2 and 3.
            EXPECT_EQ(stored[(2 + k / 2) * 2 * W + 2 + k % 2], cbp == 2 ? counts_ac[4 * c + k] : 9);
          }
        }
      }
    }
  }
}

TEST(IntraReconstruction, ChromaDcValuesAloneRoundWithTheArithmeticShift) {
  Scene s = make_scene(CASES[0], 11);  // no neighbours: every prediction sample is 128
  struct Block {
    i32 dc;
    u8 sample;
  };
  // Each expected sample equals 128 + ((dc + 32) >> 6) with an arithmetic shift: -33 gives 127,
  // -32 gives 128, 31 gives 128 and 1000 gives 144.
  const Block blocks[8] = {{-33, 127}, {32, 129},  {31, 128}, {-32, 128},
                           {0, 128},   {-96, 127}, {95, 129}, {1000, 144}};
  ChromaDc dc;
  for (u32 k = 0; k < 8; ++k) dc[k] = blocks[k].dc;
  // Mode 0 is chroma DC; with both flags false, every prediction sample is 128.
  s.ctx.recon_intra_chroma_mb(0, 0, 0, false, false, nullptr, 0, dc, 30);
  for (u32 k = 0; k < 8; ++k) {
    const std::vector<u8>& plane = k < 4 ? s.ctx.cb_plane : s.ctx.cr_plane;
    const u32 b = k % 4;
    for (u32 j = 0; j < 16; ++j) {
      ASSERT_EQ(plane[(4 * (b / 2) + j / 4) * CHROMA_STRIDE + 4 * (b % 2) + j % 4], blocks[k].sample)
          << "dc " << blocks[k].dc;
    }
  }
}

}  // namespace
}  // namespace tovrane::mb16
