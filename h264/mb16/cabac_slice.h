#pragma once
// The CABAC slice loop's macroblock paths: the intra path, and the inter paths it hands skipped and inter
// macroblocks to.

#include <optional>

#include "h264/mb16/cabac.h"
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

/// P_Skip.
std::optional<MbError> decode_p_skip_cabac(PicCtx& ctx, const CabacMbPos& p);
/// The prediction syntax of P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16 and P_8x8 (mb_type 0..3); sets
/// `transform_8x8_allowed` for the partitioning.
std::optional<MbError> decode_p_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed);
/// B_Skip.
std::optional<MbError> decode_b_skip_cabac(PicCtx& ctx, const CabacMbPos& p);
/// B_Direct_16x16 and the partitioned B types (mb_type 0..22).
std::optional<MbError> decode_b_inter_cabac(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, u32 mb_type,
                                            bool& transform_8x8_allowed);

}  // namespace tovrane::mb16
