// Explicit weighted prediction of one list's samples.

#include <cstring>

#include "h264/mb16/mc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovrane::mb16 {

namespace {

void check_weighted(u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, u32 log_wd) {
  // log_wd is limited to 7. The block must fit within a row of stride samples, and the end of its
  // last row must lie within len.
  if (log_wd > 7) h264::fatal("weight denominator out of range");
  if (x + w > stride || (y + h - 1) * stride + x + w > len) h264::fatal("weighted block outside its buffer");
}

void weight_samples(u8* buf, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset, u32 log_wd) {
  // Weights and offsets come from the stream unchecked: 64-bit products cannot overflow.
  const i64 round = log_wd == 0 ? 0 : i64{1} << (log_wd - 1);
  for (u64 row = y; row < y + h; ++row) {
    u8* p = buf + row * stride + x;
    for (u64 i = 0; i < w; ++i) {
      // With s 100, weight 40, log_wd 5 and offset 3: (4000 + 16) >> 5 is 125, and adding 3 gives
      // 128.
      const i64 v = ((i64{p[i]} * weight + round) >> log_wd) + offset;
      // The result is clipped to the 8-bit range 0 .. 255.
      p[i] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

#if defined(__SSE2__)
/// 16-bit lanes: with |weight| <= 128 the product and its rounding stay within -32640 .. 32704, and the
/// saturating offset add cannot change a result that is clipped to 0 .. 255 afterwards.
bool fits_lanes(i32 weight, i32 offset) {
  return weight >= -128 && weight <= 128 && offset >= -32768 && offset <= 32767;
}

void weight_lanes(u8* buf, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset, u32 log_wd) {
  const __m128i z = _mm_setzero_si128();
  const __m128i kw = _mm_set1_epi16(static_cast<i16>(weight));
  const __m128i ko = _mm_set1_epi16(static_cast<i16>(offset));
  // log_wd is at most 7, so the rounding term fits in 16 bits.
  const __m128i kr = _mm_set1_epi16(static_cast<i16>(log_wd == 0 ? 0 : 1 << (log_wd - 1)));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<i32>(log_wd));
  // Eight samples widened to 16 bits: multiply, round, arithmetic shift, then a saturating offset
  // add. _mm_packus_epi16 clips the result to 0 .. 255.
  auto eight = [&](__m128i s) {
    return _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(s, kw), kr), shift), ko);
  };
  for (u64 row = y; row < y + h; ++row) {
    u8* p = buf + row * stride + x;
    u64 i = 0;
    // Sixteen samples per step, then at most one step of eight and one of four.
    for (; i + 16 <= w; i += 16) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                       _mm_packus_epi16(eight(_mm_unpacklo_epi8(s, z)), eight(_mm_unpackhi_epi8(s, z))));
    }
    if (i + 8 <= w) {
      const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + i),
                       _mm_packus_epi16(eight(_mm_unpacklo_epi8(s, z)), z));
      i += 8;
    }
    if (i + 4 <= w) {
      i32 v;
      // The four bytes go through an i32, so no more than four samples are read or written.
      std::memcpy(&v, p + i, 4);
      v = _mm_cvtsi128_si32(_mm_packus_epi16(eight(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z)), z));
      std::memcpy(p + i, &v, 4);
      i += 4;
    }
    // The last 1 to 3 samples use the scalar loop, with p as the row start and row 0.
    if (i < w) weight_samples(p, stride, i, 0, w - i, 1, weight, offset, log_wd);
  }
}
#endif

}  // namespace

void weighted_pred_block(u8* buf, u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset,
                         u32 log_wd) {
  if (w == 0 || h == 0) return;
  check_weighted(len, stride, x, y, w, h, log_wd);
  // The identity weight: (s << logWD + round) >> logWD is s again.
  if (weight == (1 << log_wd) && offset == 0) return;
#if defined(__SSE2__)
  if (fits_lanes(weight, offset)) return weight_lanes(buf, stride, x, y, w, h, weight, offset, log_wd);
#endif
  weight_samples(buf, stride, x, y, w, h, weight, offset, log_wd);
}

namespace scalar {

void weighted_pred_block(u8* buf, u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset,
                         u32 log_wd) {
  if (w == 0 || h == 0) return;
  check_weighted(len, stride, x, y, w, h, log_wd);
  // Unlike the dispatching version, every sample always goes through the scalar loop, including
  // for the identity weight.
  weight_samples(buf, stride, x, y, w, h, weight, offset, log_wd);
}

}  // namespace scalar

}  // namespace tovrane::mb16
