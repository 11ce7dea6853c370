#pragma once
// Wrapping integer steps and block stores shared by the residual and intra kernels.

#include <array>

#include "h264/base.h"
#include "h264/mb16/recon.h"

namespace tovrane::mb16::detail {

inline i32 add(i32 a, i32 b) {
  return h264::wrap_add(a, b);
}
inline i32 sub(i32 a, i32 b) {
  return h264::wrap_sub(a, b);
}
inline i32 mul(i32 a, i32 b) {
  return h264::wrap_mul(a, b);
}
inline i32 shl(i32 a, u32 n) {
  return static_cast<i32>(static_cast<u32>(a) << n);
}
inline u8 clip(i32 v) {
  return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
}

/// (x, y) of luma4x4BlkIdx n in the macroblock's 4x4 grid, and its inverse by raster position.
inline constexpr std::array<u8, 16> BLK_X = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr std::array<u8, 16> BLK_Y = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
inline constexpr std::array<u8, 16> BLK_IDX = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

inline void copy_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) dst[y * dst_stride + x] = pred[y * pred_stride + x];
  }
}

inline void add_dc_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, i32 r) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) dst[y * dst_stride + x] = clip(add(pred[y * pred_stride + x], r));
  }
}

/// Adds a raster residual block; dst may be pred.
inline void add_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, const i32* r) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) dst[y * dst_stride + x] = clip(add(pred[y * pred_stride + x], r[y * n + x]));
  }
}

}  // namespace tovrane::mb16::detail

namespace tovrane::mb16 {

/// Residual of one chroma plane over its 8x8 prediction (row stride 8); bit k of ac_bits: block k has AC.
void chroma_residual_plane(u8* dst, u64 stride, const u8* pred, const i32* dc, const i32* ac, u32 ac_bits,
                           const DequantFactors& f);
/// Residual of an Intra_4x4 block by its plan over a 4x4 prediction (row stride 4).
void add_intra_4x4_residual(u8* dst, u64 stride, const u8* pred, const BlockPlan& plan,
                            const LumaLevels4x4& levels, const DequantFactors& f);
/// Residual of an Intra_16x16 macroblock over its prediction (row stride 16).
void add_intra_16x16_residual(u8* dst, u64 stride, const u8* pred, const std::array<i32, 256>* ac,
                              u16 ac_mask, const std::array<i32, 16>& dc, const DequantFactors& f);

}  // namespace tovrane::mb16
