// Direct prediction: spatial (one motion per macroblock from its neighbours, vectors zeroed where the
// co-located block of RefPicList1[0] is still) and temporal (the co-located block's vector scaled by POC
// distances). Spatial regions are predicted in as few uniform rectangles as the colZero grid allows.

#include "h264/mb16/direct.h"

#include <algorithm>
#include <limits>
#include <shared_mutex>

namespace tovrane::mb16 {
namespace {

/// The kept motion of one co-located 4x4 block.
struct ColBlock {
  // A negative reference index marks a list the co-located block does not use. Readers test ref_l0
  // first and fall back to list 1 only when it is negative.
  i32 ref_l0 = -1;
  i32 ref_l1 = -1;
  Mv mv_l0;
  Mv mv_l1;
  // The POCs stay NO_POC when the picture keeps no per-block reference POCs. In that case
  // predict_temporal uses a zero vector with reference 0.
  i32 poc_l0 = NO_POC;
  i32 poc_l1 = NO_POC;
};

/// Block (x4, y4) of RefPicList1[0]'s kept motion; absent without a motion field or outside it. A picture
/// still decoded elsewhere is read after its motion is published, under its info lock.
std::optional<ColBlock> col_block(const PicCtx& ctx, u64 x4, u64 y4) {
  if (ctx.ref_list1.empty()) return std::nullopt;
  const RefPic& col = *ctx.ref_list1.front();
  // The lock stays empty on the fast path and when the picture has no shared state. When it is
  // taken, it is held until return, so it covers every read of the motion arrays below.
  std::shared_lock<std::shared_mutex> lock;
  // With col_fast, the width cached in the context is used, and the picture is read without
  // waiting or locking.
  u64 width = ctx.col_motion_width;
  if (!ctx.col_fast) {
    col.wait_motion();
    if (col.shared) lock = std::shared_lock(col.shared->info_lock);
    width = col.motion_width;
  }
  // An x4 at or beyond the width would wrap onto the next row of blocks, so it is rejected. A y4
  // beyond the field drops out through the size checks below.
  if (width == 0 || x4 >= width) return std::nullopt;
  const u64 b = x4 + y4 * width;
  // Each array is checked on its own, so a short array gives an absent block rather than an
  // out-of-range read.
  if (b >= col.ref_l0.size() || b >= col.ref_l1.size() || b >= col.mv_l0.size() || b >= col.mv_l1.size()) {
    return std::nullopt;
  }
  ColBlock c{col.ref_l0[b], col.ref_l1[b], col.mv_l0[b], col.mv_l1[b], NO_POC, NO_POC};
  // The POC arrays may be shorter than the motion arrays; blocks past their end keep NO_POC.
  if (b < col.ref_poc_l0.size()) c.poc_l0 = col.ref_poc_l0[b];
  if (b < col.ref_poc_l1.size()) c.poc_l1 = col.ref_poc_l1[b];
  return c;
}

// Compares every entry of the w x h rectangle at (x, y) with its top-left entry. The grid's row
// stride is 4, whatever the region width.
bool uniform(const ColZeroGrid& g, u32 x, u32 y, u32 w, u32 h) {
  const u8 v = g[y * 4 + x];
  for (u32 j = y; j < y + h; ++j) {
    for (u32 i = x; i < x + w; ++i) {
      if (g[j * 4 + i] != v) return false;
    }
  }
  return true;
}

void append(RectList& out, u32 x, u32 y, u32 w, u32 h) {
  // Sixteen entries hold a 4x4 grid split down to single blocks.
  if (out.count >= out.rects.size()) h264::fatal("more than 16 direct rectangles");
  out.rects[out.count++] = {static_cast<u8>(x), static_cast<u8>(y), static_cast<u8>(w), static_cast<u8>(h)};
}

/// Vectors of corrupt streams can be large; the scaled ones saturate instead of wrapping.
i32 saturate(i64 v) {
  return static_cast<i32>(
      std::clamp<i64>(v, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

/// Temporal direct prediction of the region, block by block (8x8 with direct_8x8_inference, else 4x4).
void predict_temporal(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, std::span<u8, 256> luma,
                      std::span<u8, 128> chroma) {
  // With either list empty, nothing is predicted or stored for the region.
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return;
  const i32 poc1 = ctx.ref_list1.front()->poc;
  const u64 bs = ctx.direct_8x8_inference ? 8 : 4;
  for (u64 by = y; by < y + h; by += bs) {
    for (u64 bx = x; bx < x + w; bx += bs) {
      // With 8x8 inference, each 8x8 block reads the outer corner 4x4 block of its quadrant: bx 8
      // gives column 3, and bx 0 gives column 0.
      const u64 cx = ctx.direct_8x8_inference ? 3 * (bx / 8) : bx / 4;
      const u64 cy = ctx.direct_8x8_inference ? 3 * (by / 8) : by / 4;
      const std::optional<ColBlock> col = col_block(ctx, 4 * mb_x + cx, 4 * mb_y + cy);
      i32 ref_poc = NO_POC;
      Mv mv_col;
      // List 0 of the co-located block takes precedence. A block using neither list, or one that
      // is absent, leaves ref_poc at NO_POC.
      if (col && col->ref_l0 >= 0) {
        ref_poc = col->poc_l0;
        mv_col = col->mv_l0;
      } else if (col && col->ref_l1 >= 0) {
        // Predicted from list 1 alone: its list-1 motion, mapped by the POC of its list-1 reference.
        ref_poc = col->poc_l1;
        mv_col = col->mv_l1;
      }
      // ref0 stays 0 when no list-0 picture has the co-located reference's POC.
      i32 ref0 = 0;
      if (ref_poc == NO_POC) {
        mv_col = {};
      } else {
        for (size_t i = 0; i < ctx.ref_list0.size(); ++i) {
          if (ctx.ref_list0[i]->poc == ref_poc) {
            ref0 = static_cast<i32>(i);
            break;
          }
        }
      }
      const RefPic& pic0 = *ctx.ref_list0[static_cast<size_t>(ref0)];
      Mv mv0 = mv_col;
      Mv mv1;
      // If the list-0 picture has list 1's POC or is long-term, mv0 is the unscaled co-located
      // vector and mv1 stays zero. Otherwise, for example with dsf 128 and mv_col.x 10, mv0.x =
      // (1280 + 128) >> 8 = 5 and mv1.x = 5 - 10 = -5.
      if (pic0.poc != poc1 && !pic0.long_term()) {
        const i64 dsf = dist_scale_factor(ctx.cur_poc, pic0.poc, poc1);
        mv0 = {saturate((dsf * mv_col.x + 128) >> 8), saturate((dsf * mv_col.y + 128) >> 8)};
        mv1 = {saturate(i64{mv0.x} - mv_col.x), saturate(i64{mv0.y} - mv_col.y)};
      }
      // Motion is stored right after prediction, with reference 0 on list 1.
      ctx.predict_or_queue(mb_x, mb_y, bx, by, bs, bs, ref0, mv0, 0, mv1, luma, chroma);
      ctx.store_motion(mb_x, mb_y, bx, by, bs, bs, ref0, mv0, 0, mv1);
    }
  }
}

}  // namespace

void PicCtx::predict_direct(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, std::span<u8, 256> luma,
                            std::span<u8, 128> chroma) {
  // Neighbour motion is derived at the macroblock's top-left 4x4 position, whatever part of the
  // macroblock the region covers.
  if (direct_spatial) {
    const Neighbours n = neighbour_motion(*this, 4 * mb_x, 4 * mb_y, 4);
    predict_direct_spatial(*this, mb_x, mb_y, x, y, w, h, luma, chroma, n);
  } else {
    predict_temporal(*this, mb_x, mb_y, x, y, w, h, luma, chroma);
  }
}

void predict_direct_spatial(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h,
                            std::span<u8, 256> luma, std::span<u8, 128> chroma, const Neighbours& n) {
  apply_spatial_direct(ctx, mb_x, mb_y, x, y, w, h, luma, chroma, median_mv(n));
}

void apply_spatial_direct(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h,
                          std::span<u8, 256> luma, std::span<u8, 128> chroma, const DirectPred& d) {
  // The region must be whole 4x4 blocks inside the 16x16 macroblock: x 8 with w 8 passes, x 12
  // with w 8 fails.
  if (x % 4 || y % 4 || w % 4 || h % 4 || w == 0 || h == 0 || x + w > 16 || y + h > 16) {
    h264::fatal("direct region outside its macroblock");
  }
  const u32 bw = static_cast<u32>(w / 4);
  const u32 bh = static_cast<u32>(h / 4);
  // Zeroing can only change a reference-0 list with a non-zero vector.
  const bool zero_test =
      !d.direct_zero && ((d.ref_l0 == 0 && d.mv_l0 != Mv{}) || (d.ref_l1 == 0 && d.mv_l1 != Mv{}));
  // The grid stays all zero when no test is made, so every rectangle then keeps the derived
  // vectors.
  ColZeroGrid grid{};
  RectList rects;
  if (!zero_test) {
    append(rects, 0, 0, bw, bh);
  } else {
    // Caches each 8x8 quadrant's colZeroFlag so it is looked up once; -1 means it has not been
    // looked up yet.
    std::array<i8, 4> quadrant{-1, -1, -1, -1};
    for (u32 i = 0; i < bh; ++i) {
      for (u32 j = 0; j < bw; ++j) {
        bool flag;
        if (ctx.direct_8x8_inference) {
          // Finds the macroblock quadrant of block j of the region. For example, region x 8 with j
          // 1 gives qx = (2 + 1) / 2 = 1.
          const u64 qx = (x / 4 + j) / 2;
          const u64 qy = (y / 4 + i) / 2;
          i8& q = quadrant[qy * 2 + qx];
          if (q < 0) q = colocated_motion(ctx, 4 * mb_x + 3 * qx, 4 * mb_y + 3 * qy) ? 1 : 0;
          flag = q == 1;
        } else {
          flag = colocated_motion(ctx, 4 * mb_x + x / 4 + j, 4 * mb_y + y / 4 + i);
        }
        grid[i * 4 + j] = flag;
      }
    }
    if (uniform(grid, 0, 0, bw, bh)) {
      append(rects, 0, 0, bw, bh);
    } else {
      split_uniform_blocks(0, 0, bw, bh, grid, rects);
    }
  }
  for (u32 k = 0; k < rects.count; ++k) {
    const BlockRect& r = rects.rects[k];
    // A rectangle is uniform, so its top-left grid entry holds the flag for all of its blocks.
    const bool still = grid[r.y * 4u + r.x] != 0;
    // Only a list whose reference index is 0 has its vector zeroed on still blocks.
    const Mv mv0 = d.ref_l0 == 0 && still ? Mv{} : d.mv_l0;
    const Mv mv1 = d.ref_l1 == 0 && still ? Mv{} : d.mv_l1;
    const u64 rx = x + 4u * r.x;
    const u64 ry = y + 4u * r.y;
    ctx.predict_or_queue(mb_x, mb_y, rx, ry, 4u * r.w, 4u * r.h, d.ref_l0, mv0, d.ref_l1, mv1, luma, chroma);
    ctx.store_motion(mb_x, mb_y, rx, ry, 4u * r.w, 4u * r.h, d.ref_l0, mv0, d.ref_l1, mv1);
  }
}

bool colocated_motion(const PicCtx& ctx, u64 x4, u64 y4) {
  // An empty list 1, a long-term RefPicList1[0] or an absent co-located block never counts as
  // still.
  if (ctx.ref_list1.empty() || ctx.ref_list1.front()->long_term()) return false;
  const std::optional<ColBlock> col = col_block(ctx, x4, y4);
  if (!col) return false;
  i32 ref;
  Mv mv;
  // List 0 of the co-located block takes precedence over list 1, as in predict_temporal.
  if (col->ref_l0 >= 0) {
    ref = col->ref_l0;
    mv = col->mv_l0;
  } else if (col->ref_l1 >= 0) {
    ref = col->ref_l1;
    mv = col->mv_l1;
  } else {
    return false;
  }
  // Still means reference index 0 and both vector components in -1..1.
  return ref == 0 && mv.x >= -1 && mv.x <= 1 && mv.y >= -1 && mv.y <= 1;
}

void split_uniform_blocks(u32 x, u32 y, u32 w, u32 h, const ColZeroGrid& grid, RectList& out) {
  if (x + w > 4 || y + h > 4 || w == 0 || h == 0) h264::fatal("colZero rectangle outside the grid");
  if (uniform(grid, x, y, w, h)) {
    append(out, x, y, w, h);
    return;
  }
  // Halves are tried before quarters: first top and bottom, then left and right. Each pair is
  // accepted only when both halves are uniform.
  const u32 hh = h / 2;
  const u32 hw = w / 2;
  if (h >= 2 && uniform(grid, x, y, w, hh) && uniform(grid, x, y + hh, w, hh)) {
    append(out, x, y, w, hh);
    append(out, x, y + hh, w, hh);
    return;
  }
  // A non-uniform single column is halved vertically, and each half is split further. For a column
  // 0,0,0,1 this gives 1x2, 1x1 and 1x1.
  if (w == 1) {
    split_uniform_blocks(x, y, 1, hh, grid, out);
    split_uniform_blocks(x, y + hh, 1, hh, grid, out);
    return;
  }
  // Reached only with w of 2 or 4, so hw is 1 or 2 and the halves stay within the allowed sizes.
  if (uniform(grid, x, y, hw, h) && uniform(grid, x + hw, y, hw, h)) {
    append(out, x, y, hw, h);
    append(out, x + hw, y, hw, h);
    return;
  }
  // A non-uniform single row is halved horizontally, and each half is split further.
  if (h == 1) {
    split_uniform_blocks(x, y, hw, 1, grid, out);
    split_uniform_blocks(x + hw, y, hw, 1, grid, out);
    return;
  }
  // With neither pair of halves uniform, each quadrant is split on its own. Since w and h are 2 or
  // 4 here, the quadrants are 1 or 2 blocks wide and high.
  split_uniform_blocks(x, y, hw, hh, grid, out);
  split_uniform_blocks(x + hw, y, hw, hh, grid, out);
  split_uniform_blocks(x, y + hh, hw, hh, grid, out);
  split_uniform_blocks(x + hw, y + hh, hw, hh, grid, out);
}

}  // namespace tovrane::mb16
