#pragma once
// Triangles between the vertex stage and the pixels: a projected vertex, a triangle ready for its rows, one
// row's run of pixels and the values at one pixel centre. Everything here is a pure computation on its
// arguments, so the pool threads of row bands and of the batch share a Triangle without locks.

#include <xmmintrin.h>

#include <array>
#include <optional>
#include <utility>

#include "base/types.h"

namespace tovrane {

struct RenderState;

/// A vertex after clipping, the perspective divide and the viewport. Colour, texture coordinates and fog are
/// multiplied by q = 1/w so that they interpolate linearly in screen space; depth is not.
struct RasterVertex {
  float r = 0, g = 0, b = 0, a = 0;  ///< colour 0..255, times q
  float x = 0, y = 0;                ///< pixels; pixel (i, j) covers [i, i+1) x [j, j+1)
  float z = 0;                       ///< depth 0..65535
  float q = 1;                       ///< 1/w (1 in through mode)
  float u = 0, v = 0;                ///< texels of level 0 when textured, times q
  float fog = 0;                     ///< fog factor, times q
  bool operator==(const RasterVertex&) const = default;
};

/// The values at one pixel centre.
struct PixelValues {
  std::array<float, 4> color{};  ///< r, g, b, a on 0..255, unclamped
  float depth = 0;               ///< linear in screen space
  float u = 0, v = 0;            ///< perspective-correct
  float lod = 0;                 ///< log2 of texels per pixel
  float fog = 0;
};

/// The values at four neighbouring pixel centres, lane i for column x + i. Left uninitialised: the span
/// loop fills only the values its state reads.
struct PixelValues4 {
  std::array<float, 4> r, g, b, a;
  std::array<float, 4> depth, u, v, lod, fog;

  PixelValues lane(size_t i) const {
    PixelValues p;
    p.color = {r[i], g[i], b[i], a[i]};
    p.depth = depth[i];
    p.u = u[i];
    p.v = v[i];
    p.lod = lod[i];
    p.fog = fog[i];
    return p;
  }
};

/// One row's run of pixels: columns [x0, x1) of row y.
struct Span {
  i32 y = 0;
  i32 x0 = 0;
  i32 x1 = 0;
};

/// A triangle ready for its rows: vertices ordered so that the signed area is positive, bounds inside the
/// scissor, interpolation data grouped per vertex.
struct Triangle {
  bool flat = false;
  std::array<float, 4> flat_color{};  ///< used for every pixel when flat; not multiplied by q
  RasterVertex a, b, c;
  float area = 0;
  /// u, v, r, g, b, a, fog (all times q) and z of each vertex.
  std::array<float, 8> attrs_a{}, attrs_b{}, attrs_c{};
  std::array<float, 3> q{};
  std::array<float, 4> duv{};  ///< du/dx, du/dy, dv/dx, dv/dy of the q-multiplied coordinates
  std::array<float, 2> dq{};   ///< dq/dx, dq/dy
  float lod = 0;               ///< every pixel's level of detail unless has_gradients
  i32 x_start = 0, x_end = 0;  ///< columns [x_start, x_end) inside the scissor
  i32 y_start = 0, y_end = 0;
  bool top_left_bc = false, top_left_ca = false, top_left_ab = false;
  bool has_gradients = false;

  /// What setup gives for a triangle that is drawn.
  struct Setup;

  /// Culls, orders and bounds the triangle; none when culled, degenerate or outside the scissor.
  static std::optional<Setup> setup(const RenderState& rs, const std::array<RasterVertex, 3>& v,
                                    const std::array<float, 4>& flat_color, float lod_in);
  /// setup writing into `out`, which may hold an earlier triangle: a triangle is large, and building it
  /// twice costs as much as a small one's pixels. False where setup gives none; `out` is then undefined.
  static bool setup_into(const RenderState& rs, const std::array<RasterVertex, 3>& v,
                         const std::array<float, 4>& flat_color, float lod_in, Setup& out);
  /// Whether setup gives a triangle, without building it.
  static bool drawn(const RenderState& rs, const std::array<RasterVertex, 3>& v);
  /// drawn, and for a triangle whose bounds are at most four columns by four rows, whether one of its rows
  /// holds a pixel centre; a larger triangle is not looked into.
  static bool drawn_with_centres(const RenderState& rs, const std::array<RasterVertex, 3>& v);

  /// Values at column x of the row whose centre is row_center.
  PixelValues interpolate(float row_center, i32 x) const;
  /// Which values interpolate4 computes; the others keep what `out` held.
  struct Wanted {
    bool uv = true;  ///< u, v and the level of detail
    bool fog = true;
    bool depth = true;
  };
  /// The values interpolate4 needs in every lane, worked out once per row.
  struct RowLanes {
    // Plain arrays: std::array would drop the vector type's alignment.
    __m128 row[3];  ///< per edge (B to C, C to A, A to B): its value's row term
    __m128 dy[3];   ///< per edge: to.y - from.y
    __m128 x0[3];   ///< per edge: from.x
    __m128 area;
    __m128 a[8], b[8], c[8];
    __m128 q[3];
  };
  RowLanes row_lanes(float row_center) const;
  /// interpolate at columns x .. x + 3 of the row of `lanes`, lane for lane the same operations.
  void interpolate4(const RowLanes& lanes, i32 x, const Wanted& wanted, PixelValues4& out) const;

  /// The edge values B to C, C to A, A to B at the centre of column x: the numerators of the weights of
  /// A, B and C, positive inside.
  std::array<float, 3> edge_values(float row_center, i32 x) const;
  /// Whether the centre of column x lies inside all three edges, ties going to top and left edges.
  bool covers(float row_center, i32 x) const;

 private:
  float lod_at(float u, float v, float qq) const;
};

struct Triangle::Setup {
  Triangle triangle;
  float lod = 0;     ///< equals triangle.lod
  float mean_w = 0;  ///< 3 / (qA + qB + qC); 0 when untextured
};

/// The three edges in the fixed order B to C, C to A, A to B, each with its top-left flag.
struct TriangleEdge {
  const RasterVertex* from;
  const RasterVertex* to;
  bool top_left;
};
using TriangleEdges = std::array<TriangleEdge, 3>;
TriangleEdges triangle_edges(const Triangle& t);

namespace fast {

/// Columns [x0, x1) of [x_start, x_end) whose centres lie inside all three edges on the row whose centre is
/// row_center; x0 == x1 for an empty row.
std::pair<i32, i32> triangle_row_span(const TriangleEdges& edges, i32 x_start, i32 x_end, float row_center);

}  // namespace fast

}  // namespace tovrane
