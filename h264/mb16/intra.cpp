// Intra prediction of luma 4x4, 8x8 and 16x16 blocks and of the chroma blocks, with residual addition.
//
// The NxN predictors read one edge array: E[N - 1 - y] = p[-1, y], E[N] = p[-1, -1], E[N + 1 + x] = p[x, -1],
// so every diagonal mode is a two- or three-tap filter at an offset along it. Unavailable samples read as 0.

#include <cstring>

#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"
#include "h264/tables.h"

namespace tovrane::mb16 {

using namespace detail;

namespace {

/// Blocks of the macroblock whose top-right 4x4 block is decoded before them (luma4x4BlkIdx bits).
constexpr u32 INNER_TOP_RIGHT =
    (1u << 2) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 12) | (1u << 14);

/// Row y - 1 from column x; a macroblock row filtered in place is read from its saved unfiltered copy.
const u8* above(const std::vector<u8>& plane, const std::vector<u8>& saved, u64 stride, u64 x, u64 y,
                u64 mb_h, u64 rows_deblocked) {
  // The top row of a macroblock row counts as filtered when its row index y / mb_h is at most
  // rows_deblocked. Its above samples then come from the saved row, indexed by x alone. For
  // example, mb_h 16, y 32 and rows_deblocked 2 read the saved row; any other row reads the plane.
  if (y % mb_h == 0 && y / mb_h <= rows_deblocked) return saved.data() + x;
  return plane.data() + (y - 1) * stride + x;
}

/// Whether p[-1, -1] of the block at 4x4 position (x4, y4) may be used: its macroblock is available, which
/// does not depend on the top and left samples (a slice starting mid-row leaves mbAddrD outside it).
bool corner_available(const PicCtx& c, u64 x4, u64 y4) {
  // A block on the picture's left column or top row has no p[-1, -1].
  if (x4 == 0 || y4 == 0) return false;
  const u64 nx = x4 - 1, ny = y4 - 1;
  // A corner inside the same macroblock is always usable.
  if (nx / 4 == x4 / 4 && ny / 4 == y4 / 4) return true;
  // The corner's macroblock address is its column plus its row times width_mbs. Addresses before
  // the slice's first macroblock are unavailable.
  if (nx / 4 + (ny / 4) * c.width_mbs < c.slice_first_mb) return false;
  // Under constrained_intra_pred, an inter-coded corner block is excluded.
  return !(c.constrained_intra_pred && c.blk_inter[ny * 4 * c.width_mbs + nx] == 1);
}

/// Whether 4x4 block (bx, by) of an earlier macroblock may serve as a top-right neighbour.
bool block_usable(const PicCtx& c, u64 bx, u64 by) {
  const u64 w4 = 4 * c.width_mbs;
  // Past the picture's right edge there is no top-right block.
  if (bx >= w4) return false;
  const u64 i = by * w4 + bx;
  // The block must already be decoded: blk_decoded is 1 for it.
  if (i >= c.blk_decoded.size() || c.blk_decoded[i] != 1) return false;
  if (bx / 4 + (by / 4) * c.width_mbs < c.slice_first_mb) return false;
  return !(c.constrained_intra_pred && c.blk_inter[i] == 1);
}

// f2 is the rounded mean of two samples, and f3 is the rounded 1-2-1 filter. For example, f3(10,
// 20, 40) = (10 + 40 + 40 + 2) >> 2 = 23.
inline u8 f2(u32 a, u32 b) {
  return static_cast<u8>((a + b + 1) >> 1);
}
inline u8 f3(u32 a, u32 b, u32 c) {
  return static_cast<u8>((a + 2 * b + c + 2) >> 2);
}

template <u32 N, typename F>
inline void fill_block(u8* out, F f) {
  for (i32 y = 0; y < static_cast<i32>(N); ++y) {
    for (i32 x = 0; x < static_cast<i32>(N); ++x) out[y * static_cast<i32>(N) + x] = f(x, y);
  }
}

template <u32 N>
void predict_nxn(u8 mode, const u8* e, bool top, bool left, u8* out) {
  constexpr i32 L = N;
  constexpr u32 LOG2 = N == 4 ? 2 : 3;
  // t starts at p[0, -1], and l(y) reads p[-1, y] from the reversed left part of the edge.
  const u8* t = e + L + 1;
  auto l = [&](i32 y) -> u32 { return e[L - 1 - y]; };
  // c3(k) filters three consecutive edge entries centred on k, so one call can span the left
  // samples, the corner and the top samples.
  auto c3 = [&](i32 k) { return f3(e[k - 1], e[k], e[k + 1]); };
  // One loop per mode: the mode never changes inside a block.
  switch (mode) {
    // The modes follow the Intra4x4/8x8 numbering: 0 vertical, 1 horizontal, 2 DC, 3 diagonal
    // down-left, 4 diagonal down-right, 5 vertical-right, 6 horizontal-down, 7 vertical-left.
    case 0:
      for (u32 y = 0; y < N; ++y) std::memcpy(out + y * N, t, N);
      return;
    case 1:
      for (i32 y = 0; y < L; ++y) std::memset(out + y * L, static_cast<int>(l(y)), N);
      return;
    case 2: {
      u32 st = 0, sl = 0;
      for (i32 k = 0; k < L; ++k) st += t[k], sl += l(k);
      // DC averages the available edges with rounding. For N 4 with both edges, it is (st + sl +
      // 4) >> 3; with no edge it is 128.
      const u32 v = top && left ? (st + sl + N) >> (LOG2 + 1)
                    : left      ? (sl + N / 2) >> LOG2
                    : top       ? (st + N / 2) >> LOG2
                                : 128;
      std::memset(out, static_cast<int>(v), N * N);
      return;
    }
    // The bottom-right sample has no third tap, so it weights the last top sample 3:1.
    case 3:
      fill_block<N>(out, [&](i32 x, i32 y) {
        return x == L - 1 && y == L - 1 ? static_cast<u8>((t[2 * L - 2] + 3 * t[2 * L - 1] + 2) >> 2)
                                        : f3(t[x + y], t[x + y + 1], t[x + y + 2]);
      });
      return;
    case 4:
      // Along each down-right diagonal x - y is constant, so x == y reads c3(L), which is centred
      // on the corner.
      fill_block<N>(out, [&](i32 x, i32 y) { return c3(L + x - y); });
      return;
    // Even z values are two-tap means of the top row, and odd z values are three-tap filters. z -1
    // is centred on the corner, and more negative z values fall on the left column.
    case 5:
      fill_block<N>(out, [&](i32 x, i32 y) {
        const i32 z = 2 * x - y;
        const i32 k = L + x - (y >> 1);
        return z >= 0 ? ((z & 1) ? c3(k) : f2(e[k], e[k + 1])) : z == -1 ? c3(L) : c3(L + 1 + 2 * x - y);
      });
      return;
    case 6:
      fill_block<N>(out, [&](i32 x, i32 y) {
        const i32 z = 2 * y - x;
        const i32 k = L - y + (x >> 1);
        return z >= 0 ? ((z & 1) ? c3(k) : f2(e[k - 1], e[k])) : z == -1 ? c3(L) : c3(L + x - 2 * y - 1);
      });
      return;
    // Even rows are two-tap means and odd rows three-tap filters, starting further along the top
    // row by one sample every two rows.
    case 7:
      fill_block<N>(out, [&](i32 x, i32 y) {
        const i32 k = x + (y >> 1);
        return (y & 1) ? f3(t[k], t[k + 1], t[k + 2]) : f2(t[k], t[k + 1]);
      });
      return;
    default:
      // Horizontal_Up, also for mode values the standard does not define.
      fill_block<N>(out, [&](i32 x, i32 y) {
        const i32 z = x + 2 * y, k = y + (x >> 1);
        return z > 2 * L - 3    ? static_cast<u8>(l(L - 1))
               : z == 2 * L - 3 ? static_cast<u8>((l(L - 2) + 3 * l(L - 1) + 2) >> 2)
               : (z & 1)        ? f3(l(k), l(k + 1), l(k + 2))
                                : f2(l(k), l(k + 1));
      });
      return;
  }
}

/// The reference sample filter of Intra_8x8: out gets p' in the same layout; unavailable parts stay 0.
void filter_8x8_edge(const std::array<u8, 25>& e, bool top, bool left, bool corner, std::array<u8, 25>& out) {
  // The input uses the predict_nxn layout with N 8: e[0..7] is the left column bottom-up, e[8] the
  // corner, and e[9..24] sixteen top samples including the top-right.
  out.fill(0);
  const u32 tl = e[8];
  if (top) {
    const u8* t = e.data() + 9;
    u8* o = out.data() + 9;
    // Without the corner, the first top sample is weighted 3:1 with its right neighbour.
    o[0] = corner ? f3(tl, t[0], t[1]) : static_cast<u8>((3 * t[0] + t[1] + 2) >> 2);
    for (u32 x = 1; x < 15; ++x) o[x] = f3(t[x - 1], t[x], t[x + 1]);
    o[15] = static_cast<u8>((t[14] + 3 * t[15] + 2) >> 2);
  }
  if (corner) {
    // The corner is filtered with whichever of the top and left neighbours exist, and is kept as
    // is when neither does.
    out[8] = top && left ? f3(e[9], tl, e[7])
             : top       ? static_cast<u8>((3 * tl + e[9] + 2) >> 2)
             : left      ? static_cast<u8>((3 * tl + e[7] + 2) >> 2)
                         : static_cast<u8>(tl);
  }
  if (left) {
    auto l = [&](u32 y) -> u32 { return e[7 - y]; };
    out[7] = corner ? f3(tl, l(0), l(1)) : static_cast<u8>((3 * l(0) + l(1) + 2) >> 2);
    for (u32 y = 1; y < 7; ++y) out[7 - y] = f3(l(y - 1), l(y), l(y + 1));
    // The bottom-most left sample, p'[-1, 7], has no lower neighbour, so it is weighted 3:1 with
    // the sample above it.
    out[0] = static_cast<u8>((l(6) + 3 * l(7) + 2) >> 2);
  }
}

}  // namespace

std::array<u8, 8> PicCtx::row_above_8(u64 y, u64 x) const {
  // Uses the same saved-row rule as the other above-row reads, with a 16-row macroblock height.
  const u8* row = above(luma_plane, saved_luma_row, luma_stride, x, y, 16, rows_deblocked);
  std::array<u8, 8> out;
  for (u32 i = 0; i < 8; ++i) out[i] = row[i];
  return out;
}

void PicCtx::recon_intra_4x4_block(u64 x4, u64 y4, u8 mode, bool top, bool left, const BlockPlan& plan,
                                   const LumaLevels4x4& levels, const DequantFactors& scale) {
  const u64 x = 4 * x4, y = 4 * y4;
  // Availability from the caller is also cleared at the picture's top row and left column.
  top = top && y > 0;
  left = left && x > 0;
  // Zero-initialised, so unavailable samples read as 0.
  std::array<u8, 13> e{};
  // The top-right samples of a block on the macroblock's top row come from mbAddrC, whose availability does
  // not depend on the top neighbour's.
  const u64 bx = x4 % 4, by = y4 % 4;
  // Inside the macroblock, the block's luma4x4BlkIdx bit in INNER_TOP_RIGHT decides whether
  // top-right samples exist. On the macroblock's top row, block_usable is asked about the block
  // above and to the right instead.
  const bool top_right = by != 0 ? ((INNER_TOP_RIGHT >> BLK_IDX[4 * by + bx]) & 1) != 0
                                 : y4 > 0 && block_usable(*this, x4 + 1, y4 - 1);
  if (top || top_right) {
    const u8* row = above(luma_plane, saved_luma_row, luma_stride, x, y, 16, rows_deblocked);
    if (top) {
      for (u32 i = 0; i < 4; ++i) e[5 + i] = row[i];
    }
    if (top_right) {
      std::memcpy(e.data() + 9, row + 4, 4);
    } else {
      // Without top-right samples, p[4..7, -1] repeat e[8], which is p[3, -1].
      std::memset(e.data() + 9, e[8], 4);
    }
  }
  if (left) {
    // The left column always comes from the plane, stored bottom-up so that e[3 - i] is p[-1, i].
    for (u32 i = 0; i < 4; ++i) e[3 - i] = luma_plane[(y + i) * luma_stride + x - 1];
  }
  if (corner_available(*this, x4, y4)) {
    // The corner is read through above() at column x - 1, so it follows the same saved-row rule as
    // the top row.
    e[4] = above(luma_plane, saved_luma_row, luma_stride, x - 1, y, 16, rows_deblocked)[0];
  }
  std::array<u8, 16> pred;
  predict_nxn<4>(mode, e.data(), top, left, pred.data());
  add_intra_4x4_residual(luma_plane.data() + y * luma_stride + x, luma_stride, pred.data(), plan, levels,
                         scale);
}

void PicCtx::recon_intra_8x8_block(u64 x4, u64 y4, u8 mode, bool top, bool left,
                                   const std::array<i32, 64>* levels, u8 qp_value) {
  const u64 x = 4 * x4, y = 4 * y4;
  top = top && y > 0;
  left = left && x > 0;
  std::array<u8, 25> e{};
  if (top) {
    const u8* row = above(luma_plane, saved_luma_row, luma_stride, x, y, 16, rows_deblocked);
    for (u32 i = 0; i < 8; ++i) e[9 + i] = row[i];
    // The top-right 8x8 samples start two 4x4 columns to the right, on the row above. They are
    // read only when the top row itself is available.
    if (block_usable(*this, x4 + 2, y4 - 1)) {
      const std::array<u8, 8> tr = row_above_8(y, x + 8);
      for (u32 i = 0; i < 8; ++i) e[17 + i] = tr[i];
    } else {
      // Without top-right samples, p[8..15, -1] repeat p[7, -1].
      for (u32 i = 0; i < 8; ++i) e[17 + i] = row[7];
    }
  }
  if (left) {
    for (u32 i = 0; i < 8; ++i) e[7 - i] = luma_plane[(y + i) * luma_stride + x - 1];
  }
  const bool corner = corner_available(*this, x4, y4);
  if (corner) e[8] = above(luma_plane, saved_luma_row, luma_stride, x - 1, y, 16, rows_deblocked)[0];
  std::array<u8, 25> filtered;
  filter_8x8_edge(e, top, left, corner, filtered);
  std::array<u8, 64> pred;
  predict_nxn<8>(mode, filtered.data(), top, left, pred.data());
  u8* dst = luma_plane.data() + y * luma_stride + x;
  // Without levels, the prediction is written as the reconstruction.
  if (!levels) {
    copy_block(dst, luma_stride, pred.data(), 8, 8);
    return;
  }
  // A DC-only residual adds one value to every predicted sample instead of running the full
  // inverse transform.
  if (const auto dc = dc_only_residual_8x8(*this, levels->data(), qp_value, 0)) {
    add_dc_block(dst, luma_stride, pred.data(), 8, 8, *dc);
    return;
  }
  std::array<i32, 64> raster, r;
  // The levels arrive in zigzag order and are placed in raster order before the inverse transform.
  for (u32 k = 0; k < 64; ++k) raster[h264::ZIGZAG_8X8[k]] = (*levels)[k];
  residual_8x8(r, *this, raster, qp_value, 0);
  add_block(dst, luma_stride, pred.data(), 8, 8, r.data());
}

void PicCtx::recon_intra_16x16_mb(u64 mb_x, u64 mb_y, u8 mode, bool top, bool left,
                                  const std::array<i32, 256>* ac, u16 ac_mask, const std::array<i32, 16>& dc,
                                  u8 qp_value) {
  const u64 x = 16 * mb_x, y = 16 * mb_y;
  top = top && y > 0;
  left = left && x > 0;
  std::array<u8, 16> t{}, l{};
  u32 tl = 0;
  if (top) {
    const u8* row = above(luma_plane, saved_luma_row, luma_stride, x, y, 16, rows_deblocked);
    for (u32 i = 0; i < 16; ++i) t[i] = row[i];
  }
  if (left) {
    for (u32 i = 0; i < 16; ++i) l[i] = luma_plane[(y + i) * luma_stride + x - 1];
  }
  if (corner_available(*this, 4 * mb_x, 4 * mb_y)) {
    tl = above(luma_plane, saved_luma_row, luma_stride, x - 1, y, 16, rows_deblocked)[0];
  }
  std::array<u8, 256> pred;
  // Mode 1 is horizontal, 2 DC, 3 plane; any other value, mode 0 included, predicts vertically.
  if (mode == 1) {
    for (u32 i = 0; i < 16; ++i) std::memset(pred.data() + 16 * i, l[i], 16);
  } else if (mode == 2) {
    u32 st = 0, sl = 0;
    for (u32 i = 0; i < 16; ++i) st += t[i], sl += l[i];
    const u32 v = top && left ? (st + sl + 16) >> 5 : left ? (sl + 8) >> 4 : top ? (st + 8) >> 4 : 128;
    pred.fill(static_cast<u8>(v));
  } else if (mode == 3) {
    i32 h = 0, v = 0;
    for (i32 k = 0; k < 8; ++k) {
      // The gradients weight each difference across the edge's centre by its distance. At k 7 the
      // far sample is p[-1, -1].
      h += (k + 1) * (t[8 + k] - (k == 7 ? static_cast<i32>(tl) : t[6 - k]));
      v += (k + 1) * (l[8 + k] - (k == 7 ? static_cast<i32>(tl) : l[6 - k]));
    }
    // For flat edges of value 100, h and v are 0 and a = 3200, so every sample is (3200 + 16) >> 5
    // = 100.
    const i32 a = 16 * (l[15] + t[15]), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    for (i32 yy = 0; yy < 16; ++yy) {
      for (i32 xx = 0; xx < 16; ++xx) pred[yy * 16 + xx] = clip((a + b * (xx - 7) + c * (yy - 7) + 16) >> 5);
    }
  } else {
    for (u32 i = 0; i < 16; ++i) std::memcpy(pred.data() + 16 * i, t.data(), 16);
  }
  add_intra_16x16_residual(luma_plane.data() + y * luma_stride + x, luma_stride, pred.data(), ac, ac_mask, dc,
                           dequant_4x4(qp_value, 0));
  // Every 4x4 block of the macroblock is recorded as decoded with intra mode 2, for later
  // neighbour lookups.
  const u64 w4 = 4 * width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    for (u64 i = 0; i < 4; ++i) {
      const u64 k = (4 * mb_y + j) * w4 + 4 * mb_x + i;
      blk_intra_mode[k] = 2;
      blk_decoded[k] = 1;
    }
  }
}

void PicCtx::recon_intra_chroma_mb(u64 mb_x, u64 mb_y, u8 mode, bool top, bool left, const ChromaAc* ac,
                                   u16 ac_mask, const ChromaDc& dc, u8 qpc) {
  const u64 x = 8 * mb_x, y = 8 * mb_y;
  top = top && y > 0;
  left = left && x > 0;
  // The corner test uses the luma 4x4 position of the macroblock and is shared by both chroma
  // planes.
  const bool corner = corner_available(*this, 4 * mb_x, 4 * mb_y);
  for (u32 c = 0; c < 2; ++c) {
    std::vector<u8>& plane = c == 0 ? cb_plane : cr_plane;
    const std::vector<u8>& saved = c == 0 ? saved_cb_row : saved_cr_row;
    std::array<u8, 8> t{}, l{};
    i32 tl = 0;
    if (top) {
      const u8* row = above(plane, saved, chroma_stride, x, y, 8, rows_deblocked);
      for (u32 i = 0; i < 8; ++i) t[i] = row[i];
    }
    if (left) {
      for (u32 i = 0; i < 8; ++i) l[i] = plane[(y + i) * chroma_stride + x - 1];
    }
    if (corner) tl = above(plane, saved, chroma_stride, x - 1, y, 8, rows_deblocked)[0];
    std::array<u8, 64> pred;
    // Chroma numbering: 1 horizontal, 2 vertical, 3 plane, and any other value, mode 0 included,
    // DC.
    if (mode == 1) {
      for (u32 i = 0; i < 8; ++i) std::memset(pred.data() + 8 * i, l[i], 8);
    } else if (mode == 2) {
      for (u32 i = 0; i < 8; ++i) std::memcpy(pred.data() + 8 * i, t.data(), 8);
    } else if (mode == 3) {
      i32 h = 0, v = 0;
      for (i32 k = 0; k < 4; ++k) {
        h += (k + 1) * (t[4 + k] - (k == 3 ? tl : t[2 - k]));
        v += (k + 1) * (l[4 + k] - (k == 3 ? tl : l[2 - k]));
      }
      // The 8x8 chroma plane uses a factor of 34 where 16x16 luma uses 5, and centres on sample 3
      // instead of 7.
      const i32 a = 16 * (l[7] + t[7]), b = (34 * h + 32) >> 6, cc = (34 * v + 32) >> 6;
      for (i32 yy = 0; yy < 8; ++yy) {
        for (i32 xx = 0; xx < 8; ++xx) pred[yy * 8 + xx] = clip((a + b * (xx - 3) + cc * (yy - 3) + 16) >> 5);
      }
    } else {
      // Each 4x4 quadrant's DC sums the four top samples above its column and the four left
      // samples beside its row.
      const u32 top_sum[2] = {0u + t[0] + t[1] + t[2] + t[3], 0u + t[4] + t[5] + t[6] + t[7]};
      const u32 left_sum[2] = {0u + l[0] + l[1] + l[2] + l[3], 0u + l[4] + l[5] + l[6] + l[7]};
      for (u32 q = 0; q < 4; ++q) {
        const u32 xo = 4 * (q % 2), yo = 4 * (q / 2);
        const u32 st = top_sum[q % 2], sl = left_sum[q / 2];
        // The off-diagonal quadrants prefer the edge they touch.
        const bool use_top = q == 2 ? top && !left : top;
        const bool use_left = q == 1 ? left && !top : left;
        // With both edges available, the top-right quadrant averages only its top samples, the
        // bottom-left only its left samples, and the other two use both.
        const u32 v = use_top && use_left ? (st + sl + 4) >> 3
                      : use_left          ? (sl + 2) >> 2
                      : use_top           ? (st + 2) >> 2
                                          : 128;
        for (u32 yy = 0; yy < 4; ++yy) std::memset(pred.data() + (yo + yy) * 8 + xo, static_cast<int>(v), 4);
      }
    }
    // Each plane takes its 4 DC values, its 64 AC levels and its own low four bits of the mask, at
    // offset 8 * c. It is dequantised with list index 1 + c.
    chroma_residual_plane(plane.data() + y * chroma_stride + x, chroma_stride, pred.data(), dc.data() + 4 * c,
                          ac ? ac->data() + 64 * c : nullptr, (ac_mask >> (8 * c)) & 15,
                          dequant_4x4(qpc, 1 + c));
  }
}

}  // namespace tovrane::mb16
