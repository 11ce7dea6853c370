#include "core/ge/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/render_state.h"

namespace tovrane {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

RenderState state(u32 x1 = 0, u32 y1 = 0, u32 x2 = 479, u32 y2 = 271) {
  RenderState rs;
  rs.scissor_x1 = x1;
  rs.scissor_y1 = y1;
  rs.scissor_x2 = x2;
  rs.scissor_y2 = y2;
  rs.cull = 2;
  return rs;
}

RasterVertex at(float x, float y) {
  RasterVertex v;
  v.x = x;
  v.y = y;
  return v;
}

std::array<RasterVertex, 3> tri(float x0, float y0, float x1, float y1, float x2, float y2) {
  return {at(x0, y0), at(x1, y1), at(x2, y2)};
}

TexLevel texture(u32 w, u32 h) {
  TexLevel t;
  t.base = LevelEntry{0x04100000, w, w, h};
  t.levels[0] = t.base;
  return t;
}

std::optional<Triangle::Setup> set_up(const RenderState& rs, const std::array<RasterVertex, 3>& v) {
  return Triangle::setup(rs, v, {1, 2, 3, 4}, 0.0f);
}

/// The per-pixel edge test written out from its definition: the oracle for the row walk.
bool inside_edge(const RasterVertex& p, const RasterVertex& r, bool top_left, i32 x, float y) {
  const float e = (y - p.y) * (r.x - p.x) - (static_cast<float>(x) + 0.5f - p.x) * (r.y - p.y);
  return e > 0.0f || (e == 0.0f && top_left);
}

bool inside(const Triangle& t, i32 x, float y) {
  return inside_edge(t.b, t.c, t.top_left_bc, x, y) && inside_edge(t.c, t.a, t.top_left_ca, x, y) &&
         inside_edge(t.a, t.b, t.top_left_ab, x, y);
}

/// Random coordinates that often sit on pixel edges or centres, so that ties happen.
float coordinate(std::mt19937& rng, float lo, float hi) {
  std::uniform_real_distribution<float> any(lo, hi);
  switch (rng() % 4) {
    case 0:
      return std::floor(any(rng));
    case 1:
      return std::floor(any(rng)) + 0.5f;
    case 2:
      return std::floor(any(rng) * 4.0f) / 4.0f;
    default:
      return any(rng);
  }
}

std::array<RasterVertex, 3> random_triangle(std::mt19937& rng, float lo, float hi) {
  std::array<RasterVertex, 3> v;
  for (RasterVertex& p : v) p = at(coordinate(rng, lo, hi), coordinate(rng, lo, hi));
  // Shared coordinates give horizontal and vertical edges.
  if (rng() % 4 == 0) v[1].y = v[0].y;
  if (rng() % 4 == 0) v[2].x = v[1].x;
  return v;
}

/// Every row span of random triangles with corners in [lo, hi) against the per-pixel edge test.
void equals_the_per_pixel_edge_test(float lo, float hi) {
  std::mt19937 rng(1234);
  const RenderState rs = state(3, 2, 60, 57);
  int drawn = 0;
  for (int n = 0; n < 4000; ++n) {
    const auto v = random_triangle(rng, lo, hi);
    const auto s = set_up(rs, v);
    if (!s) continue;
    ++drawn;
    const Triangle& t = s->triangle;
    const TriangleEdges edges = triangle_edges(t);
    for (i32 y = t.y_start; y < t.y_end; ++y) {
      const float yc = static_cast<float>(y) + 0.5f;
      const auto [x0, x1] = fast::triangle_row_span(edges, t.x_start, t.x_end, yc);
      ASSERT_LE(t.x_start, x0);
      ASSERT_LE(x0, x1);
      ASSERT_LE(x1, t.x_end);
      for (i32 x = t.x_start; x < t.x_end; ++x) {
        ASSERT_EQ(inside(t, x, yc), x >= x0 && x < x1) << "triangle " << n << " row " << y << " column " << x;
        ASSERT_EQ(t.covers(yc, x), inside(t, x, yc));
      }
    }
    // Nothing the bounds leave out would have been inside.
    for (i32 y = rs.scissor_y1; y <= static_cast<i32>(rs.scissor_y2); ++y) {
      for (i32 x = rs.scissor_x1; x <= static_cast<i32>(rs.scissor_x2); ++x) {
        if (y >= t.y_start && y < t.y_end && x >= t.x_start && x < t.x_end) continue;
        ASSERT_FALSE(inside(t, x, static_cast<float>(y) + 0.5f)) << "triangle " << n;
      }
    }
  }
  EXPECT_GT(drawn, 2000);
}

TEST(TriangleRowSpan, EqualsThePerPixelEdgeTest) {
  // Large triangles cut by the scissor, and triangles of a few columns, whose rows are tested side by side.
  for (const auto& [lo, hi] : {std::pair{-8.0f, 72.0f}, std::pair{20.0f, 24.5f}}) {
    SCOPED_TRACE(lo);
    equals_the_per_pixel_edge_test(lo, hi);
  }
}

TEST(TriangleRowSpan, RandomMeshCoversEveryPixelOnce) {
  // A 48 x 40 rectangle cut into a perturbed grid of quads, each split along a random diagonal into two
  // triangles of random winding: every pixel centre inside belongs to exactly one triangle.
  constexpr int COLS = 6, ROWS = 5, CELL = 8;
  constexpr int W = COLS * CELL, H = ROWS * CELL;
  std::mt19937 rng(99);
  const RenderState rs = state(0, 0, 79, 79);
  for (int round = 0; round < 40; ++round) {
    std::array<std::array<RasterVertex, COLS + 1>, ROWS + 1> grid;
    for (int j = 0; j <= ROWS; ++j) {
      for (int i = 0; i <= COLS; ++i) {
        float x = static_cast<float>(4 + i * CELL), y = static_cast<float>(4 + j * CELL);
        if (i > 0 && i < COLS) x += coordinate(rng, -2.0f, 2.0f);
        if (j > 0 && j < ROWS) y += coordinate(rng, -2.0f, 2.0f);
        grid[j][i] = at(x, y);
      }
    }
    std::vector<int> count(80 * 80, 0);
    const auto draw = [&](RasterVertex a, RasterVertex b, RasterVertex c) {
      if (rng() % 2) std::swap(b, c);
      if (rng() % 2) std::swap(a, c);
      const auto s = set_up(rs, {a, b, c});
      if (!s) return;
      const Triangle& t = s->triangle;
      const TriangleEdges edges = triangle_edges(t);
      for (i32 y = t.y_start; y < t.y_end; ++y) {
        const auto [x0, x1] =
            fast::triangle_row_span(edges, t.x_start, t.x_end, static_cast<float>(y) + 0.5f);
        for (i32 x = x0; x < x1; ++x) ++count[y * 80 + x];
      }
    };
    for (int j = 0; j < ROWS; ++j) {
      for (int i = 0; i < COLS; ++i) {
        const RasterVertex &p00 = grid[j][i], &p10 = grid[j][i + 1], &p01 = grid[j + 1][i],
                           &p11 = grid[j + 1][i + 1];
        if (rng() % 2) {
          draw(p00, p10, p11);
          draw(p00, p11, p01);
        } else {
          draw(p00, p10, p01);
          draw(p10, p11, p01);
        }
      }
    }
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 80; ++x) {
        const bool in = x >= 4 && x < 4 + W && y >= 4 && y < 4 + H;
        ASSERT_EQ(count[y * 80 + x], in ? 1 : 0) << "round " << round << " pixel " << x << "," << y;
      }
    }
  }
}

/// Rows 0-15 whose run inside the triangle's columns is not empty, ignoring its row bounds.
std::vector<i32> rows_drawn(const std::array<RasterVertex, 3>& v) {
  std::vector<i32> rows;
  const auto s = set_up(state(), v);
  if (!s) return rows;
  const Triangle& t = s->triangle;
  for (i32 y = 0; y < 16; ++y) {
    const auto [x0, x1] =
        fast::triangle_row_span(triangle_edges(t), t.x_start, t.x_end, static_cast<float>(y) + 0.5f);
    if (x0 < x1) rows.push_back(y);
  }
  return rows;
}

TEST(TriangleRowSpan, HorizontalEdgeOnARowCentreIsDrawnOnlyAsATopEdge) {
  // Flat top at y = 2.5: row 2 is drawn. Flat bottom at y = 6.5: row 6 is not (and row 2 only touches
  // the apex).
  EXPECT_EQ(rows_drawn(tri(0, 2.5f, 10, 2.5f, 0, 6.5f)), (std::vector<i32>{2, 3, 4, 5}));
  EXPECT_EQ(rows_drawn(tri(0, 2.5f, 10, 6.5f, 0, 6.5f)), (std::vector<i32>{3, 4, 5}));
  // Either winding, since the vertices are reordered first.
  EXPECT_EQ(rows_drawn(tri(0, 2.5f, 0, 6.5f, 10, 2.5f)), (std::vector<i32>{2, 3, 4, 5}));
}

TEST(TriangleRowSpan, SharedDiagonalOfWholeNumberVerticesIsDrawnOnce) {
  // The diagonal from (0, 0) to (8, 8) passes through the centres of pixels (i, i). It is a left edge of the
  // upper triangle and a right edge of the lower one, so those pixels belong to the upper triangle.
  const Triangle upper = set_up(state(), tri(0, 0, 8, 0, 8, 8))->triangle;
  const Triangle lower = set_up(state(), tri(8, 8, 0, 8, 0, 0))->triangle;
  for (i32 i = 0; i < 8; ++i) {
    const float c = static_cast<float>(i) + 0.5f;
    EXPECT_TRUE(upper.covers(c, i)) << i;
    EXPECT_FALSE(lower.covers(c, i)) << i;
    const auto [x0, x1] = fast::triangle_row_span(triangle_edges(lower), lower.x_start, lower.x_end, c);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, i);
  }
}

struct CullCase {
  u8 cull;
  bool positive_kept;
  bool negative_kept;
};

TEST(TriangleSetup, CullModes) {
  const auto positive = tri(0, 0, 10, 0, 0, 10);  // s = 100
  const auto negative = tri(0, 0, 0, 10, 10, 0);
  const CullCase cases[] = {{0, false, true}, {1, true, false}, {2, true, true}};
  for (const CullCase& c : cases) {
    RenderState rs = state();
    rs.cull = c.cull;
    EXPECT_EQ(set_up(rs, positive).has_value(), c.positive_kept) << int{c.cull};
    EXPECT_EQ(set_up(rs, negative).has_value(), c.negative_kept) << int{c.cull};
  }
  // Without culling both windings cover the same pixels.
  const Triangle p = set_up(state(), positive)->triangle;
  const Triangle n = set_up(state(), negative)->triangle;
  EXPECT_EQ(p.area, 100.0f);
  EXPECT_EQ(n.area, 100.0f);
  for (i32 y = -1; y < 12; ++y) {
    for (i32 x = -1; x < 12; ++x) EXPECT_EQ(p.covers(y + 0.5f, x), n.covers(y + 0.5f, x)) << x << "," << y;
  }
}

TEST(TriangleSetup, DegenerateAreasGiveNothing) {
  const std::array<RasterVertex, 3> cases[] = {
      tri(0, 0, 5, 5, 10, 10),             // collinear
      tri(3, 3, 3, 3, 9, 1),               // two equal vertices
      tri(0, 0, Inf, 0, 0, 10),            // infinite area
      tri(0, 0, 1e30f, 1e30f, 0, -1e30f),  // area overflows
      tri(0, 0, NaN, 0, 0, 10),            // NaN area
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(set_up(state(), cases[i])) << i;
}

struct BoundsCase {
  std::array<RasterVertex, 3> v;
  RenderState rs;
  bool drawn;
  i32 x_start, x_end, y_start, y_end;
};

TEST(TriangleSetup, BoundsInsideTheScissor) {
  const BoundsCase cases[] = {
      // Columns whose centres can lie inside: 1.2..5.7 covers centres 1.5..5.5.
      {tri(1.2f, 1.2f, 5.7f, 1.2f, 1.2f, 5.7f), state(), true, 1, 6, 1, 6},
      // A centre on the lowest coordinate stays in the box; one on the highest does not.
      {tri(1.5f, 1.5f, 5.5f, 1.5f, 1.5f, 5.5f), state(), true, 1, 5, 1, 5},
      // Cut by the scissor, whose end is inclusive.
      {tri(-20, -20, 40, -20, -20, 40), state(2, 3, 9, 12), true, 2, 10, 3, 13},
      // Wholly left of or below the scissor.
      {tri(0, 0, 5, 0, 0, 5), state(10, 0, 20, 20), false, 0, 0, 0, 0},
      {tri(0, 30, 5, 30, 0, 35), state(0, 0, 20, 20), false, 0, 0, 0, 0},
      // Too thin to hold a pixel centre's column.
      {tri(3.6f, 0, 4.4f, 10, 3.6f, 10), state(), false, 0, 0, 0, 0},
      // Vertices far outside are cut to the scissor.
      {tri(-1e12f, -1e12f, 1e12f, 0, 0, 1e12f), state(0, 0, 479, 271), true, 0, 480, 0, 272},
      // Negative fractions round up toward zero; just past a centre the next column starts.
      {tri(-0.4f, -3.7f, 2.4f, -3.7f, -0.4f, 2.51f), state(0, 0, 479, 271), true, 0, 2, 0, 3},
      {tri(4.51f, 6.5f, 9.49f, 6.5f, 4.51f, 9.5f), state(0, 0, 479, 271), true, 5, 9, 6, 9},
      // Wholly right of or below the scissor, past the i32 range and past where floats have fractions.
      {tri(3e9f, 0, 3.1e9f, 0, 3e9f, 10), state(), false, 0, 0, 0, 0},
      {tri(0, 9e6f, 10, 9e6f, 0, 9.1e6f), state(), false, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BoundsCase& c = cases[i];
    const auto s = set_up(c.rs, c.v);
    ASSERT_EQ(s.has_value(), c.drawn) << i;
    if (!s) continue;
    EXPECT_EQ(s->triangle.x_start, c.x_start) << i;
    EXPECT_EQ(s->triangle.x_end, c.x_end) << i;
    EXPECT_EQ(s->triangle.y_start, c.y_start) << i;
    EXPECT_EQ(s->triangle.y_end, c.y_end) << i;
  }
}

TEST(TriangleSetup, DrawnWithCentresLooksIntoSmallTriangles) {
  const struct {
    std::array<RasterVertex, 3> v;
    int cull;
    bool drawn;
  } cases[] = {
      // Between the centres of rows 1 and 2, yet inside the bounds setup gives.
      {tri(1.2f, 1.6f, 3.8f, 1.6f, 1.2f, 2.4f), 2, false},
      {tri(1.2f, 1.2f, 3.8f, 1.2f, 1.2f, 2.8f), 2, true},
      // A centre on a top edge belongs to it, on a bottom edge not.
      {tri(1.0f, 2.5f, 3.0f, 2.5f, 1.0f, 3.2f), 2, true},
      {tri(1.0f, 1.8f, 3.0f, 2.5f, 1.0f, 2.5f), 2, false},
      // Culled, and too large to be looked into.
      {tri(1.2f, 1.2f, 1.2f, 2.8f, 3.8f, 1.2f), 1, false},
      {tri(1.2f, 1.2f, 30.8f, 1.2f, 1.2f, 2.8f), 2, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RenderState rs = state();
    rs.cull = cases[i].cull;
    EXPECT_EQ(Triangle::drawn_with_centres(rs, cases[i].v), cases[i].drawn) << i;
    // Where it says so, setup's own rows hold no centre either.
    const auto s = set_up(rs, cases[i].v);
    bool centre = false;
    if (s) {
      const Triangle& t = s->triangle;
      for (i32 y = t.y_start; y < t.y_end; ++y) {
        const auto [x0, x1] =
            fast::triangle_row_span(triangle_edges(t), t.x_start, t.x_end, static_cast<float>(y) + 0.5f);
        centre = centre || x1 > x0;
      }
    }
    EXPECT_EQ(centre, cases[i].drawn) << i;
  }
}

TEST(TriangleSetup, OrderingAndTopLeftFlags) {
  // Negative input area: B and C swap so that the stored area is positive.
  const auto s = set_up(state(), tri(0, 0, 0, 10, 10, 0));
  ASSERT_TRUE(s);
  const Triangle& t = s->triangle;
  EXPECT_EQ(t.b.x, 10.0f);
  EXPECT_EQ(t.c.y, 10.0f);
  // A(0,0) B(10,0) C(0,10): A to B is the top edge, C to A the left edge, B to C neither.
  EXPECT_TRUE(t.top_left_ab);
  EXPECT_TRUE(t.top_left_ca);
  EXPECT_FALSE(t.top_left_bc);
  EXPECT_EQ(t.flat_color, (std::array<float, 4>{1, 2, 3, 4}));
}

std::array<RasterVertex, 3> textured(const std::array<RasterVertex, 3>& pos, const std::array<float, 6>& uv,
                                     const std::array<float, 3>& q = {1, 1, 1}) {
  std::array<RasterVertex, 3> v = pos;
  for (size_t i = 0; i < 3; ++i) {
    v[i].q = q[i];
    v[i].u = uv[2 * i] * q[i];
    v[i].v = uv[2 * i + 1] * q[i];
  }
  return v;
}

TEST(TriangleSetup, LevelOfDetail) {
  const auto pos = tri(0, 0, 16, 0, 0, 16);
  RenderState plain = state();
  const auto untextured = Triangle::setup(plain, pos, {}, 2.75f);
  ASSERT_TRUE(untextured);
  EXPECT_EQ(untextured->lod, 2.75f);
  EXPECT_EQ(untextured->triangle.lod, 2.75f);
  EXPECT_EQ(untextured->mean_w, 0.0f);
  EXPECT_FALSE(untextured->triangle.has_gradients);

  RenderState rs = state();
  rs.texture = texture(64, 64);
  // Twice as many texels as pixels along each axis: four texels per pixel, level 1.
  const auto twice = Triangle::setup(rs, textured(pos, {0, 0, 32, 0, 0, 32}, {0.5f, 0.25f, 0.25f}), {}, 9.0f);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->lod, 1.0f);
  EXPECT_EQ(twice->mean_w, 3.0f);
  // Equal coordinates at every vertex: level 0, not the carried lod.
  const auto constant = Triangle::setup(rs, textured(pos, {5, 7, 5, 7, 5, 7}), {}, 9.0f);
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->lod, 0.0f);
  // A NaN texel area takes level 0 too.
  const auto nan = Triangle::setup(rs, textured(pos, {NaN, 0, 1, 0, 0, 1}), {}, 9.0f);
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->lod, 0.0f);
}

struct GradientCase {
  u32 min_filter, max_level, level_mode;
  bool gradients;
};

TEST(TriangleSetup, GradientsOnlyForAutomaticMipmapping) {
  const GradientCase cases[] = {
      {4, 3, 0, true},  {6, 1, 0, true},  {3, 3, 0, false},
      {4, 0, 0, false}, {4, 3, 1, false}, {4, 3, 2, false},
  };
  const auto v = textured(tri(0, 0, 16, 0, 0, 16), {0, 0, 64, 0, 0, 32});
  for (const GradientCase& c : cases) {
    RenderState rs = state();
    rs.texture = texture(64, 64);
    rs.texture->min_filter = c.min_filter;
    rs.texture->max_level = c.max_level;
    rs.texture->level_mode = c.level_mode;
    const auto s = set_up(rs, v);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->triangle.has_gradients, c.gradients)
        << c.min_filter << " " << c.max_level << " " << c.level_mode;
    if (!c.gradients) {
      EXPECT_EQ(s->triangle.duv, (std::array<float, 4>{}));
    }
  }
}

TEST(TriangleInterpolate, PerPixelLevelFromGradients) {
  RenderState rs = state();
  rs.texture = texture(64, 64);
  rs.texture->min_filter = 4;
  rs.texture->max_level = 2;
  // u grows 4 texels per pixel, v 1: the larger axis decides, log2(4) = 2.
  const auto s = set_up(rs, textured(tri(0, 0, 16, 0, 0, 16), {0, 0, 64, 0, 0, 16}));
  ASSERT_TRUE(s && s->triangle.has_gradients);
  EXPECT_FLOAT_EQ(s->triangle.interpolate(3.5f, 4).lod, 2.0f);
  // Constant coordinates: every derivative is zero, level 0.
  const auto flat = set_up(rs, textured(tri(0, 0, 16, 0, 0, 16), {5, 5, 5, 5, 5, 5}));
  ASSERT_TRUE(flat && flat->triangle.has_gradients);
  EXPECT_EQ(flat->triangle.interpolate(3.5f, 4).lod, 0.0f);
}

TEST(TriangleInterpolate, PerspectiveCorrectAttributesAndLinearDepth) {
  // Vertex i at w = ws[i]; attributes given unmultiplied, stored times q as the projection does.
  const std::array<float, 3> ws{1.0f, 4.0f, 2.0f};
  const std::array<std::array<float, 7>, 3> attr{{
      {0, 0, 255, 0, 0, 255, 1.0f},  // u, v, r, g, b, a, fog
      {32, 0, 0, 255, 0, 128, 0.0f},
      {0, 32, 0, 0, 255, 0, 0.5f},
  }};
  const std::array<float, 3> zs{100, 50000, 30000};
  std::array<RasterVertex, 3> v = tri(2, 2, 40, 4, 6, 36);
  for (size_t i = 0; i < 3; ++i) {
    const float q = 1.0f / ws[i];
    v[i].q = q;
    v[i].u = attr[i][0] * q;
    v[i].v = attr[i][1] * q;
    v[i].r = attr[i][2] * q;
    v[i].g = attr[i][3] * q;
    v[i].b = attr[i][4] * q;
    v[i].a = attr[i][5] * q;
    v[i].fog = attr[i][6] * q;
    v[i].z = zs[i];
  }
  const Triangle t = set_up(state(), v)->triangle;
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{20, 5}, std::pair{8, 25}}) {
    // Screen-space barycentrics in double.
    const double px = x + 0.5, py = y + 0.5;
    const auto e = [&](int i, int j) {
      return (double{v[j].x} - v[i].x) * (py - v[i].y) - (double{v[j].y} - v[i].y) * (px - v[i].x);
    };
    const double area = (double{v[1].x} - v[0].x) * (double{v[2].y} - v[0].y) -
                        (double{v[1].y} - v[0].y) * (double{v[2].x} - v[0].x);
    const std::array<double, 3> b{e(1, 2) / area, e(2, 0) / area, e(0, 1) / area};
    const auto correct = [&](int k) {
      double num = 0, den = 0;
      for (int i = 0; i < 3; ++i) {
        num += b[i] * attr[i][k] / ws[i];
        den += b[i] / ws[i];
      }
      return num / den;
    };
    const auto linear = [&](int k) { return b[0] * attr[0][k] + b[1] * attr[1][k] + b[2] * attr[2][k]; };
    const PixelValues p = t.interpolate(static_cast<float>(py), x);
    EXPECT_NEAR(p.u, correct(0), 1e-3);
    EXPECT_NEAR(p.v, correct(1), 1e-3);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p.color[c], correct(2 + c), 1e-2);
    EXPECT_NEAR(p.fog, correct(6), 1e-5);
    EXPECT_NEAR(p.depth, b[0] * zs[0] + b[1] * zs[1] + b[2] * zs[2], 0.05);
    // The difference is large enough that the wrong kind of interpolation would fail.
    EXPECT_GT(std::fabs(correct(0) - linear(0)), 0.5);
  }
}

TEST(TriangleInterpolate, FlatColourSurvivesReordering) {
  RenderState rs = state();
  rs.flat = 1;
  std::array<RasterVertex, 3> v = tri(0, 0, 0, 20, 20, 0);  // negative area: B and C swap
  v[0].r = 10;
  v[1].r = 20;
  v[2].r = 30;
  const auto s = Triangle::setup(rs, v, {30, 31, 32, 33}, 0.0f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->triangle.b.r, 30.0f);
  EXPECT_EQ(s->triangle.interpolate(2.5f, 2).color, (std::array<float, 4>{30, 31, 32, 33}));
  EXPECT_EQ(s->triangle.interpolate(10.5f, 3).color, (std::array<float, 4>{30, 31, 32, 33}));
}

ScreenVertex sv(float x, float y, float w, float r = 0) {
  ScreenVertex v;
  v.x = x;
  v.y = y;
  v.z = 2 * x;
  v.w = w;
  v.r = r;
  v.g = r + 1;
  v.b = r + 2;
  v.a = r + 3;
  v.u = x / 4;
  v.v = y / 4;
  v.fog = w / 8;
  return v;
}

/// The point where the edge p to r crosses the near plane, parameter running from p.
ScreenVertex crossing(const ScreenVertex& p, const ScreenVertex& r) {
  const float t = (NEAR_W - p.w) / (r.w - p.w);
  const auto m = [t](float a, float b) { return a + t * (b - a); };
  return {m(p.x, r.x), m(p.y, r.y), m(p.z, r.z), m(p.w, r.w), m(p.r, r.r),    m(p.g, r.g),
          m(p.b, r.b), m(p.a, r.a), m(p.u, r.u), m(p.v, r.v), m(p.fog, r.fog)};
}

TEST(NearClip, PolygonAgainstThePlane) {
  const ScreenVertex f0 = sv(1, 2, 1, 10), f1 = sv(5, 3, 2, 20), f2 = sv(2, 7, 3, 30);
  const ScreenVertex b0 = sv(1, 2, -1, 10), b1 = sv(5, 3, -2, 20), b2 = sv(2, 7, -0.5f, 30);
  const ScreenVertex on = sv(5, 3, NEAR_W, 20), nan = sv(5, 3, NaN, 20);
  struct Case {
    const char* name;
    std::array<ScreenVertex, 3> in;
    std::vector<ScreenVertex> out;
  };
  const Case cases[] = {
      {"all in front", {f0, f1, f2}, {f0, f1, f2}},
      {"middle behind", {f0, b1, f2}, {f0, crossing(f0, b1), crossing(b1, f2), f2}},
      {"first behind", {b0, f1, f2}, {crossing(b0, f1), f1, f2, crossing(f2, b0)}},
      {"last behind", {f0, f1, b2}, {f0, f1, crossing(f1, b2), crossing(b2, f0)}},
      {"two behind", {f0, b1, b2}, {f0, crossing(f0, b1), crossing(b2, f0)}},
      {"two behind, the front one last", {b0, b1, f2}, {crossing(b1, f2), f2, crossing(f2, b0)}},
      {"all behind", {b0, b1, b2}, {}},
      {"w exactly at the plane is behind", {f0, on, f2}, {f0, crossing(f0, on), crossing(on, f2), f2}},
      {"NaN w is behind", {b0, nan, b2}, {}},
  };
  for (const Case& c : cases) {
    const NearClip clip = clip_near(c.in);
    ASSERT_EQ(clip.count, c.out.size()) << c.name;
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(clip.v[i], c.out[i]) << c.name << " vertex " << i;
  }
  // A crossing lies on the plane and carries every component along the edge.
  const ScreenVertex x = crossing(f0, b1);
  EXPECT_NEAR(x.w, NEAR_W, 1e-6f);
  EXPECT_NEAR(x.r, 10 + 10 * (1 - NEAR_W) / 3, 1e-4f);
}

RenderState viewport() {
  RenderState rs = state();
  rs.viewport_x_center = 2048;
  rs.viewport_x_scale = 240;
  rs.viewport_y_center = 2048;
  rs.viewport_y_scale = -136;
  rs.viewport_z_center = 32767.5f;
  rs.viewport_z_scale = 32767.5f;
  rs.offset_x = 2048 - 240;
  rs.offset_y = 2048 - 136;
  return rs;
}

TEST(ProjectTriangle, DivideViewportAndTexels) {
  RenderState rs = viewport();
  ScreenVertex v = sv(1, 0.5f, 2, 100);
  v.z = -1;
  v.u = 0.25f;
  v.v = 0.5f;
  const RasterVertex p = project_vertex(rs, v);
  EXPECT_EQ(p.q, 0.5f);
  EXPECT_EQ(p.x, 360.0f);
  EXPECT_EQ(p.y, 102.0f);
  EXPECT_EQ(p.z, 32767.5f - 32767.5f * 0.5f);
  EXPECT_EQ(p.r, 50.0f);
  EXPECT_EQ(p.a, 51.5f);
  EXPECT_EQ(p.fog, 0.125f);
  EXPECT_EQ(p.u, 0.125f);
  EXPECT_EQ(p.v, 0.25f);
  // Textured: coordinates first become texels of level 0, then take q.
  rs.texture = texture(64, 32);
  const RasterVertex t = project_vertex(rs, v);
  EXPECT_EQ(t.u, 8.0f);
  EXPECT_EQ(t.v, 8.0f);
}

TEST(ProjectTriangle, ClippedQuadBecomesAFanFromTheFirstVertex) {
  const RenderState rs = viewport();
  const std::array<ScreenVertex, 3> in{sv(-0.5f, -0.5f, 1, 10), sv(0.5f, -0.5f, -1, 20), sv(0, 0.5f, 1, 30)};
  const ProjectedTriangles out = project_triangle(rs, in);
  ASSERT_EQ(out.count, 2u);
  const NearClip clip = clip_near(in);
  ASSERT_EQ(clip.count, 4u);
  std::array<RasterVertex, 4> p;
  for (size_t i = 0; i < 4; ++i) p[i] = project_vertex(rs, clip.v[i]);
  EXPECT_EQ(out.tri[0], (std::array<RasterVertex, 3>{p[0], p[1], p[2]}));
  EXPECT_EQ(out.tri[1], (std::array<RasterVertex, 3>{p[0], p[2], p[3]}));

  EXPECT_EQ(project_triangle(rs, {in[1], in[1], in[1]}).count, 0u);
  EXPECT_EQ(project_triangle(rs, {in[0], in[1], in[1]}).count, 1u);
}

TEST(ProjectTriangle, ThroughModeIsNeverClipped) {
  RenderState rs = viewport();
  rs.through = 1;
  rs.texture = texture(64, 64);
  std::array<ScreenVertex, 3> in{sv(10, 20, -5, 1), sv(30, 20, 0, 2), sv(10, 40, NaN, 3)};
  in[2].fog = 0.75f;
  const ProjectedTriangles out = project_triangle(rs, in);
  ASSERT_EQ(out.count, 1u);
  for (size_t i = 0; i < 3; ++i) {
    const ScreenVertex& s = in[i];
    EXPECT_EQ(out.tri[0][i], (RasterVertex{s.r, s.g, s.b, s.a, s.x, s.y, s.z, 1.0f, s.u, s.v, s.fog})) << i;
  }
}

}  // namespace
}  // namespace tovrane
