// Bezier and spline patches: the control vertices are read like a primitive's, blended at a regular grid of
// parameter values, transformed and drawn as triangles, lines or points through the ordinary drawers.

#include "core/ge/patch.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/ge/regs.h"
#include "core/mem.h"

namespace tovrane {

namespace patch {

PatchAxis bezier_weights(u32 c, u32 d) {
  d = std::max<u32>(d, 1);
  const u32 last = std::max<u32>(c, 1) - 1;
  const u32 m = std::max<u32>(last / 3, 1);
  PatchAxis axis;
  axis.samples.reserve(m * d + 1);
  axis.params.reserve(m * d + 1);
  for (u32 s = 0; s <= m * d; ++s) {
    // A control vertex shared by two segments is sampled once, as the start of the later one.
    const u32 g = std::min(s / d, m - 1);
    const float t = static_cast<float>(s - g * d) / static_cast<float>(d);
    const float r = 1.0f - t;
    PatchSample p;
    for (u32 k = 0; k < 4; ++k) p.index[k] = std::min(3 * g + k, last);
    p.weight = {r * r * r, 3.0f * r * r * t, 3.0f * r * t * t, t * t * t};
    axis.samples.push_back(p);
    axis.params.push_back(t);
  }
  return axis;
}

float spline_basis(std::span<const float> knots, u32 j, float t) {
  // Cox-de Boor, degree 0 up to 3 in place: n[l] holds N(j + l, p).
  std::array<float, 4> n{};
  for (u32 l = 0; l < 4; ++l) n[l] = (knots[j + l] <= t && t < knots[j + l + 1]) ? 1.0f : 0.0f;
  for (u32 p = 1; p <= 3; ++p) {
    for (u32 l = 0; l + p < 4; ++l) {
      const u32 k = j + l;
      float sum = 0.0f;
      const float left_span = knots[k + p] - knots[k];
      if (left_span != 0.0f) sum = (t - knots[k]) / left_span * n[l];
      const float right_span = knots[k + p + 1] - knots[k + 1];
      if (right_span != 0.0f) sum = sum + (knots[k + p + 1] - t) / right_span * n[l + 1];
      n[l] = sum;
    }
  }
  return n[0];
}

std::vector<float> spline_knots(u32 c, u32 end_type) {
  const u32 spans = std::max<u32>(c, 4) - 3;
  std::vector<float> knots;
  knots.reserve(spans + 7);
  for (int k = -3; k < 0; ++k) knots.push_back((end_type & 1) ? static_cast<float>(k) : 0.0f);
  for (u32 k = 0; k <= spans; ++k) knots.push_back(static_cast<float>(k));
  for (u32 k = 1; k <= 3; ++k) knots.push_back(static_cast<float>((end_type & 2) ? spans + k : spans));
  return knots;
}

PatchAxis spline_weights(u32 c, u32 d, u32 end_type) {
  const u32 cc = std::max<u32>(c, 4);
  const u32 spans = cc - 3;
  d = std::max<u32>(d, 1);
  const std::vector<float> knots = spline_knots(c, end_type);

  const u32 last = spans * d;
  PatchAxis axis;
  axis.samples.reserve(last + 1);
  axis.params.reserve(last + 1);
  for (u32 s = 0; s <= last; ++s) {
    // The basis is zero at the last knot itself, so the end is sampled just before it.
    const float t =
        s == last ? static_cast<float>(spans) - 0.0001f : static_cast<float>(s) / static_cast<float>(d);
    const u32 f = std::min(s / d, cc - 4);
    PatchSample p;
    for (u32 l = 0; l < 4; ++l) {
      p.index[l] = f + l;
      p.weight[l] = spline_basis(knots, f + l, t);
    }
    axis.samples.push_back(p);
    axis.params.push_back(static_cast<float>(s) / static_cast<float>(last));
  }
  return axis;
}

namespace {

constexpr size_t LANE_GROUPS = sizeof(Vertex) / sizeof(float) / 4;

/// sum += w * vertex over the lane groups FIRST..; a zero weight adds nothing and skips the loads.
template <size_t FIRST>
[[gnu::always_inline]] inline void add_weighted(__m128 (&sum)[LANE_GROUPS], float w, const Vertex& vertex) {
  if (w == 0.0f) return;  // NaN is not skipped: it reaches the point
  const float* values = reinterpret_cast<const float*>(&vertex);
  const __m128 vw = _mm_set1_ps(w);
#pragma GCC unroll 5
  for (size_t g = FIRST; g < LANE_GROUPS; ++g) {
    sum[g] = _mm_add_ps(sum[g], _mm_mul_ps(vw, _mm_loadu_ps(values + 4 * g)));
  }
}

Vertex to_vertex(const __m128 (&sum)[LANE_GROUPS]) {
  std::array<float, 4 * LANE_GROUPS> out;
  for (size_t g = 0; g < LANE_GROUPS; ++g) _mm_storeu_ps(&out[4 * g], sum[g]);
  return std::bit_cast<Vertex>(out);
}

/// blend over the lane groups FIRST.. of the vertex, held in registers.
template <size_t FIRST>
Vertex blend_groups(std::span<const Vertex> control, u32 cu, u32 cv, const PatchSample& u,
                    const PatchSample& v) {
  __m128 sum[LANE_GROUPS];  // a plain array: std::array would drop the vector type's alignment
  for (__m128& g : sum) g = _mm_setzero_ps();
  for (u32 a = 0; a < 4; ++a) {
    const u32 row = std::min(v.index[a], cv - 1);
    for (u32 b = 0; b < 4; ++b) {
      add_weighted<FIRST>(sum, u.weight[b] * v.weight[a], control[row * cu + std::min(u.index[b], cu - 1)]);
    }
  }
  return to_vertex(sum);
}

/// blend_groups at two u samples of one v sample, their sums side by side so that each one's chain of
/// additions overlaps the other's; each is the one blend_groups gives.
template <size_t FIRST>
void blend_pair(std::span<const Vertex> control, u32 cu, u32 cv, const PatchSample& u0, const PatchSample& u1,
                const PatchSample& v, Vertex& out0, Vertex& out1) {
  __m128 sum0[LANE_GROUPS], sum1[LANE_GROUPS];
  for (size_t g = 0; g < LANE_GROUPS; ++g) sum0[g] = sum1[g] = _mm_setzero_ps();
  for (u32 a = 0; a < 4; ++a) {
    const u32 row = std::min(v.index[a], cv - 1);
    for (u32 b = 0; b < 4; ++b) {
      add_weighted<FIRST>(sum0, u0.weight[b] * v.weight[a],
                          control[row * cu + std::min(u0.index[b], cu - 1)]);
      add_weighted<FIRST>(sum1, u1.weight[b] * v.weight[a],
                          control[row * cu + std::min(u1.index[b], cu - 1)]);
    }
  }
  out0 = to_vertex(sum0);
  out1 = to_vertex(sum1);
}

}  // namespace

Vertex blend(std::span<const Vertex> control, u32 cu, u32 cv, const PatchSample& u, const PatchSample& v,
             bool weights) {
  // Four floats a lane group, each lane the scalar sum + w * value; without skinning weights the first
  // eight floats are left at 0, which is what blending the zero weights of the control vertices gives.
  return weights ? blend_groups<0>(control, cu, cv, u, v) : blend_groups<2>(control, cu, cv, u, v);
}

PatchGrid::PatchGrid(const Ge& ge, const VertexLayout& layout, std::span<const Vertex> control, u32 cu,
                     u32 cv, PatchAxis u, PatchAxis v, const RenderState* rs, bool triangles)
    : ge_(ge),
      layout_(layout),
      control_(control),
      cu_(cu),
      cv_(cv),
      u_(std::move(u)),
      v_(std::move(v)),
      stage_(ge.vertex_stage(layout)),
      rs_(rs) {
  // Two rows and a point: a triangle's first vertex is the row above's, one column back.
  const u64 limit = triangles ? std::min<u64>(2 * u64{nu()} + 2, CACHE_LIMIT) : CACHE_LIMIT;
  entries_ = static_cast<u32>(std::min<u64>(u64{nu()} * nv(), limit));
}

Vertex PatchGrid::model_point(u32 j, u32 i) const {
  Vertex p = blend(control_, cu_, cv_, u_.samples[i], v_.samples[j], layout_.weight_format != 0);
  if (layout_.tex_format == 0) p.uv = {u_.params[i], v_.params[j]};
  return p;
}

void PatchGrid::evaluate(const Vertex& model, GridPoint& p) const {
  p.screen = ge_.transform_vertex(stage_, model);
  p.front = rs_ && p.screen.w > NEAR_W;  // a NaN w is behind
  if (p.front) p.raster = project_vertex(*rs_, p.screen);
}

const GridPoint& PatchGrid::point(u32 index) {
  if (points_.empty()) {
    points_.resize(entries_);
    tags_.assign(entries_, 0xFFFFFFFF);
  }
  const size_t slot = index % points_.size();
  GridPoint& p = points_[slot];
  if (tags_[slot] != index) {
    evaluate(model_point(index / nu(), index % nu()), p);
    tags_[slot] = index;
  }
  return p;
}

void PatchGrid::row(u32 j, std::span<GridPoint> out) {
  const u32 n = nu();
  models_.resize(n);
  const bool weights = layout_.weight_format != 0;
  const PatchSample& v = v_.samples[j];
  u32 i = 0;
  for (; i + 1 < n; i += 2) {
    if (weights) {
      blend_pair<0>(control_, cu_, cv_, u_.samples[i], u_.samples[i + 1], v, models_[i], models_[i + 1]);
    } else {
      blend_pair<2>(control_, cu_, cv_, u_.samples[i], u_.samples[i + 1], v, models_[i], models_[i + 1]);
    }
  }
  if (i < n) models_[i] = blend(control_, cu_, cv_, u_.samples[i], v, weights);
  if (layout_.tex_format == 0) {
    for (i = 0; i < n; ++i) models_[i].uv = {u_.params[i], v_.params[j]};
  }
  for (i = 0; i < n; ++i) evaluate(models_[i], out[i]);
}

}  // namespace patch

void Ge::draw_patch(Memory& mem, u32 arg, bool spline) {
  const VertexLayout layout = vertex_layout(regs[static_cast<u8>(GeCommand::VertexType)]);
  const u32 cu = arg & 0xFF;
  const u32 cv = (arg >> 8) & 0xFF;
  if (cu == 0 || cv == 0 || layout.through) return;
  const u32 division = regs[ge_reg::PatchDivision];
  const u32 du = division & 0xFF;
  const u32 dv = (division >> 8) & 0xFF;
  PatchAxis u = spline ? patch::spline_weights(cu, du, (arg >> 16) & 3) : patch::bezier_weights(cu, du);
  PatchAxis v = spline ? patch::spline_weights(cv, dv, (arg >> 18) & 3) : patch::bezier_weights(cv, dv);

  std::vector<Vertex> control;
  control.reserve(cu * cv);
  for (u32 k = 0; k < cu * cv; ++k) control.push_back(fetch_vertex(mem, layout, k));
  advance_vertex_addresses(layout, cu * cv);

  ++prims;
  RenderState rs = build_render_state(false);
  rs.cull = 2;  // both windings of a curved surface face the viewer somewhere
  // Each point is projected once, not once for every triangle around it.
  const patch::PatchPrim prim = patch::patch_prim(regs[ge_reg::PatchPrimitive]);
  patch::PatchGrid grid(*this, layout, control, cu, cv, std::move(u), std::move(v), &rs,
                        prim == patch::PatchPrim::Triangles);
  if (prim == patch::PatchPrim::Triangles) {
    // Row by row, in for_each_primitive's order: each cell (a b / c d) gives a c b, then b c d.
    const u32 nu = grid.nu(), nv = grid.nv();
    std::vector<patch::GridPoint> above(nu), below(nu);
    const auto triangle = [&](const patch::GridPoint& a, const patch::GridPoint& b,
                              const patch::GridPoint& c) {
      // Wholly in front, the clip keeps the three vertices in order, as one triangle.
      if (a.front && b.front && c.front) {
        rasterize_triangle(mem, rs, {a.raster, b.raster, c.raster},
                           {c.screen.r, c.screen.g, c.screen.b, c.screen.a});
      } else {
        draw_triangle(mem, rs, {a.screen, b.screen, c.screen});
      }
    };
    if (nv > 1 && nu > 1) grid.row(0, above);
    for (u32 j = 1; j < nv && nu > 1; ++j) {
      grid.row(j, below);
      for (u32 i = 1; i < nu; ++i) {
        triangle(above[i - 1], below[i - 1], above[i]);
        triangle(above[i], below[i - 1], below[i]);
      }
      std::swap(above, below);
    }
    return;
  }
  patch::for_each_primitive(grid.nu(), grid.nv(), prim, [&](const auto& idx) {
    constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(idx)>>;
    if constexpr (n == 1) {
      draw_point(mem, rs, grid.at(idx[0]));
    } else if constexpr (n == 2) {
      // Copied: a later lookup may reuse the entry of an earlier one.
      const ScreenVertex a = grid.at(idx[0]);
      draw_line(mem, rs, a, grid.at(idx[1]));
    } else {
      const patch::GridPoint a = grid.point(idx[0]);
      const patch::GridPoint b = grid.point(idx[1]);
      const patch::GridPoint& c = grid.point(idx[2]);
      draw_triangle(
          mem, rs, {a.screen, b.screen, c.screen},
          {a.front ? &a.raster : nullptr, b.front ? &b.raster : nullptr, c.front ? &c.raster : nullptr});
    }
  });
}

}  // namespace tovrane
