#pragma once
// Direct prediction of B macroblocks (spatial and temporal) and the B_Skip / B_Direct_16x16 decoders with
// their shortcuts.

#include <array>
#include <optional>
#include <span>

#include "h264/mb16/mv_pred.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

/// colZeroFlag of each 4x4 block of a region, rows of 4 entries, the region's top-left block first.
using ColZeroGrid = std::array<u8, 16>;

/// One rectangle (x, y, width, height) in 4x4 blocks relative to the region's origin.
struct BlockRect {
  u8 x = 0;
  u8 y = 0;
  u8 w = 0;
  u8 h = 0;
  bool operator==(const BlockRect&) const = default;
};

struct RectList {
  std::array<BlockRect, 16> rects{};
  u32 count = 0;
};

/// Derives the macroblock's spatial-direct motion from its two-list neighbours and predicts the region.
void predict_direct_spatial(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h,
                            std::span<u8, 256> luma, std::span<u8, 128> chroma, const Neighbours& n);
/// Predicts and stores the region with the macroblock's spatial-direct motion, zeroing vectors where the
/// co-located block is still.
void apply_spatial_direct(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h,
                          std::span<u8, 256> luma, std::span<u8, 128> chroma, const DirectPred& d);
/// colZeroFlag of the co-located 4x4 block (x4, y4) of RefPicList1[0].
bool colocated_motion(const PicCtx& ctx, u64 x4, u64 y4);
/// Appends the uniform rectangles covering (x, y, w, h) (in 4x4 blocks; w and h 1, 2 or 4) of the grid.
void split_uniform_blocks(u32 x, u32 y, u32 w, u32 h, const ColZeroGrid& grid, RectList& out);

/// The zero-direct shortcut holds for the macroblock: spatial mode, no reconstruction thread, an inner
/// position whose left, above and above-right macroblocks were zero-direct in this slice.
bool zero_direct_applies(const PicCtx& ctx, u64 mb_x, u64 mb_y);
/// A B_Skip macroblock: through the zero-direct shortcut when it applies, else decode_b_skip_direct.
std::optional<MbError> decode_b_skip(PicCtx& ctx, u64 mb_x, u64 mb_y);
/// Predicts a B_Direct_16x16 macroblock into the buffers (the shortcut, else predict_direct).
void predict_b_direct_16x16(PicCtx& ctx, u64 mb_x, u64 mb_y, std::span<u8, 256> luma,
                            std::span<u8, 128> chroma);

/// One B_Skip macroblock without the zero-direct shortcut. Fails with "B without references".
std::optional<MbError> decode_b_skip_direct(PicCtx& ctx, u64 mb_x, u64 mb_y);
/// The general prediction of a B_Skip macroblock; `n` absent means the neighbour motion was not derived.
void predict_direct_mb(PicCtx& ctx, u64 mb_x, u64 mb_y, const std::optional<Neighbours>& n, u64 w4);
/// Sets total_coeff of the macroblock's 16 luma blocks to 0.
void clear_mb_total_coeff(std::vector<u8>& blk_total_coeff, u64 mb_x, u64 mb_y, u64 w4);

/// DistScaleFactor of the standard for the current POC and the pair's POCs (tb and td clipped to
/// -128..127; poc1 != poc0).
i32 dist_scale_factor(i32 cur_poc, i32 poc0, i32 poc1);

}  // namespace tovrane::mb16
