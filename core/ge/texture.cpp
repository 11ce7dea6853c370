/*
 * Samples GE textures: it picks mip levels from a level of detail, scales level-0 coordinates to
 * each level, and hands a per-texel reader to the shared `filtered` routine. The `fast` functions
 * read a bound byte range at each level's offset, while the `texture` functions build a
 * FetchContext over guest memory. `fetch_texel` sends block formats to `fetch_block` and decodes
 * all others through `decode_texel`. `sample` sets `direct` when the whole level lies in one
 * located region, so `read_raw` copies from that span instead of peeking.
 */
#include "core/ge/texture.h"

#include <algorithm>
#include <cmath>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {

std::array<TexLevel, 8> TexLevel::level_views() const {
  std::array<TexLevel, 8> views;
  for (u32 i = 0; i < 8; ++i) {
    views[i] = *this;
    // Since i never exceeds 7, `levels` is indexed in range even when `max_level` is larger.
    views[i].base = levels[std::min(i, max_level)];
  }
  return views;
}

namespace {

/// A coordinate in level-0 texels scaled to a level of `size`: multiplied first, then divided.
inline float scale_to(float c, u32 size, u32 size0) {
  // Example: c = 10 on a 64-wide level of a 256-wide texture gives 640 / 256 = 2.5.
  return c * static_cast<float>(size) / static_cast<float>(size0);
}

struct Rgb {
  u32 r, g, b;
};

/// A block colour word, widened like format 0.
inline Rgb block_color(u32 raw) {
  // Red is bits 0-4, green 5-10 and blue 11-15, so 0xFFFF widens to 255, 255, 255.
  return {texture::widen5(raw & 31), texture::widen6((raw >> 5) & 63), texture::widen5((raw >> 11) & 31)};
}

inline u32 pack(Rgb c, u32 a) {
  return c.r | (c.g << 8) | (c.b << 16) | (a << 24);
}

/// Alpha of texel t of a block whose alpha word holds two 8-bit ends and sixteen 3-bit codes.
u32 interpolated_alpha(u64 alphas, u32 t) {
  const u32 a0 = alphas & 0xFF;
  const u32 a1 = (alphas >> 8) & 0xFF;
  const u32 k = (alphas >> (16 + 3 * t)) & 7;
  if (k == 0) return a0;
  if (k == 1) return a1;
  // Codes 2-7 step in sevenths from a0 to a1. For example, a0 = 200, a1 = 100 and k = 2 give (1200
  // + 100) / 7 = 185. Otherwise codes 2-5 step in fifths and 6, 7 are fixed.
  if (a0 > a1) return ((8 - k) * a0 + (k - 1) * a1) / 7;
  if (k == 6) return 0;
  if (k == 7) return 255;
  return ((6 - k) * a0 + (k - 1) * a1) / 5;
}

template <class T>
T read_raw(const texture::FetchContext& c, u32 off) {
  // Offsets into `direct` count from the level's address, which is why the peek adds
  // `base.address`.
  if (c.direct) {
    T v;
    std::memcpy(&v, c.direct->data() + off, sizeof(T));
    return v;
  }
  return c.mem.peek<T>(c.level.base.address + off);
}

/// One texel of the 4x4-block formats: the index word first, then the two colours, then any alpha word.
u32 fetch_block(const texture::FetchContext& c, u32 x, u32 y) {
  const TexLevel& l = c.level;
  const bool color_only = l.format == TexFormat::BlockColor;
  const u32 block_size = color_only ? 8 : 16;
  // Rounds up so a partial block still takes a column: a buffer width of 10 gives 3 blocks per
  // row.
  const u32 blocks_per_row = (l.base.buffer_width + 3) / 4;
  const u32 a = l.base.address + (blocks_per_row * (y >> 2) + (x >> 2)) * block_size;
  const u32 indices = c.mem.peek<u32>(a);
  const u32 raw0 = c.mem.peek<u16>(a + 4);
  const u32 raw1 = c.mem.peek<u16>(a + 6);
  // Row-major index inside the block: x = 5, y = 6 gives 2 * 4 + 1 = 9.
  const u32 t = (y & 3) * 4 + (x & 3);
  const Rgb c0 = block_color(raw0);
  const Rgb c1 = block_color(raw1);
  // Only the colour-only format has the mode of three colours and a transparent black.
  const bool three = color_only && raw1 >= raw0;
  Rgb rgb;
  switch ((indices >> (2 * t)) & 3) {
    case 0:
      rgb = c0;
      break;
    case 1:
      rgb = c1;
      break;
    case 2:
      rgb = three ? Rgb{(c0.r + c1.r) >> 1, (c0.g + c1.g) >> 1, (c0.b + c1.b) >> 1}
                  : Rgb{(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3};
      break;
    default:
      // Code 3 in three-colour mode is transparent black, with every channel and alpha 0.
      if (three) return 0;
      rgb = Rgb{(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3};
      break;
  }
  if (color_only) return pack(rgb, 255);
  const u64 alphas = u64{c.mem.peek<u32>(a + 8)} | (u64{c.mem.peek<u32>(a + 12)} << 32);
  // Each 4-bit alpha is widened by 17, so 15 becomes 255.
  if (l.format == TexFormat::BlockExplicitAlpha) return pack(rgb, ((alphas >> (4 * t)) & 15) * 17);
  return pack(rgb, interpolated_alpha(alphas, t));
}

/// Level i of a bound texture; `Clut8` reads the palette byte itself instead of going through the format.
template <bool Clut8>
u32 sample_bound(const fast::SampleContext& ctx, u32 i) {
  const BoundLevel& bound = ctx.levels[i];
  const TexLevel& view = bound.level;
  const std::span<const u8> bytes = ctx.bytes.subspan(bound.offset);
  float u = ctx.u;
  float v = ctx.v;
  // Level 0 uses u and v as given, because they are already in its texels.
  if (i != 0) {
    u = scale_to(u, view.base.width, ctx.texture.base.width);
    v = scale_to(v, view.base.height, ctx.texture.base.height);
  }
  if constexpr (Clut8) {
    return texture::filtered(view, u, v, ctx.filter, [&](u32 x, u32 y) {
      // Addresses as 8 bits per texel and indexes the CLUT directly, skipping the `bits_per_texel`
      // switch.
      return ctx.clut[view.clut_index(bytes[view.texel_offset(x, y, 8)])];
    });
  } else {
    return texture::filtered(view, u, v, ctx.filter,
                             [&](u32 x, u32 y) { return view.fetch_texel(ctx.clut, bytes, x, y); });
  }
}

}  // namespace

namespace fast {

u32 sample_level(const SampleContext& ctx, u32 i) {
  return sample_bound<false>(ctx, i);
}

u32 sample_level_direct(const SampleContext& ctx, u32 i) {
  return sample_bound<true>(ctx, i);
}

}  // namespace fast

namespace texture {

float level_of_detail(const TexLevel& t, float auto_lod, float prim_w) {
  switch (t.level_mode) {
    case 1:
      return t.lod_bias;
    // fmax drops a NaN product, so slope mode always has a number to take the log of.
    case 2:
      // Example: slope 0.5 and w 4 give lod_bias + log2(2) = lod_bias + 1.
      return t.lod_bias + std::log2(std::fmax(std::fabs(t.slope * prim_w), 0.000001f));
    default:
      return t.lod_bias + auto_lod;
  }
}

LevelChoice choose_level(const TexLevel& t, float lod) {
  LevelChoice c;
  // Magnification, or lod exactly 0: level 0 with the magnification filter and no mipmapping.
  if (lod <= 0.0f) {
    c.filter = t.mag_linear;
    return c;
  }
  // Minification, a NaN level of detail included.
  c.filter = static_cast<u8>(t.min_filter & 1);
  // Without the mipmap bit, or with a single level, minification still reads level 0 unscaled.
  if (!(t.min_filter & 4) || t.max_level == 0) return c;
  c.mipmapped = true;
  const float top = static_cast<float>(t.max_level);
  // With max_level 3 and lod 2.7, mixing reads levels 2 and 3 with frac 0.7, while nearest rounds
  // 3.2 down to level 3. With max_level 2, both levels are 2 and frac is 0.
  const float l = std::isnan(lod) ? top : std::min(lod, top);
  if (t.min_filter & 2) {
    c.mix = true;
    c.level0 = static_cast<u32>(l);
    c.level1 = std::min(c.level0 + 1, t.max_level);
    c.frac = l - static_cast<float>(c.level0);
  } else {
    c.level0 = c.level1 = static_cast<u32>(l + 0.5f);
  }
  return c;
}

u32 fetch_texel(const FetchContext& ctx, u32 x, u32 y) {
  const TexLevel& l = ctx.level;
  // Codes 11-15 have no decoder and read as opaque magenta.
  if (l.format > TexFormat::BlockInterpolatedAlpha) return UNDEFINED_TEXEL;
  if (l.format >= TexFormat::BlockColor) return fetch_block(ctx, x, y);
  const u32 off = l.texel_offset(x, y);
  u32 raw = 0;
  switch (l.bits_per_texel) {
    case 4:
      // Even x takes the low nibble of the byte and odd x takes the high one.
      raw = (read_raw<u8>(ctx, off) >> ((x & 1) * 4)) & 15;
      break;
    case 8:
      raw = read_raw<u8>(ctx, off);
      break;
    case 16:
      raw = read_raw<u16>(ctx, off);
      break;
    default:
      raw = read_raw<u32>(ctx, off);
      break;
  }
  return decode_texel(l, ctx.ge.clut, raw);
}

u32 sample(const TexLevel& view, const Ge& ge, const Memory& mem, float u, float v, u8 filter) {
  FetchContext ctx{view, ge, mem, std::nullopt};
  // Block formats never get `direct`, since `fetch_block` always peeks guest memory.
  if (!ge.fast_path_off && view.format < TexFormat::BlockColor) {
    // Whole level inside one region: skip the per-read region test.
    const u32 extent = view.extent();
    u32 remainder = 0;
    if (const u8* p = mem.locate(view.base.address, remainder); p && remainder >= extent) {
      ctx.direct = std::span<const u8>(p, extent);
    }
  }
  return filtered(view, u, v, filter, [&](u32 x, u32 y) { return fetch_texel(ctx, x, y); });
}

u32 sample_level(const SampleContext& ctx, u32 i) {
  // Works on a copy, so the caller's texture keeps level 0 as `base`.
  TexLevel view = ctx.texture;
  view.base = ctx.texture.levels[i];
  float u = ctx.u;
  float v = ctx.v;
  if (i != 0) {
    u = scale_to(u, view.base.width, ctx.texture.base.width);
    v = scale_to(v, view.base.height, ctx.texture.base.height);
  }
  return sample(view, ctx.ge, ctx.mem, u, v, ctx.filter);
}

u32 sample_lod(const TexLevel& texture, const Ge& ge, const Memory& mem, float u, float v, float lod) {
  const LevelChoice c = choose_level(texture, lod);
  if (!c.mipmapped) return sample(texture, ge, mem, u, v, c.filter);
  // The context holds references to u, v and `c.filter`, so it is valid only within this call.
  const SampleContext ctx{texture, ge, mem, u, v, c.filter};
  const u32 t0 = sample_level(ctx, c.level0);
  if (!c.mix) return t0;
  // Weights level1 by `frac` per channel, rounding half up.
  return fast::mix_texels(t0, c.frac, sample_level(ctx, c.level1));
}

}  // namespace texture
}  // namespace tovrane
