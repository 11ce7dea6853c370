#pragma once
// A texture as the GE sees it: the geometry of its mip levels and how its texels are stored and filtered.
//
// Two samplers give the same colours. The fast one reads a byte range that the draw borrowed for the whole
// primitive and knows formats 0-7; the slow one reads guest memory one guarded value at a time and knows all
// sixteen format codes. Both share the addressing, the filters and the level rule below, so they cannot
// drift apart. Texels are u32 words with red in bits 0-7, green 8-15, blue 16-23 and alpha 24-31.

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <optional>
#include <span>

#include "base/types.h"

namespace tovrane {

struct Ge;
class Memory;

/// Texel format codes.
struct TexFormat {
  static constexpr u32 Rgb565 = 0;
  static constexpr u32 Rgba5551 = 1;
  static constexpr u32 Rgba4444 = 2;
  static constexpr u32 Rgba8888 = 3;
  static constexpr u32 Clut4 = 4;
  static constexpr u32 Clut8 = 5;
  static constexpr u32 Clut16 = 6;
  static constexpr u32 Clut32 = 7;
  static constexpr u32 BlockColor = 8;               ///< 4x4 blocks: four colours, or three and transparent
  static constexpr u32 BlockExplicitAlpha = 9;       ///< 4x4 blocks with a 4-bit alpha per texel
  static constexpr u32 BlockInterpolatedAlpha = 10;  ///< 4x4 blocks with alpha interpolated between two
};

/// Opaque magenta: every texel of an undefined format.
inline constexpr u32 UNDEFINED_TEXEL = 0xFFFF00FF;

/// The geometry of one mip level.
struct LevelEntry {
  u32 address = 0;       ///< guest address of the first texel, 16-byte aligned
  u32 buffer_width = 0;  ///< texels per row in memory
  u32 width = 0;         ///< texels per row shown: a power of two
  u32 height = 0;        ///< rows: a power of two
  bool operator==(const LevelEntry&) const = default;
};

/// A texture seen through one of its levels (`base`).
struct TexLevel {
  std::array<LevelEntry, 8> levels{};
  LevelEntry base{};
  u32 format = 0;  ///< texel format code 0-15
  u32 clut_shift = 0;
  u32 clut_mask = 0;
  u32 clut_start = 0;
  u32 max_level = 0;
  u32 min_filter = 0;  ///< bit 0 linear in a level, bit 1 linear between levels, bit 2 mipmapping
  u32 bits_per_texel = 0;
  u32 level_mode = 0;  ///< 0 auto, 1 constant, 2 slope (3 acts as auto)
  float lod_bias = 0;
  float slope = 0;
  u8 swizzle = 0;
  u8 clamp_u = 0;
  u8 clamp_v = 0;
  u8 mag_linear = 0;  ///< 0 nearest, 1 linear
  bool operator==(const TexLevel&) const = default;

  /// Bits per texel of a format code; codes 8-15 count 4.
  static constexpr u32 format_bits(u32 format) {
    // 16, 16, 16, 32, 4, 8, 16, 32: one byte each, format 0 lowest.
    constexpr u64 bits = 0x2010'0804'2010'1010;
    return format < 8 ? static_cast<u32>((bits >> (format * 8)) & 0xFF) : 4;
  }

  /// Eight copies; copy i reads entry min(i, max_level) of `levels`, so higher levels repeat the last.
  std::array<TexLevel, 8> level_views() const;

  /// Bytes per row of `base` in memory.
  u32 row_bytes() const { return base.buffer_width * bits_per_texel / 8; }

  /// Byte offset of texel (x, y) of `base` from its address, linear or swizzled (formats 0-7).
  u32 texel_offset(u32 x, u32 y) const { return texel_offset(x, y, bits_per_texel); }
  [[gnu::always_inline]] u32 texel_offset(u32 x, u32 y, u32 bpp) const {
    const u32 rb = base.buffer_width * bpp / 8;
    if (!swizzle) return x * bpp / 8 + y * rb;
    // 16-byte by 8-row blocks of 128 bytes, stored row of blocks after row of blocks.
    const u32 blocks_per_row = rb >= 16 ? rb / 16 : 1;
    const u32 xb = x * bpp;
    return ((y >> 3) * blocks_per_row + (xb >> 7)) * 128 + (y & 7) * 16 + ((xb >> 3) & 15);
  }

  /// Bytes that `base` spans: the last texel has the largest offset, and reads may run 128 bytes past it.
  u32 extent() const { return texel_offset(base.width - 1, base.height - 1) + 128; }

  /// Index into the 512-entry expanded CLUT of a raw palette value.
  u32 clut_index(u32 raw) const { return (((raw >> clut_shift) & clut_mask) | (clut_start << 4)) & 0x1FF; }

  /// The texel at (x, y), inside the level, from the level's bytes (formats 0-7).
  u32 fetch_texel(std::span<const u32> clut, std::span<const u8> bytes, u32 x, u32 y) const;
  /// The raw word at (x, y) addressed as 32 bits per texel: the bilinear taps of 8888.
  u32 fetch_u32(std::span<const u8> bytes, u32 x, u32 y) const {
    u32 w;
    std::memcpy(&w, bytes.data() + texel_offset(x, y, 32), 4);
    return w;
  }
};

/// One entry of a bound texture's level table: the view of level i and where it starts in the bound bytes.
struct BoundLevel {
  TexLevel level{};
  u64 offset = 0;
  bool operator==(const BoundLevel&) const = default;
};

namespace texture {

inline constexpr u32 widen5(u32 x) {
  return (x << 3) | (x >> 2);
}
inline constexpr u32 widen6(u32 x) {
  return (x << 2) | (x >> 4);
}

inline constexpr u32 decode_5650(u32 raw) {
  return widen5(raw & 31) | (widen6((raw >> 5) & 63) << 8) | (widen5((raw >> 11) & 31) << 16) | 0xFF000000;
}
inline constexpr u32 decode_5551(u32 raw) {
  return widen5(raw & 31) | (widen5((raw >> 5) & 31) << 8) | (widen5((raw >> 10) & 31) << 16) |
         (raw & 0x8000 ? 0xFF000000 : 0);
}
inline constexpr u32 decode_4444(u32 raw) {
  return ((raw & 15) * 17) | ((((raw >> 4) & 15) * 17) << 8) | ((((raw >> 8) & 15) * 17) << 16) |
         ((((raw >> 12) & 15) * 17) << 24);
}

/// The colour of a raw texel value of formats 0-7; a 4-bit value is already the nibble.
inline u32 decode_texel(const TexLevel& t, std::span<const u32> clut, u32 raw) {
  switch (t.format) {
    case TexFormat::Rgb565:
      return decode_5650(raw);
    case TexFormat::Rgba5551:
      return decode_5551(raw);
    case TexFormat::Rgba4444:
      return decode_4444(raw);
    case TexFormat::Rgba8888:
      return raw;
    case TexFormat::Clut4:
    case TexFormat::Clut8:
    case TexFormat::Clut16:
    case TexFormat::Clut32:
      return clut[t.clut_index(raw)];
    default:
      return UNDEFINED_TEXEL;
  }
}

/// Floor to i32: NaN gives 0, out-of-range values saturate.
inline i32 floor_i32(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return 2147483647;
  if (f < -2147483648.0f) return -2147483647 - 1;
  const i32 t = static_cast<i32>(f);
  return static_cast<float>(t) > f ? t - 1 : t;
}

/// A coordinate wrapped into, or clamped to, a power-of-two size.
inline u32 place(i32 c, u32 size, u8 clamp) {
  if (!clamp) return static_cast<u32>(c) & (size - 1);
  return c < 0 ? 0 : static_cast<u32>(c) >= size ? size - 1 : static_cast<u32>(c);
}

/// A filtered f32 channel to 0..255: NaN gives 0.
inline u32 to_channel(float c) {
  if (!(c > 0.0f)) return 0;
  return c >= 255.0f ? 255 : static_cast<u32>(c);
}

/// Bilinear mix of four texels, per channel in f32 in this exact order.
[[gnu::always_inline]] inline u32 bilerp(u32 t00, u32 t10, u32 t01, u32 t11, float fx, float fy) {
  const float gx = 1.0f - fx;
  const float gy = 1.0f - fy;
  // The four channels side by side: the same IEEE operations in the same order as channel by channel.
  const __m128i zero = _mm_setzero_si128();
  const auto lanes = [&](u32 t) {
    return _mm_cvtepi32_ps(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t)), zero), zero));
  };
  const __m128 top =
      _mm_add_ps(_mm_mul_ps(lanes(t00), _mm_set1_ps(gx)), _mm_mul_ps(lanes(t10), _mm_set1_ps(fx)));
  const __m128 bottom =
      _mm_add_ps(_mm_mul_ps(lanes(t01), _mm_set1_ps(gx)), _mm_mul_ps(lanes(t11), _mm_set1_ps(fx)));
  const __m128 c = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(gy)), _mm_mul_ps(bottom, _mm_set1_ps(fy))), _mm_set1_ps(0.5f));
  // max gives its second operand for NaN, so NaN and negatives become 0, as to_channel does.
  const __m128 clamped = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i = _mm_cvttps_epi32(clamped);
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, zero), zero)));
}

/// Nearest texel of `view` at (u, v) in texels of its level; `fetch(x, y)` reads a placed texel.
template <class Fetch>
inline u32 nearest(const TexLevel& view, float u, float v, Fetch&& fetch) {
  return fetch(place(floor_i32(u), view.base.width, view.clamp_u),
               place(floor_i32(v), view.base.height, view.clamp_v));
}

/// Bilinear sample of `view` at (u, v); one read when both fractions are 0.
template <class Fetch>
inline u32 bilinear(const TexLevel& view, float u, float v, Fetch&& fetch) {
  const float us = u - 0.5f;
  const float vs = v - 0.5f;
  const i32 x0 = floor_i32(us);
  const i32 y0 = floor_i32(vs);
  const float fx = us - static_cast<float>(x0);
  const float fy = vs - static_cast<float>(y0);
  const u32 w = view.base.width;
  const u32 h = view.base.height;
  const u32 px0 = place(x0, w, view.clamp_u);
  const u32 py0 = place(y0, h, view.clamp_v);
  if (fx == 0.0f && fy == 0.0f) return fetch(px0, py0);
  // The neighbour wraps like a two's-complement add: only saturated coordinates reach the limit.
  const u32 px1 = place(static_cast<i32>(static_cast<u32>(x0) + 1), w, view.clamp_u);
  const u32 py1 = place(static_cast<i32>(static_cast<u32>(y0) + 1), h, view.clamp_v);
  return bilerp(fetch(px0, py0), fetch(px1, py0), fetch(px0, py1), fetch(px1, py1), fx, fy);
}

/// The taps of bilinear() for four coordinates (lane i of each array), placed in the level.
struct BilinearTaps {
  alignas(16) std::array<u32, 4> x0, x1, y0, y1;
  alignas(16) std::array<float, 4> fx, fy;
};

/// floor_i32 on four lanes.
[[gnu::always_inline]] inline __m128i floor_i32(__m128 f) {
  const __m128i t = _mm_cvttps_epi32(f);  // exact truncation in range
  // -1 where the truncation lies above f; out of range the lane is replaced below.
  const __m128i floored = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), f)));
  const __m128i high = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483648.0f)));
  const __m128i low = _mm_castps_si128(_mm_cmplt_ps(f, _mm_set1_ps(-2147483648.0f)));
  const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(f, f));
  __m128i out = _mm_andnot_si128(_mm_or_si128(high, low), floored);
  out = _mm_or_si128(out, _mm_and_si128(high, _mm_set1_epi32(2147483647)));
  out = _mm_or_si128(out, _mm_and_si128(low, _mm_set1_epi32(-2147483647 - 1)));
  return _mm_andnot_si128(nan, out);
}

/// place() on four lanes.
[[gnu::always_inline]] inline __m128i place(__m128i c, u32 size, u8 clamp) {
  const __m128i top = _mm_set1_epi32(static_cast<i32>(size - 1));
  if (!clamp) return _mm_and_si128(c, top);
  const __m128i below = _mm_cmplt_epi32(c, _mm_setzero_si128());
  const __m128i above = _mm_cmpgt_epi32(c, top);
  return _mm_andnot_si128(below, _mm_or_si128(_mm_andnot_si128(above, c), _mm_and_si128(above, top)));
}

/// The taps of bilinear() for four coordinates, lane i for coordinate i, kept in registers.
struct TapLanes {
  __m128i x0, x1, y0, y1;
  __m128 fx, fy;
};

/// What bilinear() computes before its reads, for four (u, v) at once, lane for lane the same operations.
[[gnu::always_inline]] inline TapLanes tap_lanes(const TexLevel& view, __m128 u, __m128 v) {
  const __m128 us = _mm_sub_ps(u, _mm_set1_ps(0.5f));
  const __m128 vs = _mm_sub_ps(v, _mm_set1_ps(0.5f));
  const __m128i x0 = floor_i32(us);
  const __m128i y0 = floor_i32(vs);
  const __m128i one = _mm_set1_epi32(1);
  return {place(x0, view.base.width, view.clamp_u),
          place(_mm_add_epi32(x0, one), view.base.width, view.clamp_u),
          place(y0, view.base.height, view.clamp_v),
          place(_mm_add_epi32(y0, one), view.base.height, view.clamp_v),
          _mm_sub_ps(us, _mm_cvtepi32_ps(x0)),
          _mm_sub_ps(vs, _mm_cvtepi32_ps(y0))};
}

/// tap_lanes() stored for reads lane by lane.
[[gnu::always_inline]] inline void bilinear_taps(const TexLevel& view, __m128 u, __m128 v,
                                                 BilinearTaps& out) {
  const TapLanes l = tap_lanes(view, u, v);
  const auto store = [](std::array<u32, 4>& to, __m128i x) {
    _mm_store_si128(reinterpret_cast<__m128i*>(to.data()), x);
  };
  store(out.x0, l.x0);
  store(out.x1, l.x1);
  store(out.y0, l.y0);
  store(out.y1, l.y1);
  _mm_store_ps(out.fx.data(), l.fx);
  _mm_store_ps(out.fy.data(), l.fy);
}

/// Channel S/8 of four packed texels as floats.
template <int S>
[[gnu::always_inline]] inline __m128 channel_lanes(__m128i t) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(t, S), _mm_set1_epi32(0xFF)));
}

/// One channel of bilerp4, shifted back into place.
template <int S>
[[gnu::always_inline]] inline __m128i bilerp_channel(__m128i t00, __m128i t10, __m128i t01, __m128i t11,
                                                     __m128 fx, __m128 gx, __m128 fy, __m128 gy) {
  const __m128 top = _mm_add_ps(_mm_mul_ps(channel_lanes<S>(t00), gx), _mm_mul_ps(channel_lanes<S>(t10), fx));
  const __m128 bottom =
      _mm_add_ps(_mm_mul_ps(channel_lanes<S>(t01), gx), _mm_mul_ps(channel_lanes<S>(t11), fx));
  const __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, gy), _mm_mul_ps(bottom, fy)), _mm_set1_ps(0.5f));
  const __m128 clamped = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_slli_epi32(_mm_cvttps_epi32(clamped), S);
}

/// bilerp() of four pixels, lane i of every argument for pixel i: one channel of all four pixels per vector,
/// through the scalar's IEEE operations in the scalar's order. Both fractions 0 give t00 exactly, so the
/// one-read case of bilinear() needs no test here.
[[gnu::always_inline]] inline __m128i bilerp4(__m128i t00, __m128i t10, __m128i t01, __m128i t11, __m128 fx,
                                              __m128 fy) {
  const __m128 gx = _mm_sub_ps(_mm_set1_ps(1.0f), fx);
  const __m128 gy = _mm_sub_ps(_mm_set1_ps(1.0f), fy);
  return _mm_or_si128(_mm_or_si128(bilerp_channel<0>(t00, t10, t01, t11, fx, gx, fy, gy),
                                   bilerp_channel<8>(t00, t10, t01, t11, fx, gx, fy, gy)),
                      _mm_or_si128(bilerp_channel<16>(t00, t10, t01, t11, fx, gx, fy, gy),
                                   bilerp_channel<24>(t00, t10, t01, t11, fx, gx, fy, gy)));
}

/// bilinear() of four (u, v); `fetch4(x, y)` reads the four placed texels of the lanes. All four taps are
/// read even where bilinear() reads one: every tap is placed inside the level.
template <class Fetch4>
[[gnu::always_inline]] inline __m128i bilinear4(const TexLevel& view, __m128 u, __m128 v, Fetch4&& fetch4) {
  const TapLanes l = tap_lanes(view, u, v);
  return bilerp4(fetch4(l.x0, l.y0), fetch4(l.x1, l.y0), fetch4(l.x0, l.y1), fetch4(l.x1, l.y1), l.fx, l.fy);
}

/// bilinear() of lane i of `taps`.
template <class Fetch>
[[gnu::always_inline]] inline u32 bilinear(const BilinearTaps& taps, size_t i, Fetch&& fetch) {
  const u32 px0 = taps.x0[i], py0 = taps.y0[i];
  const float fx = taps.fx[i], fy = taps.fy[i];
  if (fx == 0.0f && fy == 0.0f) return fetch(px0, py0);
  const u32 px1 = taps.x1[i], py1 = taps.y1[i];
  return bilerp(fetch(px0, py0), fetch(px1, py0), fetch(px0, py1), fetch(px1, py1), fx, fy);
}

/// Nearest (filter 0) or bilinear (filter 1).
template <class Fetch>
inline u32 filtered(const TexLevel& view, float u, float v, u8 filter, Fetch&& fetch) {
  return filter ? bilinear(view, u, v, fetch) : nearest(view, u, v, fetch);
}

/// Level of detail by `level_mode`: `auto_lod` is the pixel's or primitive's, `prim_w` its mean w.
float level_of_detail(const TexLevel& t, float auto_lod, float prim_w);

/// Which levels a level of detail reads, and with which filter.
struct LevelChoice {
  u32 level0 = 0;
  u32 level1 = 0;          ///< the upper level of a mix
  float frac = 0;          ///< weight of level1 in a mix
  u8 filter = 0;           ///< within a level: 0 nearest, 1 bilinear
  bool mipmapped = false;  ///< false: level 0 with u, v as given
  bool mix = false;
  bool operator==(const LevelChoice&) const = default;
};
LevelChoice choose_level(const TexLevel& t, float lod);

/// What the slow path needs to sample level i of a texture whose `base` is level 0.
struct SampleContext {
  const TexLevel& texture;
  const Ge& ge;
  const Memory& mem;
  const float& u;  ///< texels of level 0
  const float& v;
  const u8& filter;
};

/// What the slow path needs to read one texel; `direct` holds the level's bytes when they all fit.
struct FetchContext {
  const TexLevel& level;
  const Ge& ge;
  const Memory& mem;
  std::optional<std::span<const u8>> direct;
};

/// Level i (below 8) of the context's texture at (u, v) scaled to that level.
u32 sample_level(const SampleContext& ctx, u32 i);
/// The level view at (u, v) in texels of its level.
u32 sample(const TexLevel& view, const Ge& ge, const Memory& mem, float u, float v, u8 filter);
/// One texel of any format code; values that do not fit guest memory read as raw 0.
u32 fetch_texel(const FetchContext& ctx, u32 x, u32 y);
/// The texel at (u, v) in level-0 texels for a level of detail: one level, or two mixed.
u32 sample_lod(const TexLevel& texture, const Ge& ge, const Memory& mem, float u, float v, float lod);

}  // namespace texture

namespace fast {

/// A bound texture as the span drawer samples it; u, v and the filter change between calls.
struct SampleContext {
  const std::array<BoundLevel, 8>& levels;
  std::span<const u8> bytes;  ///< the bound range
  const float& u;             ///< texels of level 0
  const float& v;
  const TexLevel& texture;  ///< level 0's size
  const u8& filter;
  std::span<const u32> clut;
};

/// Level i of the bound texture at (u, v) scaled to that level.
u32 sample_level(const SampleContext& ctx, u32 i);
/// As sample_level, for 8-bit palette textures only.
u32 sample_level_direct(const SampleContext& ctx, u32 i);

/// Per channel t0 × (1 − f) + t1 × f + 0.5, clamped and truncated.
inline u32 mix_texels(u32 t0, float f, u32 t1) {
  const float g = 1.0f - f;
  u32 out = 0;
  for (u32 s = 0; s < 32; s += 8) {
    const float c =
        static_cast<float>((t0 >> s) & 0xFF) * g + static_cast<float>((t1 >> s) & 0xFF) * f + 0.5f;
    out |= texture::to_channel(c) << s;
  }
  return out;
}

}  // namespace fast

inline u32 TexLevel::fetch_texel(std::span<const u32> clut, std::span<const u8> bytes, u32 x, u32 y) const {
  const u8* p = bytes.data() + texel_offset(x, y);
  u32 raw = 0;
  switch (bits_per_texel) {
    case 4:
      raw = (*p >> ((x & 1) * 4)) & 15;
      break;
    case 8:
      raw = *p;
      break;
    case 16: {
      u16 h;
      std::memcpy(&h, p, 2);
      raw = h;
      break;
    }
    default:
      std::memcpy(&raw, p, 4);
      break;
  }
  return texture::decode_texel(*this, clut, raw);
}

}  // namespace tovrane
