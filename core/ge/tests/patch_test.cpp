/*
 * Tests the patch evaluator from the axis weights up to whole Bezier and Spline commands.
 * bezier_weights and spline_weights turn a control-vertex count and a division count into a
 * PatchAxis: one parameter per sample, plus a sample holding a window of four control indices and
 * their four weights. blend combines a u sample and a v sample over a row-major control grid, and
 * for_each_primitive lists the points, lines or triangles of an nu x nv sampled grid. PatchGrid
 * joins two axes with a Ge's vertex stage to give the transformed points. The command tests write
 * control vertices and a display list into Memory, run it with run_list, and check the pixels and
 * Ge's address and draw counters.
 */
#include "core/ge/patch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using patch::PatchPrim;
using Indices = std::array<u32, 4>;
using Weights = std::array<float, 4>;

// Only the index windows, so whole tables of windows can be compared without the weights.
std::vector<Indices> indices_of(const PatchAxis& a) {
  std::vector<Indices> out;
  for (const PatchSample& s : a.samples) out.push_back(s.index);
  return out;
}

// With tol 0 this demands exact weights.
void expect_weights_near(const Weights& got, const Weights& want, float tol = 1e-6f) {
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << "weight " << k;
}

// ---- Bezier ----

TEST(BezierWeights, SamplesIndicesAndParameters) {
  // c control vertices along one axis and d divisions per segment; the expected parameters and
  // index windows, one per sample.
  struct Case {
    const char* name;
    u32 c, d;
    std::vector<float> params;
    std::vector<Indices> indices;
  };
  // Worked case: 7 vertices form (7 - 1) / 3 = 2 segments, 0..3 and 3..6, each sampled at d = 2
  // steps. The parameter restarts at 0 for the second segment, and only the final sample reaches
  // 1. Vertices past 3m + 1 do not form a segment, and a count below 4 is padded with the last
  // vertex, or with 0 when there is none.
  const Case cases[] = {
      {"one segment, one division", 4, 1, {0, 1}, {{0, 1, 2, 3}, {0, 1, 2, 3}}},
      {"division 0 acts as 1", 4, 0, {0, 1}, {{0, 1, 2, 3}, {0, 1, 2, 3}}},
      {"two segments share vertex 3, sampled once",
       7,
       2,
       {0, 0.5f, 0, 0.5f, 1},
       {{0, 1, 2, 3}, {0, 1, 2, 3}, {3, 4, 5, 6}, {3, 4, 5, 6}, {3, 4, 5, 6}}},
      {"vertices past 3m + 1 are ignored", 9, 1, {0, 0, 1}, {{0, 1, 2, 3}, {3, 4, 5, 6}, {3, 4, 5, 6}}},
      {"three segments", 10, 1, {0, 0, 0, 1}, {{0, 1, 2, 3}, {3, 4, 5, 6}, {6, 7, 8, 9}, {6, 7, 8, 9}}},
      {"fewer than 4 repeat the last vertex", 2, 3, {0, 1.0f / 3, 2.0f / 3, 1}, {4, {0, 1, 1, 1}}},
      {"a single vertex", 1, 1, {0, 1}, {2, {0, 0, 0, 0}}},
      {"0 vertices do not underflow", 0, 1, {0, 1}, {2, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchAxis a = patch::bezier_weights(c.c, c.d);
    EXPECT_EQ(a.params, c.params);
    EXPECT_EQ(indices_of(a), c.indices);
  }
}

TEST(BezierWeights, SampleCountIsSegmentsTimesDivisionsPlusOne) {
  const struct {
    u32 c, d, samples;
  } cases[] = {{4, 1, 2}, {4, 5, 6}, {7, 1, 3}, {7, 4, 9}, {13, 3, 13}, {3, 2, 3}, {255, 255, 84 * 255 + 1}};
  for (const auto& c : cases) {
    const PatchAxis a = patch::bezier_weights(c.c, c.d);
    EXPECT_EQ(a.samples.size(), c.samples) << c.c << " x " << c.d;
    EXPECT_EQ(a.params.size(), c.samples) << c.c << " x " << c.d;
  }
}

TEST(BezierWeights, BernsteinWeightsSumToOneAndInterpolateTheEnds) {
  for (u32 c : {4u, 7u, 10u, 16u}) {
    for (u32 d : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(testing::Message() << c << " x " << d);
      const PatchAxis a = patch::bezier_weights(c, d);
      for (size_t s = 0; s < a.samples.size(); ++s) {
        const Weights& w = a.samples[s].weight;
        const float t = a.params[s];
        // At every sample the four weights are the cubic Bernstein basis at that sample's
        // parameter, and so sum to one.
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
        expect_weights_near(
            w, {(1 - t) * (1 - t) * (1 - t), 3 * (1 - t) * (1 - t) * t, 3 * (1 - t) * t * t, t * t * t});
      }
      // Exactly the end vertices: no other weight leaks in.
      EXPECT_EQ(a.samples.front().weight, (Weights{1, 0, 0, 0}));
      EXPECT_EQ(a.samples.back().weight, (Weights{0, 0, 0, 1}));
      // The last window starts at the last segment's first vertex: (c - 1) / 3 * 3, for example 15
      // for c = 16 and 9 for c = 10.
      EXPECT_EQ(a.samples.back().index[3], (c - 1) / 3 * 3);
    }
  }
  // The midpoint of one segment, split in two, gives exactly 1/8, 3/8, 3/8, 1/8 with zero
  // tolerance.
  expect_weights_near(patch::bezier_weights(4, 2).samples[1].weight, {0.125f, 0.375f, 0.375f, 0.125f}, 0);
}

// ---- Spline ----

TEST(SplineKnots, EachEndType) {
  // c vertices, but no fewer than 4, give c + 4 knots with interior values 0..c - 3. End type 0
  // repeats the end knots four times at both ends; bit 0 opens the start into -3, -2, -1, and bit
  // 1 opens the end by counting on.
  const struct {
    u32 c, end;
    std::vector<float> knots;
  } cases[] = {
      {5, 0, {0, 0, 0, 0, 1, 2, 2, 2, 2}}, {5, 1, {-3, -2, -1, 0, 1, 2, 2, 2, 2}},
      {5, 2, {0, 0, 0, 0, 1, 2, 3, 4, 5}}, {5, 3, {-3, -2, -1, 0, 1, 2, 3, 4, 5}},
      {4, 0, {0, 0, 0, 0, 1, 1, 1, 1}},    {3, 0, {0, 0, 0, 0, 1, 1, 1, 1}},  // fewer than 4 count as 4
      {0, 3, {-3, -2, -1, 0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(patch::spline_knots(c.c, c.end), c.knots) << c.c << " end " << c.end;
}

TEST(SplineWeights, SamplesIndicesAndParameters) {
  struct Case {
    const char* name;
    u32 c, d, end;
    std::vector<float> params;
    std::vector<Indices> indices;
  };
  // Worked case: 6 vertices give 3 spans, and 2 divisions give 7 samples whose parameter runs from
  // 0 to 1 over the whole patch in steps of 1/6. Span s uses the window s..s+3, and the sample at
  // 1 keeps the last span's window.
  const Case cases[] = {
      {"4 with 2 divisions", 4, 2, 0, {0, 0.5f, 1}, {3, {0, 1, 2, 3}}},
      {"division 0 acts as 1", 4, 0, 0, {0, 1}, {2, {0, 1, 2, 3}}},
      {"3 vertices as if 4", 3, 1, 0, {0, 1}, {2, {0, 1, 2, 3}}},
      {"one window per span, the last span keeps its window",
       6,
       2,
       3,
       {0, 1.0f / 6, 2.0f / 6, 3.0f / 6, 4.0f / 6, 5.0f / 6, 1},
       {{0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4}, {2, 3, 4, 5}, {2, 3, 4, 5}, {2, 3, 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchAxis a = patch::spline_weights(c.c, c.d, c.end);
    // Checked first so that the loop below only reads samples that exist.
    ASSERT_EQ(a.params.size(), c.params.size());
    for (size_t s = 0; s < c.params.size(); ++s) EXPECT_FLOAT_EQ(a.params[s], c.params[s]) << s;
    EXPECT_EQ(indices_of(a), c.indices);
  }
}

TEST(SplineWeights, SampleCountIsSpansTimesDivisionsPlusOne) {
  const struct {
    u32 c, d, samples;
  } cases[] = {{4, 1, 2}, {4, 3, 4}, {5, 1, 3}, {8, 2, 11}, {2, 2, 3}, {255, 255, 252 * 255 + 1}};
  for (const auto& c : cases) {
    for (u32 end = 0; end < 4; ++end) {
      EXPECT_EQ(patch::spline_weights(c.c, c.d, end).samples.size(), c.samples) << c.c << " x " << c.d;
    }
  }
}

TEST(SplineWeights, WeightsSumToOneForEveryEndType) {
  for (u32 end = 0; end < 4; ++end) {
    for (u32 c = 3; c <= 9; ++c) {
      for (u32 d : {1u, 2u, 3u, 5u}) {
        const PatchAxis a = patch::spline_weights(c, d, end);
        for (size_t s = 0; s < a.samples.size(); ++s) {
          const Weights& w = a.samples[s].weight;
          EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5f)
              << "end " << end << " c " << c << " d " << d << " s " << s;
          // Every weight must be non-negative, besides the sum being one within 1e-5, for all end
          // types and 3 to 9 vertices.
          for (float x : w) EXPECT_GE(x, 0.0f);
        }
      }
    }
  }
}

TEST(SplineWeights, FourVerticesWithClosedEndsAreTheBezierBasis) {
  // Four vertices with closed ends make a single span over knots 0,0,0,0,1,1,1,1, so the weights
  // should be the Bezier basis.
  const PatchAxis a = patch::spline_weights(4, 2, 0);
  // The first sample is exactly the first control vertex; the last stops just short of the end knot.
  EXPECT_EQ(a.samples[0].weight, (Weights{1, 0, 0, 0}));
  expect_weights_near(a.samples[1].weight, {0.125f, 0.375f, 0.375f, 0.125f});
  // The last sample is evaluated at 1 - 0.0001, because the basis is 0 at the end knot itself; the
  // test after next checks this.
  const float t = 1.0f - 0.0001f;
  const float r = 1.0f - t;
  expect_weights_near(a.samples[2].weight, {r * r * r, 3 * r * r * t, 3 * r * t * t, t * t * t});
  EXPECT_GT(a.samples[2].weight[3], 0.999f);
}

TEST(SplineWeights, EndTypesOpenEitherEnd) {
  // The uniform cubic B-spline weights at a knot, which an open end should give at its first
  // sample.
  const Weights uniform_start = {1.0f / 6, 4.0f / 6, 1.0f / 6, 0};
  const struct {
    u32 end;
    Weights first;
    Weights last;
  } cases[] = {
      {0, {1, 0, 0, 0}, {0, 0, 0, 1}},
      {1, uniform_start, {0, 0, 0, 1}},
      {2, {1, 0, 0, 0}, {0, 1.0f / 6, 4.0f / 6, 1.0f / 6}},
      {3, uniform_start, {0, 1.0f / 6, 4.0f / 6, 1.0f / 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "end type " << c.end);
    // Open ends give the uniform weights at the start or the end of a 7-vertex spline; closed ends
    // give exactly the end vertex there.
    const PatchAxis a = patch::spline_weights(7, 3, c.end);
    expect_weights_near(a.samples.front().weight, c.first, 1e-6f);
    // The tolerance is looser because the last sample is taken 0.0001 before the end.
    expect_weights_near(a.samples.back().weight, c.last, 1e-3f);  // sampled 0.0001 before the end
  }
}

TEST(SplineBasis, EmptyKnotSpansCountAsZero) {
  const std::vector<float> knots = patch::spline_knots(4, 0);
  // Over the repeated start knots every lower-order term meets 0 / 0; none may turn into NaN.
  for (float t : {0.0f, 0.25f, 0.5f, 0.9999f}) {
    for (u32 j = 0; j < 4; ++j)
      EXPECT_FALSE(std::isnan(patch::spline_basis(knots, j, t))) << j << " at " << t;
  }
  // At t = 0, over the clamped knots, the last basis function is 0.
  EXPECT_EQ(patch::spline_basis(knots, 3, 0.0f), 0.0f);
  // At the end knot itself every half-open interval is left: the reason the last sample stops short.
  EXPECT_EQ(patch::spline_basis(knots, 3, 1.0f), 0.0f);
}

// ---- Blending the control grid ----

/// cu x cv control vertices; vertex k has position (k, 10 k, 100 k) and red k.
std::vector<Vertex> numbered_grid(u32 cu, u32 cv) {
  // Row-major: vertex k sits at row k / cu and column k % cu.
  std::vector<Vertex> out(cu * cv);
  for (u32 k = 0; k < cu * cv; ++k) {
    const float f = static_cast<float>(k);
    out[k].pos = {f, 10 * f, 100 * f};
    out[k].color = {f, 0, 0, 255};
  }
  return out;
}

PatchSample sample(Indices i, Weights w) {
  return {i, w};
}

TEST(PatchBlend, WeightedSumOverFourRowsAndFourColumns) {
  const std::vector<Vertex> g = numbered_grid(4, 4);
  const PatchSample u = sample({0, 1, 2, 3}, {0.5f, 0.25f, 0.25f, 0});
  const PatchSample v = sample({0, 1, 2, 3}, {0, 0, 0.75f, 0.25f});
  // Row 2 and 3 blended, columns 0-2: sum of w_u * w_v * k.
  float want = 0;
  for (u32 a = 2; a < 4; ++a) {
    for (u32 b = 0; b < 3; ++b) want += u.weight[b] * v.weight[a] * static_cast<float>(a * 4 + b);
  }
  const Vertex p = patch::blend(g, 4, 4, u, v);
  EXPECT_FLOAT_EQ(p.pos[0], want);
  EXPECT_FLOAT_EQ(p.pos[2], 100 * want);
  EXPECT_FLOAT_EQ(p.color[0], want);
  // The u and v weights each sum to one, so an alpha of 255 at every vertex blends to 255.
  EXPECT_FLOAT_EQ(p.color[3], 255.0f);
}

TEST(PatchBlend, IndicesPastTheGridTakeTheLastRowOrColumn) {
  // Out-of-range indices are expected to clamp to the last row or column. Column 3 of a 3-wide
  // grid becomes column 2, which is vertex 2. Row 7 of 2 rows becomes row 1, which gives vertex 4
  // at column 1. Column 9 with row 200 gives vertex 5.
  const std::vector<Vertex> g = numbered_grid(3, 2);  // vertices 0..5; row 1 is 3, 4, 5
  const struct {
    const char* name;
    PatchSample u, v;
    float x;
  } cases[] = {
      {"column 3 of a 3-wide row", sample({3, 0, 0, 0}, {1, 0, 0, 0}), sample({0, 0, 0, 0}, {1, 0, 0, 0}), 2},
      {"row 7 of two rows", sample({1, 0, 0, 0}, {1, 0, 0, 0}), sample({7, 0, 0, 0}, {1, 0, 0, 0}), 4},
      {"both", sample({0, 9, 0, 0}, {0, 1, 0, 0}), sample({0, 0, 0, 200}, {0, 0, 0, 1}), 5},
  };
  for (const auto& c : cases) EXPECT_EQ(patch::blend(g, 3, 2, c.u, c.v).pos[0], c.x) << c.name;
}

TEST(PatchBlend, ZeroWeightsSkipTheirVertexButNaNWeightsCount) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Vertex> g = numbered_grid(4, 1);
  g[3].pos[0] = inf;  // times a weight of 0 it would be NaN
  const PatchSample row = sample({0, 0, 0, 0}, {1, 0, 0, 0});
  // Vertex 3 is infinite but weighted 0 and skipped: 0.5 x 1 + 0.5 x 2 = 1.5.
  EXPECT_EQ(patch::blend(g, 4, 1, sample({0, 1, 2, 3}, {0, 0.5f, 0.5f, 0}), row).pos[0], 1.5f);
  // A NaN weight is not zero, so it takes part and the sum becomes NaN.
  EXPECT_TRUE(std::isnan(patch::blend(g, 4, 1, sample({0, 1, 2, 3}, {0, 0.5f, 0.5f, nan}), row).pos[0]));
  // A product of two non-zero weights that underflows to 0 is skipped too.
  EXPECT_EQ(
      patch::blend(g, 4, 1, sample({3, 1, 0, 0}, {1e-30f, 1, 0, 0}), sample({0, 0, 0, 0}, {1e-30f, 0, 0, 0}))
          .pos[0],
      1e-30f);
}

TEST(PatchBlend, EveryOneOfTheTwentyValuesIsBlended) {
  std::vector<Vertex> g(2);
  // Vertex is read as 20 contiguous floats. Averaging k and 3k gives 2k in every field, so any
  // field left out of the blend shows up.
  auto* a = reinterpret_cast<float*>(&g[0]);
  auto* b = reinterpret_cast<float*>(&g[1]);
  for (int k = 0; k < 20; ++k) {
    a[k] = static_cast<float>(k);
    b[k] = static_cast<float>(3 * k);
  }
  const Vertex p =
      patch::blend(g, 2, 1, sample({0, 1, 1, 1}, {0.5f, 0.5f, 0, 0}), sample({0, 0, 0, 0}, {1, 0, 0, 0}));
  const auto* out = reinterpret_cast<const float*>(&p);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(out[k], static_cast<float>(2 * k)) << k;
}

// ---- Drawing order ----

std::vector<std::vector<u32>> order(u32 nu, u32 nv, PatchPrim prim) {
  std::vector<std::vector<u32>> out;
  // Collects each primitive's index list in the order they are produced.
  patch::for_each_primitive(nu, nv, prim, [&](const auto& idx) { out.emplace_back(idx.begin(), idx.end()); });
  return out;
}

TEST(PatchOrder, PrimitivesInDrawingOrder) {
  using L = std::vector<std::vector<u32>>;
  // In each cell, A and B are the top-left and top-right corners and C and D the ones below. In a
  // 3-wide grid the first cell is A = 0, B = 1, C = 3, D = 4, which gives (0, 3, 1) and then (1,
  // 3, 4).
  const struct {
    const char* name;
    u32 nu, nv;
    PatchPrim prim;
    L want;
  } cases[] = {
      {"points in grid order", 3, 2, PatchPrim::Points, {{0}, {1}, {2}, {3}, {4}, {5}}},
      {"lines along rows, then along columns",
       3,
       2,
       PatchPrim::Lines,
       {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}}},
      {"two triangles per cell: (A, C, B) then (B, C, D)",
       3,
       2,
       PatchPrim::Triangles,
       {{0, 3, 1}, {1, 3, 4}, {1, 4, 2}, {2, 4, 5}}},
      {"cells row by row", 2, 3, PatchPrim::Triangles, {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}, {3, 4, 5}}},
      {"a single row has no triangles", 4, 1, PatchPrim::Triangles, {}},
      {"a single row has row lines only", 3, 1, PatchPrim::Lines, {{0, 1}, {1, 2}}},
      {"a single column has column lines only", 1, 3, PatchPrim::Lines, {{0, 1}, {1, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.nu, c.nv, c.prim), c.want) << c.name;
}

TEST(PatchOrder, PrimitiveRegisterBits) {
  const struct {
    u32 reg;
    PatchPrim prim;
  } cases[] = {{0, PatchPrim::Triangles}, {1, PatchPrim::Lines},        {2, PatchPrim::Points},
               {3, PatchPrim::Triangles}, {0xFFFFFD, PatchPrim::Lines}, {6, PatchPrim::Points}};
  // The expected primitives depend only on the register's low two bits, with 3 falling back to
  // triangles.
  for (const auto& c : cases) EXPECT_EQ(patch::patch_prim(c.reg), c.prim) << c.reg;
}

// ---- The transformed grid ----

constexpr u32 ge_arg(float f) {
  // The float's top 24 bits, as a 24-bit command argument holds them; 1, 2, 0.25 and 12 lose
  // nothing when the low eight bits are dropped.
  return std::bit_cast<u32>(f) >> 8;
}

class PatchGridTest : public ::testing::Test {
 protected:
  Ge ge;

  /// Bezier axes of `cu` x `cv` control vertices with d divisions.
  patch::PatchGrid bezier(const VertexLayout& layout, const std::vector<Vertex>& control, u32 cu, u32 cv,
                          u32 d) {
    // The same division count d applies to both axes.
    return patch::PatchGrid(ge, layout, control, cu, cv, patch::bezier_weights(cu, d),
                            patch::bezier_weights(cv, d));
  }
};

TEST_F(PatchGridTest, RecordJTimesNuPlusIIsRowJColumnI) {
  // The same vertex type as POS_F32 below.
  const VertexLayout layout = Ge::vertex_layout(3 << 7);
  std::vector<Vertex> control(4 * 4);
  for (u32 k = 0; k < 16; ++k)
    control[k].pos = {static_cast<float>(k % 4), static_cast<float>(10 * (k / 4)), 0};
  // A 4 x 4 Bezier grid with one division keeps only its corners: x is the column and y is ten
  // times the row, so the points are (0, 0), (3, 0), (0, 30) and (3, 30).
  patch::PatchGrid grid = bezier(layout, control, 4, 4, 1);
  ASSERT_EQ(grid.nu(), 2u);
  ASSERT_EQ(grid.nv(), 2u);
  const float want[4][2] = {{0, 0}, {3, 0}, {0, 30}, {3, 30}};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_EQ(grid.at(k).x, want[k][0]) << k;
    EXPECT_EQ(grid.at(k).y, want[k][1]) << k;
    EXPECT_EQ(grid.at(k).w, 1.0f);
  }
}

TEST_F(PatchGridTest, PointsPassThroughTheVertexStage) {
  // World matrix: x doubled, then moved by 5.
  ge.world = {2, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0};
  const VertexLayout layout = Ge::vertex_layout(3 << 7);
  std::vector<Vertex> control = numbered_grid(4, 4);
  patch::PatchGrid grid = bezier(layout, control, 4, 4, 2);
  ASSERT_EQ(grid.nu(), 3u);
  for (u32 k = 0; k < grid.nu() * grid.nv(); ++k) {
    // model_point takes (row, column); record k of this 3-wide grid is row k / 3, column k % 3.
    const Vertex m = grid.model_point(k / 3, k % 3);
    EXPECT_EQ(grid.at(k), ge.transform_vertices(layout, m)) << k;
    EXPECT_EQ(grid.at(k).x, 2 * m.pos[0] + 5) << k;
  }
}

TEST_F(PatchGridTest, TextureCoordinatesFromTheAxesOrFromTheVertices) {
  // Texture scale 2 and offset 0.25 in u apply either way.
  ge.regs[ge_reg::TexScaleU] = ge_arg(2.0f);
  ge.regs[ge_reg::TexOffsetU] = ge_arg(0.25f);
  std::vector<Vertex> control(7 * 4);
  // Every control vertex has uv (0.5, 0.75), so the blended vertex coordinates are those values at
  // every grid point.
  for (u32 k = 0; k < control.size(); ++k) control[k].uv = {0.5f, 0.75f};
  for (const bool has_tex : {false, true}) {
    SCOPED_TRACE(has_tex ? "texture coordinates" : "none");
    const VertexLayout layout = Ge::vertex_layout((3 << 7) | (has_tex ? 3 : 0));
    // Bezier in u (parameter restarts per segment), spline in v (runs 0 to 1 over the patch).
    patch::PatchGrid grid(ge, layout, control, 7, 4, patch::bezier_weights(7, 2),
                          patch::spline_weights(4, 2, 0));
    ASSERT_EQ(grid.nu(), 5u);
    ASSERT_EQ(grid.nv(), 3u);
    const float us[5] = {0, 0.5f, 0, 0.5f, 1};
    const float vs[3] = {0, 0.5f, 1};
    for (u32 j = 0; j < 3; ++j) {
      for (u32 i = 0; i < 5; ++i) {
        const ScreenVertex& p = grid.at(j * 5 + i);
        // Without texture coordinates u comes from the axis parameter, with them from the
        // vertices. Either way the scale and offset apply, so the vertex value 0.5 becomes 0.5 x 2
        // + 0.25 = 1.25. v has no scale set and passes through.
        EXPECT_FLOAT_EQ(p.u, (has_tex ? 0.5f : us[i]) * 2 + 0.25f) << j << "," << i;
        EXPECT_FLOAT_EQ(p.v, has_tex ? 0.75f : vs[j]) << j << "," << i;
      }
    }
  }
}

TEST_F(PatchGridTest, ALargeGridGivesTheSamePointsInAnyOrder) {
  const VertexLayout layout = Ge::vertex_layout(3 << 7);
  // 255 vertices with 255 divisions give nu = 84 x 255 + 1 = 21421, and 4 give nv = 256, so the
  // grid holds far more points than CACHE_LIMIT.
  const std::vector<Vertex> control = numbered_grid(255, 4);
  patch::PatchGrid grid = bezier(layout, control, 255, 4, 255);
  patch::PatchGrid fresh = bezier(layout, control, 255, 4, 255);
  const u32 n = grid.nu() * grid.nv();
  ASSERT_GT(n, patch::PatchGrid::CACHE_LIMIT);
  // Indices a store's size apart share an entry; each must still give its own point.
  const u32 probes[] = {
      1,     1 + patch::PatchGrid::CACHE_LIMIT,     1,    20000, 20000 + patch::PatchGrid::CACHE_LIMIT,
      n - 1, n - 1 - patch::PatchGrid::CACHE_LIMIT, 20000};
  for (u32 k : probes) {
    const ScreenVertex want = ge.transform_vertices(layout, fresh.model_point(k / grid.nu(), k % grid.nu()));
    EXPECT_EQ(grid.at(k), want) << k;
  }
}

TEST_F(PatchGridTest, RowGivesEveryPointAsPointDoes) {
  // Odd and even rows, with and without skinning weights and texture coordinates; an infinite value where
  // the weights at the ends are 0 must stay out of the sum.
  ge.regs[ge_reg::LightingEnable] = 1;
  ge.regs[ge_reg::LightEnable0] = 1;
  ge.regs[ge_reg::LightType0] = 1;
  ge.regs[ge_reg::LightPosX0 + 2] = ge_arg(1.0f);
  ge.regs[ge_reg::SpecularPower] = ge_arg(12.0f);
  ge.world = {2, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 3};
  const RenderState rs = ge.build_render_state(false);
  const struct {
    u32 vtype, cu, cv, d;
  } cases[] = {{(3 << 7) | (3 << 5) | (7 << 2), 7, 4, 2},
               {(3 << 7) | (3 << 9) | (1 << 14) | 3, 4, 4, 3},
               {(3 << 7) | (2 << 5), 10, 7, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vtype);
    const VertexLayout layout = Ge::vertex_layout(c.vtype);
    std::vector<Vertex> control = numbered_grid(c.cu, c.cv);
    for (u32 k = 0; k < control.size(); ++k) {
      control[k].normal = {0.25f * static_cast<float>(k % 3), 1, 0.5f};
      control[k].weights = {0.5f, 0.25f * static_cast<float>(k % 5)};
      control[k].color = {static_cast<float>(k), 20, 30, 255};
    }
    // Vertex 3's u is infinite; every sample must either weight it 0 or leave it out, or NaN
    // reaches the compared bytes.
    control[3].uv[0] = std::numeric_limits<float>::infinity();
    for (const bool spline : {false, true}) {
      const auto axis = [&](u32 n) {
        return spline ? patch::spline_weights(n, c.d, 0) : patch::bezier_weights(n, c.d);
      };
      // The two grids differ only in the last argument; rows is read through row() and points
      // through point(), and each must give the same bytes.
      patch::PatchGrid rows(ge, layout, control, c.cu, c.cv, axis(c.cu), axis(c.cv), &rs, true);
      patch::PatchGrid points(ge, layout, control, c.cu, c.cv, axis(c.cu), axis(c.cv), &rs, false);
      std::vector<patch::GridPoint> row(rows.nu());
      for (u32 j = 0; j < rows.nv(); ++j) {
        rows.row(j, row);
        for (u32 i = 0; i < rows.nu(); ++i) {
          const patch::GridPoint& want = points.point(j * rows.nu() + i);
          // Bytewise comparison counts NaN payloads and signed zeros as differences; raster
          // vertices are only compared where the point is front.
          EXPECT_EQ(std::memcmp(&row[i].screen, &want.screen, sizeof(ScreenVertex)), 0) << j << "," << i;
          EXPECT_EQ(row[i].front, want.front);
          if (want.front) {
            EXPECT_EQ(std::memcmp(&row[i].raster, &want.raster, sizeof(RasterVertex)), 0);
          }
        }
      }
    }
  }
}

// ---- Bezier and Spline commands ----

using C = GeCommand;
constexpr u32 LIST = 0x08001000;
constexpr u32 V = 0x08020000;
constexpr u32 IDX = 0x08030000;
constexpr u32 FB = 0x04000000;
constexpr u32 SENTINEL = 0xDEADBEEF;
constexpr u32 POS_F32 = 3 << 7;
constexpr u32 COLOR_8888 = 7 << 2;
constexpr u32 THROUGH = 1u << 23;

// Command in the top eight bits and a 24-bit argument, with any higher argument bits dropped.
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}
constexpr u32 w(C c, u32 arg) {
  return w(static_cast<u32>(c), arg);
}

class PatchDraw : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;

  // The sentinel fill is what drawn() relies on: any pixel that no longer holds it was written.
  void SetUp() override { mem.fill_pixels(FB, 4, 512 * 272, SENTINEL); }

  /// Control vertex k of a cu-wide grid at screen (10.5 + 10 col, 20.5 + 10 row) with red k + 1.
  void put_grid(u32 vt, u32 cu, u32 cv) {
    const VertexLayout l = Ge::vertex_layout(vt);
    for (u32 k = 0; k < cu * cv; ++k) {
      // Offsets come from the layout, so the same helper serves types with and without colour or
      // indices; z is always 0.
      const u32 at = V + k * l.stride;
      mem.write_u32(at + l.color_offset, 0xFF000000 | (k + 1));
      mem.write_u32(at + l.pos_offset, std::bit_cast<u32>(10.5f + 10.0f * static_cast<float>(k % cu)));
      mem.write_u32(at + l.pos_offset + 4, std::bit_cast<u32>(20.5f + 10.0f * static_cast<float>(k / cu)));
      mem.write_u32(at + l.pos_offset + 8, 0);
    }
  }

  /// A 512-wide 8888 target at FB, clip space mapped 1:1 to the screen, then `words` and an End.
  void run(u32 vt, std::initializer_list<u32> words) {
    // The addresses are written as their low 24 bits after a Base command; the tests expect
    // vertex_addr and index_addr to read back as V and IDX.
    std::vector<u32> list = {w(C::Base, 0x080000),
                             w(C::VertexType, vt),
                             w(C::VertexAddr, V & 0xFFFFFF),
                             w(C::IndexAddr, IDX & 0xFFFFFF),
                             w(ge_reg::FrameBufAddr, 0),
                             w(ge_reg::FrameBufWidth, 512),
                             w(ge_reg::FrameBufFormat, 3),
                             w(ge_reg::ViewportXScale, ge_arg(1.0f)),
                             w(ge_reg::ViewportYScale, ge_arg(1.0f))};
    list.insert(list.end(), words.begin(), words.end());
    list.push_back(w(C::End, 0));
    for (size_t i = 0; i < list.size(); ++i) mem.write_u32(LIST + 4 * static_cast<u32>(i), list[i]);
    // The list must run to its End command.
    ASSERT_EQ(ge.run_list(mem, LIST, 0).end, ListEnd::Ended);
  }

  u32 pixel(u32 x, u32 y) const { return mem.peek<u32>(FB + (y * 512 + x) * 4); }
  /// Red, green and blue of a pixel; its top byte holds the stencil, which these draws leave alone.
  u32 rgb(u32 x, u32 y) const { return pixel(x, y) & 0xFFFFFF; }

  std::set<std::pair<u32, u32>> drawn() const {
    std::set<std::pair<u32, u32>> out;
    for (u32 y = 0; y < 272; ++y) {
      for (u32 x = 0; x < 512; ++x) {
        if (pixel(x, y) != SENTINEL) out.insert({x, y});
      }
    }
    return out;
  }
};

TEST_F(PatchDraw, NothingWithoutControlVerticesOrInThroughMode) {
  // In the command argument the low byte is the vertices per row and the next byte the number of
  // rows, as the case names and the advances below show. A zero in either, or through mode, must
  // draw nothing, leave both addresses where they were and count no primitive.
  const struct {
    const char* name;
    u32 vt, cmd;
  } cases[] = {
      {"Bezier, 0 per row", POS_F32, w(C::Bezier, 0x0400)},
      {"Bezier, 0 rows", POS_F32, w(C::Bezier, 0x0004)},
      {"Spline, 0 rows", POS_F32 | (2 << 11), w(C::Spline, 0x0F0004)},
      {"Bezier in through mode", POS_F32 | THROUGH, w(C::Bezier, 0x0404)},
      {"Spline in through mode", POS_F32 | (1 << 11) | THROUGH, w(C::Spline, 0x0404)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    put_grid(c.vt, 4, 4);
    run(c.vt, {w(ge_reg::PatchPrimitive, 2), c.cmd});
    EXPECT_EQ(ge.vertex_addr, V);
    EXPECT_EQ(ge.index_addr, IDX);
    EXPECT_EQ(ge.prims, 0u);
    EXPECT_EQ(ge.batch.state_generation, 0u);
    EXPECT_TRUE(drawn().empty());
  }
}

TEST_F(PatchDraw, AddressesAdvanceAsAfterAPrimOfEveryControlVertex) {
  const struct {
    const char* name;
    u32 vt, cmd;
    // vertex_advance is the number of control vertices times a 12-byte stride, doubled by the
    // morph count, and without indices the index address stays. With indices only the index
    // address moves, by count times index size: 16 x 1, 12 x 2 and 28 x 4.
    u32 vertex_advance, index_advance;
  } cases[] = {
      {"Bezier 4 x 4", POS_F32, w(C::Bezier, 0x0404), 16 * 12, 0},
      {"Spline 5 x 3 with end types", POS_F32, w(C::Spline, 0x0F0305), 15 * 12, 0},
      {"times the morph count", POS_F32 | (1 << 18), w(C::Bezier, 0x0402), 8 * 12 * 2, 0},
      {"a 3 x 3 spline reads 9, though evaluated as 4 x 4", POS_F32, w(C::Spline, 0x0303), 9 * 12, 0},
      {"u8 indices", POS_F32 | (1 << 11), w(C::Bezier, 0x0404), 0, 16},
      {"u16 indices", POS_F32 | (2 << 11), w(C::Spline, 0x0304), 0, 24},
      {"u32 indices", POS_F32 | (3 << 11), w(C::Bezier, 0x0704), 0, 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    // Each command runs twice, so every advance and counter is expected doubled.
    run(c.vt, {w(ge_reg::PatchPrimitive, 2), c.cmd, c.cmd});
    EXPECT_EQ(ge.vertex_addr, V + 2 * c.vertex_advance);
    EXPECT_EQ(ge.index_addr, IDX + 2 * c.index_advance);
    EXPECT_EQ(ge.prims, 2u);
    // Each draw counts one state generation.
    EXPECT_EQ(ge.batch.state_generation, 2u);
  }
}

TEST_F(PatchDraw, PointsLandOnTheSampledGrid) {
  const u32 vt = POS_F32 | COLOR_8888;
  const struct {
    const char* name;
    u32 division, cmd;
    // Grid points are (divisions + 1) per axis: a 3 x 2 Bezier gives 4 x 3 = 12, and a 2 x 2
    // spline gives 3 x 3 = 9.
    size_t points;
  } cases[] = {
      {"4 x 4 Bezier, 1 x 1", 0x0101, w(C::Bezier, 0x0404), 4},
      {"division 0 acts as 1", 0x0000, w(C::Bezier, 0x0404), 4},
      {"4 x 4 Bezier, 3 x 2", 0x0203, w(C::Bezier, 0x0404), 12},
      {"4 x 4 Spline, 2 x 2", 0x0202, w(C::Spline, 0x0404), 9},
      {"Spline division 0 acts as 1", 0x0000, w(C::Spline, 0x0404), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ge = Ge{};
    SetUp();
    put_grid(vt, 4, 4);
    run(vt, {w(ge_reg::PatchDivision, c.division), w(ge_reg::PatchPrimitive, 2), c.cmd});
    EXPECT_EQ(drawn().size(), c.points);
    // The first grid point is exactly control vertex 0; the last is control vertex 15 or just short of it.
    EXPECT_EQ(rgb(10, 20), 1u);
    EXPECT_NEAR(static_cast<int>(pixel(40, 50) & 0xFF), 16, 1);
  }
  // The corners of a 1 x 1 Bezier grid are the corner control vertices.
  ge = Ge{};
  SetUp();
  run(vt, {w(ge_reg::PatchDivision, 0x0101), w(ge_reg::PatchPrimitive, 2), w(C::Bezier, 0x0404)});
  // The corners lie 30 pixels apart. Vertex 3 has red 4, vertex 12 red 13 and vertex 15 red 16.
  EXPECT_EQ(drawn(), (std::set<std::pair<u32, u32>>{{10, 20}, {40, 20}, {10, 50}, {40, 50}}));
  EXPECT_EQ(rgb(40, 20), 4u);
  EXPECT_EQ(rgb(10, 50), 13u);
  EXPECT_EQ(rgb(40, 50), 16u);
}

TEST_F(PatchDraw, ControlVerticesComeThroughTheIndexBuffer) {
  const u32 vt = POS_F32 | COLOR_8888 | (1 << 11);
  put_grid(vt, 4, 4);
  // Every index is 5, so all 16 control vertices are vertex 5, at row 1 and column 1: the whole
  // grid collapses onto (20, 30) with red 6.
  for (u32 k = 0; k < 16; ++k) mem.write_u8(IDX + k, 5);
  run(vt, {w(ge_reg::PatchDivision, 0x0101), w(ge_reg::PatchPrimitive, 2), w(C::Bezier, 0x0404)});
  EXPECT_EQ(drawn(), (std::set<std::pair<u32, u32>>{{20, 30}}));
  EXPECT_EQ(rgb(20, 30), 6u);
}

TEST_F(PatchDraw, LinesOutlineEveryCell) {
  const u32 vt = POS_F32 | COLOR_8888;
  put_grid(vt, 4, 4);
  run(vt, {w(ge_reg::PatchDivision, 0x0101), w(ge_reg::PatchPrimitive, 1), w(C::Bezier, 0x0404)});
  std::set<std::pair<u32, u32>> want;
  // Each of the four edges covers 30 pixels, its end pixel left out, so the corner (40, 50) stays
  // undrawn.
  for (u32 k = 0; k < 30; ++k) {
    want.insert({10 + k, 20});  // row lines, without their end pixel
    want.insert({10 + k, 50});
    want.insert({10, 20 + k});  // column lines
    want.insert({40, 20 + k});
  }
  EXPECT_EQ(drawn(), want);
}

TEST_F(PatchDraw, TrianglesFillTheCellsWhateverTheCulling) {
  const u32 vt = POS_F32 | COLOR_8888;
  // Primitive values 0 and 3 both mean triangles. With culling on and either front face, both
  // triangles must be drawn, and one command counts as one primitive.
  for (const u32 prim : {0u, 3u}) {
    for (const u32 front : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "primitive " << prim << ", front face " << front);
      ge = Ge{};
      SetUp();
      put_grid(vt, 4, 4);
      run(vt, {w(ge_reg::CullEnable, 1), w(ge_reg::FrontFace, front), w(ge_reg::PatchDivision, 0x0101),
               w(ge_reg::PatchPrimitive, prim), w(C::Bezier, 0x0404)});
      // Both triangles of the one cell, split along the diagonal from (10.5, 50.5) to (40.5, 20.5).
      EXPECT_NE(pixel(12, 22), SENTINEL);
      EXPECT_NE(pixel(38, 48), SENTINEL);
      EXPECT_EQ(pixel(41, 35), SENTINEL);
      EXPECT_EQ(ge.prims, 1u);
    }
  }
}

}  // namespace
}  // namespace tovrane
