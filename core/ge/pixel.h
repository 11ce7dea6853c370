#pragma once
// The per-pixel operations of the GE, shared by the span drawer and the per-pixel plotter so that the two
// paths cannot drift apart: pixel formats and write masks, the test functions, stencil operations, the
// texture function, fog, blending and dithering. Colours between stages are 8-bit channels in u32.

#include <emmintrin.h>

#include <array>

#include "base/types.h"
#include "core/ge/render_state.h"
#include "core/ge/texture.h"

namespace tovrane {

class Memory;

namespace raster {

/// r, g, b, a, each 0..255; a read from a target is its stencil.
using Rgba = std::array<u32, 4>;
/// One factor per colour channel, 0..510.
using Factors = std::array<u32, 3>;

/// Pixel formats of a render target.
struct FbFormat {
  static constexpr u32 Rgb565 = 0;
  static constexpr u32 Rgba5551 = 1;
  static constexpr u32 Rgba4444 = 2;
  static constexpr u32 Rgba8888 = 3;
};

inline constexpr u32 bytes_per_pixel(u32 format) {
  return format == FbFormat::Rgba8888 ? 4 : 2;
}

/// A raw target pixel to channels; the top bits repeat into the low ones, so pack(unpack(v)) == v.
inline constexpr Rgba unpack(u32 format, u32 v) {
  using texture::widen5;
  using texture::widen6;
  switch (format) {
    case FbFormat::Rgb565:
      return {widen5(v & 0x1F), widen6((v >> 5) & 0x3F), widen5((v >> 11) & 0x1F), 0};
    case FbFormat::Rgba5551:
      return {widen5(v & 0x1F), widen5((v >> 5) & 0x1F), widen5((v >> 10) & 0x1F), v & 0x8000 ? 255u : 0u};
    case FbFormat::Rgba4444:
      return {(v & 0xF) * 17, ((v >> 4) & 0xF) * 17, ((v >> 8) & 0xF) * 17, ((v >> 12) & 0xF) * 17};
    default:
      return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24};
  }
}

/// Channels to a raw target pixel, keeping the top bits of each.
inline constexpr u32 pack(u32 format, const Rgba& c) {
  switch (format) {
    case FbFormat::Rgb565:
      return (c[0] >> 3) | ((c[1] >> 2) << 5) | ((c[2] >> 3) << 11);
    case FbFormat::Rgba5551:
      return (c[0] >> 3) | ((c[1] >> 3) << 5) | ((c[2] >> 3) << 10) | ((c[3] >> 7) << 15);
    case FbFormat::Rgba4444:
      return (c[0] >> 4) | ((c[1] >> 4) << 4) | ((c[2] >> 4) << 8) | ((c[3] >> 4) << 12);
    default:
      return c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24);
  }
}

/// The write mask (0xAABBGGRR, a set bit protects) narrowed to the bits of a packed pixel.
inline constexpr u32 packed_mask(u32 format, u32 m) {
  switch (format) {
    case FbFormat::Rgb565:
      return ((m >> 3) & 0x1F) | ((m >> 5) & 0x7E0) | ((m >> 8) & 0xF800);
    case FbFormat::Rgba5551:
      return ((m >> 3) & 0x1F) | ((m >> 6) & 0x3E0) | ((m >> 9) & 0x7C00) | ((m >> 16) & 0x8000);
    case FbFormat::Rgba4444:
      return ((m >> 4) & 0xF) | ((m >> 8) & 0xF0) | ((m >> 12) & 0xF00) | ((m >> 16) & 0xF000);
    default:
      return m;
  }
}

/// Keeps the protected bits of `old`.
inline constexpr u32 apply_mask(u32 value, u32 old, u32 mask) {
  return (value & ~mask) | (old & mask);
}

/// The test functions of the alpha, stencil and depth tests, unsigned: left FUNC right.
inline constexpr bool compare(u32 func, u32 left, u32 right) {
  switch (func & 7) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return left == right;
    case 3:
      return left != right;
    case 4:
      return left < right;
    case 5:
      return left <= right;
    case 6:
      return left > right;
    default:
      return left >= right;
  }
}

/// A stencil operation on the 8-bit stencil `s`; narrow targets keep only its top bits when packed.
inline constexpr u32 stencil_op(u32 op, u32 s, u32 ref) {
  switch (op & 7) {
    case 1:
      return 0;
    case 2:
      return ref;
    case 3:
      return s ^ 0xFF;
    case 4:
      return (s < 254 ? s : 254) + 1;
    case 5:
      return s == 0 ? 0 : s - 1;
    default:
      return s;
  }
}

/// A colour or depth clamped to [0, top]; a NaN stays NaN.
inline float clamp_keep_nan(float v, float top) {
  return v < 0.0f ? 0.0f : v > top ? top : v;
}

/// The depth tested and stored: the clamped depth truncated; NaN gives 0.
inline u32 depth_value(float z) {
  return z > 0.0f ? static_cast<u32>(z) : 0;
}

/// A primary colour channel: above 255 gives 255, NaN and negatives 0, else truncated.
inline u32 color_channel(float c) {
  return texture::to_channel(c);
}

inline Rgba primary_color(const std::array<float, 4>& c) {
  return {color_channel(c[0]), color_channel(c[1]), color_channel(c[2]), color_channel(c[3])};
}

inline constexpr u32 texel_channel(u32 texel, u32 k) {
  return (texel >> (8 * k)) & 0xFF;
}

/// The texture function by `tex_func` (bits 0-2 function, bit 8 texture alpha, bit 16 doubling).
inline Rgba texture_function(u32 tex_func, u32 env_r, u32 env_g, u32 env_b, const Rgba& c, u32 texel) {
  const u32 ta = texel >> 24;
  const bool use_alpha = tex_func & 0x100;
  const std::array<u32, 3> env{env_r, env_g, env_b};
  Rgba out;
  switch (tex_func & 7) {
    case 0:  // modulate
      for (u32 k = 0; k < 3; ++k) out[k] = (c[k] * texel_channel(texel, k) + 127) / 255;
      out[3] = use_alpha ? (c[3] * ta + 127) / 255 : c[3];
      break;
    case 1:  // decal
      for (u32 k = 0; k < 3; ++k) {
        const u32 t = texel_channel(texel, k);
        out[k] = use_alpha ? (c[k] * (255 - ta) + t * ta + 127) / 255 : t;
      }
      out[3] = c[3];
      break;
    case 2:  // blend with the environment colour
      for (u32 k = 0; k < 3; ++k) {
        const u32 t = texel_channel(texel, k);
        out[k] = (c[k] * (255 - t) + env[k] * t + 127) / 255;
      }
      out[3] = use_alpha ? (c[3] * ta + 127) / 255 : c[3];
      break;
    case 3:  // replace
      for (u32 k = 0; k < 3; ++k) out[k] = texel_channel(texel, k);
      out[3] = use_alpha ? ta : c[3];
      break;
    default:  // add
      for (u32 k = 0; k < 3; ++k) {
        const u32 s = c[k] + texel_channel(texel, k);
        out[k] = s < 255 ? s : 255;
      }
      out[3] = use_alpha ? (c[3] * ta + 127) / 255 : c[3];
      break;
  }
  if (tex_func & 0x10000) {
    for (u32 k = 0; k < 3; ++k) out[k] = out[k] < 128 ? 2 * out[k] : 255;
  }
  return out;
}

// The stages below read their modes from `rs`: the RenderState, or the span drawer's copy of the fields it
// reads, which carries the same names.

template <class State>
inline Rgba texture_function(const State& rs, const Rgba& c, u32 texel) {
  return texture_function(rs.tex_func, rs.tex_env_r, rs.tex_env_g, rs.tex_env_b, c, texel);
}

/// Fog of r, g, b by factor f (1 or more, or NaN: no fog); the f32 order is part of the result.
template <class State>
inline void apply_fog(const State& rs, float f, Rgba& c) {
  if (!(f < 1.0f)) return;
  const float fp = f > 0.0f ? f : 0.0f;
  const float g = 1.0f - fp;
  const std::array<u32, 3> fog{rs.fog_r, rs.fog_g, rs.fog_b};
  for (u32 k = 0; k < 3; ++k) {
    c[k] = texture::to_channel(static_cast<float>(fog[k]) * g + static_cast<float>(c[k]) * fp + 0.5f);
  }
}

/// The colour test on r, g, b.
inline bool color_test(const RenderState& rs, const Rgba& c) {
  const u32 v = c[0] | (c[1] << 8) | (c[2] << 16);
  switch (rs.color_func & 3) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return ((v ^ rs.color_ref) & rs.color_mask) == 0;
    default:
      return ((v ^ rs.color_ref) & rs.color_mask) != 0;
  }
}

/// One logic operation on 8-bit channels.
inline constexpr u32 logic_op(u32 op, u32 s, u32 d) {
  u32 r = 0;
  switch (op & 15) {
    case 0:
      r = 0;
      break;
    case 1:
      r = s & d;
      break;
    case 2:
      r = s & ~d;
      break;
    case 3:
      r = s;
      break;
    case 4:
      r = ~s & d;
      break;
    case 5:
      r = d;
      break;
    case 6:
      r = s ^ d;
      break;
    case 7:
      r = s | d;
      break;
    case 8:
      r = ~(s | d);
      break;
    case 9:
      r = ~(s ^ d);
      break;
    case 10:
      r = ~d;
      break;
    case 11:
      r = s | ~d;
      break;
    case 12:
      r = ~s;
      break;
    case 13:
      r = ~s | d;
      break;
    case 14:
      r = ~(s & d);
      break;
    default:
      r = 0xFF;
      break;
  }
  return r & 0xFF;
}

/// One blend factor: `other` is the colour of the other side (the destination for the source factor),
/// `fixed` the fixed colour as 0x00BBGGRR.
inline constexpr Factors blend_factor(u32 as, u32 ad, u32 code, const Factors& other, u32 fixed) {
  auto same = [](u32 f) { return Factors{f, f, f}; };
  switch (code & 15) {
    case 0:
      return other;
    case 1:
      return {255 - other[0], 255 - other[1], 255 - other[2]};
    case 2:
      return same(as);
    case 3:
      return same(255 - as);
    case 4:
      return same(ad);
    case 5:
      return same(255 - ad);
    case 6:
      return same(2 * as);
    case 7:
      return same(2 * as > 255 ? 0 : 255 - 2 * as);
    case 8:
      return same(2 * ad);
    case 9:
      return same(2 * ad > 255 ? 0 : 255 - 2 * ad);
    default:
      return {fixed & 0xFF, (fixed >> 8) & 0xFF, (fixed >> 16) & 0xFF};
  }
}

inline constexpr u32 clamp255(i32 v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<u32>(v);
}

/// Blends r, g, b of `src` (alpha src[3]) with `dst` (alpha dst[3], the stored stencil).
template <class State>
inline void blend(const State& rs, Rgba& src, const Rgba& dst) {
  if (rs.blend_src == 2 && rs.blend_dst == 3 && rs.blend_op == 0) {
    // The usual alpha blend: never negative and never above 255, so unsigned with no clamp.
    const u32 sa = src[3];
    for (u32 k = 0; k < 3; ++k) src[k] = (src[k] * sa + dst[k] * (255 - sa)) / 255;
    return;
  }
  const Factors fs = blend_factor(src[3], dst[3], rs.blend_src, {dst[0], dst[1], dst[2]}, rs.blend_fix_src);
  const Factors fd = blend_factor(src[3], dst[3], rs.blend_dst, {src[0], src[1], src[2]}, rs.blend_fix_dst);
  for (u32 k = 0; k < 3; ++k) {
    const i32 s = static_cast<i32>(src[k]);
    const i32 d = static_cast<i32>(dst[k]);
    const i32 ss = s * static_cast<i32>(fs[k]);
    const i32 dd = d * static_cast<i32>(fd[k]);
    i32 v;
    switch (rs.blend_op & 7) {
      case 0:
        v = (ss + dd) / 255;
        break;
      case 1:
        v = (ss - dd) / 255;
        break;
      case 2:
        v = (dd - ss) / 255;
        break;
      case 3:
        v = s < d ? s : d;
        break;
      case 4:
        v = s > d ? s : d;
        break;
      default:
        v = s > d ? s - d : d - s;
        break;
    }
    src[k] = clamp255(v);
  }
}

/// Adds the signed dither value of pixel (x, y) to r, g, b.
template <class State>
inline void apply_dither(const State& rs, u32 x, u32 y, Rgba& c) {
  const i32 d = rs.dither_matrix[y & 3][x & 3];
  for (u32 k = 0; k < 3; ++k) c[k] = clamp255(static_cast<i32>(c[k]) + d);
}

// Packed colours: r, g, b, a as the bytes of one u32 (0xAABBGGRR), as texels are stored. The span drawer
// runs its common stages on them in SSE2 lanes; each gives exactly the bytes of the stage above.
namespace packed {

/// x / 255 on u16 lanes, exact for x below 65535.
inline __m128i div255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

/// The primary colours of four pixels from their channels (lane i of each), as primary_color converts.
inline __m128i primary_colors(__m128 r, __m128 g, __m128 b, __m128 a) {
  // max gives its second operand for NaN, so NaN and negatives become 0, as to_channel does.
  const auto channel = [](__m128 c) {
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
  };
  return _mm_or_si128(_mm_or_si128(channel(r), _mm_slli_epi32(channel(g), 8)),
                      _mm_or_si128(_mm_slli_epi32(channel(b), 16), _mm_slli_epi32(channel(a), 24)));
}

/// The bytes of packed colours 0 and 1 (low) or 2 and 3 (high) as u16 lanes, and back.
inline __m128i low16(__m128i c) {
  return _mm_unpacklo_epi8(c, _mm_setzero_si128());
}
inline __m128i high16(__m128i c) {
  return _mm_unpackhi_epi8(c, _mm_setzero_si128());
}
inline __m128i join(__m128i low, __m128i high) {
  return _mm_packus_epi16(low, high);
}

/// f on the u16 lanes of both halves of four packed colours a and b.
template <class F>
[[gnu::always_inline]] inline __m128i halves(__m128i a, __m128i b, F&& f) {
  return join(f(low16(a), low16(b)), f(high16(a), high16(b)));
}

/// Each colour's alpha in all four of its u16 lanes.
inline __m128i alphas(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
}

/// The texture environment colour as u16 lanes for texture_function.
inline __m128i environment(u32 r, u32 g, u32 b) {
  const auto e = [](u32 v) { return static_cast<short>(v); };
  return _mm_setr_epi16(e(r), e(g), e(b), 0, e(r), e(g), e(b), 0);
}

/// raster::texture_function on four packed colours and texels; `env` from environment().
[[gnu::always_inline]] inline __m128i texture_function(u32 tex_func, __m128i env, __m128i c, __m128i t) {
  const __m128i round = _mm_set1_epi16(127);
  const __m128i rgb_mask = _mm_set1_epi32(0x00FFFFFF);
  const bool use_alpha = tex_func & 0x100;
  // (c × t + 127) / 255 in every channel: modulate's colour, and the alpha of modulate, blend and add.
  const __m128i modulated =
      halves(c, t, [&](__m128i a, __m128i b) { return div255(_mm_add_epi16(_mm_mullo_epi16(a, b), round)); });
  __m128i rgb;
  __m128i alpha;  // the result's alpha bytes are this one's
  switch (tex_func & 7) {
    case 0:
      rgb = modulated;
      alpha = use_alpha ? rgb : c;
      break;
    case 1:  // decal
      rgb = !use_alpha ? t : halves(c, t, [&](__m128i a, __m128i b) {
        const __m128i ta = alphas(b);
        const __m128i mix =
            _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(255), ta)), _mm_mullo_epi16(b, ta));
        return div255(_mm_add_epi16(mix, round));
      });
      alpha = c;
      break;
    case 2:  // blend with the environment colour
      rgb = halves(c, t, [&](__m128i a, __m128i b) {
        const __m128i mix =
            _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(255), b)), _mm_mullo_epi16(env, b));
        return div255(_mm_add_epi16(mix, round));
      });
      alpha = use_alpha ? modulated : c;
      break;
    case 3:  // replace
      rgb = t;
      alpha = use_alpha ? t : c;
      break;
    default:  // add
      rgb = _mm_adds_epu8(c, t);
      alpha = use_alpha ? modulated : c;
      break;
  }
  rgb = _mm_and_si128(rgb, rgb_mask);
  if (tex_func & 0x10000) rgb = _mm_adds_epu8(rgb, rgb);
  return _mm_or_si128(rgb, _mm_andnot_si128(rgb_mask, alpha));
}

/// The usual alpha blend of blend() (source alpha, one minus source alpha, add) on r, g, b of four packed
/// colours; the alphas stay src's.
[[gnu::always_inline]] inline __m128i blend_alpha(__m128i src, __m128i dst) {
  const __m128i rgb_mask = _mm_set1_epi32(0x00FFFFFF);
  const __m128i rgb = halves(src, dst, [](__m128i s, __m128i d) {
    const __m128i sa = alphas(s);
    return div255(
        _mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), sa))));
  });
  return _mm_or_si128(_mm_and_si128(rgb, rgb_mask), _mm_andnot_si128(rgb_mask, src));
}

inline Rgba unpack(u32 c) {
  return raster::unpack(FbFormat::Rgba8888, c);
}
inline u32 pack(const Rgba& c) {
  return raster::pack(FbFormat::Rgba8888, c);
}

}  // namespace packed

/// Packs `c` into `format` and stores it at `address` under the write mask `mask` (a set bit keeps the bit
/// in memory), through guarded reads and tracked stores.
void write_pixel(Memory& mem, u32 address, u32 format, const Rgba& c, u32 mask);

}  // namespace raster
}  // namespace tovrane
