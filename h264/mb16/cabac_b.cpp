// Inter macroblocks of CABAC B slices: B_Skip, B_Direct_16x16, the partitioned types and B_8x8; every
// partition is predicted as soon as its motion is stored.

#include "h264/mb16/cabac_slice.h"

namespace tovrane::mb16 {

namespace {

// Error text that decode_b_inter_cabac returns when either reference list is empty.
constexpr std::string_view kNoRefs = "B without references";

// Prediction input of one rectangle; a reference index of -1 marks a list the rectangle does not
// use, and part_motion leaves that list's fields at these defaults.
struct Motion {
  i32 ref0 = -1;
  Mv mv0;
  i32 ref1 = -1;
  Mv mv1;
};

/// Predicts (or queues) and stores one rectangle of the macroblock.
void predict_part(PicCtx& ctx, const CabacMbPos& p, const Part& r, const Motion& m, MbPredBuffers& pred) {
  // Motion is stored before prediction, so a later partition whose predictor reads neighbours from
  // ctx sees this rectangle's vectors.
  ctx.store_motion(p.x, p.y, r.x, r.y, r.w, r.h, m.ref0, m.mv0, m.ref1, m.mv1);
  ctx.predict_or_queue(p.x, p.y, r.x, r.y, r.w, r.h, m.ref0, m.mv0, m.ref1, m.mv1, pred.luma, pred.chroma);
}

/// The motion of a partition that uses list 0 (`l0`) and / or list 1 (`l1`): the shaped (or median) predictor
/// plus the mvd held in the working arrays at the partition's top-left block.
Motion part_motion(const PicCtx& ctx, const CabacMbPos& p, const Part& r, u8 shape, u32 index, bool l0,
                   bool l1, i32 ref0, i32 ref1, const MotionRecord& w0, const MotionRecord& w1) {
  // bx and by are the partition's 4x4-block coordinates in the picture, bw its width in blocks,
  // and top_left its raster block in the macroblock. For example, with p.x 2 and r at (8, 8), 16
  // wide: bx = 10, bw = 4, top_left = 4 * 2 + 2 = 10.
  const u64 bx = 4 * p.x + r.x / 4, by = 4 * p.y + r.y / 4, bw = r.w / 4;
  const u32 top_left = static_cast<u32>(4 * (r.y / 4) + r.x / 4);
  Motion m;
  if (l0 && l1) {
    const Neighbours n = neighbour_motion(ctx, bx, by, bw);
    m.ref0 = ref0;
    m.mv0 = add_mvd(shaped_pred(shape, index, n, ref0, 0), w0.mvd[top_left]);
    m.ref1 = ref1;
    m.mv1 = add_mvd(shaped_pred(shape, index, n, ref1, 1), w1.mvd[top_left]);
  } else if (l0) {
    const Neighbours n = neighbour_motion_lx(ctx, bx, by, bw, 0);
    m.ref0 = ref0;
    m.mv0 = add_mvd(shaped_pred(shape, index, n, ref0), w0.mvd[top_left]);
  } else {
    // The one-list form carries list 1's neighbours in the list-0 entries.
    const Neighbours n = neighbour_motion_lx(ctx, bx, by, bw, 1);
    m.ref1 = ref1;
    m.mv1 = add_mvd(shaped_pred(shape, index, n, ref1), w1.mvd[top_left]);
  }
  return m;
}

// PRED_L1 is the only mode without list 0, so bi-predicted partitions pass both tests.
bool uses_l0(u8 mode) {
  return mode != PRED_L1;
}
bool uses_l1(u8 mode) {
  return mode != PRED_L0;
}

// Keeps the syntax order: every ref_idx of list 0, then of list 1; every mvd of list 0, then of
// list 1; only then are vectors formed and partitions predicted, in partition order.
void decode_partitioned(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, const MbTypeInfo& info,
                        std::array<MotionCache, 2>& cache, std::array<MotionRecord, 2>& work,
                        MbPredBuffers& pred) {
  const u32 count = static_cast<u32>(info.parts.size());
  // Zero-initialised: a list with fewer than two active references reads no ref_idx, and its
  // partitions use index 0.
  std::array<std::array<i8, 2>, 2> refs{};
  for (u32 list = 0; list < 2; ++list) {
    if ((list == 0 ? ctx.num_ref_idx_l0_active : ctx.num_ref_idx_l1_active) < 2) continue;
    for (u32 i = 0; i < count; ++i) {
      if (!(list == 0 ? uses_l0(info.pred[i]) : uses_l1(info.pred[i]))) continue;
      const Part& r = info.parts[i];
      refs[list][i] = static_cast<i8>(e.decode_ref_idx(
          ref_idx_ctx_inc(cache[list], static_cast<i32>(r.x / 4), static_cast<i32>(r.y / 4))));
      // The cache entry is written at once, so the next partition's ref_idx_ctx_inc sees this
      // index on its left or upper edge.
      cache_ref(cache[list], r.x, r.y, r.w, r.h, refs[list][i]);
    }
  }
  for (u32 list = 0; list < 2; ++list) {
    for (u32 i = 0; i < count; ++i) {
      if (!(list == 0 ? uses_l0(info.pred[i]) : uses_l1(info.pred[i]))) continue;
      const Part& r = info.parts[i];
      // decode_mvd also writes the mvd into work[list], where part_motion reads it at the
      // partition's top-left block.
      e.decode_mvd(cache[list], work[list], rect_blocks(r.x, r.y, r.w, r.h).span(), refs[list][i]);
    }
  }
  for (u32 i = 0; i < count; ++i) {
    const Part& r = info.parts[i];
    const Motion m = part_motion(ctx, p, r, info.shape, i, uses_l0(info.pred[i]), uses_l1(info.pred[i]),
                                 refs[0][i], refs[1][i], work[0], work[1]);
    predict_part(ctx, p, r, m, pred);
  }
}

// Reads all four sub_mb_types first, then marks direct sub-macroblocks, reads ref_idx and mvd per
// list, and finally predicts the sub-macroblocks in order 0..3.
void decode_b_8x8(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, std::array<MotionCache, 2>& cache,
                  std::array<MotionRecord, 2>& work, MbPredBuffers& pred, bool& transform_8x8_allowed) {
  std::array<u32, 4> sub{};
  std::array<SubMbTypeInfo, 4> info{};
  bool any_direct = false;
  transform_8x8_allowed = true;
  for (u32 s = 0; s < 4; ++s) {
    sub[s] = e.decode_sub_mb_type_b();
    const std::optional<SubMbTypeInfo> i = b_sub_mb_type(sub[s]);
    if (!i) h264::fatal("B sub_mb_type without partitions");
    info[s] = *i;
    any_direct = any_direct || info[s].direct;
    // With direct_8x8_inference, sub types 0..3 allow the 8x8 transform; without it only 1..3 do,
    // so a direct sub-macroblock (type 0) then disables it.
    const bool t8 = ctx.direct_8x8_inference != 0 ? sub[s] < 4 : sub[s] >= 1 && sub[s] <= 3;
    if (!t8) transform_8x8_allowed = false;
  }
  // Sub-macroblock s covers the 8x8 square at (8 (s % 2), 8 (s / 2)); for example, s = 3 gives (8,
  // 8).
  const auto origin = [](u32 s) { return Part{8 * (s % 2), 8 * (s / 2), 8, 8}; };
  for (u32 s = 0; s < 4; ++s) {
    if (!info[s].direct) continue;
    // Direct sub-macroblocks count as reference index 0 without mvd for their neighbours' increments.
    const Part o = origin(s);
    // Named: a range-for over a temporary's span would outlive the temporary.
    const auto blocks = rect_blocks(o.x, o.y, 8, 8);
    for (const u8 blk : blocks.span()) {
      const u32 r = BLK_RASTER[blk];
      // Example: raster block 6 is at x 2, y 1, cache entry 7 + 2 + 6 = 15.
      const u32 at = MotionCache::at(static_cast<i32>(r % 4), static_cast<i32>(r / 4));
      for (u32 list = 0; list < 2; ++list) {
        cache[list].ref[at] = 0;
        cache[list].mvd[at] = Mvd{};
        work[list].ref[r] = 0;
        work[list].mvd[r] = Mvd{};
      }
    }
  }
  // Direct sub-macroblocks read neither ref_idx nor mvd in either list.
  const auto uses = [&](u32 s, u32 list) {
    return !info[s].direct && (list == 0 ? info[s].uses_l0 : info[s].uses_l1);
  };
  std::array<std::array<i8, 4>, 2> refs{};
  for (u32 list = 0; list < 2; ++list) {
    if ((list == 0 ? ctx.num_ref_idx_l0_active : ctx.num_ref_idx_l1_active) < 2) continue;
    for (u32 s = 0; s < 4; ++s) {
      if (!uses(s, list)) continue;
      const Part o = origin(s);
      refs[list][s] = static_cast<i8>(e.decode_ref_idx(
          ref_idx_ctx_inc(cache[list], static_cast<i32>(o.x / 4), static_cast<i32>(o.y / 4))));
      cache_ref(cache[list], o.x, o.y, 8, 8, refs[list][s]);
    }
  }
  for (u32 list = 0; list < 2; ++list) {
    for (u32 s = 0; s < 4; ++s) {
      if (!uses(s, list)) continue;
      const Part o = origin(s);
      for (const Part& sp : info[s].parts) {
        e.decode_mvd(cache[list], work[list], rect_blocks(o.x + sp.x, o.y + sp.y, sp.w, sp.h).span(),
                     refs[list][s]);
      }
    }
  }
  // One spatial-direct result serves every direct sub-macroblock: taken before any of them is stored.
  DirectPred direct;
  // direct keeps its default when prediction is temporal or no sub-macroblock is direct; the
  // median takes the neighbours of the whole 4-block-wide macroblock.
  if (ctx.direct_spatial != 0 && any_direct) direct = median_mv(neighbour_motion(ctx, 4 * p.x, 4 * p.y, 4));
  for (u32 s = 0; s < 4; ++s) {
    const Part o = origin(s);
    if (info[s].direct) {
      if (ctx.direct_spatial != 0) {
        apply_spatial_direct(ctx, p.x, p.y, o.x, o.y, 8, 8, pred.luma, pred.chroma, direct);
      } else {
        ctx.predict_direct(p.x, p.y, o.x, o.y, 8, 8, pred.luma, pred.chroma);
      }
      continue;
    }
    for (const Part& sp : info[s].parts) {
      const Part r{o.x + sp.x, o.y + sp.y, sp.w, sp.h};
      const Motion m = part_motion(ctx, p, r, SHAPE_16X16, 0, info[s].uses_l0, info[s].uses_l1, refs[0][s],
                                   refs[1][s], work[0], work[1]);
      predict_part(ctx, p, r, m, pred);
    }
  }
}

}  // namespace

// B_Skip reads no bins here; the motion comes from decode_b_skip at the macroblock's coordinates.
std::optional<MbError> decode_b_skip_cabac(PicCtx& ctx, const CabacMbPos& p) {
  return decode_b_skip(ctx, p.x, p.y);
}

// Builds both lists' neighbour caches, resets the working records to reference -1 and zero mvd,
// dispatches on mb_type (0 B_Direct_16x16, 22 B_8x8, the rest partitioned), then saves the records
// for later macroblocks' context increments.
std::optional<MbError> decode_b_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed, MbPredBuffers& pred) {
  std::array<MotionCache, 2> cache;
  std::array<MotionRecord, 2> work;
  for (u32 list = 0; list < 2; ++list) {
    fill_motion_cache(ctx, p, list, cache[list]);
    work[list].reset();
  }
  // This check runs before any bin is read, so an error leaves the engine untouched.
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return MbError{kNoRefs};

  if (mb_type == 0) {
    // Marks this macroblock as direct, which mb_type_b_ctx_inc counts against it for its right and
    // lower neighbours.
    ctx.cabac_direct[p.addr] = 1;
    transform_8x8_allowed = ctx.direct_8x8_inference != 0;
    // Direct blocks are recorded as reference 0 with the zero mvds left by reset, so neighbours'
    // ref_idx and mvd increments treat them that way.
    work[0].ref.fill(0);
    work[1].ref.fill(0);
    // The zero-direct shortcut of the B_Skip rule: its marks exist only in slices with spatial direct
    // prediction, so testing the mode as well changes nothing.
    predict_b_direct_16x16(ctx, p.x, p.y, pred.luma, pred.chroma);
  } else if (mb_type == 22) {
    decode_b_8x8(e, ctx, p, cache, work, pred, transform_8x8_allowed);
  } else {
    const std::optional<MbTypeInfo> info = b_mb_type(mb_type);
    if (!info) h264::fatal("B mb_type without partitions");
    decode_partitioned(e, ctx, p, *info, cache, work, pred);
    // Every partitioned mb_type allows the 8x8 transform.
    transform_8x8_allowed = true;
  }
  // Per-address records from which later macroblocks take their edge blocks when filling their
  // motion caches.
  ctx.cabac_ref_l0[p.addr] = work[0].ref;
  ctx.cabac_mvd_l0[p.addr] = work[0].mvd;
  ctx.cabac_ref_l1[p.addr] = work[1].ref;
  ctx.cabac_mvd_l1[p.addr] = work[1].mvd;
  return std::nullopt;
}

}  // namespace tovrane::mb16
