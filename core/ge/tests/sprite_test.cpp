// Sprites: coverage, texture mapping, the values taken from the second vertex, the clear-mode fill and the
// choice between bands, serial rows and single pixels, down to the bytes of video memory.

#include "core/ge/sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "core/ge/ge.h"
#include "core/ge/regs.h"
#include "core/mem.h"
#include "core/pool.h"

namespace tovrane {
namespace {

// Fed to sprite_rect as a corner coordinate; the cases show a NaN corner giving way to the other
// corner, or to the scissor when both corners are NaN.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr u32 VRAM = Memory::VRAM_BASE;
// Texture address in main RAM: the differential tests fill the texels through start.ram at TEXTURE
// - RAM_BASE.
constexpr u32 TEXTURE = 0x08100000;

/// A through-mode 8888 target of `width` pixels per line at the start of VRAM, scissor 64 x 64.
RenderState target(u32 width = 64, u32 format = 3) {
  // The depth buffer sits 1 MB into VRAM, so a 64 x 64 target at 4 bytes a pixel (16 KB) and its
  // 2-byte depth values never share bytes. The scissor ends are inclusive, so 63 gives 64 columns
  // and 64 rows.
  RenderState rs;
  rs.fb_address = VRAM;
  rs.fb_width = width;
  rs.fb_format = format;
  rs.depth_address = VRAM + 0x100000;
  rs.depth_width = width;
  rs.scissor_x2 = 63;
  rs.scissor_y2 = 63;
  rs.depth_max = 65535;
  rs.through = 1;
  return rs;
}

// Builds a screen vertex with w fixed at 1. The defaults are opaque white, uv 0, depth 0 and fog
// 1, which the fog test treats as no fog.
ScreenVertex vertex(float x, float y, std::array<float, 4> c = {255, 255, 255, 255}, float u = 0, float v = 0,
                    float z = 0, float fog = 1) {
  ScreenVertex s;
  s.x = x, s.y = y, s.z = z, s.w = 1;
  s.r = c[0], s.g = c[1], s.b = c[2], s.a = c[3];
  s.u = u, s.v = v, s.fog = fog;
  return s;
}

/// An 8888 texture of `size` x `size` texels with buffer width `size`, nearest filtering.
TexLevel texture_8888(u32 address, u32 size) {
  TexLevel t;
  t.format = TexFormat::Rgba8888;
  t.bits_per_texel = 32;
  // Every mip level points at the same texels with the same size, so whichever level the sampler
  // picks reads identical data.
  for (LevelEntry& e : t.levels) e = {address, size, size, size};
  t.base = t.levels[0];
  return t;
}

// Fixture: each test gets a fresh Memory, Ge and default target, and the helpers read results back
// through rs.
class SpriteTest : public ::testing::Test {
 protected:
  // The Memory is owned through a unique_ptr and reached through the reference mem, which is what
  // the draw calls take.
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;
  RenderState rs = target();

  // Reads a 32-bit pixel through the fixture's rs, so it only fits format 3 targets. The low 21
  // bits of fb_address give the offset into the 2 MB VRAM array; with width 64, pixel (1, 2) lies
  // (2 * 64 + 1) * 4 = 516 bytes in. The pixel offset itself is not wrapped.
  u32 pixel(u32 x, u32 y) const {
    u32 p;
    std::memcpy(&p, mem.vram.data() + ((rs.fb_address & 0x1FFFFF) + (y * rs.fb_width + x) * 4), 4);
    return p;
  }
  // Like pixel, but for the 16-bit depth buffer: 2 bytes a value, placed by depth_address and
  // depth_width.
  u16 depth(u32 x, u32 y) const {
    u16 d;
    std::memcpy(&d, mem.vram.data() + ((rs.depth_address & 0x1FFFFF) + (y * rs.depth_width + x) * 2), 2);
    return d;
  }
  // Scans the 64 x 64 scissor area and counts a pixel as drawn only if it differs from zero, so it
  // needs VRAM to hold zeros wherever nothing was drawn.
  std::set<std::pair<u32, u32>> painted() const {
    std::set<std::pair<u32, u32>> out;
    for (u32 y = 0; y < 64; ++y) {
      for (u32 x = 0; x < 64; ++x) {
        if (pixel(x, y) != 0) out.insert({x, y});
      }
    }
    return out;
  }
  /// Texel (x, y) of the 8 x 8 test texture: its coordinates in red and green.
  static u32 texel(u32 x, u32 y) { return 0xFF000000 | (y << 8) | x; }
  // Writes the 8 x 8 texture of texel() at TEXTURE, 4 bytes a texel in rows of 8, and binds it as
  // the fixture's texture.
  void texture_replace() {
    for (u32 y = 0; y < 8; ++y) {
      for (u32 x = 0; x < 8; ++x) mem.write_u32(TEXTURE + (y * 8 + x) * 4, texel(x, y));
    }
    rs.texture = texture_8888(TEXTURE, 8);
    rs.tex_func = 3 | 0x100;  // replace, with the texture's alpha
  }
};

TEST_F(SpriteTest, CoveredPixelsAreThoseWhoseCentresLieBetweenTheCorners) {
  struct Case {
    const char* what;
    float xa, ya, xb, yb;
    SpriteRect rect;
  };
  const float big = 1e10f;
  // Expected rects read as x0, x1, y0, y1 with exclusive ends, the fields the float formula below
  // fills. For 0.6 and 1.4 both edges are ceil(x - 0.5) = 1, so the span 1..1 is empty. For 1.5
  // and 3.5 the edges are 1 and 3, so the centre 1.5 is in and 3.5 is out.
  const Case cases[] = {
      {"half-pixel corners", 0.5f, 0.5f, 2.5f, 2.5f, {0, 2, 0, 2}},
      {"corners in either order", 2.5f, 2.5f, 0.5f, 0.5f, {0, 2, 0, 2}},
      {"no centre between 0.6 and 1.4", 0.6f, 0, 1.4f, 4, {1, 1, 0, 4}},
      {"centre on the smaller corner is in, on the larger out", 1.5f, 1.5f, 3.5f, 3.5f, {1, 3, 1, 3}},
      {"clipped by the scissor", -10, -10, 100, 100, {0, 64, 0, 64}},
      {"huge coordinates saturate and are clipped", -big, -big, big, big, {0, 64, 0, 64}},
      {"one NaN corner takes the other's coordinate", NaN, 5, 10, 10, {10, 10, 5, 10}},
      {"NaN on both corners leaves the scissor", NaN, NaN, NaN, NaN, {0, 64, 0, 64}},
  };
  // In the NaN case x takes 10 for both corners, so ceil(9.5) = 10 gives the empty span 10..10,
  // while y 5..10 gives ceil(4.5) = 5 to ceil(9.5) = 10. With every corner NaN, only the scissor
  // bounds 0..64 remain.
  for (const Case& c : cases) {
    EXPECT_EQ(sprite_rect(rs, c.xa, c.ya, c.xb, c.yb), c.rect) << c.what;
  }
  RenderState scissored = rs;
  // The inclusive scissor 5..9 by 6..7 becomes the exclusive rect 5..10 by 6..8, since the corners
  // lie beyond it on every side.
  scissored.scissor_x1 = 5, scissored.scissor_y1 = 6, scissored.scissor_x2 = 9, scissored.scissor_y2 = 7;
  EXPECT_EQ(sprite_rect(scissored, 0, 0, 64, 64), (SpriteRect{5, 10, 6, 8}));

  // The half-pixel case drawn: only the four pixels whose centres lie between 0.5 and 2.5 are
  // painted.
  ge.draw_sprite(mem, rs, vertex(0.5f, 0.5f), vertex(2.5f, 2.5f));
  EXPECT_EQ(painted(), (std::set<std::pair<u32, u32>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  // Covers no column, as the 0.6 .. 1.4 case shows, so the running count ge.pixels stays at the
  // first draw's 4.
  ge.draw_sprite(mem, rs, vertex(10.6f, 10), vertex(11.4f, 14));
  EXPECT_EQ(ge.pixels, 4u);
}

TEST(SpriteRect, IntegerEdgesMatchTheFloatCeiling) {
  // The float formula: ceil, clip to the scissor with NaN ignored, then to i32.
  const auto min_f = [](float a, float b) { return a != a ? b : b != b ? a : b < a ? b : a; };
  const auto max_f = [](float a, float b) { return a != a ? b : b != b ? a : b > a ? b : a; };
  std::mt19937 rng(13);
  // Values at and around the limits of i32 (2^31, and the float just below -2^31), the infinities
  // and half-pixel points, so each edge conversion is checked where rounding or saturation
  // matters.
  const float odd[] = {NaN,
                       1e10f,
                       -3e9f,
                       2147483648.0f,
                       -2147483648.0f,
                       -2147483904.0f,
                       -0.25f,
                       0.5f,
                       1023.5f,
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  // A quarter of the values come from odd. The rest are spread over a range a little wider than
  // the 1024-pixel scissor, and one in eight of those is scaled by 1e6 to land far outside it.
  auto value = [&] {
    if (rng() % 4 == 0) return odd[rng() % std::size(odd)];
    return std::uniform_real_distribution<float>(-50, 1100)(rng) * (rng() % 8 == 0 ? 1e6f : 1.0f);
  };
  for (int i = 0; i < 200000; ++i) {
    RenderState rs;
    // The scissor ends are drawn independently, so x1 can exceed x2 and give inverted spans, which
    // sprite_rect must reproduce as well.
    rs.scissor_x1 = rng() % 1024, rs.scissor_y1 = rng() % 1024;
    rs.scissor_x2 = rng() % 1024, rs.scissor_y2 = rng() % 1024;
    const float xa = value(), ya = value(), xb = value(), yb = value();
    SpriteRect want;
    // The reference edge: ceil of the centre-shifted corner, clipped with max_f against scissor_x1
    // on the low side and min_f against scissor_x2 + 1 on the high side, then converted by
    // floor_i32.
    want.x0 = texture::floor_i32(max_f(std::ceil(min_f(xa, xb) - 0.5f), static_cast<float>(rs.scissor_x1)));
    want.x1 =
        texture::floor_i32(min_f(std::ceil(max_f(xa, xb) - 0.5f), static_cast<float>(rs.scissor_x2 + 1)));
    want.y0 = texture::floor_i32(max_f(std::ceil(min_f(ya, yb) - 0.5f), static_cast<float>(rs.scissor_y1)));
    want.y1 =
        texture::floor_i32(min_f(std::ceil(max_f(ya, yb) - 0.5f), static_cast<float>(rs.scissor_y2 + 1)));
    ASSERT_EQ(sprite_rect(rs, xa, ya, xb, yb), want) << xa << " " << ya << " " << xb << " " << yb;
  }
}

TEST_F(SpriteTest, TextureFollowsTheCorners) {
  // An 8 x 8 texture on an 8 x 8 sprite maps one texel to each pixel, so each pixel must hold
  // exactly one texel.
  texture_replace();
  struct Case {
    const char* what;
    bool through;
    ScreenVertex a, b;
    bool mirror_x, mirror_y;
  };
  const std::array<float, 4> white{255, 255, 255, 255};
  // u runs from vertex a's x to vertex b's x. Exchanging only the x corners makes pixel x show
  // texel 7 - x, while exchanging whole vertices keeps the order. Outside through mode, uv 0..1
  // spans all 8 texels.
  const Case cases[] = {
      {"plain", true, vertex(0, 0, white, 0, 0), vertex(8, 8, white, 8, 8), false, false},
      {"x corners exchanged", true, vertex(8, 0, white, 0, 0), vertex(0, 8, white, 8, 8), true, false},
      {"y corners exchanged", true, vertex(0, 8, white, 0, 0), vertex(8, 0, white, 8, 8), false, true},
      {"whole vertices exchanged", true, vertex(8, 8, white, 8, 8), vertex(0, 0, white, 0, 0), false, false},
      {"outside through mode uv scale by the texture size", false, vertex(0, 0, white, 0, 0),
       vertex(8, 8, white, 1, 1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroes the 64 x 64 target (16 KB), so each case starts from empty pixels and the checks past
    // the sprite can expect zero.
    std::fill(mem.vram.begin(), mem.vram.begin() + 64 * 64 * 4, 0);
    rs.through = c.through;
    // The scales only affect the non-through case, which must still give the same 8 x 8 block as
    // the through cases.
    rs.viewport_x_scale = rs.viewport_y_scale = rs.viewport_z_scale = 1;
    ge.draw_sprite(mem, rs, c.a, c.b);
    for (u32 y = 0; y < 8; ++y) {
      for (u32 x = 0; x < 8; ++x) {
        // Pixel (x, y) expects texel (x, y), mirrored along whichever axis the case exchanged
        // corners on.
        const u32 want = texel(c.mirror_x ? 7 - x : x, c.mirror_y ? 7 - y : y);
        // The alpha byte of the target holds the stencil, which the sprite keeps.
        ASSERT_EQ(pixel(x, y), want & 0xFFFFFF) << x << ", " << y;
      }
    }
    // Column 8 and row 8 lie just past the sprite and stay zero.
    EXPECT_EQ(pixel(8, 0), 0u);
    EXPECT_EQ(pixel(0, 8), 0u);
  }
}

TEST_F(SpriteTest, ColourDepthAndFogComeFromTheSecondVertex) {
  rs.depth_write = 1;
  rs.fog = 1;
  // The fog colour is pure green; the other fog channels keep their defaults, which the 0x00FF00
  // result shows to be zero.
  rs.fog_g = 255;
  const ScreenVertex red = vertex(0, 0, {255, 0, 0, 255}, 0, 0, 100, 0.0f);   // fully fogged
  const ScreenVertex blue = vertex(4, 4, {0, 0, 255, 255}, 0, 0, 200, 1.0f);  // no fog
  // Red then blue: the pixels take blue's unfogged colour and its depth of 200. Red is the low
  // byte of the 8888 word, so blue reads 0xFF0000, with the stencil byte left at 0.
  ge.draw_sprite(mem, rs, red, blue);
  EXPECT_EQ(pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(pixel(3, 3), 0xFF0000u);
  EXPECT_EQ(depth(2, 1), 200u);
  // With the order exchanged, the second vertex is the fully fogged red one, so the pixels turn to
  // the fog colour. Its depth of 100 replaces 200, since depth_test is not set.
  ge.draw_sprite(mem, rs, blue, red);
  EXPECT_EQ(pixel(3, 3), 0x00FF00u);  // red, fogged to the fog colour
  EXPECT_EQ(depth(2, 1), 100u);
}

// Builds a display list in RAM and runs it. Primitive type 6 pairs the vertices in order,
// (0,0)-(2,2) and (4,4)-(6,6), and the fifth vertex has no partner. Each pair covers 2 x 2 pixels,
// 8 in all.
TEST_F(SpriteTest, PrimitiveTypeSixDrawsVertexPairs) {
  // Five through-mode vertices (colour, then x, y, z as 16-bit integers): two sprites, the last vertex
  // unused.
  constexpr u32 LIST = 0x08001000, VERTS = 0x08002000;
  const std::array<std::array<u16, 2>, 5> corners{{{0, 0}, {2, 2}, {4, 4}, {6, 6}, {10, 10}}};
  u32 a = VERTS;
  // Each vertex takes 12 bytes: a 4-byte colour, then x, y and z as u16 at offsets 4, 6 and 8,
  // with the last 2 bytes left unwritten.
  for (const auto& [x, y] : corners) {
    mem.write_u32(a, 0xFF0000FF);
    mem.write_u16(a + 4, x);
    mem.write_u16(a + 6, y);
    mem.write_u16(a + 8, 0);
    a += 12;
  }
  // Each list word holds the command in its top 8 bits and a 24-bit argument below.
  auto w = [](u32 cmd, u32 arg) { return (cmd << 24) | (arg & 0xFFFFFF); };
  auto c = [](GeCommand g) { return static_cast<u32>(g); };
  // Base receives address bits 24..31 of VERTS in argument bits 16..23, and VertexAddr the low 24
  // bits. ScissorEnd packs x and y in 10 bits each, and Prim packs type 6 from bit 16 up with the
  // count 5 below.
  const std::vector<u32> list{w(ge_reg::FrameBufAddr, 0),
                              w(ge_reg::FrameBufWidth, 64),
                              w(ge_reg::FrameBufFormat, 3),
                              w(ge_reg::ScissorEnd, 63 | (63 << 10)),
                              w(c(GeCommand::Base), (VERTS >> 8) & 0xFF0000),
                              w(c(GeCommand::VertexAddr), VERTS & 0xFFFFFF),
                              w(c(GeCommand::VertexType), (1u << 23) | (7u << 2) | (2u << 7)),
                              w(c(GeCommand::Prim), (6u << 16) | 5),
                              w(c(GeCommand::End), 0)};
  a = LIST;
  for (u32 word : list) {
    mem.write_u32(a, word);
    a += 4;
  }
  // painted reads through the fixture's rs, whose width of 64 and start of VRAM match the list's
  // frame-buffer commands.
  ge.run_list(mem, LIST, 0);
  std::set<std::pair<u32, u32>> want;
  for (u32 k : {0u, 4u}) {
    for (u32 y = k; y < k + 2; ++y) {
      for (u32 x = k; x < k + 2; ++x) want.insert({x, y});
    }
  }
  EXPECT_EQ(painted(), want);
  EXPECT_EQ(ge.pixels, 8u);
}

TEST_F(SpriteTest, LevelOfDetailIsLeftInTheGe) {
  texture_replace();
  // A 64-texel texture, so the u and v spans of the cases stay within one copy of it.
  rs.texture = texture_8888(TEXTURE, 64);
  struct Case {
    const char* what;
    ScreenVertex a, b;
    float lod;
  };
  const std::array<float, 4> white{255, 255, 255, 255};
  // The level is log2 of the larger texel step per pixel. u 64 over 32 columns steps 2 while v 16
  // over 16 rows steps 1, giving 1; v 64 over 16 rows steps 4, giving 2. Equal uv gives 0, and the
  // zero-width sprite counts only its v step of 1, giving 0.
  const Case cases[] = {
      {"64 texels over 32 columns", vertex(0, 0, white, 0, 0), vertex(32, 16, white, 64, 16), 1.0f},
      {"v steps faster than u", vertex(0, 0, white, 0, 0), vertex(32, 16, white, 32, 64), 2.0f},
      {"u and v equal at both vertices", vertex(0, 0, white, 5, 5), vertex(32, 16, white, 5, 5), 0.0f},
      {"a zero-width sprite does not step u", vertex(3, 0, white, 0, 0), vertex(3, 16, white, 64, 16), 0.0f},
  };
  for (const Case& c : cases) {
    // Both start at 7, so the expectations show that the draw wrote them; lod_scale comes out as 1
    // in each case.
    ge.lod = 7, ge.lod_scale = 7;
    ge.draw_sprite(mem, rs, c.a, c.b);
    EXPECT_EQ(ge.lod, c.lod) << c.what;
    EXPECT_EQ(ge.lod_scale, 1.0f) << c.what;
  }
}

TEST_F(SpriteTest, ColumnTableIsReusedAndHoldsEveryColumn) {
  texture_replace();
  // Four columns (x 3..7) with u from 1 to 5. Each entry is u at a column centre, so column 3 at x
  // 3.5 gets 1 + 0.5 * 4 / 4 = 1.5, and column 6 gets 4.5.
  ge.draw_sprite(mem, rs, vertex(3, 0, {}, 1, 0), vertex(7, 1, {}, 5, 0));
  ASSERT_EQ(ge.sprite_columns.size(), 4u);
  EXPECT_EQ(ge.sprite_columns[0], 1.5f);
  EXPECT_EQ(ge.sprite_columns[3], 4.5f);
  const float* storage = ge.sprite_columns.data();
  // A narrower sprite shrinks the table to 2 entries but keeps the same storage, so repeated draws
  // do not reallocate it.
  ge.draw_sprite(mem, rs, vertex(0, 0), vertex(2, 1));
  EXPECT_EQ(ge.sprite_columns.size(), 2u);
  EXPECT_EQ(ge.sprite_columns.data(), storage);
}

// A banded sprite gets colour and depth ranges, read as (offset into one 2 MB VRAM copy, length),
// that cover whole lines from y0 to y1. Without a depth test the depth range stays empty.
TEST(SpriteBands, BlocksCoverWholeLinesInsideOneCopyOfVram) {
  struct Case {
    const char* what;
    RenderState rs;
    SpriteRect rect;
    bool banded;
    TargetRange color, depth;
  };
  RenderState plain = target();
  RenderState with_depth = target();
  with_depth.depth_test = 1;
  RenderState narrow_depth = with_depth;
  narrow_depth.depth_width = 32;
  // Format 0 takes 2 bytes a pixel, so a line is 128 bytes, and the target starts 10 lines (1280
  // bytes) before the end of the copy: 10 lines fit, 11 do not.
  RenderState at_vram_end = target(64, 0);
  at_vram_end.fb_address = VRAM + 0x200000 - 64 * 2 * 10;
  RenderState in_ram = target();
  in_ram.fb_address = Memory::RAM_BASE;
  RenderState mirror = target();
  // VRAM + 0x600000 falls on offset 0 of a copy, as the expected range {0, 256} shows.
  mirror.fb_address = VRAM + 0x600000;
  const Case cases[] = {
      {"whole lines from y0", plain, {3, 60, 2, 10}, true, {2 * 256, 8 * 256}, {}},
      {"depth block beside", with_depth, {0, 64, 0, 64}, true, {0, 64 * 256}, {0x100000, 64 * 128}},
      {"x1 past fb_width", target(32), {0, 33, 0, 64}, false, {}, {}},
      {"x1 past depth_width", narrow_depth, {0, 33, 0, 64}, false, {}, {}},
      {"depth width ignored without depth", target(), {0, 64, 0, 64}, true, {0, 64 * 256}, {}},
      {"lines past the end of VRAM", at_vram_end, {0, 64, 0, 11}, false, {}, {}},
      {"lines up to the end of VRAM", at_vram_end, {0, 64, 0, 10}, true, {0x200000 - 1280, 1280}, {}},
      {"target in main RAM", in_ram, {0, 64, 0, 64}, false, {}, {}},
      {"a mirror of VRAM", mirror, {0, 64, 0, 1}, true, {0, 256}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto blocks = sprite_band_blocks(c.rs, c.rect);
    ASSERT_EQ(blocks.has_value(), c.banded);
    if (!blocks) continue;
    EXPECT_EQ(blocks->first, c.color);
    EXPECT_EQ(blocks->second, c.depth);
  }
}

// The threshold counts as reached at equality. 64 x 63 = 4032 pixels stays below 4096 and is drawn
// as serial rows without creating the pool, while 64 x 64 = 4096 creates it. Both draws add to
// ge.pixels.
TEST_F(SpriteTest, PoolIsTakenFromParallelThresholdPixelsOn) {
  ge.threads = 2;
  ge.parallel_threshold = 4096;
  ge.draw_sprite(mem, rs, vertex(0, 0), vertex(64, 63));
  EXPECT_EQ(ge.pool, nullptr);  // 4032 pixels: serial rows
  ge.draw_sprite(mem, rs, vertex(0, 0), vertex(64, 64));
  EXPECT_NE(ge.pool, nullptr);
  EXPECT_EQ(ge.pixels, 4032u + 4096u);
}

TEST(SpriteBands, HundredRowsOnEightThreadsAreTwentyFiveBandsOfFour) {
  auto mem = std::make_unique<Memory>();
  RenderState rs = target(20);
  const TextureBinding binding = TextureBinding::capture(Ge{}, rs);
  const std::vector<u32> clut(512);
  const std::vector<float> columns(10);
  // Rows 5..105 of a 20-pixel-wide 8888 target, over columns 3..13: 100 rows of 10 pixels, in
  // colour (1, 2, 3, 4).
  const SpriteRowsJob job{5,
                          105,
                          SpriteStepping{3, 13, 0, 0, 0, 0},
                          20,
                          4,
                          false,
                          20,
                          fast::SpanSource{binding, 0, 1.0f, clut, {}, rs},
                          SpriteInputs{0, {1, 2, 3, 4}, columns, 3, 0, 0, 1}};
  GePool pool(7);
  // The block holds only the job's rows: it starts 5 lines of 80 bytes (400 bytes) in and spans
  // 100 lines, 8000 bytes.
  const std::span<u8> block = std::span<u8>(mem->vram).subspan(5 * 20 * 4, 100 * 20 * 4);
  std::mutex lock;
  // Bands run on the pool's threads, so the shared vector and row count are written under the
  // lock; band_pixels.at throws for a band index of 32 or more.
  std::vector<u64> band_pixels(32, 0);
  u64 band_rows = 0;
  // run_bands picks 4 rows a band here, so 25 bands of 4 rows x 10 pixels = 40 give the 1000
  // pixels.
  const u64 drawn = run_bands(pool, block, {}, 100, 20 * 4, 0, [&](const Band& band, u64 rows_per_band) {
    const u64 n = fast::sprite_rows_job(job, band, rows_per_band);
    std::lock_guard<std::mutex> g(lock);
    band_pixels.at(band.index) = n;
    band_rows = rows_per_band;
    return n;
  });
  EXPECT_EQ(drawn, 1000u);
  EXPECT_EQ(band_rows, 4u);
  // Bands 0..24 drew 40 pixels each, and no band past them was recorded.
  for (size_t k = 0; k < band_pixels.size(); ++k) EXPECT_EQ(band_pixels[k], k < 25 ? 40u : 0u) << k;
  // Rows 0..4 and 105..109, and every column outside 3..13, stay zero. Inside, colour (1, 2, 3)
  // reads 0x030201, with the alpha byte left at 0.
  for (u32 y = 0; y < 110; ++y) {
    for (u32 x = 0; x < 20; ++x) {
      u32 p;
      std::memcpy(&p, mem->vram.data() + (y * 20 + x) * 4, 4);
      const bool inside = y >= 5 && y < 105 && x >= 3 && x < 13;
      ASSERT_EQ(p, inside ? 0x030201u : 0u) << x << ", " << y;
    }
  }
}

TEST_F(SpriteTest, RowCrossingTheEndOfAVramCopyGoesPixelByPixel) {
  // Line 10 starts 32 bytes before the end of the 2 MB copy; its other bytes wrap to the start of VRAM.
  rs.fb_address = VRAM + 0x200000 - 10 * 256 - 32;
  ge.draw_sprite(mem, rs, vertex(0, 0, {1, 2, 3, 4}), vertex(64, 12, {1, 2, 3, 4}));
  // All 12 x 64 = 768 pixels are counted, the wrapped ones included.
  EXPECT_EQ(ge.pixels, 12u * 64u);
  for (u32 y = 0; y < 10; ++y) EXPECT_EQ(pixel(63, y), 0x030201u) << y;
  for (u32 i = 0; i < 8; ++i) {
    u32 p;
    std::memcpy(&p, mem.vram.data() + 0x200000 - 32 + 4 * i, 4);
    EXPECT_EQ(p, 0x030201u) << i;
  }
  // The rest of line 10 and all of line 11, through the mirror that follows.
  for (u32 i = 0; i < 56 + 64; ++i) {
    u32 p;
    std::memcpy(&p, mem.vram.data() + 4 * i, 4);
    ASSERT_EQ(p, 0x030201u) << i;
  }
}

TEST_F(SpriteTest, ClearModeFillsWholeRowsPerFormat) {
  struct Case {
    u32 format, flags;
    u32 value;  ///< the colour (200, 100, 50, 255) packed
  };
  // The colour (200, 100, 50, 255) with its low bits dropped. Format 0 as 5-6-5 gives 200 >> 3 =
  // 25, 100 >> 2 = 25, 50 >> 3 = 6. Format 1 as 5-5-5-1 gives 25, 12, 6 and alpha bit 1. Format 2
  // as 4-4-4-4 gives 12, 6, 3, 15. Format 3 keeps the bytes, red lowest.
  const Case cases[] = {
      {0, 3, 25 | (25 << 5) | (6 << 11)},
      {1, 3, 25 | (12 << 5) | (6 << 10) | (1 << 15)},
      {2, 3, 12 | (6 << 4) | (3 << 8) | (15 << 12)},
      {3, 3, 0xFF3264C8},
      {3, 7, 0xFF3264C8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " flags " << c.flags);
    // A fresh Memory and Ge per case, so the 6-pixel count and the untouched neighbours belong to
    // this case alone.
    auto m = std::make_unique<Memory>();
    Ge g;
    RenderState s = target(64, c.format);
    s.clear_mode = 1;
    s.clear_flags = c.flags;
    // Corners 0..3 by 0..2 cover 6 pixels. Depth 70000 lies past the 16-bit range and is stored as
    // 65535, but only when flag 4 lets depth be written.
    g.draw_sprite(*m, s, vertex(0, 0), vertex(3, 2, {200, 100, 50, 255}, 0, 0, 70000));
    // Formats 0..2 take 2 bytes a pixel. The 4 x 3 loop also reads the column and row just past
    // the sprite, which must stay zero.
    const u32 bpp = c.format == 3 ? 4 : 2;
    for (u32 y = 0; y < 3; ++y) {
      for (u32 x = 0; x < 4; ++x) {
        u32 p = 0;
        std::memcpy(&p, m->vram.data() + (y * 64 + x) * bpp, bpp);
        u16 z;
        std::memcpy(&z, m->vram.data() + 0x100000 + (y * 64 + x) * 2, 2);
        const bool inside = x < 3 && y < 2;
        EXPECT_EQ(p, inside ? c.value : 0u) << x << ", " << y;
        EXPECT_EQ(z, inside && (c.flags & 4) ? 65535u : 0u) << x << ", " << y;
      }
    }
    EXPECT_EQ(g.pixels, 6u);
  }
}

TEST_F(SpriteTest, ClearModeFillOrPixelByPixel) {
  struct Case {
    const char* what;
    u32 flags;
    u32 depth_address;
    u32 fb_address;
    bool empty;
    u64 pixels;
  };
  // By the case names, flags 1, 2 and 4 pick colour, alpha and depth. Depth 4 or 8 bytes after the
  // colour overlaps its lines and is drawn pixel by pixel. Flags 0 in VRAM write nothing but still
  // count 6 pixels, and the zero-height sprite counts none.
  const Case cases[] = {
      {"colour only keeps the stencil", 1, VRAM + 0x100000, VRAM, false, 6},
      {"alpha only keeps the colour", 2, VRAM + 0x100000, VRAM, false, 6},
      {"colour and depth keep the stencil", 5, VRAM + 0x100000, VRAM, false, 6},
      {"alpha and depth", 6, VRAM + 0x100000, VRAM, false, 6},
      {"colour and depth overlapping: pixel by pixel", 7, VRAM + 4, VRAM, false, 6},
      {"colour kept and depth overlapping: pixel by pixel", 5, VRAM + 4, VRAM, false, 6},
      {"alpha and depth overlapping: pixel by pixel", 6, VRAM + 8, VRAM, false, 6},
      {"nothing to write inside VRAM: counted only", 0, VRAM + 0x100000, VRAM, false, 6},
      {"nothing to write outside VRAM: pixel by pixel", 0, VRAM + 0x100000, Memory::RAM_BASE, false, 6},
      {"depth only", 4, VRAM + 0x100000, VRAM, false, 6},
      {"empty", 3, VRAM + 0x100000, VRAM, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Memory start;
    std::mt19937 rng(9);
    // Random VRAM bytes make each kept byte visible: a fill that touched stencil, colour or depth
    // that the flags leave alone would differ from the reference.
    for (u8& b : start.vram) b = static_cast<u8>(rng());
    RenderState s = target();
    s.clear_mode = 1;
    s.clear_flags = c.flags;
    s.fb_address = c.fb_address;
    s.depth_address = c.depth_address;
    const ScreenVertex a = vertex(0, 0);
    // The case sets b's height: 2 rows give 3 x 2 = 6 pixels, and 0 gives an empty sprite.
    const ScreenVertex b = vertex(3, c.empty ? 0 : 2, {200, 100, 50, 128}, 0, 0, 4660);
    // The per-pixel path is the reference: the fill must give its bytes exactly.
    auto want = std::make_unique<Memory>(start);
    Ge slow;
    // fast_path_off forces the per-pixel path, which serves as the reference here.
    slow.fast_path_off = true;
    slow.draw_sprite(*want, s, a, b);
    auto got = std::make_unique<Memory>(start);
    Ge fast;
    fast.draw_sprite(*got, s, a, b);
    EXPECT_TRUE(got->vram == want->vram);
    EXPECT_EQ(fast.pixels, c.pixels);
    EXPECT_EQ(slow.pixels, c.pixels);
  }
  // A fill of overlapping colour and depth rows would differ from the per-pixel order: each pixel's depth
  // lands under the next colour pixel, which the per-pixel order writes after it.
  RenderState s = target();
  s.clear_mode = 1;
  s.clear_flags = 7;
  s.depth_address = VRAM + 4;
  // Pixel 0's colour sits at bytes 0..3 and its depth at 4..5. Pixel 1's colour then covers 4..7
  // with 01 02 03 04, and its own depth 0x5555 lands on 6..7, so pixel 1 reads 0x55550201.
  ge.draw_sprite(mem, s, vertex(0, 0), vertex(3, 1, {1, 2, 3, 4}, 0, 0, 0x5555));
  EXPECT_EQ(pixel(1, 0), 0x55550201u);
}

TEST(SpriteDifferential, ClearsGiveThePerPixelBytesForEveryFlagAndFormat) {
  // Random rectangles in every format under every flag combination; the depth block far from the colour,
  // overlapping it, or either block running past the end of a copy of VRAM.
  std::mt19937 rng(5);
  auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  // One random VRAM image, copied into both memories before each iteration so both paths start
  // from the same bytes.
  std::vector<u8> start(Memory::VRAM_SIZE);
  for (u8& b : start) b = static_cast<u8>(rng());
  auto fast_mem = std::make_unique<Memory>();
  auto slow_mem = std::make_unique<Memory>();
  for (int iter = 0; iter < 480; ++iter) {
    SCOPED_TRACE(iter);
    const u32 widths[] = {64, 160, 512};
    RenderState s = target(widths[pick(3)], pick(4));
    s.clear_mode = 1;
    // 480 iterations cycle the 8 flag combinations 60 times each, over random widths, formats and
    // scissor origins.
    s.clear_flags = static_cast<u32>(iter) % 8;
    s.scissor_x1 = pick(4), s.scissor_y1 = pick(4);
    s.scissor_x2 = 479, s.scissor_y2 = 271;
    // One fb_address in three lies in the last 256 KB of VRAM, so lines can run past the end of
    // the copy. The result is kept inside 2 MB and aligned to 16 bytes.
    s.fb_address = VRAM + (pick(3) == 0 ? 0x200000 - pick(0x40000) : rng()) % 0x200000 / 16 * 16;
    switch (pick(3)) {
      case 0:
        // Up to 64 bytes either side of the colour address, so the depth lines overlap the colour
        // lines.
        s.depth_address = s.fb_address + 2 * pick(64) - 64;
        break;
      case 1:
        s.depth_address = VRAM + (0x200000 - pick(0x40000)) / 16 * 16;
        break;
      default:
        s.depth_address = VRAM + rng() % 0x200000 / 16 * 16;
        break;
    }
    // Coordinates run from -10 to 209.75 in quarter steps, so corners fall on and between pixel
    // centres and partly outside the scissor.
    auto coordinate = [&] { return static_cast<float>(static_cast<i32>(pick(220)) - 10) + 0.25f * pick(4); };
    const ScreenVertex a = vertex(coordinate(), coordinate());
    // Colour channels above 255, fractional values and depths up to 69999 exercise how both paths
    // convert the second vertex's values.
    const ScreenVertex b =
        vertex(coordinate(), coordinate(),
               {static_cast<float>(pick(300)), 100.5f, static_cast<float>(pick(256)), 254.9f}, 0, 0,
               static_cast<float>(pick(70000)));
    std::copy(start.begin(), start.end(), fast_mem->vram.begin());
    std::copy(start.begin(), start.end(), slow_mem->vram.begin());
    Ge fast, slow;
    slow.fast_path_off = true;
    fast.draw_sprite(*fast_mem, s, a, b);
    slow.draw_sprite(*slow_mem, s, a, b);
    ASSERT_EQ(fast.pixels, slow.pixels);
    ASSERT_TRUE(fast_mem->vram == slow_mem->vram);
  }
}

/// A random render state over a 16- or 32-bit target of 160 pixels per line with its depth buffer.
RenderState random_state(std::mt19937& rng, bool through) {
  auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  // Target format 0..3 at 160 pixels a line. The scissor runs from an origin of 0..7 to ends of
  // 100..179 by 90..129.
  RenderState rs = target(160, pick(4));
  rs.through = through;
  rs.scissor_x1 = pick(8), rs.scissor_y1 = pick(8);
  rs.scissor_x2 = 100 + pick(80), rs.scissor_y2 = 90 + pick(40);
  rs.viewport_x_scale = rs.viewport_y_scale = 1;
  rs.viewport_z_scale = 30000, rs.viewport_z_center = 30000;
  rs.depth_min = static_cast<float>(pick(1000));
  rs.depth_max = 65535 - static_cast<float>(pick(1000));
  // One state in eight is a clear, returned before any other setting. In a third of those, the
  // depth buffer starts inside the colour's first line.
  if (pick(8) == 0) {
    rs.clear_mode = 1;
    rs.clear_flags = pick(8);
    if (pick(3) == 0) rs.depth_address = rs.fb_address + 4 * pick(64);
    return rs;
  }
  if (pick(2)) {
    rs.blend = 1;
    rs.blend_src = pick(11), rs.blend_dst = pick(11), rs.blend_op = pick(6);
    rs.blend_fix_src = rng() & 0xFFFFFF, rs.blend_fix_dst = rng() & 0xFFFFFF;
  }
  if (pick(2)) {
    rs.depth_test = 1;
    rs.depth_func = pick(8);
  }
  rs.depth_write = pick(2);
  if (pick(4) == 0) {
    rs.alpha_test = 1;
    rs.alpha_func = pick(8), rs.alpha_ref = pick(256), rs.alpha_mask = 0xFF;
  }
  if (pick(4) == 0) {
    rs.stencil_test = 1;
    rs.stencil_func = pick(8), rs.stencil_ref = pick(256), rs.stencil_mask = pick(256);
    rs.stencil_ops = pick(8) | (pick(8) << 8) | (pick(8) << 16);
  }
  if (pick(3) == 0) {
    rs.fog = 1;
    rs.fog_r = pick(256), rs.fog_g = pick(256), rs.fog_b = pick(256);
  }
  // Dither only for 16-bit targets, with each matrix entry in -8..7.
  if (rs.fb_format != 3 && pick(2)) {
    rs.dither = 1;
    for (auto& row : rs.dither_matrix) {
      for (i32& d : row) d = static_cast<i32>(pick(16)) - 8;
    }
  }
  if (pick(4) == 0) rs.write_mask = rng();
  // Two states in three are textured, and half of those read the same texel bytes as 8-bit CLUT
  // indices.
  if (pick(3) != 0) {
    TexLevel t = texture_8888(TEXTURE, 16);
    if (pick(2)) {
      t.format = TexFormat::Clut8;
      t.bits_per_texel = 8;
      t.clut_mask = 0xFF;
    }
    t.mag_linear = static_cast<u8>(pick(2));
    t.min_filter = pick(8);
    t.clamp_u = static_cast<u8>(pick(2)), t.clamp_v = static_cast<u8>(pick(2));
    if (pick(2)) {
      // Mipmapped: three levels, each after the one before.
      t.max_level = 2;
      t.min_filter |= 4;
      t.level_mode = pick(3);
      t.lod_bias = static_cast<float>(static_cast<i32>(pick(9)) - 4) * 0.5f;
      t.slope = 0.5f;
      // Each level follows the one before it, size * size * 4 bytes on: 16 x 16 at TEXTURE, 8 x 8
      // at +1024, 4 x 4 at +1280, then 2 x 2 and four 1 x 1 entries, 1376 bytes in all. That fits
      // inside the 0x800 random texture bytes the scenes write.
      u32 address = TEXTURE, size = 16;
      for (u32 i = 0; i < 8; ++i) {
        t.levels[i] = {address, size, size, size};
        address += size * size * 4;
        if (size > 1) size /= 2;
      }
      t.base = t.levels[0];
    }
    rs.texture = t;
    rs.tex_func = pick(5) | (pick(2) << 8) | (pick(2) << 16);
    rs.tex_env_r = pick(256), rs.tex_env_g = pick(256), rs.tex_env_b = pick(256);
  }
  return rs;
}

ScreenVertex random_vertex(std::mt19937& rng, bool through, bool large) {
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // Through vertices are screen positions with w 1, depth across 0..65535 and uv in texels from -8
  // to 40, past the 16-texel texture. Otherwise x, y and z are multiplied by a w in 0.5..2, and uv
  // lies in -0.5..2.5. Fog runs slightly outside 0..1.
  const float span = large ? 180.0f : 40.0f;
  const float w = through ? 1.0f : uniform(0.5f, 2.0f);
  ScreenVertex v =
      vertex(uniform(-10, span) * (through ? 1 : w), uniform(-10, span * 0.75f) * (through ? 1 : w),
             {uniform(0, 255), uniform(0, 255), uniform(0, 255), uniform(0, 255)});
  v.w = w;
  v.z = through ? uniform(0, 65535) : uniform(-1, 1) * w;
  v.u = through ? uniform(-8, 40) : uniform(-0.5f, 2.5f);
  v.v = through ? uniform(-8, 40) : uniform(-0.5f, 2.5f);
  v.fog = uniform(-0.2f, 1.2f);
  return v;
}

TEST(SpriteDifferential, FastRoadsGiveThePixelsOfThePerPixelPathOnAnyNumberOfThreads) {
  std::mt19937 rng(77);
  // Each scene draws six random states with random corners over random VRAM, 2 KB of random
  // texture bytes and a random 512-entry CLUT.
  for (int scene = 0; scene < 30; ++scene) {
    Memory start;
    for (u8& b : start.vram) b = static_cast<u8>(rng());
    for (u32 i = 0; i < 0x800; ++i) start.ram[TEXTURE - Memory::RAM_BASE + i] = static_cast<u8>(rng());
    std::vector<u32> clut(512);
    for (u32& c : clut) c = rng();
    struct Draw {
      RenderState rs;
      ScreenVertex a, b;
    };
    std::vector<Draw> draws;
    for (int k = 0; k < 6; ++k) {
      const bool through = rng() % 2;
      const bool large = rng() % 2;
      draws.push_back({random_state(rng, through), random_vertex(rng, through, large),
                       random_vertex(rng, through, large)});
    }
    // A fresh Ge per run draws the scene's sprites in order and returns its pixel count.
    auto run = [&](Memory& mem, bool fast_path_off, u64 threads) {
      Ge ge;
      ge.fast_path_off = fast_path_off;
      ge.threads = threads;
      // Sprites of 4096 pixels or more may be split into bands across the threads.
      ge.parallel_threshold = 4096;
      std::copy(clut.begin(), clut.end(), ge.clut.begin());
      for (const Draw& d : draws) ge.draw_sprite(mem, d.rs, d.a, d.b);
      return ge.pixels;
    };
    auto want = std::make_unique<Memory>(start);
    // The reference is the per-pixel path on one thread. The fast roads with 1, 2 and 8 threads
    // must match its pixel count and every VRAM byte.
    const u64 want_pixels = run(*want, true, 1);
    for (u64 threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(testing::Message() << "scene " << scene << ", " << threads << " threads");
      auto got = std::make_unique<Memory>(start);
      EXPECT_EQ(run(*got, false, threads), want_pixels);
      ASSERT_TRUE(got->vram == want->vram);
    }
  }
}

TEST(SpriteDifferential, PrimitivesOfManySmallSpritesGiveThePixelsAndStateOfThePerPixelPath) {
  // One primitive of many small sprites shares its binding and borrowed lines; a texture inside the
  // target's lines keeps the lines from being borrowed at once, and the Ge is left with the last sprite's
  // level of detail and columns whichever road drew it.
  std::mt19937 rng(123);
  for (int scene = 0; scene < 40; ++scene) {
    SCOPED_TRACE(scene);
    Memory start;
    for (u8& b : start.vram) b = static_cast<u8>(rng());
    for (u32 i = 0; i < 0x800; ++i) start.ram[TEXTURE - Memory::RAM_BASE + i] = static_cast<u8>(rng());
    std::vector<u32> clut(512);
    for (u32& c : clut) c = rng();
    const bool through = rng() % 2;
    RenderState rs = random_state(rng, through);
    if (rs.texture && scene % 3 == 0) {
      // Into VRAM, over the target lines of rows 40 on.
      TexLevel& t = *rs.texture;
      // Each level keeps its offset from TEXTURE but is rebased to fb_width * 4 * 40 bytes past
      // fb_address.
      for (LevelEntry& e : t.levels) e.address = e.address - TEXTURE + rs.fb_address + rs.fb_width * 4 * 40;
      t.base = t.levels[0];
    }
    std::vector<ScreenVertex> v;
    for (int k = 0; k < 40; ++k) {
      ScreenVertex a = random_vertex(rng, through, false);
      // b starts as a copy of a, then moves 0..3 pixels right and 0..4 down (scaled by w outside
      // through mode). u grows and v shrinks in quarter steps, so sprites can be empty or mirrored
      // in v.
      ScreenVertex b = a;
      // A few pixels across, sometimes none.
      const float w = through ? 1.0f : a.w;
      b.x += static_cast<float>(rng() % 4) * w;
      b.y += static_cast<float>(rng() % 5) * w;
      b.u += 0.25f * static_cast<float>(rng() % 5);
      b.v -= 0.25f * static_cast<float>(rng() % 5);
      v.push_back(a);
      v.push_back(b);
    }
    struct Result {
      u64 pixels;
      float lod, lod_scale;
      std::vector<float> columns;
    };
    auto run = [&](Memory& mem, bool fast_path_off) {
      Ge ge;
      ge.fast_path_off = fast_path_off;
      ge.lod = 7, ge.lod_scale = 7;
      std::copy(clut.begin(), clut.end(), ge.clut.begin());
      // draw_sprites takes the whole vector as consecutive corner pairs; lod and lod_scale start
      // at 7, so the results show which values the draw left.
      ge.draw_sprites(mem, rs, v);
      return Result{ge.pixels, ge.lod, ge.lod_scale, ge.sprite_columns};
    };
    auto want = std::make_unique<Memory>(start);
    const Result slow = run(*want, true);
    auto got = std::make_unique<Memory>(start);
    const Result fast = run(*got, false);
    EXPECT_EQ(fast.pixels, slow.pixels);
    ASSERT_TRUE(got->vram == want->vram);
    // A clear-mode fill ends its sprite before the level of detail and columns; only the per-pixel path
    // works them out.
    if (rs.clear_mode) continue;
    EXPECT_EQ(fast.lod_scale, slow.lod_scale);
    EXPECT_EQ(fast.columns, slow.columns);
    // NaN compares unequal to itself: the bits are compared.
    EXPECT_EQ(std::bit_cast<u32>(fast.lod), std::bit_cast<u32>(slow.lod));
  }
}

TEST(SpriteDifferential, TexelCopiesGiveThePixelsOfThePerPixelPathOnAnyNumberOfThreads) {
  // Through-mode replace sprites of every texture format onto every target format, one texel per pixel or
  // scaled, flipped and wrapped, large enough for bands.
  std::mt19937 rng(91);
  auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
  for (int scene = 0; scene < 10; ++scene) {
    SCOPED_TRACE(scene);
    Memory start;
    for (u8& b : start.vram) b = static_cast<u8>(rng());
    for (u32 i = 0; i < 0x40000; ++i) start.ram[TEXTURE - Memory::RAM_BASE + i] = static_cast<u8>(rng());
    std::vector<u32> clut(512);
    for (u32& c : clut) c = rng();
    struct Draw {
      RenderState rs;
      ScreenVertex a, b;
    };
    std::vector<Draw> draws;
    for (int k = 0; k < 6; ++k) {
      RenderState rs = target(512, pick(4));
      rs.scissor_x2 = 479, rs.scissor_y2 = 271;
      TexLevel t;
      // All 8 texture formats, with bits per texel from format_bits, sizes of 16 to 128 texels, a
      // start up to 1008 bytes past TEXTURE, swizzled or not; the 0x40000 random bytes written at
      // TEXTURE cover them.
      t.format = pick(8);
      t.bits_per_texel = TexLevel::format_bits(t.format);
      const u32 size = 16u << pick(4);
      t.levels[0] = {TEXTURE + 16 * pick(64), size + 4 * pick(3), size, size >> pick(2)};
      t.base = t.levels[0];
      t.swizzle = static_cast<u8>(pick(2));
      t.clamp_u = static_cast<u8>(pick(2)), t.clamp_v = static_cast<u8>(pick(2));
      t.clut_mask = 0xFF, t.clut_start = pick(32), t.clut_shift = pick(4) == 0 ? pick(8) : 0;
      rs.texture = t;
      rs.tex_func = 3 | (pick(2) << 8) | (pick(2) << 16);
      if (pick(4) == 0) rs.write_mask = rng();
      const float x = static_cast<float>(pick(300)), y = static_cast<float>(pick(200));
      // Sprites of 1..200 by 1..100 pixels from an origin up to (299, 199), so some run past the
      // 480 x 272 scissor.
      const float w = static_cast<float>(1 + pick(200)), h = static_cast<float>(1 + pick(100));
      // u starts between -size / 2 and 1.5 * size, so wrapping or clamping is reached. v spans h
      // texels over h rows, one texel a row.
      const float u = static_cast<float>(pick(2 * size)) - size / 2.0f, v = static_cast<float>(pick(size));
      // One texel a pixel, or stretched, shrunk or mirrored.
      const float du =
          pick(2) ? w : static_cast<float>(static_cast<i32>(pick(4 * size)) - static_cast<i32>(size));
      draws.push_back(
          {rs, vertex(x, y, {1, 2, 3, 4}, u, v), vertex(x + w, y + h, {9, 8, 7, 6}, u + du, v + h)});
    }
    auto run = [&](Memory& mem, bool fast_path_off, u64 threads) {
      Ge ge;
      ge.fast_path_off = fast_path_off;
      ge.threads = threads;
      // The low threshold lets copies of 2048 pixels and more run in bands, so the split across
      // threads is exercised even in smaller scenes.
      ge.parallel_threshold = 256;  // copies of 2048 pixels and more in bands
      std::copy(clut.begin(), clut.end(), ge.clut.begin());
      for (const Draw& d : draws) ge.draw_sprite(mem, d.rs, d.a, d.b);
      return ge.pixels;
    };
    auto want = std::make_unique<Memory>(start);
    const u64 want_pixels = run(*want, true, 1);
    for (u64 threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      auto got = std::make_unique<Memory>(start);
      EXPECT_EQ(run(*got, false, threads), want_pixels);
      ASSERT_TRUE(got->vram == want->vram);
    }
  }
}

}  // namespace
}  // namespace tovrane
