#pragma once
// Wrapping integer steps and block stores shared by the residual and intra kernels.

#include <array>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
/// n (4 or 8) bytes of a row into the low lanes of a register, and back.
inline __m128i load_row(const u8* p, u32 n) {
  if (n == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  i32 w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}
inline void store_row(u8* p, __m128i v, u32 n) {
  if (n == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    return;
  }
  const i32 w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
#endif

/// The plain form of inverse_transform_4x4, kept as the fallback and the tests' reference.
void inverse_transform_4x4_scalar(std::array<i32, 16>& d);
/// The plain form of inverse_transform_8x8.
void inverse_transform_8x8_scalar(std::array<i32, 64>& d);

inline void copy_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n) {
  for (u32 y = 0; y < n; ++y) std::memcpy(dst + y * dst_stride, pred + y * pred_stride, n);
}

inline void add_dc_block_scalar(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, i32 r) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) dst[y * dst_stride + x] = clip(add(pred[y * pred_stride + x], r));
  }
}

inline void add_dc_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, i32 r) {
#if defined(__SSE2__)
  // With |r| < 256 every sum fits 16 bits, so the unsigned-saturating pack is the clip.
  if ((n == 4 || n == 8) && r > -256 && r < 256) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i dc = _mm_set1_epi16(static_cast<i16>(r));
    for (u32 y = 0; y < n; ++y) {
      const __m128i p = _mm_unpacklo_epi8(load_row(pred + y * pred_stride, n), zero);
      store_row(dst + y * dst_stride, _mm_packus_epi16(_mm_add_epi16(p, dc), zero), n);
    }
    return;
  }
#endif
  add_dc_block_scalar(dst, dst_stride, pred, pred_stride, n, r);
}

/// Four rows of `blocks` (2 or 4) side-by-side 4x4 blocks, block k adding the constant r[k].
inline void add_dc_strip(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 blocks, const i32* r) {
#if defined(__SSE2__)
  bool small = true;
  for (u32 k = 0; k < blocks; ++k) small = small && r[k] > -256 && r[k] < 256;
  if (small && (blocks == 2 || blocks == 4)) {
    const auto lanes = [](i32 a, i32 b) {
      return _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<i16>(a)), _mm_set1_epi16(static_cast<i16>(b)));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i dc_lo = lanes(r[0], r[1]);
    const __m128i dc_hi = blocks == 4 ? lanes(r[2], r[3]) : zero;
    for (u32 y = 0; y < 4; ++y) {
      const u8* p = pred + y * pred_stride;
      u8* o = dst + y * dst_stride;
      if (blocks == 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), dc_lo);
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(v, zero), dc_hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(lo, hi));
      } else {
        const __m128i v = _mm_unpacklo_epi8(load_row(p, 8), zero);
        store_row(o, _mm_packus_epi16(_mm_add_epi16(v, dc_lo), zero), 8);
      }
    }
    return;
  }
#endif
  for (u32 k = 0; k < blocks; ++k) add_dc_block(dst + 4 * k, dst_stride, pred + 4 * k, pred_stride, 4, r[k]);
}

inline void add_block_scalar(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, const i32* r) {
  for (u32 y = 0; y < n; ++y) {
    for (u32 x = 0; x < n; ++x) dst[y * dst_stride + x] = clip(add(pred[y * pred_stride + x], r[y * n + x]));
  }
}

/// Adds a raster residual block; dst may be pred.
inline void add_block(u8* dst, u64 dst_stride, const u8* pred, u64 pred_stride, u32 n, const i32* r) {
#if defined(__SSE2__)
  if (n == 4 || n == 8) {
    // 32-bit wrapping sums, then two saturating packs: the same as clip(add(p, r)) for any residual.
    const __m128i zero = _mm_setzero_si128();
    for (u32 y = 0; y < n; ++y) {
      const __m128i p16 = _mm_unpacklo_epi8(load_row(pred + y * pred_stride, n), zero);
      const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(p16, zero),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + y * n)));
      const __m128i hi = n == 8
                             ? _mm_add_epi32(_mm_unpackhi_epi16(p16, zero),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + y * n + 4)))
                             : zero;
      store_row(dst + y * dst_stride, _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero), n);
    }
    return;
  }
#endif
  add_block_scalar(dst, dst_stride, pred, pred_stride, n, r);
}

}  // namespace tovrane::mb16::detail

namespace tovrane::mb16 {

/// The constant residual of an 8x8 block (zig-zag levels `zz`) whose only non-zero level is c0, or nothing.
std::optional<i32> dc_only_residual_8x8(const PicCtx& ctx, const i32* zz, u8 qp, u8 list);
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
