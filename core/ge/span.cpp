// The span drawer: one routine, instantiated per value source (triangle or sprite) and per texture kind, so
// that no pixel asks whether it is textured, where its texels lie or which filter a single-level texture
// uses. The stages and their order are the per-pixel plotter's, through the same operations (pixel.h).

#include "ge/span.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "error.h"
#include "ge/pixel.h"

namespace tovrane::fast {

namespace {

using raster::Rgba;

/// The texture kinds a span loop is specialised for.
enum Variant : u32 {
  Untextured,
  MipClut8,
  Mip,
  Rgba8888Linear,
  Rgba8888Nearest,
  Clut4Linear,
  Clut4Nearest,
  Clut8Linear,
  Clut8Nearest,
  OtherLinear,
  OtherNearest,
  VARIANT_COUNT,
};

constexpr bool single_level(u32 v) {
  return v >= Rgba8888Linear;
}
constexpr bool linear(u32 v) {
  return v == Rgba8888Linear || v == Clut4Linear || v == Clut8Linear || v == OtherLinear;
}

/// Per-pixel values of a triangle row.
struct TriangleValues {
  const Triangle& triangle;
  float row_center;

  template <bool Textured>
  PixelValues at(i32 x) const {
    return triangle.interpolate(row_center, x);
  }
};

/// Per-pixel values of a sprite row: all fixed but u, which the column table gives.
struct SpriteValues {
  const SpriteInputs& sprite;

  template <bool Textured>
  PixelValues at(i32 x) const {
    PixelValues p;
    p.color = sprite.color;
    p.depth = sprite.depth;
    if constexpr (Textured) p.u = sprite.columns.data()[x - sprite.first_column];
    p.v = sprite.v;
    p.lod = sprite.lod;
    p.fog = sprite.fog;
    return p;
  }
};

inline u32 load(const u8* p, u32 bpp) {
  if (bpp == 4) {
    u32 w;
    std::memcpy(&w, p, 4);
    return w;
  }
  u16 h;
  std::memcpy(&h, p, 2);
  return h;
}

inline void store(u8* p, u32 bpp, u32 v) {
  if (bpp == 4) {
    std::memcpy(p, &v, 4);
  } else {
    const u16 h = static_cast<u16>(v);
    std::memcpy(p, &h, 2);
  }
}

/// An 8-bit palette texel read in place.
inline u32 clut8_texel(const TexLevel& t, std::span<const u32> clut, const u8* bytes, u32 x, u32 y) {
  return clut.data()[t.clut_index(bytes[t.texel_offset(x, y, 8)])];
}

/// Level 0 of a single-level texture, with the texel read of the variant built in.
template <u32 V>
inline u32 sample_single(const TexLevel& t, std::span<const u32> clut, std::span<const u8> bytes, float u,
                         float v) {
  const u8* p = bytes.data();
  auto fetch = [&](u32 x, u32 y) -> u32 {
    if constexpr (V == Rgba8888Linear || V == Rgba8888Nearest) {
      return t.fetch_u32(bytes, x, y);
    } else if constexpr (V == Clut4Linear || V == Clut4Nearest) {
      return clut.data()[t.clut_index((p[t.texel_offset(x, y, 4)] >> ((x & 1) * 4)) & 15)];
    } else if constexpr (V == Clut8Linear || V == Clut8Nearest) {
      return clut8_texel(t, clut, p, x, y);
    } else {
      return t.fetch_texel(clut, bytes, x, y);
    }
  };
  if constexpr (linear(V)) {
    return texture::bilinear(t, u, v, fetch);
  } else {
    return texture::nearest(t, u, v, fetch);
  }
}

/// What the textured variants fix once per call.
struct TextureSetup {
  std::span<const u8> level0;  ///< the bytes of level 0
  float slope_lod = 0;         ///< level of detail of the slope mode
};

/// A mipmapped texture: level and filter from the pixel's level of detail.
template <u32 V>
inline u32 sample_mip(const SpanSource& src, const TextureSetup& ts, const PixelValues& pv) {
  const TexLevel& t = src.binding.texture;
  const float lod = t.level_mode == 1 ? t.lod_bias : t.level_mode == 2 ? ts.slope_lod : t.lod_bias + pv.lod;
  const texture::LevelChoice choice = texture::choose_level(t, lod);
  if (!choice.mipmapped) {
    if constexpr (V == MipClut8) {
      const u8* p = ts.level0.data();
      return texture::filtered(t, pv.u, pv.v, choice.filter,
                               [&](u32 x, u32 y) { return clut8_texel(t, src.clut, p, x, y); });
    } else {
      return texture::filtered(t, pv.u, pv.v, choice.filter,
                               [&](u32 x, u32 y) { return t.fetch_texel(src.clut, ts.level0, x, y); });
    }
  }
  const SampleContext ctx{*src.binding.levels, src.texture, pv.u, pv.v, t, choice.filter, src.clut};
  auto level = [&](u32 i) {
    if constexpr (V == MipClut8) {
      return sample_level_direct(ctx, i);
    } else {
      return sample_level(ctx, i);
    }
  };
  const u32 t0 = level(choice.level0);
  return choice.mix ? mix_texels(t0, choice.frac, level(choice.level1)) : t0;
}

template <class Values, u32 V>
u64 draw(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
         const Values& values, const TextureSetup& ts) {
  using namespace raster;
  constexpr bool textured = V != Untextured;
  const RenderState& rs = src.state;
  const u32 format = rs.fb_format;
  const u32 bpp = bytes_per_pixel(format);
  const u32 mask = packed_mask(format, rs.write_mask);
  const u32 dither_row = static_cast<u32>(span.y) & 3;
  u8* const crow = color.data();
  u8* const drow = depth.data();
  u64 count = 0;
  for (i32 x = span.x0; x < span.x1; ++x) {
    const size_t i = static_cast<size_t>(static_cast<i64>(x) - span.x0);
    const PixelValues pv = values.template at<textured>(x);
    const float z = clamp_keep_nan(pv.depth, 65535.0f);
    // A NaN depth compares false both ways and passes.
    if (!rs.through && (rs.depth_min > z || z > rs.depth_max)) continue;
    const u32 zi = depth_value(z);
    Rgba c = primary_color(pv.color);
    if constexpr (single_level(V)) {
      c = texture_function(rs, c, sample_single<V>(src.binding.texture, src.clut, ts.level0, pv.u, pv.v));
    } else if constexpr (textured) {
      c = texture_function(rs, c, sample_mip<V>(src, ts, pv));
    }
    if (rs.fog) apply_fog(rs, pv.fog, c);
    if (rs.alpha_test && !compare(rs.alpha_func, c[3] & rs.alpha_mask, rs.alpha_ref & rs.alpha_mask))
      continue;

    u8* const cp = crow + i * bpp;
    const u32 old = load(cp, bpp);
    const Rgba dst = unpack(format, old);
    auto write = [&](const Rgba& out) {
      const u32 v = pack(format, out);
      store(cp, bpp, mask ? apply_mask(v, old, mask) : v);
    };
    const u32 da = dst[3];
    if (rs.stencil_test &&
        !compare(rs.stencil_func, rs.stencil_ref & rs.stencil_mask, da & rs.stencil_mask)) {
      write({dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops, da, rs.stencil_ref)});
      continue;
    }
    u8* const dp = drow + i * 2;
    if (rs.depth_test && !compare(rs.depth_func, zi, load(dp, 2))) {
      if (rs.stencil_test)
        write({dst[0], dst[1], dst[2], stencil_op(rs.stencil_ops >> 8, da, rs.stencil_ref)});
      continue;
    }
    if (rs.depth_write) store(dp, 2, zi);
    const u32 s = rs.stencil_test ? stencil_op(rs.stencil_ops >> 16, da, rs.stencil_ref) : da;
    if (rs.blend) blend(rs, c, dst);
    if (rs.dither) apply_dither(rs, static_cast<u32>(x), dither_row, c);
    write({c[0], c[1], c[2], s});
    ++count;
  }
  return count;
}

template <class Values>
using DrawFn = u64 (*)(const SpanSource&, std::span<u8>, std::span<u8>, const Span&, const Values&,
                       const TextureSetup&);

template <class Values, size_t... V>
constexpr std::array<DrawFn<Values>, VARIANT_COUNT> make_table(std::index_sequence<V...>) {
  return {&draw<Values, static_cast<u32>(V)>...};
}

template <class Values>
constexpr std::array<DrawFn<Values>, VARIANT_COUNT> TABLE =
    make_table<Values>(std::make_index_sequence<VARIANT_COUNT>{});

Variant variant_of(const SpanSource& src) {
  const TextureBinding& b = src.binding;
  if (!b.textured()) return Untextured;
  const u32 f = b.texture.format;
  if (b.levels) return f == TexFormat::Clut8 ? MipClut8 : Mip;
  const bool lin = src.filter != 0;
  switch (f) {
    case TexFormat::Rgba8888:
      return lin ? Rgba8888Linear : Rgba8888Nearest;
    case TexFormat::Clut4:
      return lin ? Clut4Linear : Clut4Nearest;
    case TexFormat::Clut8:
      return lin ? Clut8Linear : Clut8Nearest;
    default:
      return lin ? OtherLinear : OtherNearest;
  }
}

[[noreturn]] void short_slice(const char* what, u64 have, u64 need) {
  fatal(std::string("span drawer: ") + what + " holds " + std::to_string(have) + " bytes, " +
        std::to_string(need) + " needed");
}

/// Checks once per call every length that the pixel loop relies on, then picks the loop.
template <class Values>
u64 dispatch(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
             const Values& values) {
  if (span.x0 >= span.x1) return 0;
  const RenderState& rs = src.state;
  const u64 n = static_cast<u64>(static_cast<i64>(span.x1) - span.x0);
  const u64 color_need = n * raster::bytes_per_pixel(rs.fb_format);
  if (color.size() < color_need) short_slice("the colour row", color.size(), color_need);
  if ((rs.depth_test || rs.depth_write) && depth.size() < 2 * n)
    short_slice("the depth row", depth.size(), 2 * n);

  const Variant v = variant_of(src);
  TextureSetup ts;
  if (v != Untextured) {
    const TextureBinding& b = src.binding;
    const TexLevel& t = b.texture;
    if (b.refused() || t.format > TexFormat::Clut32) fatal("span drawer: a texture the fast path refuses");
    if (t.format >= TexFormat::Clut4 && src.clut.size() < 512)
      short_slice("the CLUT", src.clut.size() * 4, 2048);
    // Every texel lies before the end of its level's extent.
    if (b.levels) {
      for (const BoundLevel& l : *b.levels) {
        const u64 need = l.offset + l.level.extent();
        if (src.texture.size() < need) short_slice("the texture", src.texture.size(), need);
      }
      ts.level0 = src.texture.subspan((*b.levels)[0].offset);
      if (t.level_mode == 2) ts.slope_lod = texture::level_of_detail(t, 0.0f, src.prim_w);
    } else {
      if (src.texture.size() < t.extent()) short_slice("the texture", src.texture.size(), t.extent());
      ts.level0 = src.texture;
    }
    if constexpr (std::is_same_v<Values, SpriteValues>) {
      const SpriteInputs& s = values.sprite;
      if (static_cast<i64>(span.x0) < s.first_column ||
          static_cast<i64>(span.x1) - s.first_column > static_cast<i64>(s.columns.size())) {
        fatal("span drawer: the sprite's column table does not cover the span");
      }
    }
  }
  return TABLE<Values>[v](src, color, depth, span, values, ts);
}

}  // namespace

u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const Triangle& t, float row_center) {
  return dispatch(src, color, depth, span, TriangleValues{t, row_center});
}

u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const SpriteInputs& sprite) {
  return dispatch(src, color, depth, span, SpriteValues{sprite});
}

}  // namespace tovrane::fast
