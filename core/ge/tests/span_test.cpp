/*
 * Tests fast::draw_span, which draws one row of pixels at a time. SpanRow tests draw untextured
 * rows into small byte arrays and check hand-worked pixels, depth values and counts. The SpanDeath
 * test checks that rows, columns or texture bytes too short for the span stop the program. The
 * differential tests draw random scenes from Scene with the span drawer and again with
 * Ge::plot_pixel, one pixel at a time. bind_texture captures the texture, random_target fills the
 * row, and compare_row checks that the bytes and pixel counts agree. PointDifferential does the
 * same for whole point primitives through draw_points, with fast_path_off on a copy of the Ge.
 */
#include "core/ge/span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/pixel.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using raster::Rgba;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// One row of `n` pixels and their depth values, drawn untextured by the sprite form.
struct SpanRow : ::testing::Test {
  // The constructor sets an 8888 target with depth_max 65535, so depths from 0 to 65535 pass the
  // range check unless a test narrows it.
  RenderState rs;
  TextureBinding binding;
  std::vector<u32> clut = std::vector<u32>(512);
  std::vector<u8> color;
  std::vector<u8> depth;

  SpanRow() {
    rs.fb_format = 3;
    rs.depth_max = 65535;
    resize(4);
  }
  void resize(u32 n) {
    // Colour bytes follow the target format and depth is 2 bytes per pixel; both are zeroed.
    color.assign(n * raster::bytes_per_pixel(rs.fb_format), 0);
    depth.assign(n * 2, 0);
  }
  u32 pixel(u32 i) const {
    // Reads the pixel's bytes little-endian into the low end of a u32: 4 bytes for 8888, 2 for the
    // 16-bit formats.
    u32 v = 0;
    std::memcpy(&v, color.data() + i * raster::bytes_per_pixel(rs.fb_format),
                raster::bytes_per_pixel(rs.fb_format));
    return v;
  }
  void set_all(u32 raw) {
    const u32 bpp = raster::bytes_per_pixel(rs.fb_format);
    for (size_t i = 0; i < color.size(); i += bpp) std::memcpy(color.data() + i, &raw, bpp);
  }
  // Depth values are 16-bit little-endian.
  u32 depth_at(u32 i) const { return depth[2 * i] | (depth[2 * i + 1] << 8); }
  void set_depth(u16 d) {
    for (size_t i = 0; i < depth.size(); i += 2) std::memcpy(depth.data() + i, &d, 2);
  }
  u64 draw(std::array<float, 4> c, float z = 0, i32 x0 = 0, i32 x1 = -1, i32 y = 0) {
    // A negative x1 means the whole row.
    if (x1 < 0) x1 = static_cast<i32>(color.size() / raster::bytes_per_pixel(rs.fb_format));
    SpriteInputs s;
    s.depth = z;
    s.color = c;
    s.first_column = x0;
    // An empty binding, filter 0, level-of-detail scale 1 and no texture bytes: the row is
    // untextured.
    const fast::SpanSource src{binding, 0, 1.0f, clut, {}, rs};
    // The result is the number of pixels the drawer counts as drawn.
    return fast::draw_span(src, color, depth, Span{y, x0, x1}, s);
  }
};

TEST_F(SpanRow, EmptySpanTouchesNothing) {
  set_all(0x12345678);
  const std::vector<u8> before = color;
  rs.depth_write = 1;
  // Both x0 == x1 and x0 > x1 must draw nothing and count 0.
  EXPECT_EQ(draw({1, 2, 3, 4}, 5, 3, 3), 0u);
  EXPECT_EQ(draw({1, 2, 3, 4}, 5, 4, 1), 0u);
  EXPECT_EQ(color, before);
  EXPECT_EQ(depth_at(0), 0u);
  // Not even the row lengths are looked at.
  const fast::SpanSource src{binding, 0, 1.0f, clut, {}, rs};
  // Empty rows with an empty span must not trip the length checks in SpanDeath.
  EXPECT_EQ(fast::draw_span(src, {}, {}, Span{0, 7, 7}, SpriteInputs{}), 0u);
}

TEST_F(SpanRow, DepthRangeAndThroughModeClamp) {
  struct Case {
    const char* what;
    float z, min, max;
    u8 through;
    u64 count;
    u32 stored;
  };
  // Each case gives the z drawn, the range, the through flag, the expected count and the stored
  // depth. 0xABCD means the stored value was left alone.
  const Case cases[] = {
      {"inside", 100, 50, 200, 0, 4, 100},
      {"min above max drops every number", 100, 200, 50, 0, 0, 0xABCD},
      {"NaN passes and stores 0", NaN, 200, 50, 0, 4, 0},
      {"through: no range, 70000 stored as 65535", 70000, 200, 50, 1, 4, 65535},
      {"through: -3 stored as 0", -3, 200, 50, 1, 4, 0},
      {"above the range", 200.5f, 50, 200, 0, 0, 0xABCD},
  };
  rs.depth_write = 1;
  rs.depth_test = 1;
  // Function 1 lets every in-range value through, so the range and the clamping alone decide each
  // case.
  rs.depth_func = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.depth_min = c.min;
    rs.depth_max = c.max;
    rs.through = c.through;
    // Refilled per case so that a dropped pixel shows as 0xABCD.
    set_depth(0xABCD);
    EXPECT_EQ(draw({1, 2, 3, 4}, c.z), c.count);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(depth_at(i), c.stored);
  }
}

TEST_F(SpanRow, NeverDepthWithStencilTakesTheDepthFailOperation) {
  rs.depth_test = 1;
  rs.depth_func = 0;
  rs.stencil_test = 1;
  rs.stencil_func = 7;  // ref 0x40 >= stencil: passes at 0x40, fails at 0x41
  rs.stencil_ref = 0x40;
  rs.stencil_mask = 0xFF;
  rs.stencil_ops = 0x00040301;  // fail: zero, depth fail: invert, pass: increment
  rs.depth_write = 1;
  set_all(0x40AABBCC);
  // Pixel 1's bytes are written low first, so its top byte, the stencil, is 0x41.
  std::memcpy(color.data() + 4, "\xCC\xBB\xAA\x41", 4);
  EXPECT_EQ(draw({1, 2, 3, 4}, 99), 0u);
  // Pixel 0 passes the stencil test and fails the depth test, so 0x40 is inverted to 0xBF. Pixel 1
  // fails the stencil test and is zeroed. Colour and depth are kept and the count is 0.
  EXPECT_EQ(pixel(0), 0xBFAABBCCu);
  EXPECT_EQ(pixel(1), 0x00AABBCCu);
  EXPECT_EQ(depth_at(0), 0u);
}

TEST_F(SpanRow, StencilOnA565TargetTestsAgainstZero) {
  // Format 0 is 565, 2 bytes per pixel with no stencil bits.
  rs.fb_format = 0;
  resize(2);
  rs.stencil_test = 1;
  rs.stencil_mask = 0xFF;
  rs.stencil_ref = 0;
  rs.stencil_ops = 0x020202;  // replace: no stencil bits to store
  // With a write mask of 0 every bit may change, so any difference at pixel 0 would come from a
  // write.
  rs.write_mask = 0;
  set_all(0xBEEF);
  rs.stencil_func = 3;  // 0 != 0 fails: the pixel is rewritten with its own value
  EXPECT_EQ(draw({255, 255, 255, 255}), 0u);
  EXPECT_EQ(pixel(0), 0xBEEFu);
  rs.stencil_func = 2;  // 0 == 0 passes
  EXPECT_EQ(draw({255, 255, 255, 255}), 2u);
  // Full white in 565 is 0xFFFF.
  EXPECT_EQ(pixel(1), 0xFFFFu);
}

TEST_F(SpanRow, IncrementAndDecrementKeepNarrowStencils) {
  struct Case {
    u32 format, old, op, expected;
  };
  // Format 1 keeps the stencil in bit 15 and format 2 in the top nibble. The op codes match the
  // comments above: 1 zero, 2 replace, 3 invert, 4 increment. In these rows increment and
  // decrement never change the narrow stencil. Replace with 0x9A keeps its top bit (0x8000) or top
  // nibble (0x9000). Invert turns nibble 7 into 8.
  const Case cases[] = {
      {1, 0x0000, 4, 0x0000}, {1, 0x8000, 5, 0x8000}, {1, 0x0000, 3, 0x8000}, {1, 0x8000, 1, 0x0000},
      {1, 0x0000, 2, 0x8000}, {2, 0x7000, 4, 0x7000}, {2, 0x7000, 5, 0x7000}, {2, 0xF000, 4, 0xF000},
      {2, 0x0000, 5, 0x0000}, {2, 0x7000, 3, 0x8000}, {2, 0x7000, 2, 0x9000}, {2, 0x7000, 1, 0x0000},
  };
  rs.stencil_test = 1;
  // Function 1 passes every pixel, so each case reaches the pass operation.
  rs.stencil_func = 1;
  rs.stencil_ref = 0x9A;
  for (const Case& c : cases) {
    rs.fb_format = c.format;
    resize(1);
    set_all(c.old);
    // Bits 16-23 are the pass operation, as in the layout used above.
    rs.stencil_ops = c.op << 16;
    EXPECT_EQ(draw({0, 0, 0, 255}), 1u);
    EXPECT_EQ(pixel(0), c.expected) << c.format << " " << c.old << " op " << c.op;
  }
}

TEST_F(SpanRow, WriteMaskAllOnes) {
  // An all-ones mask keeps every colour bit of the target, while depth is still written.
  rs.write_mask = 0xFFFFFFFF;
  rs.depth_write = 1;
  set_all(0x12345678);
  EXPECT_EQ(draw({1, 2, 3, 4}, 321), 4u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(pixel(i), 0x12345678u);
    EXPECT_EQ(depth_at(i), 321u);
  }
}

TEST_F(SpanRow, ZeroMasksMakeBothSidesZero) {
  // passes[f] is function f comparing 0 with 0; by this table 1, 2, 5 and 7 pass and 0, 3, 4 and 6
  // fail.
  const bool passes[8] = {false, true, true, false, false, true, false, true};
  for (u32 f = 0; f < 8; ++f) {
    // A fresh state each time keeps both masks at 0.
    rs = RenderState{};
    rs.fb_format = 3;
    rs.depth_max = 65535;
    rs.alpha_test = 1;
    rs.alpha_func = f;
    rs.alpha_ref = 0x55;
    EXPECT_EQ(draw({1, 2, 3, 0xAA}), passes[f] ? 4u : 0u) << "alpha " << f;
    rs.alpha_test = 0;
    rs.stencil_test = 1;
    rs.stencil_func = f;
    rs.stencil_ref = 0x55;
    // The stencil 0xAA sits in the top byte but is masked to 0, as is the reference 0x55.
    set_all(0xAA000000);
    EXPECT_EQ(draw({1, 2, 3, 0}), passes[f] ? 4u : 0u) << "stencil " << f;
  }
}

TEST_F(SpanRow, PrimaryColourConversion) {
  EXPECT_EQ(draw({255.9f, -0.5f, NaN, 1e9f}), 4u);
  // 255.9 gives red 0xFF, and -0.5 and NaN give green and blue 0.
  EXPECT_EQ(pixel(3), 0x000000FFu);
}

TEST_F(SpanRow, UntexturedColourIsNeitherTexturedNorDoubled) {
  rs.tex_func = 0x10104;  // add, texture alpha, doubling
  EXPECT_EQ(draw({100, 127.5f, 200, 9}), 4u);
  // 127.5 gives green 0x7F and 200 gives blue 0xC8. Red 100 comes out unchanged despite the add
  // and doubling bits in tex_func.
  EXPECT_EQ(pixel(2), 0x00C87F64u);
}

TEST_F(SpanRow, DitherClampsAndUsesAbsoluteCoordinates) {
  // An 8888 target shows the exact sums.
  rs.dither = 1;
  // Rows 0, 2 and 3 get {-8, 7, 0, 3}; row 1 is then set to all 1s.
  for (u32 r = 0; r < 4; ++r) rs.dither_matrix[r] = {-8, 7, 0, 3};
  rs.dither_matrix[1] = {1, 1, 1, 1};
  EXPECT_EQ(draw({4, 250, 128, 0}, 0, 6, 10, 4), 4u);  // row 4: matrix row 0, columns 2, 3, 0, 1
  // x = 6 is column 2, which adds 0, so 4, 250, 128 are stored as they are.
  EXPECT_EQ(pixel(0), 0x0080FA04u);
  // Column 3 adds 3: 7, 253, 131.
  EXPECT_EQ(pixel(1), 0x0083FD07u);
  EXPECT_EQ(pixel(2), 0x0078F200u);                    // 4 - 8 clamps to 0
  EXPECT_EQ(pixel(3), 0x0087FF0Bu);                    // 250 + 7 clamps to 255
  EXPECT_EQ(draw({4, 250, 128, 0}, 0, 6, 10, 5), 4u);  // row 5: matrix row 1
  EXPECT_EQ(pixel(2), 0x0081FB05u);
}

// Six pixels: alpha 200 > 100 passes, stencil function 1 passes, and z 100 < 500 passes everywhere
// except pixel 1, whose stored depth is 0. That gives 5.
TEST_F(SpanRow, CountLeavesOutDroppedAndFailedPixels) {
  rs.alpha_test = 1;
  rs.alpha_func = 6;  // a > 100
  rs.alpha_mask = 0xFF;
  rs.alpha_ref = 100;
  rs.depth_test = 1;
  rs.depth_func = 4;  // new < stored
  rs.stencil_test = 1;
  rs.stencil_func = 1;
  rs.stencil_mask = 0xFF;
  resize(6);
  set_depth(500);
  // Bytes 2 and 3 are pixel 1's depth.
  depth[2] = 0;  // pixel 1 stores 0: fails
  depth[3] = 0;
  EXPECT_EQ(draw({1, 2, 3, 200}, 100), 5u);
  // Depth writes are off, so the second draw sees the same depths; alpha 50 fails on every pixel.
  EXPECT_EQ(draw({1, 2, 3, 50}, 100), 0u);
}

TEST(SpanDeath, ShortSlicesStopTheProgram) {
  RenderState rs;
  rs.fb_format = 3;
  rs.depth_write = 1;
  TextureBinding binding;
  std::vector<u32> clut(512);
  // 16 bytes hold four 8888 pixels and 8 bytes hold four depth values; small is one byte short.
  std::vector<u8> color(16), depth(8), small(7);
  const fast::SpanSource src{binding, 0, 1.0f, clut, {}, rs};
  SpriteInputs s;
  // The death message text must match each check's wording.
  EXPECT_DEATH(fast::draw_span(src, std::span<u8>(color).first(15), depth, Span{0, 0, 4}, s), "colour row");
  EXPECT_DEATH(fast::draw_span(src, color, small, Span{0, 0, 4}, s), "depth row");

  // A textured sprite needs a column per pixel and the texture's bytes.
  binding.texture = TexLevel{};
  binding.texture.format = 3;
  binding.texture.bits_per_texel = 32;
  binding.texture.base = {0, 4, 4, 4};
  // The byte count for one 4 by 4 level at 32 bits per texel.
  std::vector<u8> tex(binding.texture.extent());
  std::vector<float> columns(4);
  // Four columns starting at column 1 cover exactly x = 1 to 4, so span 1-5 draws and spans 0-4 or
  // 2-6 each need a column outside them.
  s.columns = columns;
  s.first_column = 1;
  const fast::SpanSource textured{binding, 0, 1.0f, clut, tex, rs};
  EXPECT_EQ(fast::draw_span(textured, color, depth, Span{0, 1, 5}, s), 4u);
  EXPECT_DEATH(fast::draw_span(textured, color, depth, Span{0, 0, 4}, s), "column");
  EXPECT_DEATH(fast::draw_span(textured, color, depth, Span{0, 2, 6}, s), "column");
  const fast::SpanSource short_tex{binding, 0, 1.0f, clut, std::span<const u8>(tex).first(tex.size() - 1),
                                   rs};
  // One byte short of the level's extent must stop the program.
  EXPECT_DEATH(fast::draw_span(short_tex, color, depth, Span{0, 1, 5}, s), "texture");
}

// ---------------------------------------------------------------------------------------------------------
// The span drawer against the per-pixel plotter over random scenes.

constexpr u32 FB = Memory::VRAM_BASE;
// Depth starts 1 MiB past the colour buffer, so a 512-wide 8888 row layout for the 272 rows stays
// below it.
constexpr u32 DEPTH = Memory::VRAM_BASE + 0x100000;
constexpr u32 TEX = Memory::RAM_BASE + 0x100000;

/// Random guest memory, CLUT and a random source of render states, textures and values.
struct Scene {
  std::mt19937 rng;
  Memory mem;
  Ge ge;

  explicit Scene(u32 seed) : rng(seed) {
    // Random words across 1 MiB give textures random texels; the CLUT gets random colours so
    // palette formats read varied entries.
    for (u32 i = 0; i < 0x100000; i += 4) mem.write_u32(TEX + i, rng());
    for (u32& e : ge.clut) e = rng();
  }

  // n must be nonzero, since below takes rng() modulo n.
  u32 below(u32 n) { return rng() % n; }
  bool chance(u32 n) { return below(n) == 0; }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

  /// A texture of formats 0-7 at a random place in the texture area, mipmapped or single-level.
  TexLevel texture(bool mip) {
    TexLevel t;
    t.format = below(8);
    t.bits_per_texel = TexLevel::format_bits(t.format);
    t.swizzle = below(2);
    t.clamp_u = below(2);
    t.clamp_v = below(2);
    t.mag_linear = below(2);
    // Three times in four the shift stays 0 and the mask stays 0xFF, so palette reads usually use
    // the plain index.
    t.clut_shift = chance(4) ? below(32) : 0;
    t.clut_mask = chance(4) ? below(256) : 0xFF;
    t.clut_start = below(32);
    t.level_mode = below(4);
    t.lod_bias = uniform(-2, 3);
    t.slope = chance(4) ? 0.0f : uniform(0.01f, 8);
    t.min_filter = below(8);
    // Mipmapped textures need bit 2 of min_filter and at least level 1. Single-level ones get
    // max_level 0 whenever bit 2 is set.
    if (mip) {
      t.min_filter |= 4;
      t.max_level = 1 + below(7);
    } else {
      t.max_level = t.min_filter & 4 ? 0 : below(8);
    }
    // Sizes 0-6 give level 0 up to 64 texels a side; level i halves each side down to 1.
    const u32 w0 = below(7);
    const u32 h0 = below(7);
    // Levels in memory order or reversed, so that level 0 need not start the bound range.
    const bool reversed = below(2);
    u32 addr = TEX + below(0x4000) * 16;
    for (u32 k = 0; k < 8; ++k) {
      const u32 i = reversed ? 7 - k : k;
      LevelEntry& e = t.levels[i];
      e.width = 1u << (w0 > i ? w0 - i : 0);
      e.height = 1u << (h0 > i ? h0 - i : 0);
      // A buffer width 0-4 texels wider than the level tests row strides beyond the width.
      e.buffer_width = e.width + below(5);
      e.address = addr;
      // extent() is taken from base, so a copy with base set to this level measures it.
      TexLevel view = t;
      view.base = e;
      // Rounds each level's size up to 16 bytes: an extent of 100 places the next level 112 bytes
      // on.
      addr += (view.extent() + 15) & ~15u;
    }
    // base must mirror level 0, as build_render_state sets it.
    t.base = t.levels[0];
    return t;
  }

  /// A render state the fast path takes: no clear mode, colour test or logic operation.
  RenderState state() {
    RenderState rs;
    // All four target formats, with colour and depth buffers 512 pixels wide at fixed places.
    rs.fb_format = below(4);
    rs.fb_address = FB;
    rs.fb_width = 512;
    rs.depth_address = DEPTH;
    rs.depth_width = 512;
    rs.through = below(2);
    rs.depth_min = chance(4) ? 0.0f : uniform(0, 40000);
    rs.depth_max = chance(4) ? 65535.0f : uniform(20000, 65535);
    // One time in three 0xFF, then half of the rest random, otherwise 0.
    auto mask = [&] { return chance(3) ? 0xFFu : chance(2) ? below(256) : 0u; };
    rs.alpha_test = below(2);
    rs.alpha_func = below(8);
    rs.alpha_ref = below(256);
    rs.alpha_mask = mask();
    rs.stencil_test = below(2);
    rs.stencil_func = below(8);
    rs.stencil_ref = below(256);
    rs.stencil_mask = mask();
    // Three operation codes 0-7, one per byte: fail, depth fail and pass, as in the stencil tests
    // above.
    rs.stencil_ops = below(8) | (below(8) << 8) | (below(8) << 16);
    rs.depth_test = below(2);
    rs.depth_func = below(8);
    rs.depth_write = below(2);
    rs.blend = below(2);
    // One time in three the blend values used in PlainTargets, otherwise anything.
    if (chance(3)) {
      rs.blend_src = 2;
      rs.blend_dst = 3;
      rs.blend_op = 0;
    } else {
      rs.blend_src = below(16);
      rs.blend_dst = below(16);
      rs.blend_op = below(8);
    }
    rs.blend_fix_src = rng() & 0xFFFFFF;
    rs.blend_fix_dst = rng() & 0xFFFFFF;
    rs.fog = below(2);
    rs.fog_r = below(256);
    rs.fog_g = below(256);
    rs.fog_b = below(256);
    rs.dither = below(2);
    for (auto& row : rs.dither_matrix) {
      // Signed offsets from -8 to 7, the range of a nibble.
      for (i32& d : row) d = static_cast<i32>(below(16)) - 8;
    }
    // A low function 0-7 plus random bits 8 and 16, the bits NeverDepth's tex_func comment calls
    // texture alpha and doubling.
    rs.tex_func = below(8) | (below(2) << 8) | (below(2) << 16);
    rs.tex_env_r = below(256);
    rs.tex_env_g = below(256);
    rs.tex_env_b = below(256);
    // 0 appears twice, so a third of states have no mask.
    const u32 masks[] = {0, 0, static_cast<u32>(rng()), 0xFFFFFFFF, 0xFF000000, 0x00F8F8F8};
    rs.write_mask = masks[below(6)];
    return rs;
  }

  /// A coordinate around a level of `size` texels: inside and outside it, on texel centres, or odd values.
  float coordinate(u32 size) {
    const float s = static_cast<float>(size);
    switch (below(8)) {
      case 0:
        // Whole texel centres from -size to just under 2 * size, inside and outside the level.
        return static_cast<float>(static_cast<i32>(below(3 * size)) - static_cast<i32>(size)) + 0.5f;
      case 1:
        // NaN, or values far beyond any texture in either direction.
        return chance(2) ? NaN : chance(2) ? 1e10f : -3e9f;
      default:
        return uniform(-s, 2 * s);
    }
  }

  // One channel in 20 is NaN; the rest run past both ends of 0-255.
  float channel() { return chance(20) ? NaN : uniform(-20, 280); }
};

/// The binding the fast path captures with the Ge's lod and lod_scale, and the bytes it names.
struct Bound {
  TextureBinding binding;
  std::span<const u8> bytes;
};

Bound bind_texture(const Memory& mem, const Ge& ge, const RenderState& rs) {
  // The fast path must accept every texture Scene builds. bytes spans len bytes of guest memory
  // from the binding's base.
  Bound b{TextureBinding::capture(ge, rs), {}};
  EXPECT_FALSE(b.binding.refused());
  if (b.binding.textured()) b.bytes = mem.slice(b.binding.base)->first(b.binding.len);
  return b;
}

/// Fills the row's pixels and depth values with random bytes; depth values often near `z`.
void random_target(Scene& sc, const RenderState& rs, const Span& span, float z) {
  const u32 bpp = raster::bytes_per_pixel(rs.fb_format);
  for (i32 x = span.x0; x < span.x1; ++x) {
    // Rows are 512 pixels apart, matching fb_width.
    const u32 a = FB + (span.y * 512 + x) * bpp;
    if (bpp == 4) {
      sc.mem.write_u32(a, sc.rng());
    } else {
      sc.mem.write_u16(a, static_cast<u16>(sc.rng()));
    }
    const float near = std::isnan(z) ? 0.0f : std::clamp(z, 0.0f, 65535.0f);
    // Half the time near - 1, near or near + 1, so depth comparisons land on ties. near - 1 at 0
    // wraps and is stored as 0xFFFF.
    const u32 d = sc.chance(2) ? static_cast<u32>(near) + sc.below(3) - 1 : sc.below(0x10000);
    sc.mem.write_u16(DEPTH + (span.y * 512 + x) * 2, static_cast<u16>(d));
  }
}

/// Draws `span` with the span drawer into copies of the row, then pixel by pixel with the plotter into guest
/// memory, and compares the bytes and the counts. `values(x)` gives the pixel's values and sets the Ge's lod.
template <class DrawSpan, class Values>
void compare_row(Scene& sc, const RenderState& rs, const Span& span, DrawSpan&& draw, Values&& values) {
  const u32 bpp = raster::bytes_per_pixel(rs.fb_format);
  const u32 n = static_cast<u32>(span.x1 - span.x0);
  // Offsets into vram: FB is VRAM_BASE, and 0x100000 matches DEPTH.
  const u32 color_at = (span.y * 512 + span.x0) * bpp;
  const u32 depth_at = 0x100000 + (span.y * 512 + span.x0) * 2;
  std::vector<u8> color(sc.mem.vram.begin() + color_at, sc.mem.vram.begin() + color_at + n * bpp);
  std::vector<u8> depth;
  // With no depth test or write the depth row stays empty, so the drawer must not touch it.
  if (rs.depth_test || rs.depth_write) {
    depth.assign(sc.mem.vram.begin() + depth_at, sc.mem.vram.begin() + depth_at + n * 2);
  }
  // The span drawer works on the copies, leaving guest memory for the plotter to draw into.
  const u64 count = draw(std::span<u8>(color), std::span<u8>(depth));

  const u64 before = sc.ge.pixels;
  for (i32 x = span.x0; x < span.x1; ++x) {
    const PixelValues pv = values(x);
    sc.ge.plot_pixel(sc.mem, rs, static_cast<u32>(x), static_cast<u32>(span.y), pv.depth, pv.color, pv.u,
                     pv.v, pv.fog);
  }
  // ge.pixels counts the plotter's drawn pixels, so its growth must equal the drawer's count.
  ASSERT_EQ(count, sc.ge.pixels - before);
  for (u32 i = 0; i < n * bpp; ++i) ASSERT_EQ(color[i], sc.mem.vram[color_at + i]) << "colour byte " << i;
  for (u32 i = 0; i < depth.size(); ++i) ASSERT_EQ(depth[i], sc.mem.vram[depth_at + i]) << "depth byte " << i;
}

TEST(SpanDifferential, SpritesDrawThePlottersPixels) {
  Scene sc(11);
  for (int iter = 0; iter < 4000; ++iter) {
    SCOPED_TRACE(iter);
    RenderState rs = sc.state();
    // Equal thirds of untextured, single-level and mipmapped textures.
    const u32 kind = sc.below(3);  // untextured, single level, mipmapped
    if (kind != 0) rs.texture = sc.texture(kind == 2);
    SpriteInputs s;
    s.depth = sc.chance(10) ? NaN : sc.uniform(-1000, 70000);
    s.color = {sc.channel(), sc.channel(), sc.channel(), sc.channel()};
    s.lod = sc.chance(10) ? NaN : sc.uniform(-2, 6);
    s.fog = sc.chance(10) ? NaN : sc.uniform(-0.5f, 1.5f);
    // Coordinates are sized to level 0, or to 1 when untextured.
    const u32 w = rs.texture ? rs.texture->base.width : 1;
    const u32 h = rs.texture ? rs.texture->base.height : 1;
    s.v = sc.coordinate(h);
    Span span;
    span.y = static_cast<i32>(sc.below(272));
    span.x0 = static_cast<i32>(sc.below(400));
    span.x1 = span.x0 + 1 + static_cast<i32>(sc.below(48));
    // first_column starts up to 3 pixels before x0 and columns runs up to 2 past x1, so the drawer
    // must index columns from first_column.
    s.first_column = span.x0 - static_cast<i32>(sc.below(4));
    std::vector<float> columns(static_cast<size_t>(span.x1 - s.first_column) + sc.below(3));
    for (float& u : columns) u = sc.coordinate(w);
    s.columns = columns;
    // The plotter reads the Ge's lod, so it is set to the sprite's before binding and plotting.
    sc.ge.lod = s.lod;
    sc.ge.lod_scale = sc.chance(2) ? 1.0f : sc.uniform(0.1f, 4);
    random_target(sc, rs, span, s.depth);

    sc.ge.fast_path_off = false;
    const Bound b = bind_texture(sc.mem, sc.ge, rs);
    sc.ge.fast_path_off = sc.chance(4);  // the plotter's texture reads, direct or guarded
    // The span source uses the captured filter and the same lod_scale as the plotter.
    const fast::SpanSource src{b.binding, b.binding.filter, sc.ge.lod_scale, sc.ge.clut, b.bytes, rs};
    compare_row(
        sc, rs, span,
        [&](std::span<u8> color, std::span<u8> depth) { return fast::draw_span(src, color, depth, span, s); },
        [&](i32 x) {
          PixelValues pv;
          pv.color = s.color;
          pv.depth = s.depth;
          pv.u = columns[static_cast<size_t>(x - s.first_column)];
          pv.v = s.v;
          pv.fog = s.fog;
          return pv;
        });
    // ASSERT failures inside compare_row only leave that helper, so the test stops here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(SpanDifferential, TexelCopyingSpritesDrawThePlottersPixels) {
  // Every texture format, layout and placement onto every target format, with write masks and doubling;
  // columns often one texel apart, as a copied image reads them, else anywhere.
  Scene sc(37);
  int copied = 0, consecutive = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    SCOPED_TRACE(iter);
    RenderState rs = sc.state();
    rs.through = 1;
    // Everything that could reject or alter a pixel beyond the texel is turned off.
    rs.fog = rs.alpha_test = rs.stencil_test = rs.depth_test = rs.depth_write = rs.blend = rs.dither = 0;
    // Function 3, with random bits 8 and 16 so the doubling bit is tried too.
    rs.tex_func = 3 | (sc.below(2) << 8) | (sc.below(2) << 16);
    rs.texture = sc.texture(false);
    SpriteInputs s;
    s.depth = sc.uniform(-1000, 70000);
    s.color = {sc.channel(), sc.channel(), sc.channel(), sc.channel()};
    s.lod = sc.uniform(-2, 6);
    const u32 w = rs.texture->base.width, h = rs.texture->base.height;
    s.v = sc.coordinate(h);
    // A run inside the texture, a run that wraps or clamps, or anywhere.
    const u32 kind = sc.below(3);
    u32 n = 1 + sc.below(80);
    // Kind 0 keeps the run no longer than the texture is wide.
    if (kind == 0) n = std::min(n, w);
    Span span;
    span.y = static_cast<i32>(sc.below(272));
    span.x0 = static_cast<i32>(sc.below(400));
    span.x1 = span.x0 + static_cast<i32>(n);
    s.first_column = span.x0 - (kind == 0 ? 0 : static_cast<i32>(sc.below(4)));
    std::vector<float> columns(static_cast<size_t>(span.x1 - s.first_column) + (kind == 0 ? 0 : sc.below(3)));
    const i32 lead = span.x0 - s.first_column;
    // For kind 0, start is a whole column in [0, w - n] minus lead, plus a fraction below 0.99.
    // Columns lead onward then floor to texels inside the level. With w = 8, n = 5, lead = 0 and a
    // draw of 2, the columns fall on texels 2-6.
    const float start =
        (kind == 0 ? static_cast<float>(static_cast<i32>(sc.below(w - n + 1)) - lead)
                   : static_cast<float>(static_cast<i32>(sc.below(2 * w + 1)) - static_cast<i32>(w))) +
        sc.uniform(0, 0.99f);
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i] = kind == 2 ? sc.coordinate(w) : start + static_cast<float>(i);
    }
    s.columns = columns;
    sc.ge.lod = s.lod;
    sc.ge.lod_scale = 1.0f;
    random_target(sc, rs, span, s.depth);

    sc.ge.fast_path_off = false;
    const Bound b = bind_texture(sc.mem, sc.ge, rs);
    // Only states the texel copier takes are compared; the rest are skipped uncounted.
    if (!fast::copies_texels(b.binding, rs)) continue;
    std::vector<u32> xs, offsets;
    TexelColumns texels;
    // place_texel_columns fills a texel x and byte offset per column and reports whether they run
    // consecutively.
    texels.consecutive = fast::place_texel_columns(b.binding.texture, columns, xs, offsets);
    texels.x = xs;
    texels.offset = offsets;
    // s.texels points at locals that live until compare_row returns.
    s.texels = &texels;
    sc.ge.fast_path_off = sc.chance(4);
    const fast::SpanSource src{b.binding, b.binding.filter, 1.0f, sc.ge.clut, b.bytes, rs};
    compare_row(
        sc, rs, span,
        [&](std::span<u8> color, std::span<u8> depth) { return fast::draw_span(src, color, depth, span, s); },
        [&](i32 x) {
          PixelValues pv;
          pv.color = s.color;
          pv.depth = s.depth;
          pv.u = columns[static_cast<size_t>(x - s.first_column)];
          pv.v = s.v;
          pv.fog = s.fog;
          return pv;
        });
    if (::testing::Test::HasFatalFailure()) return;
    ++copied;
    consecutive += texels.consecutive;
  }
  // Guards that the random states reach the copier, and its consecutive case, often enough.
  EXPECT_GT(copied, 1000);
  EXPECT_GT(consecutive, 200);
}

/// Random triangles drawn row by row by the span drawer and by the plotter; `adjust` may narrow the state.
/// Gives the rows compared.
template <class Adjust>
int compare_triangle_rows(Scene& sc, int iterations, Adjust&& adjust) {
  int rows = 0;
  for (int iter = 0; iter < iterations; ++iter) {
    SCOPED_TRACE(iter);
    RenderState rs = sc.state();
    adjust(rs);
    // Scissor covering the whole 480 by 272 target, and no culling.
    rs.scissor_x1 = 0;
    rs.scissor_y1 = 0;
    rs.scissor_x2 = 479;
    rs.scissor_y2 = 271;
    rs.cull = 2;
    rs.flat = sc.chance(4);
    const u32 kind = sc.below(3);  // untextured, single level, mipmapped
    if (kind != 0) rs.texture = sc.texture(kind == 2);
    const u32 w = rs.texture ? rs.texture->base.width : 1;
    const u32 h = rs.texture ? rs.texture->base.height : 1;
    std::array<RasterVertex, 3> v;
    const float ox = sc.uniform(0, 420);
    const float oy = sc.uniform(0, 230);
    for (RasterVertex& p : v) {
      p.x = ox + sc.uniform(-8, 40);
      p.y = oy + sc.uniform(-8, 30);
      // Colour, u, v and fog are multiplied by q, giving perspective-weighted values; through mode
      // keeps q at 1.
      p.q = rs.through ? 1.0f : sc.uniform(0.2f, 3);
      p.z = sc.uniform(-500, 66000);
      p.r = sc.uniform(-10, 270) * p.q;
      p.g = sc.uniform(-10, 270) * p.q;
      p.b = sc.uniform(-10, 270) * p.q;
      p.a = sc.uniform(-10, 270) * p.q;
      p.u = sc.uniform(-1.0f * w, 2.0f * w) * p.q;
      p.v = sc.uniform(-1.0f * h, 2.0f * h) * p.q;
      p.fog = sc.uniform(-0.5f, 1.5f) * p.q;
    }
    const std::array<float, 4> flat_color{sc.channel(), sc.channel(), sc.channel(), sc.channel()};
    // Triangles that setup turns down are skipped.
    const auto setup = Triangle::setup(rs, v, flat_color, sc.uniform(-2, 4));
    if (!setup) continue;
    const Triangle& t = setup->triangle;
    // Only these pick a level per pixel below.
    const bool mip = rs.texture && (rs.texture->min_filter & 4) && rs.texture->max_level > 0;
    sc.ge.lod = setup->lod;
    // The plotter takes the primitive's lod and mean w, as the drawer does through lod_scale.
    sc.ge.lod_scale = setup->mean_w;
    sc.ge.fast_path_off = false;
    const Bound b = bind_texture(sc.mem, sc.ge, rs);
    sc.ge.fast_path_off = sc.chance(4);  // the plotter's texture reads, direct or guarded
    const fast::SpanSource src{b.binding, b.binding.filter, sc.ge.lod_scale, sc.ge.clut, b.bytes, rs};
    const TriangleEdges edges = triangle_edges(t);
    for (i32 y = t.y_start; y < t.y_end; ++y) {
      const float row_center = static_cast<float>(y) + 0.5f;
      // The row's first and last pixels come from the edges at the row's centre; an empty row is
      // skipped.
      const auto [x0, x1] = fast::triangle_row_span(edges, t.x_start, t.x_end, row_center);
      if (x0 >= x1) continue;
      const Span span{y, x0, x1};
      // Depth values near the row's first pixel make ties likely.
      random_target(sc, rs, span, t.interpolate(row_center, x0).depth);
      compare_row(
          sc, rs, span,
          [&](std::span<u8> color, std::span<u8> depth) {
            return fast::draw_span(src, color, depth, span, t, row_center);
          },
          [&](i32 x) {
            const PixelValues pv = t.interpolate(row_center, x);
            // Mipmapped textures choose their level per pixel; single-level ones keep the primitive's filter.
            if (mip) sc.ge.lod = pv.lod;
            return pv;
          });
      if (::testing::Test::HasFatalFailure()) return rows;
      // Counts only rows that were compared.
      ++rows;
    }
  }
  return rows;
}

TEST(SpanDifferential, TriangleRowsDrawThePlottersPixels) {
  Scene sc(23);
  EXPECT_GT(compare_triangle_rows(sc, 1500, [](RenderState&) {}), 1000);
}

TEST(SpanDifferential, PlainTargetsDrawThePlottersPixels) {
  // An 8888 target with no write mask, stencil or dithering, often with no test that could drop a pixel:
  // the loop that writes whole blocks of four.
  Scene sc(29);
  // Every state keeps an 8888 target with no mask, stencil or dithering. Three in four also drop
  // through mode's depth range and every test, and half of those get the plain blend from
  // Scene::state.
  const int rows = compare_triangle_rows(sc, 1500, [&](RenderState& rs) {
    rs.fb_format = 3;
    rs.write_mask = 0;
    rs.stencil_test = 0;
    rs.dither = 0;
    if (sc.chance(4)) return;
    rs.through = 1;
    rs.depth_test = 0;
    rs.depth_write = 0;
    rs.alpha_test = 0;
    if (sc.chance(2)) {
      rs.blend_src = 2;
      rs.blend_dst = 3;
      rs.blend_op = 0;
    }
  });
  EXPECT_GT(rows, 1000);
}

/// A clip-space (or, in through mode, screen) point around the target, now and then at an infinite or NaN
/// position, with u, v in the units the vertex stage gives: texels in through mode, else fractions.
ScreenVertex random_point(Scene& sc, const RenderState& rs) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  const auto odd = [&](float f) {
    // One value in 25 becomes NaN, +infinity or -infinity.
    return sc.chance(25) ? (sc.chance(2) ? NaN : sc.chance(2) ? INF : -INF) : f;
  };
  ScreenVertex s;
  if (rs.through) {
    s.x = odd(sc.uniform(-4, 490));
    s.y = odd(sc.uniform(-4, 282));
    s.z = odd(sc.uniform(-100, 66000));
    s.w = 1;
  } else {
    // One w in eight lies in [-1, 1], including values near 0 and negative ones; x, y and z scale
    // with |w|.
    s.w = odd(sc.chance(8) ? sc.uniform(-1, 1) : sc.uniform(0.05f, 20));
    const float w = std::fabs(s.w);
    s.x = odd(sc.uniform(-1.1f, 1.1f) * w);
    s.y = odd(sc.uniform(-1.1f, 1.1f) * w);
    s.z = odd(sc.uniform(-1.2f, 1.2f) * w);
  }
  const u32 w = rs.texture ? rs.texture->base.width : 1;
  const u32 h = rs.texture ? rs.texture->base.height : 1;
  s.u = sc.coordinate(w);
  s.v = sc.coordinate(h);
  if (!rs.through) {
    // Outside through mode u and v become fractions of the level.
    s.u /= static_cast<float>(w);
    s.v /= static_cast<float>(h);
  }
  s.r = sc.channel();
  s.g = sc.channel();
  s.b = sc.channel();
  s.a = sc.channel();
  s.fog = sc.chance(20) ? NaN : sc.uniform(-0.5f, 1.5f);
  return s;
}

TEST(PointDifferential, PrimitivesOfPointsDrawThePlottersPixels) {
  // Whole primitives of points under any render state, the target in VRAM or over the texture in main RAM,
  // drawn once with the fast path and once point by point through the plotter; memory and the Ge's counters
  // and level of detail must come out the same.
  Scene sc(31);
  // Random VRAM bytes, copied into slow_mem. Both memories get the same writes when the paths
  // agree, so each iteration starts from equal memories.
  for (u8& b : sc.mem.vram) b = static_cast<u8>(sc.rng());
  auto slow_mem = std::make_unique<Memory>(sc.mem);
  for (int iter = 0; iter < 2000; ++iter) {
    SCOPED_TRACE(iter);
    RenderState rs = sc.state();
    // One time in five the target sits over the random texture data in main RAM.
    const bool in_ram = sc.chance(5);
    if (in_ram) {
      rs.fb_address = TEX + sc.below(0x4000) * 16;
      rs.depth_address = TEX + sc.below(0x4000) * 16;
    }
    rs.scissor_x1 = sc.chance(2) ? 0 : sc.below(40);
    rs.scissor_y1 = sc.chance(2) ? 0 : sc.below(40);
    // Scissor edges sometimes past the 480 by 272 target or before its origin.
    rs.scissor_x2 = sc.chance(2) ? 479 : sc.chance(4) ? 1023 : sc.below(500);
    rs.scissor_y2 = sc.chance(2) ? 271 : sc.chance(4) ? 1023 : sc.below(300);
    rs.viewport_x_scale = sc.uniform(100, 300);
    rs.viewport_y_scale = -sc.uniform(60, 160);
    rs.viewport_z_scale = sc.uniform(-40000, 40000);
    rs.viewport_x_center = 2048 + sc.uniform(150, 330);
    rs.viewport_y_center = 2048 + sc.uniform(80, 190);
    rs.viewport_z_center = sc.uniform(0, 65535);
    rs.offset_x = 2048;
    rs.offset_y = 2048;
    rs.color_test = sc.chance(3);
    rs.color_func = sc.below(4);
    rs.color_ref = sc.rng() & 0xFFFFFF;
    rs.color_mask = sc.chance(2) ? 0xFFFFFF : sc.rng() & 0xFFFFFF;
    rs.logic_op_enable = sc.chance(4);
    rs.logic_op = sc.below(16);
    rs.clear_mode = sc.chance(8);
    rs.clear_flags = sc.below(8);
    if (!rs.clear_mode && !sc.chance(4)) {
      TexLevel t = sc.texture(sc.chance(2));
      if (sc.chance(6)) t.format = 8 + sc.below(8);  // block and undefined formats: guarded reads only
      if (sc.chance(8)) {
        // Levels running off the end of main RAM: no level fits its region.
        for (LevelEntry& e : t.levels)
          e.address = Memory::RAM_BASE + Memory::RAM_SIZE - 16 * (1 + sc.below(8));
        t.base = t.levels[0];
      }
      rs.texture = t;
    }
    // One time in four 0-2 points, otherwise up to 59.
    std::vector<ScreenVertex> points(sc.below(4) == 0 ? sc.below(3) : sc.below(60));
    for (ScreenVertex& p : points) p = random_point(sc, rs);

    Ge fast;
    fast.clut = sc.ge.clut;
    fast.lod = sc.uniform(-3, 3);  // an empty primitive leaves it
    // A scale of 0 one time in four.
    fast.lod_scale = sc.chance(4) ? 0.0f : sc.uniform(0.05f, 20);
    fast.pixels = sc.below(1000);
    // The copy is taken before either draws, so both start from the same counters and level of
    // detail.
    Ge slow = fast;
    slow.fast_path_off = true;
    fast.draw_points(sc.mem, rs, points);
    slow.draw_points(*slow_mem, rs, points);

    ASSERT_EQ(fast.pixels, slow.pixels);
    // Compared as bits so that NaN values still match.
    ASSERT_EQ(std::bit_cast<u32>(fast.lod), std::bit_cast<u32>(slow.lod));
    ASSERT_EQ(fast.lod_scale, slow.lod_scale);
    ASSERT_EQ(sc.mem.bad_reads, slow_mem->bad_reads);
    ASSERT_EQ(sc.mem.bad_writes, slow_mem->bad_writes);
    // Returns the index of the first differing byte in [from, to), or to when none differs.
    const auto first_difference = [](const std::vector<u8>& a, const std::vector<u8>& b, size_t from,
                                     size_t to) {
      return static_cast<size_t>(std::mismatch(a.begin() + from, a.begin() + to, b.begin() + from).first -
                                 a.begin());
    };
    ASSERT_EQ(first_difference(sc.mem.vram, slow_mem->vram, 0, Memory::VRAM_SIZE), Memory::VRAM_SIZE);
    if (!in_ram) continue;  // nothing else writes main RAM
    const size_t ram_from = TEX - Memory::RAM_BASE;
    // Covers the 3 MiB starting at TEX, the area the RAM target addresses fall in.
    const size_t ram_to = ram_from + 0x300000;
    ASSERT_EQ(first_difference(sc.mem.ram, slow_mem->ram, ram_from, ram_to), ram_to);
  }
}

}  // namespace
}  // namespace tovrane
