// Sprites take the first road that can have them: a clear-mode fill of whole rows, parallel bands on the
// pool, serial rows through the span drawer, or pixel by pixel through plot_pixel for whatever row the
// fast roads refuse. All roads give the same pixels.

#include "core/ge/sprite.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ge/ge.h"
#include "core/ge/pixel.h"
#include "core/ge/target.h"
#include "core/pool.h"

namespace tovrane {

namespace {

/// One corner on screen, with u and v not multiplied by q.
struct Corner {
  float x, y, z, u, v;
};

/// Outside through mode, x, y, z, u and v of project_vertex, each by its operations in its order, then u and
/// v divided by q again.
Corner corner(const RenderState& rs, const ScreenVertex& s) {
  if (rs.through) return {s.x, s.y, s.z, s.u, s.v};
  const float q = 1.0f / s.w;
  const float x = rs.viewport_x_center + rs.viewport_x_scale * (s.x * q) - rs.offset_x;
  const float y = rs.viewport_y_center + rs.viewport_y_scale * (s.y * q) - rs.offset_y;
  const float z = rs.viewport_z_center + rs.viewport_z_scale * (s.z * q);
  float u, v;
  if (rs.texture) {
    u = s.u * static_cast<float>(rs.texture->base.width) * q;
    v = s.v * static_cast<float>(rs.texture->base.height) * q;
  } else {
    u = s.u * q;
    v = s.v * q;
  }
  return {x, y, z, u / q, v / q};
}

/// The minimum and maximum of two floats, ignoring a NaN operand: a NaN b fails the comparison.
float min_f(float a, float b) {
  const float m = b < a ? b : a;
  return a != a ? b : m;
}
float max_f(float a, float b) {
  const float m = b > a ? b : a;
  return a != a ? b : m;
}

u32 color_shift(const RenderState& rs) {
  return rs.fb_format == raster::FbFormat::Rgba8888 ? 2 : 1;
}

bool depth_used(const RenderState& rs) {
  return rs.depth_test || rs.depth_write;
}

/// What every sprite of one primitive shares, worked out once from its render state.
struct SpritePrim {
  /// The binding, by filter where each sprite's level of detail picks a single level's filter (by_filter),
  /// else [0] alone.
  std::array<TextureBinding, 2> bindings;
  std::array<bool, 2> texel_columns{};  ///< whether each binding reads_texel_columns
  bool lod_free = false;
  bool by_filter = false;
  std::optional<TextureRange> texture;
  /// The whole lines of every row inside the scissor, borrowed once beside the texture; none when they
  /// cannot be, and each sprite then borrows its own.
  std::optional<TargetSlices> lines;
  i32 first_line = 0;
  /// The span sources over the lines and their loops, by filter.
  std::array<std::optional<fast::SpanSource>, 2> sources;
  std::array<std::optional<fast::SpriteLoop>, 2> loops;

  SpritePrim(const Ge& ge, Memory& mem, const RenderState& rs) {
    // A sprite's w is 1.
    const TextureBinding b = TextureBinding::capture(rs, ge.fast_path_off, 0.0f, 1.0f);
    bindings = {b, b};
    lod_free = b.lod_free();
    by_filter = !lod_free && b.textured() && !b.levels && !b.refused();
    for (u8 f = 0; f < 2; ++f) {
      if (by_filter) bindings[f].filter = f;
      texel_columns[f] = fast::reads_texel_columns(bindings[f]);
    }
    if (b.textured()) texture = TextureRange{b.base, b.len};
    if (b.refused() || rs.scissor_y2 < rs.scissor_y1) return;
    // Every sprite's rows lie inside these; one column makes them a block of whole lines.
    const SpriteRect all{0, 1, static_cast<i32>(rs.scissor_y1), static_cast<i32>(rs.scissor_y2 + 1)};
    if (const auto blocks = sprite_band_blocks(rs, all)) {
      lines = fast::target_slices(mem, texture, blocks->first, blocks->second);
      first_line = all.y0;
    }
    if (!lines) return;
    for (u8 f = 0; f < (by_filter ? 2 : 1); ++f) {
      const TextureBinding& fb = bindings[f];
      sources[f].emplace(fast::SpanSource{fb, fb.filter, fb.prim_w, ge.clut, lines->texture, rs});
      loops[f].emplace(*sources[f]);
    }
  }
  SpritePrim(const SpritePrim&) = delete;
  SpritePrim& operator=(const SpritePrim&) = delete;
};

/// The level of detail of the latest sprite, not yet in the Ge: its log2 is taken only when a sprite's
/// drawing or the end of the primitive needs it.
struct PendingLod {
  bool pending = false;
  float rate = 0;
};

void settle(Ge& ge, PendingLod& p) {
  if (!p.pending) return;
  ge.lod = p.rate > 0.0f ? std::log2(p.rate) : 0.0f;
  p.pending = false;
}

/// The rows of a sprite one after another: through the span drawer where the rows lie in VRAM and the
/// binding was accepted, else pixel by pixel.
void sprite_rows(Ge& ge, Memory& mem, const RenderState& rs, const SpritePrim& prim, const SpriteRect& r,
                 const SpriteStepping& stepping, u8 filter, const SpriteInputs& inputs, PendingLod& pending) {
  const TextureBinding& binding = prim.bindings[filter];
  const u32 s = color_shift(rs);
  const bool depth = depth_used(rs);
  const u32 n = static_cast<u32>(r.x1 - r.x0);
  if (!binding.refused() && !r.empty()) {
    // Inside the primitive's borrowed lines.
    const u32 x1 = static_cast<u32>(r.x1);
    if (prim.lines && x1 <= rs.fb_width && (!depth || x1 <= rs.depth_width)) {
      SpriteRows rows;
      rows.y_start = r.y0;
      rows.y_end = r.y1;
      rows.first_row = prim.first_line;
      rows.stepping = stepping;
      rows.color = prim.lines->color;
      rows.color_stride = rs.fb_width;
      rows.bpp = raster::bytes_per_pixel(rs.fb_format);
      rows.depth = prim.lines->depth;
      rows.depth_stride = rs.depth_width;
      ge.pixels += prim.loops[filter]->draw(rows, inputs);
      return;
    }
    // All rows in one block: the target is mapped once, not row by row.
    if (const auto blocks = sprite_band_blocks(rs, r)) {
      if (const auto slices = fast::target_slices(mem, prim.texture, blocks->first, blocks->second)) {
        const u64 rows = static_cast<u64>(r.y1 - r.y0);
        const SpriteRowsJob job{
            r.y0,
            r.y1,
            stepping,
            rs.fb_width,
            raster::bytes_per_pixel(rs.fb_format),
            depth,
            rs.depth_width,
            fast::SpanSource{binding, binding.filter, binding.prim_w, ge.clut, slices->texture, rs},
            inputs};
        ge.pixels += fast::sprite_rows_job(job, Band{0, slices->color, slices->depth}, rows);
        return;
      }
    }
  }
  SpriteInputs row_inputs = inputs;
  for (i32 y = r.y0; y < r.y1; ++y) {
    row_inputs.v = stepping.v_at(y);
    if (!binding.refused()) {
      if (r.x1 <= r.x0) continue;
      const u32 uy = static_cast<u32>(y);
      const u32 ux0 = static_cast<u32>(r.x0);
      const std::optional<u32> c = mem::vram_range(rs.fb_address + ((rs.fb_width * uy + ux0) << s), n << s);
      std::optional<u32> d = 0;
      if (depth) d = mem::vram_range(rs.depth_address + (rs.depth_width * uy + ux0) * 2, n * 2);
      if (c && d) {
        const TargetRange depth_range = depth ? TargetRange{*d, u64{n} * 2} : TargetRange{};
        if (const auto slices =
                fast::target_slices(mem, prim.texture, TargetRange{*c, u64{n} << s}, depth_range)) {
          const fast::SpanSource src{binding, binding.filter, binding.prim_w, ge.clut, slices->texture, rs};
          ge.pixels += fast::draw_span(src, slices->color, slices->depth, Span{y, r.x0, r.x1}, row_inputs);
          continue;
        }
      }
    }
    // The slow path reads the level of detail from the Ge, and counts its own pixels.
    settle(ge, pending);
    for (i32 x = r.x0; x < r.x1; ++x) {
      ge.plot_pixel(mem, rs, static_cast<u32>(x), static_cast<u32>(y), inputs.depth, inputs.color,
                    inputs.columns[static_cast<size_t>(x - r.x0)], row_inputs.v, inputs.fog);
    }
  }
}

/// The bits of a packed target pixel that a clear with these flags leaves as they are: all of them when
/// neither colour nor alpha is cleared, the alpha bits when only the colour is, the rest when only the alpha
/// is.
u32 clear_keep(u32 format, u32 flags) {
  const u32 all = format == raster::FbFormat::Rgba8888 ? 0xFFFFFFFF : 0xFFFF;
  const u32 alpha = raster::packed_mask(format, 0xFF000000);
  switch (flags & 3) {
    case 0:
      return all;
    case 1:
      return alpha;
    case 2:
      return all & ~alpha;
    default:
      return 0;
  }
}

/// n pixels of `bpp` bytes at p become (pixel & keep) | (value & ~keep).
void masked_fill(u8* p, u32 bpp, u32 n, u32 value, u32 keep) {
  if (bpp == 2) {
    value = (value & 0xFFFF) * 0x10001;
    keep = (keep & 0xFFFF) * 0x10001;
  }
  const u32 set = value & ~keep;
  const __m128i k = _mm_set1_epi32(static_cast<i32>(keep));
  const __m128i v = _mm_set1_epi32(static_cast<i32>(set));
  const u64 bytes = u64{n} * bpp;
  u64 i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i* q = reinterpret_cast<__m128i*>(p + i);
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q), k), v));
  }
  for (; i < bytes; i += bpp) {
    u32 old = 0;
    std::memcpy(&old, p + i, bpp);
    const u32 out = (old & keep) | set;
    std::memcpy(p + i, &out, bpp);
  }
}

/// Fills whole rows with the packed colour, under the bits the flags keep, and the depth; false hands the
/// sprite back to the general road.
bool clear_fill(Ge& ge, Memory& mem, const RenderState& rs, const SpriteRect& r,
                const std::array<float, 4>& color, float depth) {
  // An empty rectangle is finished here: nothing written, nothing counted.
  if (r.empty()) return true;
  const u32 s = color_shift(rs);
  const u32 bpp = raster::bytes_per_pixel(rs.fb_format);
  const u32 x0 = static_cast<u32>(r.x0), x1 = static_cast<u32>(r.x1);
  const u32 y0 = static_cast<u32>(r.y0), y1 = static_cast<u32>(r.y1);
  const u32 value = raster::pack(rs.fb_format, raster::primary_color(color));
  const u32 keep = clear_keep(rs.fb_format, rs.clear_flags);
  const bool write_color = keep != (bpp == 4 ? 0xFFFFFFFF : 0xFFFF);
  const bool write_depth = rs.clear_flags & 4;
  const u32 color_start = rs.fb_address + ((rs.fb_width * y0 + x0) << s);
  const u32 color_end = rs.fb_address + ((rs.fb_width * (y1 - 1) + x1) << s);
  // The per-pixel path reads each kept pixel before it writes it, pixel after pixel: a masked fill needs
  // the block in one copy of VRAM, where nothing else can alias it.
  const std::optional<u32> color_block = mem::vram_range(color_start, color_end - color_start);
  if (write_color && write_depth) {
    // Row by row, one fill would overwrite the other's rows; the per-pixel path interleaves them.
    const u32 depth_start = rs.depth_address + (rs.depth_width * y0 + x0) * 2;
    const u32 depth_end = rs.depth_address + (rs.depth_width * (y1 - 1) + x1) * 2;
    const std::optional<u32> depth_block = mem::vram_range(depth_start, depth_end - depth_start);
    if (!color_block || !depth_block) return false;
    if (*color_block < *depth_block + (depth_end - depth_start) &&
        *depth_block < *color_block + (color_end - color_start)) {
      return false;
    }
  }
  if (write_color && keep != 0 && !color_block) return false;
  if (!write_color && !(color_start >= Memory::VRAM_BASE && color_end <= Memory::VRAM_BASE + 0x800000))
    return false;
  const u32 z = raster::depth_value(raster::clamp_keep_nan(depth, 65535.0f));
  const u32 n = x1 - x0;
  if (!write_color && !write_depth) {
    ge.pixels += u64{y1 - y0} * n;
    return true;
  }
  for (u32 y = y0; y < y1; ++y) {
    if (write_color) {
      if (keep == 0) {
        mem.fill_pixels(rs.fb_address + ((rs.fb_width * y + x0) << s), bpp, n, value);
      } else {
        masked_fill(mem.vram.data() + *color_block + ((rs.fb_width * (y - y0)) << s), bpp, n, value, keep);
      }
    }
    if (write_depth) mem.fill_pixels(rs.depth_address + (rs.depth_width * y + x0) * 2, 2, n, z);
    ge.pixels += n;
  }
  return true;
}

}  // namespace

SpriteRect sprite_rect(const RenderState& rs, float x_a, float y_a, float x_b, float y_b) {
  // ceil, then the scissor, then to i32, all in integers. The scissor edges are small integers: a low edge
  // beyond its scissor edge, and a high edge short of its own, is the saturated ceiling; any other edge, a
  // NaN one included, is the scissor's.
  const auto ceiling = [](float f) {
    const i32 t = static_cast<i32>(f);
    return static_cast<float>(t) < f ? t + 1 : t;
  };
  const auto low = [&](float f, u32 scissor) {
    if (!(f > static_cast<float>(scissor))) return static_cast<i32>(scissor);
    return f >= 2147483648.0f ? 2147483647 : ceiling(f);
  };
  const auto high = [&](float f, u32 scissor_end) {
    if (!(f <= static_cast<float>(scissor_end))) return static_cast<i32>(scissor_end + 1);
    return f < -2147483648.0f ? -2147483647 - 1 : ceiling(f);
  };
  SpriteRect r;
  r.x0 = low(min_f(x_a, x_b) - 0.5f, rs.scissor_x1);
  r.x1 = high(max_f(x_a, x_b) - 0.5f, rs.scissor_x2);
  r.y0 = low(min_f(y_a, y_b) - 0.5f, rs.scissor_y1);
  r.y1 = high(max_f(y_a, y_b) - 0.5f, rs.scissor_y2);
  return r;
}

std::optional<std::pair<TargetRange, TargetRange>> sprite_band_blocks(const RenderState& rs,
                                                                      const SpriteRect& r) {
  const bool depth = depth_used(rs);
  if (r.empty() || static_cast<u32>(r.x1) > rs.fb_width || (depth && static_cast<u32>(r.x1) > rs.depth_width))
    return std::nullopt;
  const u32 rows = static_cast<u32>(r.y1 - r.y0);
  const u32 y0 = static_cast<u32>(r.y0);
  const u32 s = color_shift(rs);
  const std::optional<u32> color =
      mem::vram_range(rs.fb_address + ((rs.fb_width * y0) << s), (rs.fb_width * rows) << s);
  if (!color) return std::nullopt;
  TargetRange depth_block;
  if (depth) {
    const std::optional<u32> d =
        mem::vram_range(rs.depth_address + rs.depth_width * y0 * 2, rows * rs.depth_width * 2);
    if (!d) return std::nullopt;
    depth_block = {*d, u64{rows} * rs.depth_width * 2};
  }
  return std::pair{TargetRange{*color, u64{rs.fb_width * rows} << s}, depth_block};
}

namespace fast {

u64 sprite_rows_job(const SpriteRowsJob& job, const Band& band, u64 rows_per_band) {
  const i64 first = job.y_start + static_cast<i64>(band.index * rows_per_band);
  SpriteRows rows;
  rows.y_start = first;
  rows.y_end = std::min<i64>(job.y_end, first + static_cast<i64>(rows_per_band));
  rows.first_row = first;
  rows.stepping = job.stepping;
  rows.color = band.color;
  rows.color_stride = job.color_stride;
  rows.bpp = job.bpp;
  if (job.depth_in_use) rows.depth = band.depth;
  rows.depth_stride = job.depth_stride;
  return draw_sprite_rows(job.source, rows, job.inputs);
}

}  // namespace fast

namespace {

/// One sprite of a primitive.
void draw_one(Ge& ge, Memory& mem, const RenderState& rs, const SpritePrim& prim, PendingLod& pending,
              const ScreenVertex& a, const ScreenVertex& b) {
  const Corner ca = corner(rs, a);
  const Corner cb = corner(rs, b);
  // Colour, depth and fog are the second vertex's alone, not perspective-scaled.
  const std::array<float, 4> color{b.r, b.g, b.b, b.a};
  const float depth = cb.z;
  const float fog = b.fog;

  const SpriteRect r = sprite_rect(rs, ca.x, ca.y, cb.x, cb.y);
  if (rs.clear_mode && !ge.fast_path_off && clear_fill(ge, mem, rs, r, color, depth)) {
    return;
  }

  const float dx = cb.x - ca.x;
  const float dy = cb.y - ca.y;
  const float du = cb.u - ca.u;
  const float dv = cb.v - ca.v;
  // Written so that NaN counts as non-zero.
  const bool step_x = !(dx == 0.0f);
  const bool step_y = !(dy == 0.0f);
  pending = {true, max_f(step_x ? std::fabs(du / dx) : 0.0f, step_y ? std::fabs(dv / dy) : 0.0f)};
  ge.lod_scale = 1.0f;

  // Taken out so that its buffer is reused from sprite to sprite.
  std::vector<float> columns = std::move(ge.sprite_columns);
  columns.clear();
  for (i32 x = r.x0; x < r.x1; ++x) {
    columns.push_back(step_x ? ca.u + (((static_cast<float>(x) + 0.5f) - ca.x) * du) / dx : ca.u);
  }
  const SpriteStepping stepping{r.x0, r.x1, dy, ca.v, cb.v, ca.y};
  // A sprite's own binding: its level of detail picks a single level's filter.
  u8 filter = 0;
  if (!prim.lod_free) {
    settle(ge, pending);
    if (prim.by_filter) filter = prim.bindings[0].filter_at(ge.lod) != 0;
  }
  const TextureBinding* const binding = &prim.bindings[filter];
  // Under a lod_free binding nothing reads the level of detail.
  SpriteInputs inputs{depth, color, columns, r.x0, 0.0f, ge.lod, fog};
  TexelColumns texels;
  if (prim.texel_columns[filter]) {
    // The tables only grow: a sprite uses their first columns.
    const size_t n = columns.size();
    if (std::min(ge.sprite_texel_x.size(), ge.sprite_texel_offset.size()) < n) {
      ge.sprite_texel_x.resize(n);
      ge.sprite_texel_offset.resize(n);
    }
    const std::span<u32> xs = std::span<u32>(ge.sprite_texel_x).first(n);
    const std::span<u32> offsets = std::span<u32>(ge.sprite_texel_offset).first(n);
    texels.consecutive = fast::place_texel_columns(binding->texture, columns, xs, offsets);
    texels.x = xs;
    texels.offset = offsets;
    inputs.texels = &texels;
  }

  bool banded = false;
  if (!binding->refused() && !r.empty()) {
    const u64 area = u64(r.x1 - r.x0) * u64(r.y1 - r.y0);
    // A texel copy costs about an eighth of a general pixel: its work is weighed so.
    const auto work = [&] { return inputs.texels && fast::copies_texels(*binding, rs) ? area / 8 : area; };
    if (area >= ge.parallel_threshold && work() >= ge.parallel_threshold) {
      if (const std::shared_ptr<GePool> workers = ge.worker_pool()) {
        if (const auto blocks = sprite_band_blocks(rs, r)) {
          if (const auto slices = fast::target_slices(mem, prim.texture, blocks->first, blocks->second)) {
            const SpriteRowsJob job{
                r.y0,
                r.y1,
                stepping,
                rs.fb_width,
                raster::bytes_per_pixel(rs.fb_format),
                depth_used(rs),
                rs.depth_width,
                fast::SpanSource{*binding, binding->filter, binding->prim_w, ge.clut, slices->texture, rs},
                inputs};
            ge.pixels += run_bands(*workers, slices->color, slices->depth, static_cast<u64>(r.y1 - r.y0),
                                   job.color_stride * job.bpp, job.depth_stride * 2,
                                   [&](const Band& band, u64 rows_per_band) {
                                     return fast::sprite_rows_job(job, band, rows_per_band);
                                   });
            banded = true;
          }
        }
      }
    }
  }
  if (!banded) sprite_rows(ge, mem, rs, prim, r, stepping, filter, inputs, pending);
  ge.sprite_columns = std::move(columns);
}

}  // namespace

void Ge::draw_sprite(Memory& mem, const RenderState& rs, const ScreenVertex& a, const ScreenVertex& b) {
  const std::array<ScreenVertex, 2> pair{a, b};
  draw_sprites(mem, rs, pair);
}

void Ge::draw_sprites(Memory& mem, const RenderState& rs, std::span<const ScreenVertex> v) {
  if (v.size() < 2) return;
  // Queued triangles come first in drawing order; sprites queue none.
  flush_batch(mem);
  const SpritePrim prim(*this, mem, rs);
  PendingLod pending;
  for (size_t k = 0; k + 1 < v.size(); k += 2) draw_one(*this, mem, rs, prim, pending, v[k], v[k + 1]);
  // The Ge keeps the level of detail of the last sprite that worked one out.
  settle(*this, pending);
}

}  // namespace tovrane
