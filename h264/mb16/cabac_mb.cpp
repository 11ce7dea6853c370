// CABAC syntax elements of the macroblock header: mb_type, intra modes, coded_block_pattern, mb_qp_delta.

#include <algorithm>

#include "h264/mb16/cabac.h"

namespace tovrane::mb16 {

u32 CabacEngine::decode_intra_mb_type(u32 ctx_first, u32 ctx_luma, u32 ctx_chroma, u32 ctx_chroma2,
                                      u32 ctx_mode_a, u32 ctx_mode_b) {
  // The first bin separates I_NxN (0) from the rest, and a terminate bin of 1 gives I_PCM (25).
  // Otherwise come a luma AC flag, a chroma value of 0, 1 or 2, and two mode bits. For example,
  // luma 1, chroma bins 1 then 0, and mode bins 1, 0 give 1 + 2 + 4 + 12 = 19.
  if (decode_decision(ctx_first) == 0) return 0;
  if (decode_terminate() != 0) return 25;
  const u32 luma = decode_decision(ctx_luma);
  u32 chroma = decode_decision(ctx_chroma);
  if (chroma != 0) chroma += decode_decision(ctx_chroma2);
  u32 mode = decode_decision(ctx_mode_a) << 1;
  mode |= decode_decision(ctx_mode_b);
  return 1 + mode + 4 * chroma + 12 * luma;
}

u32 CabacEngine::decode_mb_type_p() {
  // P-slice intra types follow the five inter types, so they come out as 5 to 30. Inter bins 0, 0,
  // 1 give 3, and 0, 1, 1 give 1.
  if (decode_decision(14) != 0) return 5 + decode_intra_mb_type(17, 18, 19, 19, 20, 20);
  if (decode_decision(15) == 0) return decode_decision(16) != 0 ? 3 : 0;
  return decode_decision(17) != 0 ? 1 : 2;
}

u32 CabacEngine::decode_mb_type_b(u32 ctx_inc) {
  if (decode_decision(27 + ctx_inc) == 0) return 0;
  if (decode_decision(30) == 0) return 1 + decode_decision(32);
  // Four bins form v. Values below 8 map to 3 to 10, 13 prefixes an intra type, and 14 and 15 give
  // 11 and 22. Values 8 to 12 take one more bin, so v 8 gives 12 or 13 and v 12 gives 20 or 21.
  u32 v = decode_decision(31) << 3;
  v |= decode_decision(32) << 2;
  v |= decode_decision(32) << 1;
  v |= decode_decision(32);
  if (v < 8) return v + 3;
  if (v == 13) return 23 + decode_intra_mb_type(32, 33, 34, 34, 35, 35);
  if (v == 14) return 11;
  if (v == 15) return 22;
  return 2 * v + decode_decision(32) - 4;
}

u32 CabacEngine::decode_intra_pred_mode(u32 predicted) {
  if (decode_decision(68) != 0) return predicted;
  // Fixed-length, least significant bin first.
  u32 rem = decode_decision(69);
  rem |= decode_decision(69) << 1;
  rem |= decode_decision(69) << 2;
  // The three bins name one of the eight modes other than the predicted one: with predicted 2, rem
  // 1 stays 1 and rem 2 becomes 3.
  return rem < predicted ? rem : rem + 1;
}

u32 CabacEngine::decode_intra_chroma_pred_mode(u32 ctx_inc) {
  if (decode_decision(64 + ctx_inc) == 0) return 0;
  if (decode_decision(67) == 0) return 1;
  return decode_decision(67) != 0 ? 3 : 2;
}

u8 CabacEngine::decode_cbp(bool top_available, u8 top_cbp, bool left_available, u8 left_cbp) {
  // An unavailable neighbour's 8x8 blocks count as coded (condition 0).
  const u32 top = top_available ? top_cbp : 0x0F;
  const u32 left = left_available ? left_cbp : 0x0F;
  const auto clear = [](u32 cbp, u32 b8) { return ((cbp >> b8) & 1) ^ 1; };
  const u32 b0 = decode_decision(73 + clear(left, 1) + 2 * clear(top, 2));
  const u32 b1 = decode_decision(73 + (b0 ^ 1) + 2 * clear(top, 3));
  const u32 b2 = decode_decision(73 + clear(left, 3) + 2 * (b0 ^ 1));
  const u32 b3 = decode_decision(73 + (b2 ^ 1) + 2 * (b1 ^ 1));
  const u32 luma = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);

  // For the chroma bins an unavailable neighbour counts as 0, unlike for luma.
  const u32 top_chroma = top_available ? top_cbp >> 4 : 0;
  const u32 left_chroma = left_available ? left_cbp >> 4 : 0;
  u32 chroma = 0;
  if (decode_decision(77 + (left_chroma != 0) + 2 * (top_chroma != 0)) != 0) {
    chroma = 1 + decode_decision(81 + (left_chroma == 2) + 2 * (top_chroma == 2));
  }
  return static_cast<u8>(luma | (chroma << 4));
}

i32 CabacEngine::decode_mb_qp_delta(i32& prev) {
  i32 delta = 0;
  if (decode_decision(prev != 0 ? 61 : 60) != 0) {
    u32 k = 1;
    if (decode_decision(62) != 0) {
      // At most 512 bins at ctxIdx 63; the last of them ends the string whatever its value.
      k = 2;
      for (u32 n = 1; decode_decision(63) != 0 && n < 512; ++n) ++k;
    }
    // Odd k maps to +(k+1)/2 and even k to -k/2, so k 1, 2, 3, 4 give 1, -1, 2, -2.
    delta = (k & 1) != 0 ? static_cast<i32>((k + 1) / 2) : -static_cast<i32>(k / 2);
  }
  // After a nonzero delta, the next macroblock's first bin uses context 61.
  prev = delta;
  return delta;
}

namespace {

/// Predicted mode of the block whose top-left 4x4 block is (bx, by) in the macroblock: DC when a neighbour
/// lies outside the picture or slice, or is inter under constrained intra prediction; else the smaller mode.
u32 predicted_intra_mode(const PicCtx& ctx, u64 mb_x, u64 mb_y, bool left_available, bool top_available,
                         u64 bx, u64 by) {
  if ((bx == 0 && !left_available) || (by == 0 && !top_available)) return 2;
  const u64 stride = 4 * ctx.width_mbs;
  const u64 x = 4 * mb_x + bx;
  const u64 y = 4 * mb_y + by;
  const u64 a = y * stride + x - 1;
  const u64 b = (y - 1) * stride + x;
  // Indices outside the maps count as not inter and as mode 2.
  const auto inter = [&](u64 i) { return i < ctx.blk_inter.size() && ctx.blk_inter[i] != 0; };
  if (ctx.constrained_intra_pred != 0 && (inter(a) || inter(b))) return 2;
  const auto mode = [&](u64 i) -> u32 { return i < ctx.blk_intra_mode.size() ? ctx.blk_intra_mode[i] : 2; };
  return std::min(mode(a), mode(b));
}

}  // namespace

void decode_intra_nxn_modes(CabacEngine& e, PicCtx& ctx, u64 mb_x, u64 mb_y, bool left_available,
                            bool top_available, bool transform_8x8, std::array<u8, 16>& modes) {
  const u64 stride = 4 * ctx.width_mbs;
  const u32 size = transform_8x8 ? 2 : 1;
  for (u32 i = 0; i < (transform_8x8 ? 4u : 16u); ++i) {
    // With the 8x8 transform the four blocks start at raster 0, 2, 8 and 10, and each mode fills a
    // 2x2 area.
    const u32 r = transform_8x8 ? 8 * (i / 2) + 2 * (i % 2) : BLK_RASTER[i];
    const u64 bx = r % 4, by = r / 4;
    const u8 m = static_cast<u8>(e.decode_intra_pred_mode(
        predicted_intra_mode(ctx, mb_x, mb_y, left_available, top_available, bx, by)));
    for (u32 dy = 0; dy < size; ++dy) {
      for (u32 dx = 0; dx < size; ++dx) {
        modes[4 * (by + dy) + bx + dx] = m;
        // Written into the picture map at once, because the prediction of the next block in this
        // macroblock reads its neighbours from there.
        ctx.blk_intra_mode[(4 * mb_y + by + dy) * stride + 4 * mb_x + bx + dx] = m;
      }
    }
  }
}

}  // namespace tovrane::mb16
