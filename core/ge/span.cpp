// The span drawer: one routine, instantiated per value source (triangle or sprite) and per texture kind, so
// that no pixel asks whether it is textured, where its texels lie or which filter a single-level texture
// uses. The stages and their order are the per-pixel plotter's, through the same operations (pixel.h).

#include "core/ge/span.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "core/ge/bands.h"
#include "core/ge/pixel.h"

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

/// Per-pixel values of a triangle row, four columns at a time.
struct TriangleValues {
  const Triangle& triangle;
  float row_center;
  Triangle::Wanted wanted;
  Triangle::RowLanes lanes = triangle.row_lanes(row_center);

  void fill(i32 x, i32, PixelValues4& out) const { triangle.interpolate4(lanes, x, wanted, out); }
};

/// Per-pixel values of a sprite row: all fixed but u, which the column table gives.
struct SpriteValues {
  const SpriteInputs& sprite;
  float v;  ///< the row's

  Triangle::Wanted wanted;

  [[gnu::always_inline]] void fill(i32 x, i32 lanes, PixelValues4& out) const {
    const auto broadcast = [](std::array<float, 4>& to, float f) {
      _mm_storeu_ps(to.data(), _mm_set1_ps(f));
    };
    broadcast(out.r, sprite.color[0]);
    broadcast(out.g, sprite.color[1]);
    broadcast(out.b, sprite.color[2]);
    broadcast(out.a, sprite.color[3]);
    broadcast(out.depth, sprite.depth);
    broadcast(out.v, v);
    broadcast(out.lod, sprite.lod);
    broadcast(out.fog, sprite.fog);
    if (wanted.uv) {
      // Built in registers: narrow stores read back as one vector would stall the load.
      const float* c = sprite.columns.data() + (x - sprite.first_column);
      if (lanes == 4) {
        _mm_storeu_ps(out.u.data(), _mm_loadu_ps(c));
      } else {
        const auto column = [&](i32 k) { return k < lanes ? c[k] : 0.0f; };
        _mm_storeu_ps(out.u.data(), _mm_setr_ps(column(0), column(1), column(2), column(3)));
      }
    }
  }
};

/// One row for the pixel loop: its target bytes, its span and its values.
template <class V>
struct OneRow {
  using Values = V;
  std::span<u8> color, depth;
  Span span;
  V values;

  template <class Row>
  [[gnu::always_inline]] u64 each(Row&& row) const {
    return row(color, depth, span, values);
  }
};

/// A sprite's rows for the pixel loop, taken from its block of whole lines with v stepped per row.
struct SpriteBlock {
  using Values = SpriteValues;
  const SpriteRows& rows;
  const SpriteInputs& sprite;
  bool depth_in_use;
  Triangle::Wanted wanted;

  template <class Row>
  [[gnu::always_inline]] u64 each(Row&& row) const {
    const SpriteStepping& st = rows.stepping;
    u64 drawn = 0;
    for (i64 y = rows.y_start; y < rows.y_end; ++y) {
      const u64 r = static_cast<u64>(y - rows.first_row);
      const std::span<u8> color = band_row(rows.color, r, rows.color_stride, rows.bpp, st.x0, st.x1);
      const std::span<u8> depth =
          depth_in_use ? band_row(rows.depth, r, rows.depth_stride, 2, st.x0, st.x1) : std::span<u8>{};
      const i32 row_y = static_cast<i32>(y);
      drawn += row(color, depth, Span{row_y, st.x0, st.x1}, SpriteValues{sprite, st.v_at(row_y), wanted});
    }
    return drawn;
  }
};

}  // namespace

/// The render state's fields that the pixel loop reads, copied once per span: the loop's stores into the
/// rows may alias the render state, which would make the compiler reload every field at every pixel. The
/// names are the render state's, so the stages of pixel.h take this copy as they take the state.
struct Modes {
  u32 fb_format, mask;
  u8 through, depth_write;
  float depth_min, depth_max;
  u32 tex_func, tex_env_r, tex_env_g, tex_env_b;
  u32 fog, fog_r, fog_g, fog_b;
  u32 alpha_test, alpha_func, alpha_mask, alpha_ref;
  u32 stencil_test, stencil_func, stencil_ref, stencil_mask, stencil_ops;
  u32 depth_test, depth_func;
  u32 blend, blend_src, blend_dst, blend_op, blend_fix_src, blend_fix_dst;
  u32 dither;
  std::array<std::array<i32, 4>, 4> dither_matrix;

  explicit Modes(const RenderState& rs)
      : fb_format(rs.fb_format),
        mask(raster::packed_mask(rs.fb_format, rs.write_mask)),
        through(rs.through),
        depth_write(rs.depth_write),
        depth_min(rs.depth_min),
        depth_max(rs.depth_max),
        tex_func(rs.tex_func),
        tex_env_r(rs.tex_env_r),
        tex_env_g(rs.tex_env_g),
        tex_env_b(rs.tex_env_b),
        fog(rs.fog),
        fog_r(rs.fog_r),
        fog_g(rs.fog_g),
        fog_b(rs.fog_b),
        alpha_test(rs.alpha_test),
        alpha_func(rs.alpha_func),
        alpha_mask(rs.alpha_mask),
        alpha_ref(rs.alpha_ref),
        stencil_test(rs.stencil_test),
        stencil_func(rs.stencil_func),
        stencil_ref(rs.stencil_ref),
        stencil_mask(rs.stencil_mask),
        stencil_ops(rs.stencil_ops),
        depth_test(rs.depth_test),
        depth_func(rs.depth_func),
        blend(rs.blend),
        blend_src(rs.blend_src),
        blend_dst(rs.blend_dst),
        blend_op(rs.blend_op),
        blend_fix_src(rs.blend_fix_src),
        blend_fix_dst(rs.blend_fix_dst),
        dither(rs.dither),
        dither_matrix(rs.dither_matrix) {}
};

namespace {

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

/// The texel read of a single-level variant.
template <u32 V>
struct SingleFetch {
  const TexLevel& t;
  std::span<const u32> clut;
  std::span<const u8> bytes;

  /// Bits per texel as the variant addresses them.
  static constexpr u32 BITS = V == Rgba8888Linear || V == Rgba8888Nearest ? 32
                              : V == Clut4Linear || V == Clut4Nearest     ? 4
                                                                          : 8;
  u32 row_bytes = t.base.buffer_width * BITS / 8;

  /// texel_offset with the row length worked out once.
  [[gnu::always_inline]] u32 offset(u32 x, u32 y) const {
    return t.swizzle ? t.texel_offset(x, y, BITS) : x * BITS / 8 + y * row_bytes;
  }

  /// The texel at byte offset `o`, in column x.
  [[gnu::always_inline]] u32 at(u32 o, u32 x) const {
    const u8* p = bytes.data();
    if constexpr (V == Rgba8888Linear || V == Rgba8888Nearest) {
      u32 w;
      std::memcpy(&w, p + o, 4);
      return w;
    } else if constexpr (V == Clut4Linear || V == Clut4Nearest) {
      return clut.data()[t.clut_index((p[o] >> ((x & 1) * 4)) & 15)];
    } else {
      return clut.data()[t.clut_index(p[o])];
    }
  }

  [[gnu::always_inline]] u32 operator()(u32 x, u32 y) const {
    if constexpr (V == OtherLinear || V == OtherNearest) {
      return t.fetch_texel(clut, bytes, x, y);
    } else {
      return at(offset(x, y), x);
    }
  }

  /// The texels at four placed (x, y): a linear layout has its four offsets worked out side by side.
  [[gnu::always_inline]] __m128i four(__m128i x, __m128i y) const {
    alignas(16) std::array<u32, 4> xs, ys;
    _mm_store_si128(reinterpret_cast<__m128i*>(xs.data()), x);
    const auto lanes = [](auto&& texel) __attribute__((always_inline)) {
      return _mm_setr_epi32(static_cast<i32>(texel(0)), static_cast<i32>(texel(1)),
                            static_cast<i32>(texel(2)), static_cast<i32>(texel(3)));
    };
    if constexpr (V != OtherLinear && V != OtherNearest) {
      if (!t.swizzle) {
        // x * BITS / 8 as the scalar wraps it.
        constexpr int LOG_BITS = BITS == 32 ? 5 : BITS == 8 ? 3 : 2;
        const __m128i xb = _mm_srli_epi32(_mm_slli_epi32(x, LOG_BITS), 3);
        // y * row_bytes, low 32 bits, from the even and the odd lanes' 64-bit products.
        const __m128i rb = _mm_set1_epi32(static_cast<i32>(row_bytes));
        const __m128i even = _mm_mul_epu32(y, rb);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), rb);
        const __m128i yb = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        alignas(16) std::array<u32, 4> os;
        _mm_store_si128(reinterpret_cast<__m128i*>(os.data()), _mm_add_epi32(xb, yb));
        return lanes([&](size_t k) __attribute__((always_inline)) { return at(os[k], xs[k]); });
      }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(ys.data()), y);
    return lanes([&](size_t k) __attribute__((always_inline)) { return (*this)(xs[k], ys[k]); });
  }
};

/// What the textured variants fix once per call.
struct TextureSetup {
  std::span<const u8> level0;    ///< the bytes of level 0
  float slope_lod = 0;           ///< level of detail of the slope mode
  const Modes* modes = nullptr;  ///< the render state's, made beforehand; none makes them here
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

/// The longest row a sprite has: the scissor ends at column 1023.
constexpr size_t MAX_SPRITE_ROW = 1024;

/// The bytes of the texture row that nearest sampling at v reads, for texel columns' offsets.
[[gnu::always_inline]] inline const u8* texel_row(const TexLevel& t, std::span<const u8> level, float v) {
  const u32 y = texture::place(texture::floor_i32(v), t.base.height, t.clamp_v);
  const u32 rb = t.base.buffer_width * TexLevel::format_bits(t.format) / 8;
  return level.data() + (t.swizzle ? ((y >> 3) * (rb >= 16 ? rb / 16 : 1)) * 128 + (y & 7) * 16 : y * rb);
}

using GatherFn = void (*)(const TexLevel&, const u32*, const u8*, const TexelColumns&, size_t, size_t, u32*);
extern const std::array<GatherFn, 8> GATHER_TABLE;

/// A packed colour with alpha `a` as a raw pixel of `format`.
inline u32 to_target(u32 format, u32 rgb, u32 a) {
  const u32 c = (rgb & 0xFFFFFF) | (a << 24);
  return format == raster::FbFormat::Rgba8888 ? c : raster::pack(format, raster::packed::unpack(c));
}

/// The pixel loop over the rows of `rows`; `Plain` fixes an 8888 target with no write mask, stencil test or
/// dithering. What the render state fixes is worked out once for all the rows. Each block of four columns
/// first computes what does not depend on the tests, four packed colours at a time (pixel.h); then each
/// pixel goes through the tests and is written. The rarer stages unpack the colours.
template <class Rows, u32 V, bool Plain>
u64 draw(const SpanSource& src, const Rows& rows, const TextureSetup& ts) {
  using namespace raster;
  using Values = typename Rows::Values;
  constexpr bool textured = V != Untextured;
  const Modes m = ts.modes ? *ts.modes : Modes(src.state);
  const TexLevel tex = src.binding.texture;
  const SingleFetch<V> fetch{tex, src.clut, ts.level0};
  const __m128i env = packed::environment(m.tex_env_r, m.tex_env_g, m.tex_env_b);
  const u32 format = Plain ? FbFormat::Rgba8888 : m.fb_format;
  const u32 bpp = bytes_per_pixel(format);
  const u32 mask = Plain ? 0 : m.mask;
  const bool stencil = !Plain && m.stencil_test;
  const bool dither = !Plain && m.dither;
  const bool depth_range = !m.through;
  const bool need_depth = depth_range || m.depth_test || m.depth_write;
  const bool alpha_blend = m.blend && m.blend_src == 2 && m.blend_dst == 3 && m.blend_op == 0;
  // No stage can drop a pixel or needs it alone: a plain target takes whole blocks of four at once.
  const bool whole_blocks = !need_depth && !m.alpha_test && (!m.blend || alpha_blend);
  const u32 alpha_ref = m.alpha_ref & m.alpha_mask;
  const u32 stencil_ref = m.stencil_ref & m.stencil_mask;
  // A sprite with texel columns reads its row's texels once, before the row's loop.
  constexpr bool by_columns = std::is_same_v<Values, SpriteValues> && single_level(V) && !linear(V);
  const auto vec = [](const std::array<u32, 4>& a) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data()));
  };
  const auto put = [](std::array<u32, 4>& a, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(a.data()), v);
  };
  return rows.each([&](std::span<u8> color, std::span<u8> depth, const Span& span,
                       const Values& values) __attribute__((always_inline)) {
    const u32 dither_row = static_cast<u32>(span.y) & 3;
    u8* const crow = color.data();
    u8* const drow = depth.data();
    u64 count = 0;
    // Two blocks of values: the next block's interpolation, a chain of divisions, overlaps this block's work.
    std::array<PixelValues4, 2> blocks;
    const auto lanes_at = [&](i64 bx) { return static_cast<i32>(std::min<i64>(4, span.x1 - bx)); };
    values.fill(span.x0, lanes_at(span.x0), blocks[0]);
    alignas(16) std::array<u32, 4> colors;  // after the texture function and fog
    alignas(16) std::array<u32, 4> olds{};  // the target pixels as stored
    alignas(16) std::array<u32, 4> dsts{};  // the same as packed colours; their alpha is the stencil
    alignas(16) std::array<u32, 4> blended;
    alignas(16) std::array<u32, by_columns ? MAX_SPRITE_ROW + 4 : 1> row_texels;
    bool gathered = false;
    if constexpr (by_columns) {
      const SpriteInputs& sprite = values.sprite;
      const size_t n = static_cast<size_t>(span.x1 - span.x0);
      if (sprite.texels && n <= MAX_SPRITE_ROW) {
        GATHER_TABLE[tex.format](tex, src.clut.data(), texel_row(tex, ts.level0, values.v), *sprite.texels,
                                 static_cast<size_t>(span.x0 - sprite.first_column), n, row_texels.data());
        // The lanes past the span's end are never written; they are only read.
        std::fill_n(row_texels.data() + n, 4, 0u);
        gathered = true;
      }
    }
    size_t cur = 0;
    for (i64 bx = span.x0; bx < span.x1; bx += 4, cur ^= 1) {
      const i32 lanes = lanes_at(bx);
      const size_t first = static_cast<size_t>(bx - span.x0);
      const PixelValues4& block = blocks[cur];
      __m128i c4 = packed::primary_colors(_mm_loadu_ps(block.r.data()), _mm_loadu_ps(block.g.data()),
                                          _mm_loadu_ps(block.b.data()), _mm_loadu_ps(block.a.data()));
      const __m128 u4 = _mm_loadu_ps(block.u.data()), v4 = _mm_loadu_ps(block.v.data());
      if (bx + 4 < span.x1) values.fill(static_cast<i32>(bx + 4), lanes_at(bx + 4), blocks[cur ^ 1]);
      if constexpr (textured) {
        __m128i t4;
        if constexpr (linear(V)) {
          // Lanes past the span's end read placed texels too; nothing uses them.
          t4 = texture::bilinear4(
              tex, u4,
              v4, [&](__m128i x, __m128i y) __attribute__((always_inline)) { return fetch.four(x, y); });
        } else if (by_columns && gathered) {
          t4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_texels.data() + first));
        } else {
          // Lanes past the span's end are not sampled.
          const auto texel = [&](size_t k) __attribute__((always_inline)) {
            if (k >= static_cast<size_t>(lanes)) return u32{0};
            if constexpr (single_level(V)) {
              return texture::nearest(tex, block.u[k], block.v[k], fetch);
            } else {
              return sample_mip<V>(src, ts, block.lane(k));
            }
          };
          // Built in registers: four narrow stores read back as one vector would stall the load.
          t4 = _mm_setr_epi32(static_cast<i32>(texel(0)), static_cast<i32>(texel(1)),
                              static_cast<i32>(texel(2)), static_cast<i32>(texel(3)));
        }
        c4 = packed::texture_function(m.tex_func, env, c4, t4);
      }
      if (m.fog) {
        put(colors, c4);
        for (i32 k = 0; k < lanes; ++k) {
          Rgba f = packed::unpack(colors[k]);
          apply_fog(m, block.fog[k], f);
          colors[k] = packed::pack(f);
        }
        c4 = vec(colors);
      }
      __m128i dst4;
      const bool full_block = Plain && lanes == 4;
      if (full_block) {
        dst4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crow + first * 4));
      } else {
        // Built in registers: narrow stores read back as one vector would stall the load.
        const auto pixel = [&](i32 k) {
          return k < lanes ? static_cast<i32>(load(crow + (first + static_cast<size_t>(k)) * bpp, bpp)) : 0;
        };
        const __m128i raw = _mm_setr_epi32(pixel(0), pixel(1), pixel(2), pixel(3));
        put(olds, raw);
        if constexpr (Plain) {
          dst4 = raw;
        } else {
          const auto as_color = [&](size_t k) {
            return static_cast<i32>(packed::pack(unpack(format, olds[k])));
          };
          dst4 = _mm_setr_epi32(as_color(0), as_color(1), as_color(2), as_color(3));
        }
      }
      const __m128i lit = c4;
      if (alpha_blend) c4 = packed::blend_alpha(c4, dst4);
      if (full_block && whole_blocks) {
        // r, g, b from the colour, the stencil kept.
        const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(crow + first * 4),
                         _mm_or_si128(_mm_and_si128(c4, rgb), _mm_andnot_si128(rgb, dst4)));
        count += 4;
        continue;
      }
      // Only the pixel-by-pixel stages below read these.
      put(colors, lit);
      if (full_block) put(olds, dst4);
      put(dsts, dst4);
      put(blended, c4);

      for (i32 k = 0; k < lanes; ++k) {
        const i64 x = bx + k;
        const size_t i = first + static_cast<size_t>(k);
        const float z = need_depth ? clamp_keep_nan(block.depth[k], 65535.0f) : 0.0f;
        // A NaN depth compares false both ways and passes.
        if (depth_range && (m.depth_min > z || z > m.depth_max)) continue;
        u32 c = colors[k];
        if (m.alpha_test && !compare(m.alpha_func, (c >> 24) & m.alpha_mask, alpha_ref)) continue;

        u8* const cp = crow + i * bpp;
        const u32 old = olds[k];
        const u32 dst = dsts[k];
        auto write = [&](u32 rgb, u32 a) {
          const u32 v = to_target(format, rgb, a);
          store(cp, bpp, mask ? apply_mask(v, old, mask) : v);
        };
        const u32 da = dst >> 24;
        if (stencil && !compare(m.stencil_func, stencil_ref, da & m.stencil_mask)) {
          write(dst, stencil_op(m.stencil_ops, da, m.stencil_ref));
          continue;
        }
        // The depth row is null when the draw uses no depth: its pixel's address is formed only where used.
        const size_t di = i * 2;
        const u32 zi = depth_value(z);
        if (m.depth_test && !compare(m.depth_func, zi, load(drow + di, 2))) {
          if (stencil) write(dst, stencil_op(m.stencil_ops >> 8, da, m.stencil_ref));
          continue;
        }
        if (m.depth_write) store(drow + di, 2, zi);
        const u32 s = stencil ? stencil_op(m.stencil_ops >> 16, da, m.stencil_ref) : da;
        if (alpha_blend) {
          c = blended[k];
        } else if (m.blend) {
          Rgba b = packed::unpack(c);
          blend(m, b, packed::unpack(dst));
          c = packed::pack(b);
        }
        if (dither) {
          Rgba d = packed::unpack(c);
          apply_dither(m, static_cast<u32>(x), dither_row, d);
          c = packed::pack(d);
        }
        write(c, s);
        ++count;
      }
    }
    return count;
  });
}

// The texel-copy road of sprites: each row's texels are gathered and decoded into a short buffer, then
// converted into the target beside the bits it keeps, four or eight pixels at a time.

/// Four texels of a 16-bit format (one per u32 lane) as colours, as decode_5650/5551/4444 give them.
template <u32 F>
[[gnu::always_inline]] inline __m128i decode16x4(__m128i raw) {
  const auto field = [&](int shift, u32 bits) {
    return _mm_and_si128(_mm_srli_epi32(raw, shift), _mm_set1_epi32(static_cast<i32>((1u << bits) - 1)));
  };
  const auto widen = [](__m128i c, int bits) {
    return _mm_or_si128(_mm_slli_epi32(c, 8 - bits), _mm_srli_epi32(c, 2 * bits - 8));
  };
  if constexpr (F == TexFormat::Rgb565) {
    const __m128i r = widen(field(0, 5), 5), g = widen(field(5, 6), 6), b = widen(field(11, 5), 5);
    return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)),
                        _mm_or_si128(_mm_slli_epi32(b, 16), _mm_set1_epi32(static_cast<i32>(0xFF000000))));
  } else if constexpr (F == TexFormat::Rgba5551) {
    const __m128i r = widen(field(0, 5), 5), g = widen(field(5, 5), 5), b = widen(field(10, 5), 5);
    // Bit 15 to all of bits 24-31.
    const __m128i a = _mm_srai_epi32(_mm_slli_epi32(raw, 16), 31);
    return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)),
                        _mm_or_si128(_mm_slli_epi32(b, 16), _mm_slli_epi32(a, 24)));
  } else {
    // Each nibble times 17 is the nibble in both halves of its byte.
    const __m128i lo =
        _mm_or_si128(_mm_or_si128(field(0, 4), _mm_slli_epi32(field(4, 4), 8)),
                     _mm_or_si128(_mm_slli_epi32(field(8, 4), 16), _mm_slli_epi32(field(12, 4), 24)));
    return _mm_or_si128(lo, _mm_slli_epi32(lo, 4));
  }
}

/// The colours of `n` texels of format F in one row, `first` the index of the first column.
template <u32 F>
[[gnu::always_inline]] inline void gather_texels(const TexLevel& t, const u32* clut, const u8* row,
                                                 const TexelColumns& cols, size_t first, size_t n, u32* out) {
  if constexpr (F <= TexFormat::Rgba8888) {
    if (cols.consecutive) {
      const u8* p = row + cols.offset[first];
      if constexpr (F == TexFormat::Rgba8888) {
        std::memcpy(out, p, n * 4);
        return;
      } else {
        size_t k = 0;
        for (; k + 8 <= n; k += 8) {
          const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                           decode16x4<F>(_mm_unpacklo_epi16(raw, _mm_setzero_si128())));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4),
                           decode16x4<F>(_mm_unpackhi_epi16(raw, _mm_setzero_si128())));
        }
        for (; k < n; ++k) {
          u16 h;
          std::memcpy(&h, p + 2 * k, 2);
          out[k] = static_cast<u32>(_mm_cvtsi128_si32(decode16x4<F>(_mm_cvtsi32_si128(h))));
        }
        return;
      }
    }
  }
  const u32* xs = cols.x.data() + first;
  const u32* offsets = cols.offset.data() + first;
  for (size_t k = 0; k < n; ++k) {
    const u8* p = row + offsets[k];
    u32 raw;
    if constexpr (F == TexFormat::Clut4) {
      raw = (*p >> ((xs[k] & 1) * 4)) & 15;
    } else if constexpr (F == TexFormat::Clut8) {
      raw = *p;
    } else if constexpr (TexLevel::format_bits(F) == 16) {
      u16 h;
      std::memcpy(&h, p, 2);
      raw = h;
    } else {
      std::memcpy(&raw, p, 4);
    }
    if constexpr (F == TexFormat::Rgb565) {
      out[k] = texture::decode_5650(raw);
    } else if constexpr (F == TexFormat::Rgba5551) {
      out[k] = texture::decode_5551(raw);
    } else if constexpr (F == TexFormat::Rgba4444) {
      out[k] = texture::decode_4444(raw);
    } else if constexpr (F == TexFormat::Rgba8888) {
      out[k] = raw;
    } else {
      out[k] = clut[t.clut_index(raw)];
    }
  }
}

/// r, g, b of four colours (doubled when asked) packed into target format B, one pixel per u32 lane, with
/// no alpha bits.
template <u32 B>
[[gnu::always_inline]] inline __m128i pack_rgb4(__m128i c, bool doubling) {
  c = _mm_and_si128(c, _mm_set1_epi32(0x00FFFFFF));
  if (doubling) c = _mm_adds_epu8(c, c);
  if constexpr (B == raster::FbFormat::Rgba8888) {
    return c;
  } else {
    const auto top = [&](int shift, int bits, int to) {
      const u32 m = ((1u << bits) - 1) << to;
      return _mm_and_si128(_mm_srli_epi32(c, shift + 8 - bits - to), _mm_set1_epi32(static_cast<i32>(m)));
    };
    if constexpr (B == raster::FbFormat::Rgb565) {
      return _mm_or_si128(_mm_or_si128(top(0, 5, 0), top(8, 6, 5)), top(16, 5, 11));
    } else if constexpr (B == raster::FbFormat::Rgba5551) {
      return _mm_or_si128(_mm_or_si128(top(0, 5, 0), top(8, 5, 5)), top(16, 5, 10));
    } else {
      return _mm_or_si128(_mm_or_si128(top(0, 4, 0), top(8, 4, 4)), top(16, 4, 8));
    }
  }
}

/// Eight u32 lanes holding 16-bit values to eight u16 lanes.
inline __m128i narrow16(__m128i lo, __m128i hi) {
  const auto sign = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  return _mm_packs_epi32(sign(lo), sign(hi));
}

/// One row of a texel-copying sprite, texture format F onto target format B.
template <u32 F, u32 B>
u64 copy_row(const SpanSource& src, std::span<u8> color, const Span& span, const SpriteInputs& sprite,
             float v, const TextureSetup& ts) {
  const TexLevel& t = src.binding.texture;
  const RenderState& rs = src.state;
  const TexelColumns& cols = *sprite.texels;
  const u8* row = texel_row(t, ts.level0, v);
  constexpr u32 bpp = raster::bytes_per_pixel(B);
  const u32 keep = (raster::packed_mask(B, 0xFF000000) | raster::packed_mask(B, rs.write_mask)) &
                   (bpp == 4 ? ~0u : 0xFFFFu);
  const bool doubling = rs.tex_func & 0x10000;
  const size_t first = static_cast<size_t>(span.x0 - sprite.first_column);
  const size_t n = static_cast<size_t>(span.x1 - span.x0);
  u8* out = color.data();
  constexpr size_t CHUNK = 64;
  alignas(16) std::array<u32, CHUNK> texels;
  const __m128i kv = _mm_set1_epi32(static_cast<i32>(bpp == 4 ? keep : keep * 0x10001));
  for (size_t done = 0; done < n; done += CHUNK) {
    const size_t m = std::min(CHUNK, n - done);
    gather_texels<F>(t, src.clut.data(), row, cols, first + done, m, texels.data());
    u8* p = out + done * bpp;
    const auto merge = [&](__m128i v, const u8* at) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_or_si128(_mm_andnot_si128(kv, v), _mm_and_si128(kv, old));
    };
    size_t k = 0;
    if constexpr (bpp == 4) {
      for (; k + 4 <= m; k += 4) {
        const __m128i v =
            pack_rgb4<B>(_mm_load_si128(reinterpret_cast<const __m128i*>(&texels[k])), doubling);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * k), merge(v, p + 4 * k));
      }
    } else {
      for (; k + 8 <= m; k += 8) {
        const __m128i lo =
            pack_rgb4<B>(_mm_load_si128(reinterpret_cast<const __m128i*>(&texels[k])), doubling);
        const __m128i hi =
            pack_rgb4<B>(_mm_load_si128(reinterpret_cast<const __m128i*>(&texels[k + 4])), doubling);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * k), merge(narrow16(lo, hi), p + 2 * k));
      }
    }
    for (; k < m; ++k) {
      const u32 v = static_cast<u32>(
          _mm_cvtsi128_si32(pack_rgb4<B>(_mm_cvtsi32_si128(static_cast<i32>(texels[k])), doubling)));
      const u32 old = load(p + k * bpp, bpp);
      store(p + k * bpp, bpp, (v & ~keep) | (old & keep));
    }
  }
  return n;
}

using CopyFn = u64 (*)(const SpanSource&, std::span<u8>, const Span&, const SpriteInputs&, float,
                       const TextureSetup&);

template <size_t... I>
constexpr std::array<CopyFn, 32> make_copy_table(std::index_sequence<I...>) {
  return {&copy_row<static_cast<u32>(I / 4), static_cast<u32>(I % 4)>...};
}

/// [texture format * 4 + target format]
constexpr std::array<CopyFn, 32> COPY_TABLE = make_copy_table(std::make_index_sequence<32>{});

template <u32 F>
void gather_row(const TexLevel& t, const u32* clut, const u8* row, const TexelColumns& cols, size_t first,
                size_t n, u32* out) {
  gather_texels<F>(t, clut, row, cols, first, n, out);
}

template <size_t... F>
constexpr std::array<GatherFn, 8> make_gather_table(std::index_sequence<F...>) {
  return {&gather_row<static_cast<u32>(F)>...};
}

const std::array<GatherFn, 8> GATHER_TABLE = make_gather_table(std::make_index_sequence<8>{});

template <class Rows>
using DrawFn = u64 (*)(const SpanSource&, const Rows&, const TextureSetup&);

template <class Rows, bool Plain, size_t... V>
constexpr std::array<DrawFn<Rows>, VARIANT_COUNT> make_table(std::index_sequence<V...>) {
  return {&draw<Rows, static_cast<u32>(V), Plain>...};
}

/// [plain][variant]
template <class Rows>
constexpr std::array<std::array<DrawFn<Rows>, VARIANT_COUNT>, 2> TABLE = {
    make_table<Rows, false>(std::make_index_sequence<VARIANT_COUNT>{}),
    make_table<Rows, true>(std::make_index_sequence<VARIANT_COUNT>{})};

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

/// Whether the depth value of a pixel matters: the depth range, test or write.
bool uses_depth(const RenderState& rs) {
  return !rs.through || rs.depth_test || rs.depth_write;
}

[[noreturn]] void short_slice(const char* what, u64 have, u64 need) {
  fatal(std::string("span drawer: ") + what + " holds " + std::to_string(have) + " bytes, " +
        std::to_string(need) + " needed");
}

/// Checks a row's target bytes against its span, which must not be empty.
void check_row(const RenderState& rs, std::span<u8> color, std::span<u8> depth, const Span& span) {
  const u64 n = static_cast<u64>(static_cast<i64>(span.x1) - span.x0);
  const u64 color_need = n * raster::bytes_per_pixel(rs.fb_format);
  if (color.size() < color_need) short_slice("the colour row", color.size(), color_need);
  if ((rs.depth_test || rs.depth_write) && depth.size() < 2 * n)
    short_slice("the depth row", depth.size(), 2 * n);
}

/// What one call of the pixel loop fixes: the loop, the values it wants and its texture setup.
struct Prepared {
  Variant variant;
  bool plain;
  Triangle::Wanted wanted;
  TextureSetup ts;
};

/// Checks once per call every texture length that the pixel loop relies on, then picks the loop.
Prepared prepare(const SpanSource& src) {
  const RenderState& rs = src.state;
  Prepared p;
  p.variant = variant_of(src);
  p.wanted = {p.variant != Untextured, rs.fog != 0, uses_depth(rs)};
  if (p.variant != Untextured) {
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
      p.ts.level0 = src.texture.subspan((*b.levels)[0].offset);
      if (t.level_mode == 2) p.ts.slope_lod = texture::level_of_detail(t, 0.0f, src.prim_w);
    } else {
      if (src.texture.size() < t.extent()) short_slice("the texture", src.texture.size(), t.extent());
      p.ts.level0 = src.texture;
    }
  }
  // An 8888 target with no write mask, stencil test or dithering takes the plain loop.
  p.plain =
      rs.fb_format == raster::FbFormat::Rgba8888 && rs.write_mask == 0 && !rs.stencil_test && !rs.dither;
  return p;
}

/// Checks that a textured sprite's column tables cover columns [x0, x1), and that it has texel columns only
/// where the binding reads them.
void check_sprite_columns(const SpriteInputs& s, i32 x0, i32 x1, bool texel_columns) {
  if (static_cast<i64>(x0) < s.first_column ||
      static_cast<i64>(x1) - s.first_column > static_cast<i64>(s.columns.size())) {
    fatal("span drawer: the sprite's column table does not cover the span");
  }
  if (!s.texels) return;
  if (static_cast<i64>(x1) - s.first_column > static_cast<i64>(s.texels->x.size()) ||
      s.texels->offset.size() != s.texels->x.size()) {
    fatal("span drawer: the sprite's texel columns do not cover the span");
  }
  if (!texel_columns) fatal("span drawer: texel columns for a texture that has none");
}

/// Checks a textured sprite's column tables; gives whether its texels are only copied.
bool sprite_copies(const SpanSource& src, const SpriteInputs& s, i32 x0, i32 x1) {
  check_sprite_columns(s, x0, x1, reads_texel_columns(src.binding));
  return s.texels && copies_texels(src.binding, src.state);
}

CopyFn copy_fn(const SpanSource& src) {
  return COPY_TABLE[src.binding.texture.format * 4 + src.state.fb_format];
}

}  // namespace

bool reads_texel_columns(const TextureBinding& b) {
  const TexLevel& t = b.texture;
  return !b.refused() && b.textured() && !b.levels && b.filter == 0 && t.format <= TexFormat::Clut32 &&
         t.bits_per_texel == TexLevel::format_bits(t.format);
}

bool copies_texels(const TextureBinding& b, const RenderState& rs) {
  return reads_texel_columns(b) && (rs.tex_func & 7) == 3 && rs.through && !rs.fog && !rs.alpha_test &&
         !rs.stencil_test && !rs.depth_test && !rs.depth_write && !rs.blend && !rs.dither && !rs.clear_mode &&
         !rs.color_test && !rs.logic_op_enable;
}

bool place_texel_columns(const TexLevel& t, std::span<const float> columns, std::vector<u32>& x,
                         std::vector<u32>& offset) {
  x.resize(columns.size());
  offset.resize(columns.size());
  return place_texel_columns(t, columns, std::span<u32>(x), std::span<u32>(offset));
}

bool place_texel_columns(const TexLevel& t, std::span<const float> columns, std::span<u32> x,
                         std::span<u32> offset) {
  const size_t n = columns.size();
  if (x.size() < n || offset.size() < n) fatal("span drawer: texel columns shorter than the sprite");
  const u32 bits = TexLevel::format_bits(t.format);
  bool consecutive = !t.swizzle;
  u32 previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const u32 px = texture::place(texture::floor_i32(columns[i]), t.base.width, t.clamp_u);
    x[i] = px;
    const u32 xb = px * bits;
    // texel_offset less its row's part, which each row adds.
    offset[i] = t.swizzle ? (xb >> 7) * 128 + ((xb >> 3) & 15) : xb / 8;
    if (i > 0 && px != previous + 1) consecutive = false;
    previous = px;
  }
  return consecutive;
}

u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const Triangle& t, float row_center) {
  if (span.x0 >= span.x1) return 0;
  check_row(src.state, color, depth, span);
  const Prepared p = prepare(src);
  const OneRow<TriangleValues> row{color, depth, span, TriangleValues{t, row_center, p.wanted}};
  return TABLE<OneRow<TriangleValues>>[p.plain][p.variant](src, row, p.ts);
}

u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const SpriteInputs& sprite) {
  if (span.x0 >= span.x1) return 0;
  check_row(src.state, color, depth, span);
  const Prepared p = prepare(src);
  if (p.variant != Untextured && sprite_copies(src, sprite, span.x0, span.x1))
    return copy_fn(src)(src, color, span, sprite, sprite.v, p.ts);
  const OneRow<SpriteValues> row{color, depth, span, SpriteValues{sprite, sprite.v, p.wanted}};
  return TABLE<OneRow<SpriteValues>>[p.plain][p.variant](src, row, p.ts);
}

SpriteLoop::SpriteLoop(const SpanSource& src) : src_(src) {
  const Prepared p = prepare(src);
  variant_ = p.variant;
  plain_ = p.plain;
  wanted_ = p.wanted;
  level0_ = p.ts.level0;
  slope_lod_ = p.ts.slope_lod;
  modes_ = std::make_shared<const Modes>(src.state);
  texel_columns_ = reads_texel_columns(src.binding);
  copies_ = texel_columns_ && copies_texels(src.binding, src.state);
}

u64 SpriteLoop::draw(const SpriteRows& rows, const SpriteInputs& sprite) const {
  const SpriteStepping& st = rows.stepping;
  if (st.x0 >= st.x1 || rows.y_start >= rows.y_end) return 0;
  const RenderState& rs = src_.state;
  if (rows.bpp != raster::bytes_per_pixel(rs.fb_format))
    fatal("span drawer: a sprite block of another format");
  const TextureSetup ts{level0_, slope_lod_, modes_.get()};
  if (variant_ != Untextured) {
    check_sprite_columns(sprite, st.x0, st.x1, texel_columns_);
    if (sprite.texels && copies_) {
      const CopyFn copy = copy_fn(src_);
      u64 drawn = 0;
      for (i64 y = rows.y_start; y < rows.y_end; ++y) {
        const u64 r = static_cast<u64>(y - rows.first_row);
        const std::span<u8> color = band_row(rows.color, r, rows.color_stride, rows.bpp, st.x0, st.x1);
        const i32 row_y = static_cast<i32>(y);
        drawn += copy(src_, color, Span{row_y, st.x0, st.x1}, sprite, st.v_at(row_y), ts);
      }
      return drawn;
    }
  }
  const SpriteBlock block{rows, sprite, rs.depth_test || rs.depth_write, wanted_};
  return TABLE<SpriteBlock>[plain_][variant_](src_, block, ts);
}

u64 draw_sprite_rows(const SpanSource& src, const SpriteRows& rows, const SpriteInputs& sprite) {
  return SpriteLoop(src).draw(rows, sprite);
}

}  // namespace tovrane::fast
