// CABAC syntax elements of the macroblock header: mb_type, intra modes, coded_block_pattern, mb_qp_delta.

#include "h264/mb16/cabac.h"

namespace tovrane::mb16 {

u32 CabacEngine::decode_intra_mb_type(u32 ctx_first, u32 ctx_luma, u32 ctx_chroma, u32 ctx_chroma2,
                                      u32 ctx_mode_a, u32 ctx_mode_b) {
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
  if (decode_decision(14) != 0) return 5 + decode_intra_mb_type(17, 18, 19, 19, 20, 20);
  if (decode_decision(15) == 0) return decode_decision(16) != 0 ? 3 : 0;
  return decode_decision(17) != 0 ? 1 : 2;
}

u32 CabacEngine::decode_mb_type_b(u32 ctx_inc) {
  if (decode_decision(27 + ctx_inc) == 0) return 0;
  if (decode_decision(30) == 0) return 1 + decode_decision(32);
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
    delta = (k & 1) != 0 ? static_cast<i32>((k + 1) / 2) : -static_cast<i32>(k / 2);
  }
  prev = delta;
  return delta;
}

}  // namespace tovrane::mb16
