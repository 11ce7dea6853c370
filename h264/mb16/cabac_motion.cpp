// CABAC motion syntax: ref_idx, mvd and sub_mb_type with their neighbour caches, and the per-4x4 coefficient
// counts that the reconstruction thread and the deblocking strengths read.

#include "h264/mb16/cabac.h"

namespace tovrane::mb16 {

void MotionCache::fill(const std::array<i8, 16>* left_ref, const std::array<Mvd, 16>* left_mvd,
                       const std::array<i8, 16>* above_ref, const std::array<Mvd, 16>* above_mvd) {
  ref.fill(-1);
  mvd.fill(Mvd{});
  if (left_ref != nullptr) {
    for (i32 y = 0; y < 4; ++y) {
      ref[at(-1, y)] = (*left_ref)[4 * y + 3];
      mvd[at(-1, y)] = (*left_mvd)[4 * y + 3];
    }
  }
  if (above_ref != nullptr) {
    for (i32 x = 0; x < 4; ++x) {
      ref[at(x, -1)] = (*above_ref)[12 + x];
      mvd[at(x, -1)] = (*above_mvd)[12 + x];
    }
  }
}

u8 CabacEngine::decode_ref_idx(u32 ctx_inc) {
  if (decode_decision(54 + ctx_inc) == 0) return 0;
  if (decode_decision(58) == 0) return 1;
  // Unary without a bound in the standard; 32 bins of 1 end it here.
  u8 n = 2;
  while (n < 32 && decode_decision(59) != 0) ++n;
  return n;
}

namespace {

/// ctxIdxInc of an mvd component from the absolute mvds of the neighbours that use the list.
u32 mvd_ctx_inc(const MotionCache& c, u32 a, u32 b, bool horizontal) {
  const auto mag = [&](u32 p) -> u32 {
    if (c.ref[p] < 0) return 0;
    const i32 v = horizontal ? c.mvd[p].x : c.mvd[p].y;
    return static_cast<u32>(v < 0 ? -v : v);
  };
  const u32 sum = mag(a) + mag(b);
  return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

i16 decode_mvd_component(CabacEngine& e, u32 base, u32 ctx_inc) {
  if (e.decode_decision(base + ctx_inc) == 0) return 0;
  u32 mag = 1;
  while (mag < 9 && e.decode_decision(base + (mag < 4 ? 2 + mag : 6)) != 0) ++mag;
  if (mag == 9) mag += e.decode_bypass_suffix(3);
  const u32 v = e.decode_bypass() != 0 ? 0u - mag : mag;
  // Magnitudes beyond 16 bits wrap, as the per-slice records hold 16-bit values.
  return static_cast<i16>(static_cast<u16>(v));
}

}  // namespace

Mvd CabacEngine::decode_mvd(MotionCache& cache, MotionRecord& work, std::span<const u8> blocks, i8 ref) {
  const u32 r0 = BLK_RASTER[blocks[0]];
  const i32 x = static_cast<i32>(r0 & 3);
  const i32 y = static_cast<i32>(r0 >> 2);
  const u32 a = MotionCache::at(x - 1, y);
  const u32 b = MotionCache::at(x, y - 1);
  Mvd d;
  d.x = decode_mvd_component(*this, 40, mvd_ctx_inc(cache, a, b, true));
  d.y = decode_mvd_component(*this, 47, mvd_ctx_inc(cache, a, b, false));
  for (const u8 blk : blocks) {
    const u32 r = BLK_RASTER[blk];
    const u32 p = MotionCache::at(static_cast<i32>(r & 3), static_cast<i32>(r >> 2));
    cache.ref[p] = ref;
    cache.mvd[p] = d;
    work.ref[r] = ref;
    work.mvd[r] = d;
  }
  return d;
}

u32 CabacEngine::decode_sub_mb_type_p() {
  if (decode_decision(21) != 0) return 0;
  if (decode_decision(22) == 0) return 1;
  return decode_decision(23) != 0 ? 2 : 3;
}

u32 CabacEngine::decode_sub_mb_type_b() {
  if (decode_decision(36) == 0) return 0;
  if (decode_decision(37) == 0) return 1 + decode_decision(39);
  u32 v;
  if (decode_decision(38) == 0) {
    v = decode_decision(39) << 1;
    v |= decode_decision(39);
    return 3 + v;
  }
  if (decode_decision(39) != 0) return 11 + decode_decision(39);
  v = decode_decision(39) << 1;
  v |= decode_decision(39);
  return 7 + v;
}

void PicCtx::store_coeff_counts(u64 mb_x, u64 mb_y, bool transform_8x8, const std::array<u8, 24>& counts,
                                u32 cbp_chroma) {
  const u64 stride = 4 * width_mbs;
  for (u64 y = 0; y < 4; ++y) {
    for (u64 x = 0; x < 4; ++x) {
      // The luma4x4BlkIdx-to-raster map is its own inverse.
      const u32 blk = BLK_RASTER[4 * y + x];
      blk_total_coeff[(4 * mb_y + y) * stride + 4 * mb_x + x] = counts[transform_8x8 ? blk & ~3u : blk];
    }
  }
  if (cbp_chroma != 2) return;
  const u64 cstride = 2 * width_mbs;
  for (u64 j = 0; j < 2; ++j) {
    for (u64 i = 0; i < 2; ++i) {
      const u64 at = (2 * mb_y + j) * cstride + 2 * mb_x + i;
      cb_coeff_count[at] = counts[16 + 2 * j + i];
      cr_coeff_count[at] = counts[20 + 2 * j + i];
    }
  }
}

}  // namespace tovrane::mb16
