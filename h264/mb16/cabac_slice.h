#pragma once
// The CABAC slice loop's macroblock paths: the intra path, and the inter paths it hands skipped and inter
// macroblocks to.

#include <optional>

#include "h264/mb16/cabac.h"
#include "h264/mb16/direct.h"
#include "h264/mb16/mb_error.h"

namespace tovrane::mb16 {

/// Where the macroblock in decoding sits and which neighbours belong to its slice.
struct CabacMbPos {
  u64 addr = 0;
  u64 x = 0;
  u64 y = 0;
  MbNeighbours n;
};

/// QPY after an mb_qp_delta, wrapped into 0..51.
inline u8 apply_qp_delta(u8 qp, i32 delta) {
  return static_cast<u8>(((static_cast<i32>(qp) + delta) % 52 + 52) % 52);
}

/// Decodes and reconstructs an intra macroblock; `mb_type` in the I-slice numbering (0 I_NxN, 1..24 I_16x16,
/// 25 I_PCM). `prev_qp_delta` is the previous macroblock's mb_qp_delta in and this one's out.
std::optional<MbError> decode_intra_mb_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                             i32& prev_qp_delta);

/// The prediction buffers of a B macroblock: luma 16 x 16, then chroma (Cb 8 x 8 rows, then Cr).
struct MbPredBuffers {
  std::array<u8, 256> luma{};
  std::array<u8, 128> chroma{};
};

/// P_Skip.
std::optional<MbError> decode_p_skip_cabac(PicCtx& ctx, const CabacMbPos& p);
/// The prediction syntax of P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16 and P_8x8 (mb_type 0..3); sets
/// `transform_8x8_allowed` for the partitioning.
std::optional<MbError> decode_p_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed);
/// B_Skip.
std::optional<MbError> decode_b_skip_cabac(PicCtx& ctx, const CabacMbPos& p);
/// B_Direct_16x16 and the partitioned B types (mb_type 0..22): motion syntax, stored motion and the
/// prediction into `pred` (or into `pred_jobs` while it is present).
std::optional<MbError> decode_b_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed, MbPredBuffers& pred);

/// The luma4x4BlkIdx of the 4x4 blocks of a rectangle in the macroblock (samples), top-left first.
struct RectBlocks {
  std::array<u8, 16> idx{};
  u32 n = 0;
  std::span<const u8> span() const { return {idx.data(), n}; }
};
inline RectBlocks rect_blocks(u64 x, u64 y, u64 w, u64 h) {
  RectBlocks b;
  for (u64 by = y / 4; by < (y + h) / 4; ++by) {
    // The luma4x4BlkIdx-to-raster map is its own inverse.
    for (u64 bx = x / 4; bx < (x + w) / 4; ++bx) b.idx[b.n++] = BLK_RASTER[4 * by + bx];
  }
  return b;
}

/// Writes a decoded ref_idx into the cache positions of a rectangle's blocks (samples in the macroblock).
inline void cache_ref(MotionCache& c, u64 x, u64 y, u64 w, u64 h, i8 ref) {
  for (u64 by = y / 4; by < (y + h) / 4; ++by) {
    for (u64 bx = x / 4; bx < (x + w) / 4; ++bx)
      c.ref[MotionCache::at(static_cast<i32>(bx), static_cast<i32>(by))] = ref;
  }
}

/// Fills a list's motion cache from the per-slice records of the available left and upper macroblocks.
inline void fill_motion_cache(const PicCtx& ctx, const CabacMbPos& p, u32 list, MotionCache& c) {
  const auto& refs = list == 0 ? ctx.cabac_ref_l0 : ctx.cabac_ref_l1;
  const auto& mvds = list == 0 ? ctx.cabac_mvd_l0 : ctx.cabac_mvd_l1;
  c.fill(p.n.left ? &refs[p.n.left_addr] : nullptr, p.n.left ? &mvds[p.n.left_addr] : nullptr,
         p.n.top ? &refs[p.n.top_addr] : nullptr, p.n.top ? &mvds[p.n.top_addr] : nullptr);
}

/// A vector plus a decoded difference, per component, without clipping; damaged streams can chain enough
/// differences to pass the 32-bit range, which wraps.
inline Mv add_mvd(Mv pred, Mvd d) {
  const auto add = [](i32 a, i16 b) {
    return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(i32{b}));
  };
  return Mv{add(pred.x, d.x), add(pred.y, d.y)};
}

}  // namespace tovrane::mb16
