#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {
namespace {

constexpr u32 FB = 0x04000000;
constexpr u32 SENTINEL = 0xDEADBEEF;

/// A plain 8888 target of 512 x 272 with every pipeline stage off: a drawn pixel takes the colour.
RenderState plain_state() {
  RenderState rs;
  rs.fb_address = FB;
  rs.fb_width = 512;
  rs.fb_format = 3;
  rs.scissor_x2 = 479;
  rs.scissor_y2 = 271;
  rs.depth_max = 65535;
  rs.through = 1;
  return rs;
}

ScreenVertex at(float x, float y, float r = 255) {
  ScreenVertex v;
  v.x = x;
  v.y = y;
  v.w = 1;
  v.r = r;
  v.fog = 1;
  return v;
}

class LinesTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;
  RenderState rs = plain_state();

  void SetUp() override { mem.fill_pixels(FB, 4, 512 * 272, SENTINEL); }

  /// Pixels no longer holding the sentinel.
  std::set<std::pair<i32, i32>> drawn() const {
    std::set<std::pair<i32, i32>> out;
    for (i32 y = 0; y < 272; ++y) {
      for (i32 x = 0; x < 512; ++x) {
        if (mem.peek<u32>(FB + (y * 512 + x) * 4) != SENTINEL) out.insert({x, y});
      }
    }
    return out;
  }
};

using Pixels = std::set<std::pair<i32, i32>>;

TEST_F(LinesTest, PointsFloorTheirPositionAndRespectTheScissor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float x, y;
    Pixels expect;
  } cases[] = {
      {10.9f, 3.2f, {{10, 3}}},
      {-0.5f, 3.0f, {}},     // floor gives column -1, left of the scissor
      {nan, nan, {{0, 0}}},  // NaN converts to 0
      {479.99f, 271.5f, {{479, 271}}},
      {480.0f, 5.0f, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    ge.draw_point(mem, rs, at(c.x, c.y));
    EXPECT_EQ(drawn(), c.expect) << c.x << "," << c.y;
  }
  EXPECT_EQ(ge.lod, 0.0f);
}

TEST_F(LinesTest, SegmentsLeaveOutTheirEndPixel) {
  const struct {
    const char* name;
    ScreenVertex a, b;
    Pixels expect;
  } cases[] = {
      {"length 0 draws its start", at(5.5f, 5.5f), at(5.5f, 5.5f), {{5, 5}}},
      {"horizontal", at(0, 0.5f), at(4, 0.5f), {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"backwards", at(4, 0.5f), at(0, 0.5f), {{4, 0}, {3, 0}, {2, 0}, {1, 0}}},
      {"diagonal", at(0.5f, 0.5f), at(3.5f, 3.5f), {{0, 0}, {1, 1}, {2, 2}}},
      {"clipped by the scissor", at(-2, 1.5f), at(2, 1.5f), {{0, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SetUp();
    ge.draw_line(mem, rs, c.a, c.b);
    EXPECT_EQ(drawn(), c.expect) << c.name;
  }
}

TEST_F(LinesTest, ColourIsPerspectiveCorrectAndDepthLinear) {
  rs.through = 0;
  rs.viewport_x_scale = 1;
  rs.viewport_y_scale = 1;
  rs.viewport_z_scale = 1;
  rs.depth_write = 1;
  rs.depth_address = 0x04100000;
  rs.depth_width = 512;
  // Ends at w = 1 and w = 4: x runs 0..8 on screen; the far end's colour counts for a quarter.
  ScreenVertex a = at(0, 0.5f, 0);
  ScreenVertex b = at(32, 2, 255);
  b.w = 4;
  a.z = 0;
  b.z = 40000;  // 10000 after the divide
  ge.draw_line(mem, rs, a, b);
  // Step 4 of 8: t = 0.5, q = 0.625, colour = (0 + 63.75 * 0.5) / 0.625 = 51.
  EXPECT_EQ(mem.peek<u32>(FB + 4 * 4) & 0xFF, 51u);
  EXPECT_EQ(mem.peek<u16>(0x04100000 + 4 * 2), 5000u);
}

TEST_F(LinesTest, TextureCoordinatesAreScaledOutsideThroughMode) {
  // A 2 x 2 texture whose texels differ in red; replace takes the texel's colour.
  const u32 tex = 0x08100000;
  mem.write_u32(tex + 0, 0xFF000010);
  mem.write_u32(tex + 4, 0xFF000020);
  mem.write_u32(tex + 8, 0xFF000030);
  mem.write_u32(tex + 12, 0xFF000040);
  TexLevel t;
  t.levels[0] = {tex, 2, 2, 2};
  t.base = t.levels[0];
  t.format = TexFormat::Rgba8888;
  t.bits_per_texel = 32;
  rs.texture = t;
  rs.tex_func = 3;
  ScreenVertex v = at(1.5f, 1.5f);
  v.u = 0.75f;
  v.v = 0.25f;
  ge.draw_point(mem, rs, v);  // through: texel (0, 0)
  EXPECT_EQ(mem.peek<u32>(FB + (512 + 1) * 4) & 0xFF, 0x10u);
  rs.through = 0;
  rs.viewport_x_scale = 1;
  rs.viewport_y_scale = 1;
  ge.draw_point(mem, rs, v);  // scaled to (1.5, 0.5): texel (1, 0)
  EXPECT_EQ(mem.peek<u32>(FB + (512 + 1) * 4) & 0xFF, 0x20u);
}

/// The pixels of a segment by the plain step loop, every step evaluated.
Pixels brute_force_line(const RenderState& rs, float x0, float y0, float x1, float y1) {
  Pixels out;
  const float dx = x1 - x0, dy = y1 - y0;
  const i32 n = std::max<i32>(1, static_cast<i32>(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))));
  for (i32 i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const i32 x = static_cast<i32>(std::floor(x0 + dx * t));
    const i32 y = static_cast<i32>(std::floor(y0 + dy * t));
    if (x >= static_cast<i32>(rs.scissor_x1) && x <= static_cast<i32>(rs.scissor_x2) &&
        y >= static_cast<i32>(rs.scissor_y1) && y <= static_cast<i32>(rs.scissor_y2)) {
      out.insert({x, y});
    }
  }
  return out;
}

TEST_F(LinesTest, LongSegmentsDrawOnlyWhatTheScissorShows) {
  // Ends far off screen (as near the w = 0 plane) take millions of steps; the drawn pixels must be exactly
  // those of the plain loop.
  rs.scissor_x1 = 100;
  rs.scissor_y1 = 50;
  rs.scissor_x2 = 300;
  rs.scissor_y2 = 200;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> near(0, 400), far(-3e6f, 3e6f);
  for (int k = 0; k < 12; ++k) {
    SetUp();
    const float x0 = near(rng), y0 = near(rng) * 0.6f;
    const float x1 = k % 3 == 0 ? x0 + 0.25f : far(rng), y1 = far(rng);
    ge.draw_line(mem, rs, at(x0, y0), at(x1, y1));
    EXPECT_EQ(drawn(), brute_force_line(rs, x0, y0, x1, y1)) << k;
  }
  // An infinite end: only the first step is on screen, and its x is inf x 0 = NaN, column 0.
  SetUp();
  rs.scissor_x1 = 0;
  ge.draw_line(mem, rs, at(150, 60), at(std::numeric_limits<float>::infinity(), 2e9f));
  EXPECT_EQ(drawn(), (Pixels{{0, 60}}));
}

TEST_F(LinesTest, EndNearTheNearPlaneFinishesAtOnce) {
  // w = 1e-9 projects the end about 1e9 pixels away: 2^31 - 1 steps, of which only those on screen run.
  rs.through = 0;
  rs.viewport_x_scale = 1;
  rs.viewport_y_scale = 1;
  ScreenVertex far = at(5, 1);
  far.w = 1e-9f;
  ge.draw_line(mem, rs, at(10.5f, 0.5f), far);
  const Pixels got = drawn();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(*got.begin(), (std::pair<i32, i32>{10, 0}));
}

TEST(FillPixels, RunsInsideAndAcrossRegions) {
  auto mem = std::make_unique<Memory>();
  mem->fill_pixels(0x04000000, 4, 0, 0x11223344);
  EXPECT_EQ(mem->peek<u32>(0x04000000), 0u);
  mem->fill_pixels(0x04000010, 2, 3, 0xAAAA5678);
  EXPECT_EQ(mem->peek<u16>(0x04000010), 0x5678u);
  EXPECT_EQ(mem->peek<u16>(0x04000014), 0x5678u);
  EXPECT_EQ(mem->peek<u16>(0x04000016), 0u);
  // Four bytes before the end of a 2 MB copy: the later pixels land at the start of VRAM.
  mem->fill_pixels(0x041FFFFC, 4, 3, 0x01020304);
  EXPECT_EQ(mem->peek<u32>(0x041FFFFC), 0x01020304u);
  EXPECT_EQ(mem->peek<u32>(0x04000000), 0x01020304u);
  EXPECT_EQ(mem->peek<u32>(0x04000004), 0x01020304u);
  EXPECT_EQ(mem->peek<u32>(0x04000008), 0u);
}

}  // namespace
}  // namespace tovrane
