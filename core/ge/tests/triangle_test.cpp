// Triangles from display lists and from the dispatcher down to the bytes of video memory.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using C = GeCommand;
namespace reg = ge_reg;

constexpr u32 w(C c, u32 arg = 0) {
  return (u32{static_cast<u8>(c)} << 24) | (arg & 0xFFFFFF);
}
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}
u32 f24(float f) {
  return std::bit_cast<u32>(f) >> 8;
}

constexpr u32 LIST = 0x08001000;
constexpr u32 VERTS = 0x08002000;
constexpr u32 FB_WIDTH = 64;

constexpr u32 THROUGH = 1u << 23;
constexpr u32 COLOR_8888 = 7u << 2;
constexpr u32 POS_16 = 2u << 7;
constexpr u32 POS_FLOAT = 3u << 7;

class TriangleDrawTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;

  /// A 64-pixel-wide 8888 colour buffer at the start of video memory, scissor 64 x 64.
  std::vector<u32> target_setup() {
    return {w(reg::FrameBufAddr, 0), w(reg::FrameBufWidth, FB_WIDTH), w(reg::FrameBufFormat, 3),
            w(reg::ScissorStart, 0), w(reg::ScissorEnd, 63 | (63 << 10))};
  }
  void run(std::vector<u32> words) {
    words.push_back(w(C::End));
    u32 a = LIST;
    for (u32 word : words) {
      mem.write_u32(a, word);
      a += 4;
    }
    EXPECT_EQ(ge.run_list(mem, LIST, 0).end, ListEnd::Ended);
  }
  u32 pixel(u32 x, u32 y) const {
    u32 p;
    std::memcpy(&p, mem.vram.data() + (y * FB_WIDTH + x) * 4, 4);
    return p;
  }
  /// Pixels of the 64 x 64 target that are not zero.
  std::set<std::pair<u32, u32>> painted() const {
    std::set<std::pair<u32, u32>> out;
    for (u32 y = 0; y < 64; ++y) {
      for (u32 x = 0; x < 64; ++x) {
        if (pixel(x, y) != 0) out.insert({x, y});
      }
    }
    return out;
  }
  /// Through-mode records: colour, then x, y, z as 16-bit integers; 12 bytes each.
  void through_vertices(std::initializer_list<std::array<u16, 2>> v, u32 color) {
    u32 a = VERTS;
    for (const auto& [x, y] : v) {
      mem.write_u32(a, color);
      mem.write_u16(a + 4, x);
      mem.write_u16(a + 6, y);
      mem.write_u16(a + 8, 0);
      a += 12;
    }
  }
  /// Transformed records: colour, then x, y, z as floats; 16 bytes each.
  void float_vertices(std::initializer_list<std::array<float, 2>> v, u32 color) {
    u32 a = VERTS;
    for (const auto& [x, y] : v) {
      mem.write_u32(a, color);
      mem.write_u32(a + 4, std::bit_cast<u32>(x));
      mem.write_u32(a + 8, std::bit_cast<u32>(y));
      mem.write_u32(a + 12, 0);
      a += 16;
    }
  }
  std::vector<u32> draw(u32 vertex_type, u32 prim, u32 count) {
    return {w(C::Base, VERTS >> 8 & 0xFF0000), w(C::VertexAddr, VERTS & 0xFFFFFF),
            w(C::VertexType, vertex_type), w(C::Prim, prim << 16 | count)};
  }
};

TEST_F(TriangleDrawTest, ThroughModeStripFillsItsRectangleOnce) {
  through_vertices({{4, 2}, {20, 2}, {4, 10}, {20, 10}, {36, 2}}, 0xFF0000FF);
  std::vector<u32> list = target_setup();
  for (u32 word : draw(THROUGH | COLOR_8888 | POS_16, 4, 4)) list.push_back(word);
  run(list);
  std::set<std::pair<u32, u32>> expected;
  for (u32 y = 2; y < 10; ++y) {
    for (u32 x = 4; x < 20; ++x) expected.insert({x, y});
  }
  EXPECT_EQ(painted(), expected);
  // The alpha byte holds the stencil, which nothing here writes.
  EXPECT_EQ(pixel(4, 2), 0x000000FFu);
  EXPECT_EQ(ge.pixels, 128u);
}

TEST_F(TriangleDrawTest, CulledStripKeepsEveryTriangleOfItsWinding) {
  // A strip of four triangles on a 4 x 1 grid of unit cells, mapped onto 8 x 8 pixel cells. Only the
  // alternating vertex order gives every triangle the winding of the first; the other winding is culled.
  const u32 green = 0xFF00FF00;
  float_vertices({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}, green);
  for (const u32 front : {0u, 1u}) {
    std::fill(mem.vram.begin(), mem.vram.end(), 0);
    ge.pixels = 0;
    std::vector<u32> list = target_setup();
    for (u32 word :
         {w(reg::ViewportXScale, f24(8)), w(reg::ViewportXCenter, f24(8)), w(reg::ViewportYScale, f24(8)),
          w(reg::ViewportYCenter, f24(8)), w(reg::ViewportZScale, 0), w(reg::ViewportZCenter, 0),
          w(reg::CullEnable, 1), w(reg::FrontFace, front)}) {
      list.push_back(word);
    }
    for (u32 word : draw(COLOR_8888 | POS_FLOAT, 4, 6)) list.push_back(word);
    run(list);
    // Screen x = 8 + 8X, y = 8 + 8Y: the strip covers [8, 24) x [8, 16) or nothing.
    if (painted().empty()) continue;
    std::set<std::pair<u32, u32>> expected;
    for (u32 y = 8; y < 16; ++y) {
      for (u32 x = 8; x < 24; ++x) expected.insert({x, y});
    }
    EXPECT_EQ(painted(), expected) << "front face " << front;
    EXPECT_EQ(ge.pixels, 128u);
    return;
  }
  FAIL() << "both windings culled";
}

TEST_F(TriangleDrawTest, FanDrawsEachPixelOnce) {
  // A hexagon around (32, 32).
  const u32 c = 0xFF123456;
  through_vertices({{32, 32}, {50, 32}, {41, 48}, {23, 48}, {14, 32}, {23, 16}, {41, 16}, {50, 32}}, c);
  std::vector<u32> list = target_setup();
  for (u32 word : draw(THROUGH | COLOR_8888 | POS_16, 5, 8)) list.push_back(word);
  run(list);
  const auto p = painted();
  EXPECT_EQ(ge.pixels, p.size());
  EXPECT_GT(p.size(), 800u);
  EXPECT_TRUE(p.count({32, 32}) && p.count({14, 32}) && p.count({40, 16}));
  EXPECT_FALSE(p.count({50, 32}) || p.count({41, 48}) || p.count({41, 16}));
}

/// The render state of a 64 x 64 8888 target, no culling, untextured.
RenderState plain_state() {
  RenderState rs;
  rs.fb_address = 0x04000000;
  rs.fb_width = FB_WIDTH;
  rs.fb_format = 3;
  rs.depth_address = 0x04100000;
  rs.depth_width = FB_WIDTH;
  rs.scissor_x2 = 63;
  rs.scissor_y2 = 63;
  rs.depth_max = 65535;
  rs.cull = 2;
  return rs;
}

TEST_F(TriangleDrawTest, ExhaustiveModeDrawsTheSameBytes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-12.0f, 76.0f);
  std::uniform_real_distribution<float> channel(0.0f, 255.0f);
  const auto pick = [&] {
    const float c = coord(rng);
    return rng() % 2 ? std::floor(c) + (rng() % 2 ? 0.5f : 0.0f) : c;
  };
  for (int n = 0; n < 300; ++n) {
    RenderState rs = plain_state();
    rs.flat = rng() % 4 == 0;
    std::array<RasterVertex, 3> v;
    for (RasterVertex& p : v) {
      p.x = pick();
      p.y = pick();
      p.z = 100.0f;
      p.q = 1.0f;
      p.r = channel(rng);
      p.g = channel(rng);
      p.b = channel(rng);
      p.a = channel(rng);
    }
    const std::array<float, 4> flat{channel(rng), channel(rng), channel(rng), 255};
    std::array<std::vector<u8>, 2> bytes;
    std::array<u64, 2> counts;
    for (int mode = 0; mode < 2; ++mode) {
      std::fill(mem.vram.begin(), mem.vram.begin() + FB_WIDTH * 64 * 4, 0);
      ge.pixels = 0;
      ge.fast_path_off = mode == 1;
      ge.rasterize_triangle(mem, rs, v, flat);
      bytes[mode].assign(mem.vram.begin(), mem.vram.begin() + FB_WIDTH * 64 * 4);
      counts[mode] = ge.pixels;
    }
    ASSERT_EQ(counts[0], counts[1]) << "triangle " << n;
    ASSERT_TRUE(bytes[0] == bytes[1]) << "triangle " << n;
  }
}

TEST_F(TriangleDrawTest, HugeCoordinatesAreTestedPixelByPixel) {
  // One vertex far beyond the row walk's range: the exact edge test still decides every pixel.
  const RenderState rs = plain_state();
  std::array<RasterVertex, 3> v{};
  v[0].x = 2.0f, v[0].y = 2.0f;
  v[1].x = 2e15f, v[1].y = 30.0f;
  v[2].x = 2.0f, v[2].y = 40.0f;
  for (RasterVertex& p : v) p.r = p.a = 255.0f;
  ge.rasterize_triangle(mem, rs, v, {});
  const auto s = Triangle::setup(rs, v, {}, 0.0f);
  ASSERT_TRUE(s);
  std::set<std::pair<u32, u32>> expected;
  for (i32 y = 0; y < 64; ++y) {
    for (i32 x = 0; x < 64; ++x) {
      if (s->triangle.covers(y + 0.5f, x)) expected.insert({x, y});
    }
  }
  EXPECT_EQ(painted(), expected);
  EXPECT_EQ(ge.pixels, expected.size());
  EXPECT_GT(expected.size(), 1000u);
}

TEST_F(TriangleDrawTest, FlatColourIsTheThirdInputVertexAfterClipping) {
  RenderState rs = plain_state();
  rs.flat = 1;
  rs.viewport_x_center = 32, rs.viewport_x_scale = 16;
  rs.viewport_y_center = 32, rs.viewport_y_scale = 16;
  const auto vertex = [](float x, float y, float w, u8 red) {
    ScreenVertex s;
    s.x = x * w, s.y = y * w, s.w = w;
    s.r = red, s.a = 255;
    return s;
  };
  // The third vertex lies behind the eye, so clipping replaces it; its colour still fills the triangle.
  ge.draw_triangle(mem, rs, {vertex(-1, -1, 1, 10), vertex(1, -1, 1, 20), vertex(0, 1, -1, 30)});
  const auto p = painted();
  ASSERT_FALSE(p.empty());
  for (const auto& [x, y] : p) ASSERT_EQ(pixel(x, y), 0x0000001Eu) << x << "," << y;
}

TEST_F(TriangleDrawTest, LevelOfDetailLeftInTheGe) {
  RenderState rs = plain_state();
  rs.texture.emplace();
  rs.texture->base = LevelEntry{0x04180000, 16, 16, 16};
  rs.texture->levels[0] = rs.texture->base;
  rs.texture->bits_per_texel = 16;
  std::array<RasterVertex, 3> v{};
  const std::array<std::array<float, 4>, 3> xyuv{{{0, 0, 0, 0}, {16, 0, 64, 0}, {0, 16, 0, 32}}};
  for (size_t i = 0; i < 3; ++i) {
    v[i].x = xyuv[i][0], v[i].y = xyuv[i][1], v[i].u = xyuv[i][2], v[i].v = xyuv[i][3];
    v[i].q = 1.0f;
  }
  ge.lod = 7.0f;
  ge.rasterize_triangle(mem, rs, v, {});
  // One level for the whole triangle: half the log2 of eight texels per pixel.
  EXPECT_EQ(ge.lod, 1.5f);
  EXPECT_EQ(ge.lod_scale, 1.0f);

  // With gradients every pixel sets its own; the last pixel drawn leaves its level.
  rs.texture->min_filter = 4;
  rs.texture->max_level = 1;
  v[1].u = 128;
  // Each render state is a new build, so the texture is bound afresh (here: refused, so pixel by pixel).
  ++ge.batch.state_generation;
  ge.rasterize_triangle(mem, rs, v, {});
  EXPECT_FLOAT_EQ(ge.lod, 3.0f);

  // An untextured triangle leaves both alone.
  ge.lod = 5.0f;
  ge.lod_scale = 9.0f;
  ++ge.batch.state_generation;
  ge.rasterize_triangle(mem, plain_state(), v, {});
  EXPECT_EQ(ge.lod, 5.0f);
  EXPECT_EQ(ge.lod_scale, 9.0f);
}

}  // namespace
}  // namespace tovrane
