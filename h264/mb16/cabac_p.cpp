// Inter macroblocks of CABAC P slices: P_Skip, and the prediction syntax of the four coded types with the
// motion each partition stores as soon as it is complete.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/mv_pred.h"

namespace tovrane::mb16 {

std::optional<MbError> decode_p_skip_cabac(PicCtx& ctx, const CabacMbPos& p) {
  return decode_p_skip(ctx, p.x, p.y);
}

namespace {

/// mvd, prediction and store of one list-0 partition (samples in the macroblock).
void decode_p_part(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, MotionCache& cache, MotionRecord& work,
                   const Part& part, u8 shape, u32 index, i8 ref) {
  // The mvd is read first, writing the cache and work record so later partitions' mvd contexts see
  // it. The predictor then comes from neighbouring list-0 motion in 4x4 units across the
  // partition's width.
  const Mvd d = e.decode_mvd(cache, work, rect_blocks(part.x, part.y, part.w, part.h).span(), ref);
  const Neighbours n = neighbour_motion_lx(ctx, 4 * p.x + part.x / 4, 4 * p.y + part.y / 4, part.w / 4, 0);
  const Mv mv = add_mvd(shaped_pred(shape, index, n, ref), d);
  // Stored before the next partition, whose prediction may take this one as a neighbour.
  ctx.store_motion_l0(p.x, p.y, part.x, part.y, part.w, part.h, mv, ref);
}

}  // namespace

std::optional<MbError> decode_p_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed) {
  MotionCache cache;
  fill_motion_cache(ctx, p, 0, cache);
  MotionRecord work;
  work.reset();
  // With fewer than two active references no ref_idx is read, and every partition uses 0.
  const bool read_refs = ctx.num_ref_idx_l0_active >= 2;

  if (mb_type < 3) {
    const std::optional<MbTypeInfo> info = p_mb_type(mb_type);
    if (!info) h264::fatal("P mb_type without partitions");
    std::array<i8, 2> refs{};
    // All ref_idx values precede the mvds. cache_ref lets the second partition's ref_idx context
    // see the first.
    for (u32 i = 0; i < info->parts.size(); ++i) {
      if (!read_refs) break;
      const Part& part = info->parts[i];
      refs[i] = static_cast<i8>(e.decode_ref_idx(
          ref_idx_ctx_inc(cache, static_cast<i32>(part.x / 4), static_cast<i32>(part.y / 4))));
      cache_ref(cache, part.x, part.y, part.w, part.h, refs[i]);
    }
    for (u32 i = 0; i < info->parts.size(); ++i) {
      decode_p_part(e, ctx, p, cache, work, info->parts[i], info->shape, i, refs[i]);
    }
    if (mb_type == 0) ctx.mb_motion_class[p.addr] = 2;
    transform_8x8_allowed = true;
  } else {
    std::array<u32, 4> sub{};
    // The four sub_mb_type values come first, then four ref_idx, then the mvds of every
    // sub-partition.
    for (u32& s : sub) s = e.decode_sub_mb_type_p();
    std::array<i8, 4> refs{};
    for (u32 s = 0; s < 4 && read_refs; ++s) {
      refs[s] = static_cast<i8>(e.decode_ref_idx(
          ref_idx_ctx_inc(cache, static_cast<i32>(2 * (s % 2)), static_cast<i32>(2 * (s / 2)))));
      cache_ref(cache, 8 * (s % 2), 8 * (s / 2), 8, 8, refs[s]);
    }
    transform_8x8_allowed = true;
    for (u32 s = 0; s < 4; ++s) {
      const std::optional<SubMbTypeInfo> info = p_sub_mb_type(sub[s]);
      if (!info) h264::fatal("P sub_mb_type without partitions");
      // Any sub-partition smaller than 8x8 rules out the 8x8 transform.
      if (sub[s] != 0) transform_8x8_allowed = false;
      for (const Part& sp : info->parts) {
        const Part part{8 * (s % 2) + sp.x, 8 * (s / 2) + sp.y, sp.w, sp.h};
        // Each sub-partition is offset into its 8x8 quadrant and predicted as a single unshaped
        // partition.
        decode_p_part(e, ctx, p, cache, work, part, SHAPE_16X16, 0, refs[s]);
      }
    }
  }
  // The macroblock's list-0 references and mvds in raster order, kept in the picture context.
  ctx.cabac_ref_l0[p.addr] = work.ref;
  ctx.cabac_mvd_l0[p.addr] = work.mvd;
  return std::nullopt;
}

}  // namespace tovrane::mb16
