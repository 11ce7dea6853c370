#pragma once
// Inter macroblocks of CAVLC slices: the prediction syntax step of the slice loop and the residual half.

#include <optional>
#include <span>

#include "h264/base.h"
#include "h264/mb16/mb_error.h"
#include "h264/mb16/mv_pred.h"

namespace tovrane::h264 {
class BitReader;
}

namespace tovrane::mb16 {

struct PicCtx;

/// The residual half of a coded inter macroblock: coded_block_pattern, transform_size_8x8_flag,
/// mb_qp_delta and the residual blocks. Queued (P): the macroblock becomes a kind-1 or kind-4 job; else the
/// residual is added to the prediction buffers at once and the samples are written.
std::optional<MbError> decode_inter_mb_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y,
                                             std::span<const u8, 256> luma_pred,
                                             std::span<const u8, 128> chroma_pred, bool transform_8x8_allowed,
                                             bool queued);

/// The prediction syntax of a coded inter macroblock after its mb_type (P: 0..4, B: 0..22), its motion, its
/// prediction (B) and then its residual.
std::optional<MbError> decode_p_inter_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 mb_type);
std::optional<MbError> decode_b_inter_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 mb_type);

}  // namespace tovrane::mb16
