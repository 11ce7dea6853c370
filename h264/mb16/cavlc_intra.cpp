// Intra macroblocks of CAVLC slices: prediction modes, coded_block_pattern, mb_qp_delta and residual,
// reconstructed at once.

#include "h264/bit_reader.h"
#include "h264/mb16/cavlc.h"
#include "h264/mb16/mb_types.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/mb16/recon_inl.h"
#include "h264/tables.h"

namespace tovrane::mb16 {

using detail::BLK_X;
using detail::BLK_Y;

namespace {

/// mb_qp_delta into `qp`; the refusal of a lossless macroblock, or no message when the data ends.
std::optional<MbError> read_qp_delta(PicCtx& ctx, h264::BitReader& r) {
  const auto d = r.se();
  if (!d) return MbError{};
  // Every successful read is counted, a delta of 0 included.
  ++ctx.qp_delta_count;
  // Reduce first: a delta far outside -26..25 must not overflow the sum.
  const i32 q = ((static_cast<i32>(ctx.qp) + *d % 52) % 52 + 52) % 52;
  // The sum wraps within 0..51: QP 51 with delta +2 gives 1, and QP 0 with -26 gives 26.
  ctx.qp = static_cast<u8>(q);
  // QP is stored before the refusal, so ctx.qp is already 0 on that path.
  if (q == 0 && ctx.lossless_allowed) return MbError{LOSSLESS_REFUSED};
  return std::nullopt;
}

struct Availability {
  bool top = false;
  bool left = false;
};

Availability neighbours(const PicCtx& ctx, u64 x, u64 y) {
  // w4 counts the 4x4 blocks of a picture row and tl is this macroblock's top-left block, so tl -
  // w4 lies just above it and tl - 1 just left of it.
  const u64 addr = y * ctx.width_mbs + x, w4 = 4 * ctx.width_mbs, tl = 4 * y * w4 + 4 * x;
  const bool ci = ctx.constrained_intra_pred != 0;
  // A neighbour must pass the picture edge test, have an address at or after the slice start and,
  // under constrained intra prediction, have a non-inter adjacent block. The edge tests come first
  // so the subtractions never wrap.
  return {y > 0 && addr - ctx.width_mbs >= ctx.slice_first_mb && !(ci && ctx.blk_inter[tl - w4]),
          x > 0 && addr - 1 >= ctx.slice_first_mb && !(ci && ctx.blk_inter[tl - 1])};
}

/// Whether 4x4 block (bx, by) of the picture may give a mode for prediction.
bool mode_neighbour(const PicCtx& ctx, u64 bx, u64 by) {
  if ((by / 4) * ctx.width_mbs + bx / 4 < ctx.slice_first_mb) return false;
  return !(ctx.constrained_intra_pred && ctx.blk_inter[by * 4 * ctx.width_mbs + bx]);
}

u8 mode_at(const PicCtx& ctx, u64 bx, u64 by) {
  const u64 k = by * 4 * ctx.width_mbs + bx;
  return k < ctx.blk_intra_mode.size() ? ctx.blk_intra_mode[k] : 2;
}

/// Reads one Intra4x4 / Intra8x8 mode for the block whose top-left 4x4 block is (bx, by) and stores it in
/// `size` x `size` entries of `blk_intra_mode`.
std::optional<u8> read_pred_mode(PicCtx& ctx, h264::BitReader& r, u64 bx, u64 by, u64 size) {
  // The prediction is mode 2 unless the left and upper blocks both exist and may give a mode; then
  // it is the smaller of their stored modes.
  u8 predicted = 2;
  if (bx > 0 && by > 0 && mode_neighbour(ctx, bx - 1, by) && mode_neighbour(ctx, bx, by - 1)) {
    predicted = std::min(mode_at(ctx, bx - 1, by), mode_at(ctx, bx, by - 1));
  }
  const auto use_predicted = r.flag();
  if (!use_predicted) return std::nullopt;
  u8 mode = predicted;
  // The three-bit remainder skips the predicted mode: with predicted 3, rem 2 gives mode 2 and rem
  // 3 gives mode 4.
  if (!*use_predicted) {
    const auto rem = r.u(3);
    if (!rem) return std::nullopt;
    mode = static_cast<u8>(*rem < predicted ? *rem : *rem + 1);
  }
  const u64 w4 = 4 * ctx.width_mbs;
  // An 8x8 mode fills all four of its 4x4 entries, so a later lookup finds it in whichever entry
  // it reads.
  for (u64 j = 0; j < size; ++j) {
    for (u64 i = 0; i < size; ++i) ctx.blk_intra_mode[(by + j) * w4 + bx + i] = mode;
  }
  return mode;
}

/// Cell of 4x4 block (i, j) of the macroblock in the luma count cache.
constexpr u32 luma_cell(u32 i, u32 j) {
  // Row 0 of the five-wide cache holds the counts above the macroblock and column 0 those to its
  // left. Block (0, 0) is cell 6, with its left neighbour in cell 5 and its upper one in cell 1.
  return (1 + j) * 5 + 1 + i;
}

/// One luma 4x4 block with nC from the cache; its count goes into the cache at once.
std::optional<u32> read_luma_block(PicCtx& ctx, h264::BitReader& r, u32 blk, u32 max_coeff, i32* levels) {
  const u32 cell = luma_cell(BLK_X[blk], BLK_Y[blk]);
  const i32 nc = predict_nc(ctx.coeff_cache_luma[cell - 1], ctx.coeff_cache_luma[cell - 5]);
  const auto total = read_residual_block_cavlc(r, nc, max_coeff, levels);
  // The count is stored on success, before the next block is read, so a block to its right or
  // below predicts nC from it.
  if (total) ctx.coeff_cache_luma[cell] = static_cast<u8>(*total);
  return total;
}

// coeff_count_pred reads this picture grid to fill the border cells of the macroblocks to the
// right and below.
void store_counts(PicCtx& ctx, u64 x, u64 y, const std::array<u8, 16>& counts) {
  const u64 w4 = 4 * ctx.width_mbs;
  for (u32 n = 0; n < 16; ++n) ctx.blk_total_coeff[(4 * y + BLK_Y[n]) * w4 + 4 * x + BLK_X[n]] = counts[n];
}

std::optional<MbError> decode_nxn(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y) {
  const u64 addr = y * ctx.width_mbs + x;
  bool t8x8 = false;
  if (ctx.transform_8x8_mode) {
    const auto f = r.flag();
    if (!f) return MbError{};
    t8x8 = *f;
    if (t8x8) {
      ctx.mb_transform_8x8[addr] = 1;
      ctx.any_transform_8x8 = 1;
    }
  }
  std::array<u8, 16> modes{};
  if (t8x8) {
    for (u32 l = 0; l < 4; ++l) {
      const auto m = read_pred_mode(ctx, r, 4 * x + 2 * (l % 2), 4 * y + 2 * (l / 2), 2);
      if (!m) return MbError{};
      modes[l] = *m;
    }
  } else {
    for (u32 n = 0; n < 16; ++n) {
      const auto m = read_pred_mode(ctx, r, 4 * x + BLK_X[n], 4 * y + BLK_Y[n], 1);
      if (!m) return MbError{};
      modes[n] = *m;
    }
  }
  const auto chroma_mode = r.ue();
  const auto cbp_code = r.ue();
  if (!chroma_mode || !cbp_code || *cbp_code > 47) return MbError{};
  // Codes above 47 have no CBP_INTRA entry. The low four bits mark the coded 8x8 luma quadrants,
  // and the bits above give the chroma pattern.
  const u32 cbp = CBP_INTRA[*cbp_code], cbp_luma = cbp & 15, cbp_chroma = cbp >> 4;
  // Without residual there is no mb_qp_delta, and the running QP is kept.
  if (cbp != 0) {
    if (auto e = read_qp_delta(ctx, r)) return e;
  }
  const Availability av = neighbours(ctx, x, y);
  ctx.coeff_count_pred(x, y);
  std::array<u8, 16> counts{};
  const u64 w4 = 4 * ctx.width_mbs;
  if (t8x8) {
    for (u32 l = 0; l < 4; ++l) {
      std::array<i32, 64> levels{};
      const bool coded = (cbp_luma >> l) & 1;
      for (u32 m = 0; m < 4; ++m) {
        const u32 n = 4 * l + m;
        if (!coded) {
          // An uncoded part writes count 0, so later blocks never predict nC from a stale count.
          ctx.coeff_cache_luma[luma_cell(BLK_X[n], BLK_Y[n])] = 0;
          continue;
        }
        std::array<i32, 16> part;
        const auto total = read_luma_block(ctx, r, n, 16, part.data());
        if (!total) return MbError{};
        counts[n] = static_cast<u8>(*total);
        // The four 4x4 parts interleave into the 8x8 scan.
        for (u32 i = 0; i < 16; ++i) levels[4 * i + m] = part[i];
      }
      const u64 bx = 4 * x + 2 * (l % 2), by = 4 * y + 2 * (l / 2);
      // Within the macroblock, the lower quadrants have samples above them and the odd quadrants
      // have samples to their left. An uncoded quadrant passes no levels.
      ctx.recon_intra_8x8_block(bx, by, modes[l], l >= 2 || av.top, (l % 2) == 1 || av.left,
                                coded ? &levels : nullptr, ctx.qp);
      for (u64 j = 0; j < 2; ++j) {
        for (u64 i = 0; i < 2; ++i) ctx.blk_decoded[(by + j) * w4 + bx + i] = 1;
      }
    }
  } else {
    LumaLevels4x4 levels{};
    for (u32 n = 0; n < 16; ++n) {
      if (!((cbp_luma >> (n / 4)) & 1)) {
        ctx.coeff_cache_luma[luma_cell(BLK_X[n], BLK_Y[n])] = 0;
        continue;
      }
      // Levels sit 16 per block in order n, and every block is read before any is reconstructed.
      const auto total = read_luma_block(ctx, r, n, 16, levels.data() + 16 * n);
      if (!total) return MbError{};
      counts[n] = static_cast<u8>(*total);
    }
    std::array<BlockPlan, 16> plans;
    // This is the weight of position 0 of the first 4x4 list, or 16 without a dequantisation
    // context.
    const i32 weight0 = ctx.dequant ? static_cast<i32>(ctx.dequant->weight_scale_4x4[0][0]) : 16;
    plan_luma_blocks(plans, ctx.scaling_4x4_on, weight0, levels, counts, ctx.qp);
    const DequantFactors scale = ctx.dequant_4x4(ctx.qp, 0);
    for (u32 n = 0; n < 16; ++n) {
      ctx.recon_intra_4x4_block(4 * x + BLK_X[n], 4 * y + BLK_Y[n], modes[n], BLK_Y[n] > 0 || av.top,
                                BLK_X[n] > 0 || av.left, plans[n], levels, scale);
    }
  }
  store_counts(ctx, x, y, counts);
  return decode_chroma_residual_cavlc(ctx, r, x, y, cbp_chroma, *chroma_mode);
}

std::optional<MbError> decode_16x16(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 intra) {
  const Intra16x16 t = intra16x16_of(intra);
  const auto chroma_mode = r.ue();
  if (!chroma_mode) return MbError{};
  if (auto e = read_qp_delta(ctx, r)) return e;
  ctx.coeff_count_pred(x, y);
  std::array<i32, 16> dc_levels;
  {
    const u32 cell = luma_cell(0, 0);
    // The DC block uses block 0's nC, but its count never enters the cache.
    const i32 nc = predict_nc(ctx.coeff_cache_luma[cell - 1], ctx.coeff_cache_luma[cell - 5]);
    if (!read_residual_block_cavlc(r, nc, 16, dc_levels.data())) return MbError{};
  }
  std::array<i32, 16> raster;
  // DC levels arrive in zigzag order and go to their raster positions before the inverse DC
  // transform.
  for (u32 k = 0; k < 16; ++k) raster[h264::ZIGZAG_4X4[k]] = dc_levels[k];
  const u32 w = ctx.scaling_4x4_on && ctx.dequant ? ctx.dequant->weight_scale_4x4[0][0] : 16;
  const std::array<i32, 16> dc =
      luma_dc_transform(raster, ctx.qp, static_cast<i32>(w) * norm_adjust_dc(ctx.qp));
  std::array<i32, 256> ac{};
  std::array<u8, 16> counts{};
  u16 mask = 0;
  for (u32 n = 0; n < 16; ++n) {
    const u32 raster_blk = 4 * BLK_Y[n] + BLK_X[n];
    // Any pattern other than 15 reads no AC, and every cell is zeroed for the nC of later blocks.
    if (t.cbp_luma != 15) {
      ctx.coeff_cache_luma[luma_cell(BLK_X[n], BLK_Y[n])] = 0;
      continue;
    }
    // An AC block holds at most 15 coefficients, the DC being coded apart. It is stored by raster
    // block index, unlike in decode_nxn, and mask bit raster_blk is set when the block has any
    // level.
    const auto total = read_luma_block(ctx, r, n, 15, ac.data() + 16 * raster_blk);
    if (!total) return MbError{};
    counts[n] = static_cast<u8>(*total);
    if (*total != 0) mask |= static_cast<u16>(1u << raster_blk);
  }
  store_counts(ctx, x, y, counts);
  const Availability av = neighbours(ctx, x, y);
  ctx.recon_intra_16x16_mb(x, y, static_cast<u8>(t.pred_mode), av.top, av.left, mask ? &ac : nullptr, mask,
                           dc, ctx.qp);
  return decode_chroma_residual_cavlc(ctx, r, x, y, t.cbp_chroma, *chroma_mode);
}

}  // namespace

std::optional<MbError> decode_intra_mb_cavlc(PicCtx& ctx, h264::BitReader& r, u64 x, u64 y, u32 intra) {
  const u64 addr = y * ctx.width_mbs + x;
  ctx.mb_motion_class[addr] = 0;
  // The class is reset before the type check, so a refused type also leaves class 0.
  if (intra > 25) return MbError{ONLY_INTRA_KINDS};
  std::optional<MbError> e;
  // Type 25 is I_PCM, 0 is the NxN kind and 1..24 are the Intra16x16 kinds.
  if (intra == 25) {
    e = read_pcm_mb(r, ctx, x, y);
  } else if (intra == 0) {
    e = decode_nxn(ctx, r, x, y);
  } else {
    e = decode_16x16(ctx, r, x, y, intra);
  }
  if (e) return e;
  // Only a macroblock decoded without error gets its sixteen blocks marked decoded.
  const u64 w4 = 4 * ctx.width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    for (u64 i = 0; i < 4; ++i) ctx.blk_decoded[(4 * y + j) * w4 + 4 * x + i] = 1;
  }
  return std::nullopt;
}

}  // namespace tovrane::mb16
