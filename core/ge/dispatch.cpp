// Where a triangle's pixels are drawn. With a worker pool a triangle the fast path can take is first
// offered to the batch. Otherwise it is set up at once and drawn in parallel row bands when it is large
// and its whole lines can be borrowed, else row by row with the span drawer; a row whose memory cannot be
// borrowed, and every row of a triangle the fast path refuses, goes pixel by pixel through plot_pixel.
// Exhaustive mode (the fast path switched off, or coordinates too large for the row walk) tests every
// pixel of the bounding box against the edges instead of walking the rows.

#include <cmath>
#include <optional>

#include "base/error.h"
#include "core/ge/bands.h"
#include "core/ge/ge.h"
#include "core/ge/span.h"
#include "core/ge/target.h"
#include "core/mem.h"
#include "core/pool.h"

namespace tovrane {

namespace {

/// Beyond this magnitude the row walk's crossing estimate is meaningless; such triangles are drawn
/// exhaustively.
constexpr float COORD_LIMIT = 1e15f;

bool fast_range(const std::array<RasterVertex, 3>& v) {
  for (const RasterVertex& p : v) {
    // Written so that NaN fails.
    if (!(std::fabs(p.x) < COORD_LIMIT) || !(std::fabs(p.y) < COORD_LIMIT)) return false;
  }
  return true;
}

bool uses_depth(const RenderState& rs) {
  return rs.depth_test || rs.depth_write;
}

/// Bytes per colour pixel as a shift.
u32 color_shift(const RenderState& rs) {
  return rs.fb_format == 3 ? 2 : 1;
}

/// The bound range a textured draw borrows beside its targets; none when untextured.
std::optional<TextureRange> texture_range(const RenderState& rs, const TextureBinding& b) {
  if (!rs.texture) return std::nullopt;
  return TextureRange{b.base, b.len};
}

/// A guest range as a VRAM piece; none when it leaves one 2 MB copy of the VRAM window.
std::optional<TargetRange> vram_piece(u32 address, u32 len) {
  const std::optional<u32> offset = mem::vram_range(address, len);
  if (!offset) return std::nullopt;
  return TargetRange{*offset, len};
}

/// The whole lines of the triangle's rows, from column 0 of its first row to column 0 of the row after its
/// last, borrowed at once beside its texture; none when they cannot be (the rows may still be one by one).
std::optional<TargetSlices> borrow_rows(Memory& mem, const RenderState& rs, const Triangle& t,
                                        const TextureBinding& binding) {
  if (t.y_end <= t.y_start || t.x_end <= t.x_start || t.x_start < 0) return std::nullopt;
  const bool depth = uses_depth(rs);
  const u32 x_end = static_cast<u32>(t.x_end);
  if (x_end > rs.fb_width || (depth && x_end > rs.depth_width)) return std::nullopt;
  const u32 y0 = static_cast<u32>(t.y_start), n = static_cast<u32>(t.y_end - t.y_start);
  const u32 shift = color_shift(rs);
  const std::optional<TargetRange> color =
      vram_piece(rs.fb_address + ((rs.fb_width * y0) << shift), (rs.fb_width * n) << shift);
  std::optional<TargetRange> zs = TargetRange{};
  if (depth) zs = vram_piece(rs.depth_address + rs.depth_width * y0 * 2, n * rs.depth_width * 2);
  if (!color || !zs) return std::nullopt;
  return fast::target_slices(mem, texture_range(rs, binding), *color, *zs);
}

}  // namespace

namespace fast {

/// What every thread of a triangle's band draw reads.
struct TriangleRowsJob {
  i32 y_start = 0, y_end = 0;
  const Triangle& triangle;
  const TriangleEdges& edges;
  u64 color_stride;  ///< pixels per colour row
  u64 bpp;
  bool depth_in_use;
  u64 depth_stride;  ///< pixels per depth row
  const SpanSource& source;
};

/// Draws the triangle's rows that fall in one band; gives the pixels drawn.
u64 triangle_rows_job(const TriangleRowsJob& job, const Band& band, u64 rows_per_band) {
  u64 drawn = 0;
  const i64 first = job.y_start + static_cast<i64>(band.index * rows_per_band);
  for (u64 r = 0; r < rows_per_band; ++r) {
    const i64 y = first + static_cast<i64>(r);
    if (y >= job.y_end) break;
    const float center = static_cast<float>(y) + 0.5f;
    const auto [xs, xe] = triangle_row_span(job.edges, job.triangle.x_start, job.triangle.x_end, center);
    if (xe <= xs) continue;
    const std::span<u8> color = band_row(band.color, r, job.color_stride, job.bpp, xs, xe);
    const std::span<u8> depth =
        job.depth_in_use ? band_row(band.depth, r, job.depth_stride, 2, xs, xe) : std::span<u8>{};
    drawn += draw_span(job.source, color, depth, Span{static_cast<i32>(y), xs, xe}, job.triangle, center);
  }
  return drawn;
}

}  // namespace fast

void Ge::draw_triangle(Memory& mem, const RenderState& rs, const std::array<ScreenVertex, 3>& v) {
  // The third input vertex's colour, taken before clipping can replace that vertex.
  const std::array<float, 4> flat_color{v[2].r, v[2].g, v[2].b, v[2].a};
  const ProjectedTriangles p = project_triangle(rs, v);
  for (u32 i = 0; i < p.count; ++i) rasterize_triangle(mem, rs, p.tri[i], flat_color);
}

void Ge::draw_triangle(Memory& mem, const RenderState& rs, const std::array<ScreenVertex, 3>& v,
                       const std::array<const RasterVertex*, 3>& projected) {
  // Wholly in front, the clip keeps the three vertices in order, as one triangle.
  if (rs.through || !projected[0] || !projected[1] || !projected[2]) return draw_triangle(mem, rs, v);
  rasterize_triangle(mem, rs, {*projected[0], *projected[1], *projected[2]},
                     {v[2].r, v[2].g, v[2].b, v[2].a});
}

void Ge::rasterize_triangle(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                            const std::array<float, 4>& flat_color) {
  const bool exhaustive = fast_path_off || !fast_range(v);
  if (!exhaustive) {
    // A triangle setup rejects, or a small one holding no pixel centre, draws nothing: it is not queued,
    // and the batch stays as it is.
    if (!Triangle::drawn_with_centres(rs, v)) return;
  }
  if (!exhaustive && threads >= 2) {
    if (queue_triangle(mem, rs, v, flat_color)) {
      ++dispatch_counts.queued;
      return;
    }
  }

  // Rejected triangles leave the batch as it is.
  Triangle::Setup& setup = triangle_setup;
  if (!Triangle::setup_into(rs, v, flat_color, lod, setup)) return;
  if (rs.texture) {
    lod = setup.lod;
    lod_scale = setup.mean_w;
  }
  const Triangle& t = setup.triangle;
  const TriangleEdges edges = triangle_edges(t);
  // Most triangles of a fine mesh hold no pixel centre: those end here, before any binding or borrowing.
  i32 first_row = t.y_start;
  if (!exhaustive) {
    while (first_row < t.y_end) {
      const auto [xs, xe] =
          fast::triangle_row_span(edges, t.x_start, t.x_end, static_cast<float>(first_row) + 0.5f);
      if (xe > xs) break;
      ++first_row;
    }
    if (first_row == t.y_end) {
      flush_batch(mem);
      return;
    }
  }

  // Taken after setup: a single level's filter and the slope mode depend on this triangle's lod and w.
  TextureBinding binding;
  if (exhaustive) {
    binding.filter = TextureBinding::REFUSED;
  } else {
    binding = texture_binding(rs);
  }
  flush_batch(mem);

  if (!binding.refused() && draw_bands(mem, rs, t, edges, binding)) return;

  const bool depth = uses_depth(rs);
  const u32 shift = color_shift(rs);
  // Borrowed once, the triangle's lines hold every row's piece; a small triangle's rows would otherwise
  // each pay for their own borrowing.
  if (!binding.refused()) {
    if (const std::optional<TargetSlices> pieces = borrow_rows(mem, rs, t, binding)) {
      const fast::SpanSource source{binding, binding.filter, binding.prim_w, clut, pieces->texture, rs};
      const u64 bpp = u64{1} << shift;
      for (i32 y = first_row; y < t.y_end; ++y) {
        const float center = static_cast<float>(y) + 0.5f;
        const auto [xs, xe] = fast::triangle_row_span(edges, t.x_start, t.x_end, center);
        if (xe <= xs) continue;
        const u64 r = static_cast<u64>(y - t.y_start);
        const std::span<u8> color = band_row(pieces->color, r, rs.fb_width, bpp, xs, xe);
        const std::span<u8> zs =
            depth ? band_row(pieces->depth, r, rs.depth_width, 2, xs, xe) : std::span<u8>{};
        ++dispatch_counts.span_rows;
        pixels += fast::draw_span(source, color, zs, Span{y, xs, xe}, t, center);
      }
      return;
    }
  }
  const std::optional<TextureRange> texture = texture_range(rs, binding);
  for (i32 y = t.y_start; y < t.y_end; ++y) {
    const float center = static_cast<float>(y) + 0.5f;
    const auto [xs, xe] = exhaustive ? std::pair{t.x_start, t.x_end}
                                     : fast::triangle_row_span(edges, t.x_start, t.x_end, center);
    if (binding.refused()) {
      ++dispatch_counts.plotted_rows;
      plot_row(mem, rs, t, y, xs, xe, exhaustive);
      continue;
    }
    if (xe <= xs) continue;
    const u32 row = static_cast<u32>(y), x0 = static_cast<u32>(xs), n = static_cast<u32>(xe - xs);
    const std::optional<TargetRange> color =
        vram_piece(rs.fb_address + ((rs.fb_width * row + x0) << shift), n << shift);
    std::optional<TargetRange> zs = TargetRange{};
    if (depth) zs = vram_piece(rs.depth_address + (rs.depth_width * row + x0) * 2, n * 2);
    std::optional<TargetSlices> pieces;
    if (color && zs) pieces = fast::target_slices(mem, texture, *color, *zs);
    if (!pieces) {
      ++dispatch_counts.plotted_rows;
      plot_row(mem, rs, t, y, xs, xe, false);
      continue;
    }
    ++dispatch_counts.span_rows;
    const fast::SpanSource row_source{binding, binding.filter, binding.prim_w, clut, pieces->texture, rs};
    pixels += fast::draw_span(row_source, pieces->color, pieces->depth, Span{y, xs, xe}, t, center);
  }
}

bool Ge::draw_bands(Memory& mem, const RenderState& rs, const Triangle& t, const TriangleEdges& edges,
                    const TextureBinding& binding) {
  if (t.y_end <= t.y_start || t.x_end <= t.x_start || t.x_start < 0) return false;
  const u64 rows = static_cast<u64>(t.y_end - t.y_start);
  const u64 cols = static_cast<u64>(t.x_end - t.x_start);
  if (cols * rows < parallel_threshold) return false;
  const std::shared_ptr<GePool> workers = worker_pool();
  if (!workers) return false;
  const std::optional<TargetSlices> pieces = borrow_rows(mem, rs, t, binding);
  if (!pieces) return false;

  const bool depth = uses_depth(rs);
  const u64 bpp = u64{1} << color_shift(rs);
  const fast::SpanSource source{binding, binding.filter, binding.prim_w, clut, pieces->texture, rs};
  const fast::TriangleRowsJob job{t.y_start, t.y_end,        t,     edges, rs.fb_width, bpp,
                                  depth,     rs.depth_width, source};
  ++dispatch_counts.banded;
  pixels += run_bands(
      *workers, pieces->color, pieces->depth, rows, u64{rs.fb_width} * bpp, u64{rs.depth_width} * 2,
      [&](const Band& band, u64 rows_per_band) { return fast::triangle_rows_job(job, band, rows_per_band); });
  return true;
}

void Ge::plot_row(Memory& mem, const RenderState& rs, const Triangle& t, i32 y, i32 xs, i32 xe,
                  bool exhaustive) {
  const float row_center = static_cast<float>(y) + 0.5f;
  bool entered = false;
  for (i32 x = xs; x < xe; ++x) {
    if (exhaustive) {
      // A convex shape: once a row has been inside, the first pixel outside ends it.
      if (!t.covers(row_center, x)) {
        if (entered) break;
        continue;
      }
      entered = true;
    }
    const PixelValues px = t.interpolate(row_center, x);
    if (t.has_gradients) lod = px.lod;
    plot_pixel(mem, rs, static_cast<u32>(x), static_cast<u32>(y), px.depth, px.color, px.u, px.v, px.fog);
  }
}

}  // namespace tovrane
