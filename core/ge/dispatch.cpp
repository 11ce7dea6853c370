// Where a triangle's pixels are drawn. A triangle is set up once; then each of its rows is drawn by the
// span drawer or, when the fast path cannot take it, pixel by pixel through plot_pixel. Exhaustive mode
// (the fast path switched off, or coordinates too large for the row walk) tests every pixel of the
// bounding box against the edges instead of walking the rows.

#include <cmath>

#include "ge/ge.h"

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

}  // namespace

void Ge::draw_triangle(Memory& mem, const RenderState& rs, const std::array<ScreenVertex, 3>& v) {
  // The third input vertex's colour, taken before clipping can replace that vertex.
  const std::array<float, 4> flat_color{v[2].r, v[2].g, v[2].b, v[2].a};
  const ProjectedTriangles p = project_triangle(rs, v);
  for (u32 i = 0; i < p.count; ++i) rasterize_triangle(mem, rs, p.tri[i], flat_color);
}

void Ge::rasterize_triangle(Memory& mem, const RenderState& rs, const std::array<RasterVertex, 3>& v,
                            const std::array<float, 4>& flat_color) {
  const bool exhaustive = fast_path_off || !fast_range(v);

  const std::optional<Triangle::Setup> setup = Triangle::setup(rs, v, flat_color, lod);
  if (!setup) return;
  if (rs.texture) {
    lod = setup->lod;
    lod_scale = setup->mean_w;
  }
  const Triangle& t = setup->triangle;

  // No span drawer is wired in yet, so every row takes the per-pixel path; exhaustive mode refuses the
  // binding by definition.
  TextureBinding binding;
  binding.filter = TextureBinding::REFUSED;

  const TriangleEdges edges = triangle_edges(t);
  for (i32 y = t.y_start; y < t.y_end; ++y) {
    const float row_center = static_cast<float>(y) + 0.5f;
    const auto [xs, xe] =
        exhaustive ? std::pair{t.x_start, t.x_end} : fast::triangle_row_span(edges, t.x_start, t.x_end, row_center);
    // A row goes pixel by pixel when the binding is refused or its memory cannot be borrowed.
    if (binding.refused()) plot_row(mem, rs, t, y, xs, xe, exhaustive);
  }
}

void Ge::plot_row(Memory& mem, const RenderState& rs, const Triangle& t, i32 y, i32 xs, i32 xe, bool exhaustive) {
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
