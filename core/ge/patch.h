#pragma once
// Bezier and spline patches: per-axis weights, the blended grid of surface points and the order in which
// the grid is drawn. The grid is evaluated on demand so that a 255 x 255 patch with 255 divisions per axis
// (21,421 points a side) never needs all of its points at once.

#include <array>
#include <span>
#include <vector>

#include "base/types.h"
#include "core/ge/ge.h"
#include "core/ge/vertex.h"

namespace tovrane {

/// One step along a patch axis: four control-vertex indices and their weights.
struct PatchSample {
  std::array<u32, 4> index{};
  std::array<float, 4> weight{};
  bool operator==(const PatchSample&) const = default;
};

/// Every step of one axis in increasing parameter order, and beside each the parameter that stands in for a
/// missing texture coordinate.
struct PatchAxis {
  std::vector<PatchSample> samples;
  std::vector<float> params;
};

namespace patch {

/// Piecewise cubic Bernstein weights for `c` control vertices, `d` divisions per segment (0 acts as 1).
PatchAxis bezier_weights(u32 c, u32 d);

/// Cubic B-spline weights over the knot vector of `c` control vertices (fewer than 4 count as 4).
PatchAxis spline_weights(u32 c, u32 d, u32 end_type);

/// The knot vector of a spline axis: `c` (at least 4) + 4 knots; `end_type` bit 0 starts it -3, -2, -1
/// instead of 0, 0, 0, bit 1 ends it n+1, n+2, n+3 instead of n, n, n (n = spans).
std::vector<float> spline_knots(u32 c, u32 end_type);

/// The cubic B-spline basis N(j, 3) at `t` over `knots`; a term over an empty knot span counts as 0.
float spline_basis(std::span<const float> knots, u32 j, float t);

/// The control vertices in row-major order (`cu` per row) blended at one u and one v sample; indices past
/// the last row or column take the last one. Without `weights` the skinning weights are taken as all 0, as
/// they are for a vertex type without weights.
Vertex blend(std::span<const Vertex> control, u32 cu, u32 cv, const PatchSample& u, const PatchSample& v,
             bool weights = true);

/// How the PatchPrimitive register draws the grid.
enum class PatchPrim : u8 { Triangles, Lines, Points };

/// Bits 0-1 of PatchPrimitive: 1 lines, 2 points, 0 and 3 triangles.
constexpr PatchPrim patch_prim(u32 reg) {
  switch (reg & 3) {
    case 1:
      return PatchPrim::Lines;
    case 2:
      return PatchPrim::Points;
    default:
      return PatchPrim::Triangles;
  }
}

/// Calls `emit` with the grid indices (row times `nu` plus column) of every point, line or triangle of an
/// `nu` x `nv` grid in drawing order.
template <class Emit>
void for_each_primitive(u32 nu, u32 nv, PatchPrim prim, Emit&& emit) {
  const auto at = [nu](u32 j, u32 i) { return j * nu + i; };
  switch (prim) {
    case PatchPrim::Points:
      for (u32 k = 0; k < nu * nv; ++k) emit(std::array<u32, 1>{k});
      break;
    case PatchPrim::Lines:
      for (u32 j = 0; j < nv; ++j) {
        for (u32 i = 1; i < nu; ++i) emit(std::array<u32, 2>{at(j, i - 1), at(j, i)});
      }
      for (u32 i = 0; i < nu; ++i) {
        for (u32 j = 1; j < nv; ++j) emit(std::array<u32, 2>{at(j - 1, i), at(j, i)});
      }
      break;
    case PatchPrim::Triangles:
      for (u32 j = 1; j < nv; ++j) {
        for (u32 i = 1; i < nu; ++i) {
          const u32 a = at(j - 1, i - 1), b = at(j - 1, i), c = at(j, i - 1), d = at(j, i);
          emit(std::array<u32, 3>{a, c, b});
          emit(std::array<u32, 3>{b, c, d});
        }
      }
      break;
  }
}

/// A grid point through the vertex stage and, when it lies in front of the near plane, projected too.
struct GridPoint {
  ScreenVertex screen;
  RasterVertex raster;
  bool front = false;  ///< raster holds the projection
};

/// The transformed grid of one patch, evaluated point by point when first asked for. Points are kept in a
/// direct-mapped store of at most CACHE_LIMIT entries: a whole small grid, or the two rows that triangles and
/// row lines reach back to in a large one; only those two rows when the grid is drawn as triangles, which
/// never reach further. A point evaluated twice is the same point, so what the store keeps never changes
/// what is drawn.
class PatchGrid {
 public:
  /// Holds two grid rows of the widest Bezier axis: 2 x (84 x 255 + 1).
  static constexpr u32 CACHE_LIMIT = 1u << 16;

  /// `control` holds `cu` x `cv` vertices; `ge` and `layout` transform the points and must outlive the grid,
  /// as must `rs`, which when given projects every point in front of the near plane once. `triangles`
  /// keeps only the two rows triangles reach back to.
  PatchGrid(const Ge& ge, const VertexLayout& layout, std::span<const Vertex> control, u32 cu, u32 cv,
            PatchAxis u, PatchAxis v, const RenderState* rs = nullptr, bool triangles = false);

  u32 nu() const { return static_cast<u32>(u_.samples.size()); }
  u32 nv() const { return static_cast<u32>(v_.samples.size()); }

  /// Model-space point (row j, column i): blended, with the axis parameters as texture coordinates when the
  /// vertex type has none.
  Vertex model_point(u32 j, u32 i) const;
  /// Grid record `index` (row times nu plus column) through the vertex stage.
  const ScreenVertex& at(u32 index) { return point(index).screen; }
  /// The same point with its projection.
  const GridPoint& point(u32 index);
  /// Every point of row j, as point gives each, into `out` (nu entries); the store is not used. The row's
  /// points are blended first, then transformed, so that one point's work overlaps the next one's.
  void row(u32 j, std::span<GridPoint> out);

 private:
  void evaluate(const Vertex& model, GridPoint& p) const;

  const Ge& ge_;
  const VertexLayout& layout_;
  std::span<const Vertex> control_;
  u32 cu_, cv_;
  PatchAxis u_, v_;
  VertexStage stage_;
  const RenderState* rs_;
  u32 entries_;  ///< size of the store, made when point is first asked
  std::vector<GridPoint> points_;
  std::vector<u32> tags_;       ///< grid index held by each entry of points_; all ones = empty
  std::vector<Vertex> models_;  ///< row's working space
};

}  // namespace patch

}  // namespace tovrane
