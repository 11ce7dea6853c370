/*
 * Exercises Ge::plot_pixel and the raster helpers it relies on. The helpers cover colour packing
 * and unpacking, write masks, bounds, depth range and clamping, clear mode, the alpha, stencil,
 * depth and colour tests, stencil operations, the texture function, fog, logic operations,
 * blending, dithering, and stores outside VRAM or on code pages. The Plot fixture owns one Memory,
 * one Ge and one RenderState aimed at a 512-pixel-wide target in VRAM. Each test changes only the
 * fields it needs, draws, and reads raw colour and depth values back through the fixture helpers.
 * Results are judged by the stored bits, Ge's pixels counter and Memory's bad_writes, bad_reads
 * and code_writes counters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/pixel.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using raster::Rgba;

// Used to check that a NaN depth, colour channel or fog factor still gives a defined result rather
// than undefined bits.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr u32 FB = Memory::VRAM_BASE;
// 0x100000 bytes above the colour buffer. A 32-bit row is 2048 bytes, so colour rows below 512
// stay under the depth buffer; the pixel near (3, 2) used by most tests cannot overlap it.
constexpr u32 DEPTH = Memory::VRAM_BASE + 0x100000;

/// A target of 512 pixels per row in VRAM with a depth buffer beside it; every test and effect off.
struct Plot : ::testing::Test {
  // Guest memory holding both targets; its counters record bad and code-page stores.
  Memory mem;
  // Its pixels counter counts every pixel plot_pixel accepts.
  Ge ge;
  RenderState rs;

  // Every field not set here keeps its RenderState default. Format 3 is the 32-bit layout, and the
  // depth range 0..65535 accepts any clamped depth.
  Plot() {
    rs.fb_address = FB;
    rs.fb_width = 512;
    rs.fb_format = 3;
    rs.depth_address = DEPTH;
    rs.depth_width = 512;
    rs.depth_min = 0;
    rs.depth_max = 65535;
  }

  // The byte stride follows the current fb_format, so a test that switches format also moves the
  // address. For example, (3, 2) in format 3 is FB + (2 * 512 + 3) * 4 = FB + 4108.
  u32 color_addr(u32 x, u32 y) const { return FB + (y * 512 + x) * raster::bytes_per_pixel(rs.fb_format); }
  // Depth is always 16 bits per pixel, whatever the colour format.
  u32 depth_addr(u32 x, u32 y) const { return DEPTH + (y * 512 + x) * 2; }
  // Defaults to (3, 2), the same default plot uses, so most tests read back exactly the pixel they
  // drew.
  u32 pixel(u32 x = 3, u32 y = 2) {
    return rs.fb_format == 3 ? mem.read_u32(color_addr(x, y)) : mem.read_u16(color_addr(x, y));
  }
  // Writes raw bits in the target's width; 16-bit formats keep only the low half of raw.
  void set_pixel(u32 raw, u32 x = 3, u32 y = 2) {
    if (rs.fb_format == 3) {
      mem.write_u32(color_addr(x, y), raw);
    } else {
      mem.write_u16(color_addr(x, y), static_cast<u16>(raw));
    }
  }
  u32 depth(u32 x = 3, u32 y = 2) { return mem.read_u16(depth_addr(x, y)); }
  // Texture coordinates are passed as 0, 0. A fog factor of 1 leaves the colour unchanged, as the
  // Fog test shows.
  void plot(std::array<float, 4> c, float z = 0, u32 x = 3, u32 y = 2, float fog = 1) {
    ge.plot_pixel(mem, rs, x, y, z, c, 0, 0, fog);
  }
};

// ---------------------------------------------------------------------------------------------------------
// Pixel formats and write masks.

TEST(PixelFormat, SixteenBitFormatsRepackEveryValue) {
  // Every 16-bit value of formats 0 to 2 must survive unpack then pack, which proves unpack drops
  // no bit. Format 3 is sampled instead, with a fixed seed so failures repeat.
  for (u32 f = 0; f < 3; ++f) {
    for (u32 v = 0; v < 0x10000; ++v) {
      ASSERT_EQ(raster::pack(f, raster::unpack(f, v)), v) << "format " << f << " value " << v;
    }
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 10000; ++i) {
    const u32 v = rng();
    ASSERT_EQ(raster::pack(3, raster::unpack(3, v)), v);
  }
}

// Narrow fields are widened to 0..255. For example, 565 value 0x0821 has 1 in each field, and
// widening gives 8, 4 and 8. A 4444 nibble is multiplied by 17, so 0xF becomes 255. 565 has no
// alpha and yields 0; in 5551, bit 15 gives alpha 255.
TEST(PixelFormat, UnpackWidensEachChannel) {
  struct Case {
    u32 format, raw;
    Rgba expected;
  };
  const Case cases[] = {
      {0, 0xFFFF, {255, 255, 255, 0}},
      {0, 0x0821, {8, 4, 8, 0}},  // 1, 1, 1 widen to 8, 4, 8
      {0, 0x07E0, {0, 255, 0, 0}},
      {1, 0x8000, {0, 0, 0, 255}},
      {1, 0x7C00, {0, 0, 255, 0}},
      {1, 0x03E0, {0, 255, 0, 0}},
      {2, 0x1234, {4 * 17, 3 * 17, 2 * 17, 17}},
      {3, 0x44332211, {0x11, 0x22, 0x33, 0x44}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raster::unpack(c.format, c.raw), c.expected) << c.format << " " << c.raw;
}

// Mask bits are given in the 32-bit layout, and a set bit protects that bit of the old pixel. In
// 16-bit formats only the top bits of each channel have a counterpart. For example, 565 red mask
// 0xF8 keeps 0x001F, while 0x07 maps to nothing and protects nothing.
TEST_F(Plot, WriteMaskKeepsProtectedBitsPerFormat) {
  struct Case {
    const char* what;
    u32 format, old, mask, expected;
  };
  // The new colour is (0, 0, 0, 0): every bit that survives was protected.
  const Case cases[] = {
      {"565 all ones keeps the pixel", 0, 0xBEEF, 0xFFFFFFFF, 0xBEEF},
      {"565 red top bits", 0, 0xFFFF, 0x000000F8, 0x001F},
      {"565 red low bits have no effect", 0, 0xFFFF, 0x00000007, 0x0000},
      {"565 green six bits", 0, 0xFFFF, 0x0000FC00, 0x07E0},
      {"565 alpha has no bits", 0, 0xFFFF, 0xFF000000, 0x0000},
      {"5551 alpha bit", 1, 0xFFFF, 0x80000000, 0x8000},
      {"5551 blue", 1, 0xFFFF, 0x00F80000, 0x7C00},
      {"4444 alpha nibble", 2, 0xFFFF, 0xF0000000, 0xF000},
      {"4444 green nibble", 2, 0xFFFF, 0x0000F000, 0x00F0},
      {"8888 any bit", 3, 0xFFFFFFFF, 0x80010203, 0x80010203},
      {"no mask", 3, 0xFFFFFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.fb_format = c.format;
    set_pixel(c.old);
    raster::write_pixel(mem, color_addr(3, 2), c.format, {0, 0, 0, 0}, c.mask);
    EXPECT_EQ(pixel(), c.expected);
  }
}

// A mask that protects the whole colour does not stop the pixel: depth is still stored and the
// pixel still counts.
TEST_F(Plot, WriteMaskAllOnesStillWritesDepthAndCounts) {
  rs.fb_format = 0;
  rs.write_mask = 0xFFFFFFFF;
  rs.depth_write = 1;
  set_pixel(0x1234);
  plot({255, 255, 255, 255}, 777);
  EXPECT_EQ(pixel(), 0x1234u);
  EXPECT_EQ(depth(), 777u);
  EXPECT_EQ(ge.pixels, 1u);
}

// ---------------------------------------------------------------------------------------------------------
// Bounds, depth and colour conversion.

TEST_F(Plot, CoordinatesFrom1024DrawNothing) {
  // With depth writes on, any stray store would show up in VRAM.
  rs.depth_write = 1;
  // Any x or y of 1024 or more is dropped before memory is touched. There is no bad write, VRAM
  // stays all zero and nothing is counted; clear mode with every flag set is rejected the same
  // way.
  for (auto [x, y] : {std::pair{1024u, 0u}, {0u, 1024u}, {5000u, 5000u}}) {
    ge.plot_pixel(mem, rs, x, y, 100, {255, 255, 255, 255}, 0, 0, 1);
  }
  rs.clear_mode = 1;
  rs.clear_flags = 7;
  ge.plot_pixel(mem, rs, 1024, 1, 100, {255, 255, 255, 255}, 0, 0, 1);
  EXPECT_EQ(ge.pixels, 0u);
  EXPECT_EQ(mem.bad_writes, 0u);
  EXPECT_TRUE(std::all_of(mem.vram.begin(), mem.vram.end(), [](u8 b) { return b == 0; }));
  // (1023, 1023) is drawn.
  ge.plot_pixel(mem, rs, 1023, 1023, 100, {255, 255, 255, 255}, 0, 0, 1);
  EXPECT_EQ(ge.pixels, 1u);
}

// z is clamped to 0..65535 and truncated before being checked against depth_min..depth_max, and
// both ends are inclusive. Through mode skips the range check but still clamps. With min above max
// nothing passes, and NaN passes and stores 0.
TEST_F(Plot, DepthRangeAndClamp) {
  struct Case {
    const char* what;
    float z, min, max;
    u8 through;
    bool drawn;
    u32 stored;
  };
  const Case cases[] = {
      {"inside", 100, 50, 200, 0, true, 100},
      {"below the range", 49.5f, 50, 200, 0, false, 0},
      {"above the range", 200.5f, 50, 200, 0, false, 0},
      {"range edges inclusive", 200, 200, 200, 0, true, 200},
      {"min above max drops everything", 100, 200, 50, 0, false, 0},
      {"NaN passes and stores 0", NaN, 50, 200, 0, true, 0},
      {"through mode skips the range", 100, 200, 50, 1, true, 100},
      {"through mode clamps high", 70000, 200, 50, 1, true, 65535},
      {"through mode clamps low", -3, 200, 50, 1, true, 0},
      {"clamp comes before the range", 70000, 0, 65535, 0, true, 65535},
      {"fraction truncated", 99.9f, 0, 65535, 0, true, 99},
  };
  rs.depth_write = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.depth_min = c.min;
    rs.depth_max = c.max;
    rs.through = c.through;
    // 0xABCD marks a depth store that did not happen.
    mem.write_u16(depth_addr(3, 2), 0xABCD);
    set_pixel(0);
    const u64 before = ge.pixels;
    plot({10, 20, 30, 40}, c.z);
    EXPECT_EQ(ge.pixels - before, c.drawn ? 1u : 0u);
    EXPECT_EQ(depth(), c.drawn ? c.stored : 0xABCDu);
    // 0x001E140A packs red 10 in the low byte, then green 20 and blue 30. The top byte stays 0
    // because the stencil test is off and the old pixel was 0.
    EXPECT_EQ(pixel(), c.drawn ? 0x001E140Au : 0u);
  }
}

TEST_F(Plot, PrimaryColourSaturatesAndTruncates) {
  plot({255.9f, -0.5f, NaN, 300});
  EXPECT_EQ(pixel() & 0xFFFFFF, 0x0000FFu);
  plot({12.99f, 1e30f, -1e30f, 0});
  EXPECT_EQ(pixel() & 0xFFFFFF, 0x00FF0Cu);
}

// ---------------------------------------------------------------------------------------------------------
// Clear mode.

TEST_F(Plot, ClearModeByFormatAndFlags) {
  struct Case {
    const char* what;
    u32 format, flags, old;
    std::array<float, 4> color;
    u32 expected;
    bool depth_written;
  };
  // Flag bit 1 clears the colour, bit 2 the stencil or alpha bits and bit 4 the depth. A cleared
  // part takes the plotted colour or z, and the other parts keep their old bits. In 5551 the
  // stencil bit comes from alpha 128 or above, and 4444 takes the top nibble of each channel.
  const Case cases[] = {
      {"flags 0 rewrites 565 unchanged", 0, 0, 0xBEEF, {1, 2, 3, 4}, 0xBEEF, false},
      {"flags 0 rewrites 5551 unchanged", 1, 0, 0xD5A3, {1, 2, 3, 4}, 0xD5A3, false},
      {"flags 0 rewrites 4444 unchanged", 2, 0, 0x5A3C, {1, 2, 3, 4}, 0x5A3C, false},
      {"flags 0 rewrites 8888 unchanged", 3, 0, 0x89ABCDEF, {1, 2, 3, 4}, 0x89ABCDEF, false},
      {"colour only keeps the stencil", 3, 1, 0x89ABCDEF, {1, 2, 3, 4}, 0x89030201, false},
      {"stencil only keeps the colour", 3, 2, 0x89ABCDEF, {1, 2, 3, 4}, 0x04ABCDEF, false},
      {"depth only", 3, 4, 0x89ABCDEF, {1, 2, 3, 4}, 0x89ABCDEF, true},
      {"all three", 3, 7, 0x89ABCDEF, {1, 2, 3, 4}, 0x04030201, true},
      {"5551 alpha 128 sets bit 15", 1, 2, 0x0000, {0, 0, 0, 128}, 0x8000, false},
      {"5551 alpha 127 clears bit 15", 1, 2, 0xFFFF, {0, 0, 0, 127}, 0x7FFF, false},
      {"565 colour", 0, 3, 0x0000, {255, 0, 255, 255}, 0xF81F, false},
      {"4444 colour and stencil", 2, 3, 0x0000, {0x10, 0x20, 0x30, 0xF0}, 0xF321, false},
  };
  rs.clear_mode = 1;
  rs.depth_write = 0;          // clear mode stores depth regardless
  rs.write_mask = 0xFFFFFFFF;  // and ignores the write mask
  rs.depth_min = 60000;        // and the depth range
  rs.depth_max = 0;
  rs.alpha_test = 1;  // and every test
  rs.alpha_func = 0;
  // Each case restores the pixel and depth, so results never depend on the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.fb_format = c.format;
    rs.clear_flags = c.flags;
    set_pixel(c.old);
    mem.write_u16(depth_addr(3, 2), 0xABCD);
    const u64 before = ge.pixels;
    plot(c.color, 1234.5f);
    EXPECT_EQ(pixel(), c.expected);
    EXPECT_EQ(depth(), c.depth_written ? 1234u : 0xABCDu);
    // Clear mode counts the pixel even when the flags are 0 and nothing changes.
    EXPECT_EQ(ge.pixels - before, 1u);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Tests.

TEST(PixelCompare, EveryFunction) {
  // left < right, left == right, left > right
  const bool expected[8][3] = {
      {false, false, false}, {true, true, true},  {false, true, false}, {true, false, true},
      {true, false, false},  {true, true, false}, {false, false, true}, {false, true, true},
  };
  // From the table, functions 0 to 7 are never, always, equal, not equal, less, less-or-equal,
  // greater and greater-or-equal. The last check shows 0 against 0xFFFF behaves as less, so the
  // operands are compared unsigned.
  for (u32 f = 0; f < 8; ++f) {
    EXPECT_EQ(raster::compare(f, 1, 2), expected[f][0]) << f;
    EXPECT_EQ(raster::compare(f, 2, 2), expected[f][1]) << f;
    EXPECT_EQ(raster::compare(f, 3, 2), expected[f][2]) << f;
    EXPECT_EQ(raster::compare(f, 0, 0xFFFF), expected[f][0]) << "unsigned " << f;
  }
}

// Function 4 fixes the operand order of each test: alpha is checked as alpha < ref, stencil as ref
// < stored stencil, and depth as new z < stored depth.
TEST_F(Plot, OperandOrderOfTheThreeTests) {
  // Function 4 (less) passes only with the operands in the right order.
  struct Case {
    const char* what;
    u32 which;  // 0 alpha, 1 stencil, 2 depth
    u32 small, big;
    bool passes;
  };
  const Case cases[] = {
      {"alpha: a less than ref", 0, 10, 20, true},
      {"alpha: a not less than ref", 0, 20, 10, false},
      {"stencil: ref less than stored", 1, 0x80, 0x81, true},
      {"stencil: ref not less than stored", 1, 0x80, 0x80, false},
      {"depth: new less than stored", 2, 100, 200, true},
      {"depth: new not less than stored", 2, 200, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh RenderState per case keeps one case's test enables from leaking into the next.
    rs = RenderState{};
    rs.fb_address = FB;
    rs.fb_width = 512;
    rs.fb_format = 3;
    rs.depth_address = DEPTH;
    rs.depth_width = 512;
    rs.depth_max = 65535;
    std::array<float, 4> color{1, 2, 3, 0};
    float z = 0;
    set_pixel(0);
    if (c.which == 0) {
      rs.alpha_test = 1;
      rs.alpha_func = 4;
      rs.alpha_mask = 0xFF;
      rs.alpha_ref = c.big;
      color[3] = static_cast<float>(c.small);
    } else if (c.which == 1) {
      rs.stencil_test = 1;
      rs.stencil_func = 4;
      rs.stencil_mask = 0xFF;
      rs.stencil_ref = c.small;
      // The stored stencil is the top byte of the 32-bit pixel.
      set_pixel(c.big << 24);
    } else {
      rs.depth_test = 1;
      rs.depth_func = 4;
      mem.write_u16(depth_addr(3, 2), static_cast<u16>(c.big));
      z = static_cast<float>(c.small);
    }
    const u64 before = ge.pixels;
    plot(color, z);
    EXPECT_EQ(ge.pixels - before, c.passes ? 1u : 0u);
    // A drawn pixel has red 1 in the low byte, giving 0x030201.
    EXPECT_EQ(pixel() & 0xFFFFFF, c.passes ? 0x030201u : 0u);
  }
}

// With a zero mask both operands become 0, so each function acts as compare(f, 0, 0). Only
// functions that accept equality pass.
TEST_F(Plot, ZeroMasksMakeBothSidesZero) {
  // Equal, always, less-or-equal and greater-or-equal pass; the rest fail.
  const bool passes[8] = {false, true, true, false, false, true, false, true};
  for (u32 f = 0; f < 8; ++f) {
    // Reset per function. The stencil half below turns alpha_test off again because it reuses this
    // state.
    rs = RenderState{};
    rs.fb_address = FB;
    rs.fb_width = 512;
    rs.fb_format = 3;
    rs.alpha_test = 1;
    rs.alpha_func = f;
    rs.alpha_ref = 0x55;
    rs.alpha_mask = 0;
    u64 before = ge.pixels;
    plot({1, 2, 3, 0xAA});
    EXPECT_EQ(ge.pixels - before, passes[f] ? 1u : 0u) << "alpha " << f;

    rs.alpha_test = 0;
    rs.stencil_test = 1;
    rs.stencil_func = f;
    rs.stencil_ref = 0x55;
    rs.stencil_mask = 0;
    // Stored stencil 0xAA is masked to 0, the same as the reference 0x55.
    set_pixel(0xAA000000);
    before = ge.pixels;
    plot({1, 2, 3, 0});
    EXPECT_EQ(ge.pixels - before, passes[f] ? 1u : 0u) << "stencil " << f;
  }
}

// Functions 0 to 3 are never, always, equal and not equal, applied to the colour and the reference
// after masking. For example, ref 0x3020FF with mask 0xFFFF00 drops the low byte, so equal passes.
TEST_F(Plot, ColourTest) {
  struct Case {
    u32 func, ref, mask;
    bool passes;
  };
  // The colour is 0x302010.
  const Case cases[] = {
      {2, 0xFFFFFF, 0, true},        {3, 0xFFFFFF, 0, false},       {0, 0x302010, 0xFFFFFF, false},
      {1, 0, 0xFFFFFF, true},        {2, 0x302010, 0xFFFFFF, true}, {2, 0x302011, 0xFFFFFF, false},
      {2, 0x3020FF, 0xFFFF00, true}, {3, 0x302011, 0xFFFFFF, true},
  };
  rs.color_test = 1;
  for (const Case& c : cases) {
    rs.color_func = c.func;
    rs.color_ref = c.ref;
    rs.color_mask = c.mask;
    const u64 before = ge.pixels;
    plot({0x10, 0x20, 0x30, 0});
    EXPECT_EQ(ge.pixels - before, c.passes ? 1u : 0u) << c.func << " " << c.ref << " " << c.mask;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Stencil.

TEST(PixelStencil, Operations) {
  struct Case {
    u32 op, s, expected;
  };
  // With reference 0x9A, ops 0 to 7 are keep, zero, replace, invert (0x42 to 0xBD), increment
  // saturating at 255, decrement saturating at 0, then keep again for 6 and 7.
  const Case cases[] = {
      {0, 0x42, 0x42}, {1, 0x42, 0},    {2, 0x42, 0x9A}, {3, 0x42, 0xBD}, {4, 0x42, 0x43}, {4, 254, 255},
      {4, 255, 255},   {5, 0x42, 0x41}, {5, 1, 0},       {5, 0, 0},       {6, 0x42, 0x42}, {7, 0x42, 0x42},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raster::stencil_op(c.op, c.s, 0x9A), c.expected) << c.op << " " << c.s;
}

// The stencil result is narrowed to the target's stencil bits. 5551 stores only bit 7, so
// incrementing 0 to 1 still stores 0 and decrementing 255 to 254 still stores 1. 4444 stores the
// top nibble: 0x5 reads back as 0x55, and 0x56 still stores 5.
TEST_F(Plot, StencilOperationsNarrowToTheTarget) {
  struct Case {
    const char* what;
    u32 format, old, op, expected;
  };
  // Colour bits are all set in `old` and must survive: the pass operation writes only the stencil.
  const Case cases[] = {
      {"5551 increment of 0 stores 0", 1, 0x7FFF, 4, 0x7FFF},
      {"5551 decrement of 255 stores 1", 1, 0xFFFF, 5, 0xFFFF},
      {"5551 invert", 1, 0x7FFF, 3, 0xFFFF},
      {"5551 zero", 1, 0xFFFF, 1, 0x7FFF},
      {"5551 replace stores bit 7 of the reference", 1, 0x7FFF, 2, 0xFFFF},
      {"4444 increment keeps the nibble", 2, 0x5FFF, 4, 0x5FFF},
      {"4444 decrement keeps the nibble", 2, 0x5FFF, 5, 0x5FFF},
      {"4444 decrement of 0 stays 0", 2, 0x0FFF, 5, 0x0FFF},
      {"4444 replace stores the top nibble", 2, 0x0FFF, 2, 0x9FFF},
      {"4444 invert", 2, 0x5FFF, 3, 0xAFFF},
      {"565 has no stencil bits", 0, 0xFFFF, 2, 0xFFFF},
      {"8888 increment", 3, 0x41FFFFFF, 4, 0x42FFFFFF},
      {"8888 replace is unmasked", 3, 0x41FFFFFF, 2, 0x9AFFFFFF},
  };
  // Function 1 always passes. Mask 0x0F applies only to the comparison, as the 8888 replace case
  // storing a full 0x9A shows.
  rs.stencil_test = 1;
  rs.stencil_func = 1;
  rs.stencil_ref = 0x9A;
  rs.stencil_mask = 0x0F;
  rs.blend = 1;  // colour = destination colour: blend 0 * s + 255 * d
  rs.blend_src = 10;
  rs.blend_dst = 10;
  rs.blend_fix_src = 0;
  rs.blend_fix_dst = 0xFFFFFF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.fb_format = c.format;
    // The pass operation sits in bits 16 to 23 of stencil_ops.
    rs.stencil_ops = c.op << 16;
    set_pixel(c.old);
    plot({0, 0, 0, 0});
    EXPECT_EQ(pixel(), c.expected);
  }
}

// With the stencil test off, the target's top byte is kept whatever alpha the source carries.
TEST_F(Plot, StencilOffKeepsTheTargetAlpha) {
  std::mt19937 rng(2);
  for (int i = 0; i < 50; ++i) {
    const u32 old = rng();
    set_pixel(old);
    plot({10, 20, 30, static_cast<float>(rng() & 0xFF)});
    EXPECT_EQ(pixel(), (old & 0xFF000000) | 0x1E140A);
  }
}

// stencil_ops 0x040302 sets fail op 2 in the low byte, depth-fail op 3 in the next and pass op 4
// above. A stencil failure applies the fail op and keeps the colour; a depth failure applies the
// depth-fail op. Failures neither count nor store depth. Inverting 0x40 gives 0xBF, and
// incrementing it gives 0x41.
TEST_F(Plot, StencilAndDepthFailures) {
  struct Case {
    const char* what;
    u32 stencil_func, depth_func;
    bool stencil_test;
    u32 expected;
    bool counted, depth_written;
  };
  // Fail op replace (0x11), depth-fail op invert, pass op increment; stored stencil 0x40.
  const Case cases[] = {
      {"stencil fails: fail op with the old colour", 0, 1, true, 0x11ABCDEF, false, false},
      {"depth fails: depth-fail op", 1, 0, true, 0xBFABCDEF, false, false},
      {"both pass: pass op", 1, 1, true, 0x41030201, true, true},
      {"depth fails without stencil: untouched", 1, 0, false, 0x40ABCDEF, false, false},
  };
  rs.depth_test = 1;
  rs.depth_write = 1;
  rs.stencil_ref = 0x11;
  rs.stencil_mask = 0xFF;
  rs.stencil_ops = 0x040302;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.stencil_test = c.stencil_test;
    rs.stencil_func = c.stencil_func;
    rs.depth_func = c.depth_func;
    set_pixel(0x40ABCDEF);
    mem.write_u16(depth_addr(3, 2), 500);
    const u64 before = ge.pixels;
    plot({1, 2, 3, 4}, 100);
    EXPECT_EQ(pixel(), c.expected);
    EXPECT_EQ(ge.pixels - before, c.counted ? 1u : 0u);
    EXPECT_EQ(depth(), c.depth_written ? 100u : 500u);
  }
}

// A code_writes count shows whether a store happened. With the stencil test off, a depth failure
// stores nothing. With it on and the keep op, the pixel is stored again with its unchanged value
// and is still not counted.
TEST_F(Plot, DepthFailWithKeepStillRewritesThePixel) {
  // On a code page the rewrite shows as a code write; without the stencil test there is no store at all.
  rs.fb_address = Memory::RAM_BASE + 0x10000;
  // Pixel (3, 2) at the 32-bit stride of 4 bytes per pixel.
  const u32 at = rs.fb_address + (2 * 512 + 3) * 4;
  mem.mark_code(at, 1);
  rs.depth_test = 1;
  rs.depth_func = 0;
  rs.stencil_func = 1;
  rs.stencil_ops = 0;
  rs.write_mask = 0x00FF00FF;
  mem.write_u32(at, 0x12345678);
  const u64 before = mem.code_writes;
  plot({1, 2, 3, 4});
  EXPECT_EQ(mem.code_writes, before);
  rs.stencil_test = 1;
  plot({1, 2, 3, 4});
  EXPECT_EQ(mem.code_writes, before + 1);
  EXPECT_EQ(mem.read_u32(at), 0x12345678u);
  EXPECT_EQ(ge.pixels, 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Colour stages: texture function, fog, logic operations, blending, dithering.

TEST(PixelTextureFunction, EveryFunction) {
  struct Case {
    const char* what;
    u32 tex_func;
    Rgba c;
    u32 texel;
    Rgba expected;
  };
  // In tex_func the low bits pick modulate, decal, blend or replace, and values 4 to 7 all add.
  // Bit 8 (0x100) brings the texel alpha in, and bit 16 doubles the colour with saturation. The
  // environment colour is 0x11, 0x22, 0x33.
  const u32 t = 0x40C08080;  // r 0x80, g 0x80, b 0xC0, a 0x40
  const Case cases[] = {
      {"modulate 128 by 128", 0x000, {128, 255, 0, 200}, t, {64, 128, 0, 200}},
      {"modulate with alpha", 0x100, {128, 255, 0, 200}, t, {64, 128, 0, 50}},
      {"modulate 255 by 255", 0x100, {255, 255, 255, 255}, 0xFFFFFFFF, {255, 255, 255, 255}},
      {"decal without alpha is the texel", 0x001, {10, 20, 30, 40}, t, {0x80, 0x80, 0xC0, 40}},
      {"decal with alpha mixes", 0x101, {10, 20, 30, 40}, t, {40, 47, 71, 40}},
      {"blend with the environment",
       0x002,
       {10, 20, 30, 40},
       t,
       {(10 * 127 + 0x11 * 128 + 127) / 255, (20 * 127 + 0x22 * 128 + 127) / 255,
        (30 * 63 + 0x33 * 192 + 127) / 255, 40}},
      {"blend with alpha", 0x102, {0, 0, 0, 255}, t, {9, 17, 38, 64}},
      {"replace without alpha", 0x003, {10, 20, 30, 40}, t, {0x80, 0x80, 0xC0, 40}},
      {"replace with alpha", 0x103, {10, 20, 30, 40}, t, {0x80, 0x80, 0xC0, 0x40}},
      {"add saturates", 0x004, {200, 20, 30, 40}, t, {255, 148, 222, 40}},
      {"5 is add", 0x105, {200, 20, 30, 40}, t, {255, 148, 222, 10}},
      {"6 is add", 0x006, {200, 20, 30, 40}, t, {255, 148, 222, 40}},
      {"7 is add", 0x007, {200, 20, 30, 40}, t, {255, 148, 222, 40}},
      {"doubling", 0x10003, {0, 0, 0, 40}, 0x00807F01, {2, 254, 255, 40}},
  };
  // Worked values: add gives 200 + 128 = 328, clamped to 255. Blend mixes c * (255 - t) + env * t
  // with + 127 before dividing by 255. Doubling texel red 1 gives 2, and blue 0x80 gives 256,
  // clamped to 255.
  for (const Case& c : cases) {
    EXPECT_EQ(raster::texture_function(c.tex_func, 0x11, 0x22, 0x33, c.c, c.texel), c.expected) << c.what;
  }
}

// Coordinates (1.5, 0.5) read the texel at tex + 4, the second 32-bit texel of a 2-wide row.
// Modulate then doubling gives red 255 * 0x40 / 255 = 64, then 128. Green 128 * 0x80 / 255 gives
// 64, then 128, and blue 64 * 0x80 / 255 gives 32, then 64, which makes 0x408080.
TEST_F(Plot, TexturedPixelUsesTheTextureFunction) {
  const u32 tex = Memory::RAM_BASE + 0x40000;
  TexLevel t;
  t.format = 3;
  t.bits_per_texel = 32;
  t.levels[0] = {tex, 2, 2, 2};
  t.base = t.levels[0];
  rs.texture = t;
  rs.tex_func = 0x10000;  // modulate, doubled
  mem.write_u32(tex + 4, 0xFF808040);
  ge.plot_pixel(mem, rs, 3, 2, 0, {255, 128, 64, 9}, 1.5f, 0.5f, 1);
  EXPECT_EQ(pixel() & 0xFFFFFF, 0x408080u);
  // Untextured: no doubling.
  rs.texture.reset();
  plot({100, 0, 0, 0});
  EXPECT_EQ(pixel() & 0xFFFFFF, 100u);
}

// The factor is clamped to 0..1, with NaN leaving the colour as 1 does, and the result mixes c * f
// with the fog colour * (1 - f). At 0.5, red 127.5 gives 128 and blue 191.5 gives 192. Alpha 77 is
// stored as 0x4D through stencil replace, proving fog leaves alpha alone.
TEST_F(Plot, Fog) {
  struct Case {
    const char* what;
    float f;
    u32 expected;
  };
  // Colour (0, 100, 255, 77), fog colour (255, 0, 128).
  const Case cases[] = {
      {"1 leaves the colour", 1.0f, 0x4DFF6400},    {"above 1 leaves the colour", 3.0f, 0x4DFF6400},
      {"NaN leaves the colour", NaN, 0x4DFF6400},   {"-0.5 gives the fog colour", -0.5f, 0x4D8000FF},
      {"0 gives the fog colour", 0.0f, 0x4D8000FF}, {"0.5 halves", 0.5f, 0x4DC03280},
  };
  rs.fog = 1;
  rs.fog_r = 255;
  rs.fog_g = 0;
  rs.fog_b = 128;
  rs.stencil_test = 1;  // store the alpha as the stencil, to see that fog leaves it
  rs.stencil_func = 1;
  rs.stencil_ref = 77;
  rs.stencil_ops = 2 << 16;
  for (const Case& c : cases) {
    plot({0, 100, 255, 77}, 0, 3, 2, c.f);
    EXPECT_EQ(pixel(), c.expected) << c.what;
  }
}

// The table holds the 16 logic ops on S 0xCA and D 0xAC: clear, and, S & ~D (0x42), copy, ~S & D,
// noop, xor, or, nor, equivalence, invert, S | ~D, copy inverted, ~S | D, nand, set. The top byte
// 0x5B survives because the stencil test is off.
TEST_F(Plot, EveryLogicOperation) {
  // S = 0xCA, D = 0xAC cover all four bit pairs.
  const u32 expected[16] = {0x00, 0x88, 0x42, 0xCA, 0x24, 0xAC, 0x66, 0xEE,
                            0x11, 0x99, 0x53, 0xDB, 0x35, 0xBD, 0x77, 0xFF};
  rs.logic_op_enable = 1;
  rs.blend = 1;  // the logic operation replaces blending
  rs.blend_src = 10;
  rs.blend_dst = 10;
  for (u32 op = 0; op < 16; ++op) {
    rs.logic_op = op;
    set_pixel(0x5BACACAC);
    plot({0xCA, 0xCA, 0xCA, 0x33});
    const u32 e = expected[op];
    EXPECT_EQ(pixel(), 0x5B000000 | e | (e << 8) | (e << 16)) << "op " << op;
  }
}

// With As 200, Ad 60 and the other colour (10, 20, 30), codes 0 to 9 give the other colour, 255
// minus it, As, 255 - As, Ad, 255 - Ad, 2As, 255 - 2As, 2Ad and 255 - 2Ad. Codes 10 to 15 give the
// fixed colour with red taken from the low byte.
TEST(PixelBlend, EveryFactor) {
  // As 200, Ad 60, other colour (10, 20, 30), fixed 0x332211.
  const raster::Factors expected[16] = {
      {10, 20, 30},       {245, 235, 225},    {200, 200, 200},    {55, 55, 55},
      {60, 60, 60},       {195, 195, 195},    {400, 400, 400},    {0, 0, 0},
      {120, 120, 120},    {135, 135, 135},    {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33},
      {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33},
  };
  for (u32 code = 0; code < 16; ++code) {
    EXPECT_EQ(raster::blend_factor(200, 60, code, {10, 20, 30}, 0x332211), expected[code]) << code;
  }
  // 255 - 2As stops at 0 (127 gives 1, 128 gives 0), but doubling is not clamped: 2 * 255 gives
  // 510.
  EXPECT_EQ(raster::blend_factor(127, 0, 7, {}, 0)[0], 1u);
  EXPECT_EQ(raster::blend_factor(128, 0, 7, {}, 0)[0], 0u);
  EXPECT_EQ(raster::blend_factor(0, 127, 9, {}, 0)[0], 1u);
  EXPECT_EQ(raster::blend_factor(0, 128, 9, {}, 0)[0], 0u);
  EXPECT_EQ(raster::blend_factor(0, 255, 8, {}, 0)[0], 510u);
}

// Ops 0 to 7 are add, subtract, reverse subtract, minimum, maximum and absolute difference for 5
// to 7. Sums are divided by 255, truncated and clamped to 0..255. Destination alpha is the stencil
// byte 0x3C = 60, which the result keeps.
TEST_F(Plot, BlendEquations) {
  struct Case {
    const char* what;
    u32 src, dst, op, fix_src, fix_dst;
    u32 s, d;  // red channel of source and destination
    u32 expected;
  };
  // Source alpha 200; destination stencil 60.
  const Case cases[] = {
      {"add", 10, 10, 0, 100, 50, 200, 100, (200 * 100 + 100 * 50) / 255},
      {"add clamps: 2 x As = 400", 6, 10, 0, 0, 0, 200, 0, 255},
      {"subtract", 10, 10, 1, 255, 100, 200, 100, (200 * 255 - 100 * 100) / 255},
      {"subtract below 0 gives 0", 10, 10, 1, 1, 254, 100, 1, 0},
      {"reverse subtract", 10, 10, 2, 100, 255, 200, 100, (100 * 255 - 200 * 100) / 255},
      {"reverse subtract below 0 gives 0", 2, 10, 2, 0, 10, 200, 100, 0},
      {"minimum ignores factors", 10, 10, 3, 0, 0, 200, 100, 100},
      {"maximum ignores factors", 10, 10, 4, 0, 0, 200, 100, 200},
      {"absolute difference 5", 10, 10, 5, 0, 0, 100, 200, 100},
      {"absolute difference 6", 10, 10, 6, 0, 0, 200, 100, 100},
      {"absolute difference 7", 10, 10, 7, 0, 0, 200, 100, 100},
      {"source factor is the destination colour", 0, 10, 0, 0, 0, 200, 100, 200 * 100 / 255},
      {"destination factor is the source colour", 10, 0, 0, 0, 0, 200, 100, 100 * 200 / 255},
      {"inverse colours", 1, 1, 0, 0, 0, 200, 100, (200 * 155 + 100 * 55) / 255},
      {"usual alpha", 2, 3, 0, 0, 0, 200, 100, (200 * 200 + 100 * 55) / 255},
      {"destination alpha is the stencil", 4, 5, 0, 0, 0, 200, 100, (200 * 60 + 100 * 195) / 255},
      {"doubled destination alpha", 8, 9, 0, 0, 0, 200, 100, (200 * 120 + 100 * 135) / 255},
  };
  rs.blend = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.blend_src = c.src;
    rs.blend_dst = c.dst;
    rs.blend_op = c.op;
    rs.blend_fix_src = c.fix_src;
    rs.blend_fix_dst = c.fix_dst;
    set_pixel(0x3C000000 | c.d);
    plot({static_cast<float>(c.s), 0, 0, 200});
    EXPECT_EQ(pixel(), 0x3C000000 | c.expected);
  }
}

// Factor code 15 takes the fixed source colour channel by channel, and 11 takes the fixed
// destination colour (0 here). So blue is 200 * 255 / 255 = 200, green 200 * 128 / 255 = 100 and
// red 0.
TEST_F(Plot, BlendFixedColoursByChannel) {
  rs.blend = 1;
  rs.blend_src = 15;
  rs.blend_dst = 11;
  rs.blend_fix_src = 0x00FF8000;  // r 0, g 128, b 255
  rs.blend_fix_dst = 0x00000000;
  set_pixel(0);
  plot({200, 200, 200, 0});
  EXPECT_EQ(pixel(), (200u * 255 / 255) << 16 | (200u * 128 / 255) << 8);
}

// The offset comes from dither_matrix[y % 4][x % 4] and is added with its sign before clamping and
// packing into 5551. At (3, 2), 100 - 8 = 92 packs to 11 and widens to 90, and 4 - 8 clamps to 0.
// At (4, 2), 252 + 7 clamps to 255.
TEST_F(Plot, DitherIsSignedAndClamped) {
  rs.fb_format = 1;
  rs.dither = 1;
  rs.dither_matrix[2][3] = -8;
  rs.dither_matrix[2][0] = 7;
  plot({4, 100, 252, 0}, 0, 3, 2);  // (3, 2): -8
  EXPECT_EQ(raster::unpack(1, pixel(3, 2)), (Rgba{0, 90, 247, 0}));
  plot({4, 100, 252, 0}, 0, 4, 2);  // (4, 2) uses column 0: +7
  EXPECT_EQ(raster::unpack(1, pixel(4, 2)), (Rgba{8, 107, 255, 0}));
}

// ---------------------------------------------------------------------------------------------------------
// Stores anywhere in guest memory.

TEST_F(Plot, StoresThatDoNotFitAreCountedAndThePixelStillCounts) {
  // A width of 0 puts pixel (0, 0) at fb_address. A store that does not fit only raises
  // bad_writes, and the pixel still counts. A 32-bit store crossing the end of the VRAM window
  // fails where a 16-bit one fits.
  struct Case {
    const char* what;
    u32 fb_address, format;
    u64 bad_writes;
  };
  const Case cases[] = {
      {"32 bits across the end of the VRAM window", 0x047FFFFE, 3, 1},
      {"16 bits at the last VRAM bytes fit", 0x047FFFFE, 0, 0},
      {"unmapped", 0x00000000, 3, 1},
      {"past the end of RAM", 0x09FFFFFE, 3, 1},
      {"scratchpad", Memory::SCRATCHPAD_BASE, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rs.fb_address = c.fb_address;
    rs.fb_format = c.format;
    rs.fb_width = 0;
    // Blending reads the destination, which reads as 0 where it does not fit, without raising
    // bad_reads. Both fixed factors are 0xFFFFFF, so the result is s + d.
    rs.blend = 1;  // reads the destination too: 0 where it does not fit
    rs.blend_src = 10;
    rs.blend_dst = 10;
    rs.blend_fix_src = 0xFFFFFF;
    rs.blend_fix_dst = 0xFFFFFF;
    // Reset per case so each count covers one plot only.
    mem.bad_writes = 0;
    const u64 before = ge.pixels;
    ge.plot_pixel(mem, rs, 0, 0, 0, {8, 8, 8, 8}, 0, 0, 1);
    EXPECT_EQ(mem.bad_writes, c.bad_writes);
    EXPECT_EQ(ge.pixels - before, 1u);
  }
  EXPECT_EQ(mem.bad_reads, 0u);
  // On the scratchpad d is 0, so 8 + 0 per channel gives 0x080808; the top byte stays 0 because
  // the stencil test is off.
  EXPECT_EQ(mem.read_u32(Memory::SCRATCHPAD_BASE), 0x00080808u);
}

// Each store into a marked code page adds one code write. The first plot touches only the marked
// colour page, giving 1; after the depth page is marked too, the second plot adds two, giving 3.
TEST_F(Plot, StoresOnCodePagesCountCodeWrites) {
  rs.fb_address = Memory::RAM_BASE + 0x20000;
  rs.depth_address = Memory::RAM_BASE + 0x30000;
  rs.depth_write = 1;
  mem.mark_code(rs.fb_address, 1);
  plot({1, 2, 3, 4}, 5, 0, 0);
  EXPECT_EQ(mem.code_writes, 1u);
  mem.mark_code(rs.depth_address, 1);
  plot({1, 2, 3, 4}, 5, 0, 0);
  EXPECT_EQ(mem.code_writes, 3u);  // the colour and the depth store
  EXPECT_EQ(mem.read_u32(rs.fb_address), 0x00030201u);
  EXPECT_EQ(mem.read_u16(rs.depth_address), 5u);
}

}  // namespace
}  // namespace tovrane
