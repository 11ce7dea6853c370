// Motion-vector prediction: neighbour fetch from the per-4x4 arrays, the median and directional predictors,
// the spatial-direct predictor, and the writes that leave decoded motion for later blocks.
//
// Availability needs no table of partition orders: a block inside the current macroblock (or the next one)
// reads blk_decoded 0 until its partition is stored, so callers store each partition before predicting the
// next one.

#include "h264/mb16/mv_pred.h"

#include <algorithm>
#include <cstring>

namespace tovrane::mb16 {
namespace {

constexpr i64 NONE = -1;

/// Index of the 4x4 block at (x, y) when it is inside the picture, decoded and in the current slice.
[[gnu::always_inline]] inline i64 block_if_available(const PicCtx& ctx, i64 x, i64 y) {
  const i64 w4 = static_cast<i64>(4 * ctx.width_mbs);
  const i64 h4 = static_cast<i64>(4 * ctx.height_mbs);
  if (x < 0 || y < 0 || x >= w4 || y >= h4) return NONE;
  const i64 b = y * w4 + x;
  if (!ctx.blk_decoded[static_cast<u64>(b)]) return NONE;
  const u64 mb = static_cast<u64>(x >> 2) + ctx.width_mbs * static_cast<u64>(y >> 2);
  return mb >= ctx.slice_first_mb ? b : NONE;
}

/// Block indices of A, B and C (D when C is unavailable), NONE for unavailable ones.
[[gnu::always_inline]] inline std::array<i64, 3> positions(const PicCtx& ctx, u64 bx, u64 by, u64 width) {
  const i64 x = static_cast<i64>(bx);
  const i64 y = static_cast<i64>(by);
  i64 c = block_if_available(ctx, x + static_cast<i64>(width), y - 1);
  if (c == NONE) c = block_if_available(ctx, x - 1, y - 1);
  return {block_if_available(ctx, x - 1, y), block_if_available(ctx, x, y - 1), c};
}

[[gnu::always_inline]] inline Neighbour read(const PicCtx& ctx, i64 b, u32 list) {
  if (b == NONE) return {};
  const u64 i = static_cast<u64>(b);
  return list == 0 ? Neighbour{ctx.blk_mv[i], ctx.blk_ref[i], true}
                   : Neighbour{ctx.blk_mv_l1[i], ctx.blk_ref_l1[i], true};
}

/// Median by comparisons, so extreme vectors cannot overflow a sum.
i32 median3(i32 a, i32 b, i32 c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

/// MinPositive of the standard: the smaller of two non-negative indices, else the larger one.
i32 min_positive(i32 a, i32 b) {
  return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}

/// The POC a reference index selects through a list, NO_POC for none.
i32 poc_of(const std::vector<i32>& pocs, i32 ref) {
  return ref >= 0 && static_cast<u64>(ref) < pocs.size() ? pocs[static_cast<size_t>(ref)] : NO_POC;
}

}  // namespace

Neighbours neighbour_motion_lx(const PicCtx& ctx, u64 bx, u64 by, u64 width, u32 list) {
  const std::array<i64, 3> pos = positions(ctx, bx, by, width);
  Neighbours n;
  for (size_t k = 0; k < 3; ++k) n.abc[k] = read(ctx, pos[k], list);
  return n;
}

Neighbours neighbour_motion(const PicCtx& ctx, u64 bx, u64 by, u64 width) {
  const std::array<i64, 3> pos = positions(ctx, bx, by, width);
  Neighbours n;
  for (size_t k = 0; k < 3; ++k) {
    n.abc[k] = read(ctx, pos[k], 0);
    n.abc[k + 3] = read(ctx, pos[k], 1);
  }
  return n;
}

Mv median_pred(const Neighbours& n, i32 ref, u32 list) {
  const Neighbour* rec = &n.abc[list == 0 ? 0 : 3];
  // Only A present: B and C take A, so A's vector wins whatever the index.
  const bool only_a = !rec[2].available && !rec[1].available && rec[0].available;
  const Neighbour& a = rec[0];
  const Neighbour& b = only_a ? rec[0] : rec[1];
  const Neighbour& c = only_a ? rec[0] : rec[2];
  // ref is never negative, so records without a reference never match.
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) {
    if (a.ref == ref) return a.mv;
    if (b.ref == ref) return b.mv;
    return c.mv;
  }
  // Records without a reference count as the zero vector.
  const Mv ma = a.ref >= 0 ? a.mv : Mv{};
  const Mv mb = b.ref >= 0 ? b.mv : Mv{};
  const Mv mc = c.ref >= 0 ? c.mv : Mv{};
  return {median3(ma.x, mb.x, mc.x), median3(ma.y, mb.y, mc.y)};
}

Mv shaped_pred(u8 shape, u32 part, const Neighbours& n, i32 ref, u32 list) {
  const Neighbour* rec = &n.abc[list == 0 ? 0 : 3];
  // Unavailable records carry -1, and ref is never negative, so an index match implies availability.
  if (shape == SHAPE_16X8) {
    const Neighbour& pick = part == 0 ? rec[1] : rec[0];
    if (pick.ref == ref) return pick.mv;
  } else if (shape == SHAPE_8X16) {
    const Neighbour& pick = part == 0 ? rec[0] : rec[2];
    if (pick.ref == ref) return pick.mv;
  }
  return median_pred(n, ref, list);
}

DirectPred median_mv(const Neighbours& n) {
  DirectPred d;
  d.ref_l0 = min_positive(n.abc[0].ref, min_positive(n.abc[1].ref, n.abc[2].ref));
  d.ref_l1 = min_positive(n.abc[3].ref, min_positive(n.abc[4].ref, n.abc[5].ref));
  if (d.ref_l0 < 0 && d.ref_l1 < 0) {
    d.ref_l0 = 0;
    d.ref_l1 = 0;
    d.direct_zero = true;
    return d;
  }
  if (d.ref_l0 >= 0) d.mv_l0 = median_pred(n, d.ref_l0, 0);
  if (d.ref_l1 >= 0) d.mv_l1 = median_pred(n, d.ref_l1, 1);
  return d;
}

namespace {

/// A partition outside its macroblock or the picture would write other macroblocks' entries or past the
/// arrays: a caller bug, not a stream error.
void check_partition(const PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 width, u64 height) {
  if (mb_x >= ctx.width_mbs || mb_y >= ctx.height_mbs || width == 0 || height == 0 || x % 4 || y % 4 ||
      width % 4 || height % 4 || x + width > 16 || y + height > 16 ||
      ctx.blk_decoded.size() < 16 * ctx.mb_count()) {
    h264::fatal("motion partition outside its macroblock");
  }
}

}  // namespace

namespace {

/// The values store_motion writes to every 4x4 block of a partition.
struct StoredMotion {
  i32 ref_l0;
  Mv mv_l0;
  i32 ref_l1;
  Mv mv_l1;
  i32 poc_l0;
  i32 poc_l1;
};

/// Writes a W-block-wide partition through data pointers taken once: stores through the u8 arrays would
/// otherwise make the compiler reload every vector's data pointer per block.
template <u64 W>
void store_blocks(PicCtx& ctx, u64 first, u64 bh, const StoredMotion& m, bool keep_pocs) {
  const u64 stride = 4 * ctx.width_mbs;
  i32* ref0 = ctx.blk_ref.data() + first;
  Mv* mv0 = ctx.blk_mv.data() + first;
  i32* ref1 = ctx.blk_ref_l1.data() + first;
  Mv* mv1 = ctx.blk_mv_l1.data() + first;
  u8* inter = ctx.blk_inter.data() + first;
  u8* decoded = ctx.blk_decoded.data() + first;
  u8* intra_mode = ctx.blk_intra_mode.data() + first;
  i32* poc0 = keep_pocs ? ctx.blk_ref_poc_l0.data() + first : nullptr;
  i32* poc1 = keep_pocs ? ctx.blk_ref_poc_l1.data() + first : nullptr;
  // One row of each array built once and stored whole: fixed-size copies become a few vector stores.
  std::array<i32, W> row_ref0, row_ref1, row_poc0, row_poc1;
  std::array<Mv, W> row_mv0, row_mv1;
  std::array<u8, W> row_one, row_mode;
  row_ref0.fill(m.ref_l0);
  row_ref1.fill(m.ref_l1);
  row_poc0.fill(m.poc_l0);
  row_poc1.fill(m.poc_l1);
  row_mv0.fill(m.mv_l0);
  row_mv1.fill(m.mv_l1);
  row_one.fill(1);
  row_mode.fill(2);
  for (u64 j = 0; j < bh; ++j) {
    const u64 o = j * stride;
    std::memcpy(ref0 + o, row_ref0.data(), sizeof row_ref0);
    std::memcpy(mv0 + o, row_mv0.data(), sizeof row_mv0);
    std::memcpy(ref1 + o, row_ref1.data(), sizeof row_ref1);
    std::memcpy(mv1 + o, row_mv1.data(), sizeof row_mv1);
    std::memcpy(inter + o, row_one.data(), W);
    std::memcpy(decoded + o, row_one.data(), W);
    std::memcpy(intra_mode + o, row_mode.data(), W);
    if (keep_pocs) {
      std::memcpy(poc0 + o, row_poc0.data(), sizeof row_poc0);
      std::memcpy(poc1 + o, row_poc1.data(), sizeof row_poc1);
    }
  }
}

}  // namespace

void PicCtx::store_motion(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 width, u64 height, i32 ref_l0, Mv mv_l0,
                          i32 ref_l1, Mv mv_l1) {
  check_partition(*this, mb_x, mb_y, x, y, width, height);
  if (ref_l0 < 0) mv_l0 = {};
  if (ref_l1 < 0) mv_l1 = {};
  const StoredMotion m{ref_l0, mv_l0, ref_l1, mv_l1, poc_of(ref_pocs0, ref_l0), poc_of(ref_pocs1, ref_l1)};
  const u64 first = (4 * mb_y + y / 4) * 4 * width_mbs + 4 * mb_x + x / 4;
  const bool keep_pocs = blk_ref_poc_l0.size() >= blk_ref.size() && blk_ref_poc_l1.size() >= blk_ref.size();
  switch (width / 4) {
    case 1:
      store_blocks<1>(*this, first, height / 4, m, keep_pocs);
      break;
    case 2:
      store_blocks<2>(*this, first, height / 4, m, keep_pocs);
      break;
    case 3:
      store_blocks<3>(*this, first, height / 4, m, keep_pocs);
      break;
    default:
      store_blocks<4>(*this, first, height / 4, m, keep_pocs);
      break;
  }
}

namespace {

/// store_motion_l0's writes of a W-block-wide partition, a row of each array at a time as in store_blocks.
template <u64 W>
void store_blocks_l0(PicCtx& ctx, u64 first, u64 bh, i32 ref, Mv mv, i32 poc, bool keep_pocs) {
  const u64 stride = 4 * ctx.width_mbs;
  Mv* mvs = ctx.blk_mv.data() + first;
  u8* inter = ctx.blk_inter.data() + first;
  i32* refs = ctx.blk_ref.data() + first;
  u8* decoded = ctx.blk_decoded.data() + first;
  i32* pocs = keep_pocs ? ctx.blk_ref_poc_l0.data() + first : nullptr;
  std::array<Mv, W> row_mv;
  std::array<i32, W> row_ref, row_poc;
  std::array<u8, W> row_one;
  row_mv.fill(mv);
  row_ref.fill(ref);
  row_poc.fill(poc);
  row_one.fill(1);
  for (u64 j = 0; j < bh; ++j) {
    const u64 o = j * stride;
    std::memcpy(mvs + o, row_mv.data(), sizeof row_mv);
    std::memcpy(inter + o, row_one.data(), W);
    std::memcpy(refs + o, row_ref.data(), sizeof row_ref);
    std::memcpy(decoded + o, row_one.data(), W);
    if (keep_pocs) std::memcpy(pocs + o, row_poc.data(), sizeof row_poc);
  }
}

}  // namespace

void PicCtx::store_motion_l0(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 width, u64 height, Mv mv, i8 ref) {
  check_partition(*this, mb_x, mb_y, x, y, width, height);
  const i32 ref_l0 = ref;
  if (ref_l0 < 0) mv = {};
  const i32 poc0 = poc_of(ref_pocs0, ref_l0);
  const u64 first = (4 * mb_y + y / 4) * 4 * width_mbs + 4 * mb_x + x / 4;
  const bool keep_pocs = blk_ref_poc_l0.size() >= blk_ref.size();
  switch (width / 4) {
    case 1:
      store_blocks_l0<1>(*this, first, height / 4, ref_l0, mv, poc0, keep_pocs);
      break;
    case 2:
      store_blocks_l0<2>(*this, first, height / 4, ref_l0, mv, poc0, keep_pocs);
      break;
    case 3:
      store_blocks_l0<3>(*this, first, height / 4, ref_l0, mv, poc0, keep_pocs);
      break;
    default:
      store_blocks_l0<4>(*this, first, height / 4, ref_l0, mv, poc0, keep_pocs);
      break;
  }
}

}  // namespace tovrane::mb16
