/*
 * Checks how Ge::build_render_state decodes raw register words into a RenderState, and how it
 * expands the colour lookup table. In FromRegisters, each case writes its register values into a
 * fresh Ge and builds the state. It compares the result with opened() after the case's lambda has
 * edited that copy. The Clut fixture writes raw entries into memory at T, and load() runs a
 * four-word list that copies them into the Ge. palette() then switches texturing to a palette
 * format, and the tests call build_render_state and read clut, clut_key, batch.clut_stale and
 * batch.state_generation. Entries must be written and loaded before the build that expands them.
 */
#include "core/ge/render_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/ge/ge.h"
#include "core/mem.h"

namespace tovrane {
namespace {

// Packs a command byte into the top 8 bits and a 24-bit argument below it, so w(0xC4, 32) is
// 0xC4000020; argument bits above 24 are dropped.
constexpr u32 w(u32 cmd, u32 arg) {
  return (cmd << 24) | (arg & 0xFFFFFF);
}

// A is where the tests write command words for run_list, and T is where load() points the CLUT
// load.
constexpr u32 A = 0x08001000;  // list
constexpr u32 T = 0x08004000;  // CLUT bytes

/// The state an untouched machine yields, written out from the register defaults.
RenderState opened() {
  // Every FromRegisters case is measured against this state plus its own edits, so a change here
  // shows up in every case at once.
  RenderState s;
  s.scissor_x2 = 479;
  s.scissor_y2 = 271;
  s.depth_max = 65535.0f;
  s.fb_address = 0x04000000;
  s.fb_width = 1;
  s.depth_address = 0x04000000;
  s.depth_width = 1;
  s.cull = 2;
  return s;
}

/// Texturing switched on with every texture register at 0.
TexLevel plain_texture() {
  // Each LevelEntry is {0, 1, 1, 1}, and the "texture registers" case shows the fields in order:
  // address, buffer width, width and height. Bits per texel is 16 because format 0 maps to 16 in
  // the BitsPerTexel table.
  TexLevel t;
  for (LevelEntry& e : t.levels) e = {0, 1, 1, 1};
  t.base = t.levels[0];
  t.bits_per_texel = 16;
  return t;
}

// regs holds register index and value pairs written before the build. through is passed straight
// to build_render_state.
struct StateCase {
  const char* name;
  std::vector<std::pair<u32, u32>> regs;
  bool through;
  void (*expect)(RenderState&);  ///< turns opened() into the wanted state
};

TEST(RenderState, FromRegisters) {
  // An empty lambda means the registers must leave every field at its opened() value.
  const StateCase cases[] = {
      {"defaults", {}, false, [](RenderState&) {}},
      {"defaults in through mode", {}, true, [](RenderState& s) { s.through = 1; }},
      {"clear mode and its flags",
       {{0xD3, 0xFFFF01}},
       false,
       [](RenderState& s) {
         // 0xFFFF01 sets the mode from bit 0 and the flags from bits 8-10 (7); the bits above are
         // ignored.
         s.clear_mode = 1;
         s.clear_flags = 7;
       }},
      {"clear flags without clear mode",
       {{0xD3, 0x000500}},
       false,
       [](RenderState& s) { s.clear_flags = 5; }},
      {"alpha test",
       {{0x22, 1}, {0xDB, 0xABCDFE}},
       false,
       [](RenderState& s) {
         // From 0xABCDFE: the function is the low 3 bits of 0xFE (6), the reference is 0xCD and
         // the mask is 0xAB. Only bit 0 of 0x22 enables the test, as the next case's 0xFFFFFE
         // shows.
         s.alpha_test = 1;
         s.alpha_func = 6;
         s.alpha_ref = 0xCD;
         s.alpha_mask = 0xAB;
       }},
      {"alpha test values unset when off", {{0x22, 0xFFFFFE}, {0xDB, 0xABCDFE}}, false, [](RenderState&) {}},
      {"colour test",
       {{0x27, 1}, {0xD8, 0xFFFFFF}, {0xD9, 0x123456}, {0xDA, 0xFEDCBA}},
       false,
       [](RenderState& s) {
         // The function 3 comes from 0xFFFFFF cut to two bits; reference and mask keep all 24
         // bits.
         s.color_test = 1;
         s.color_func = 3;
         s.color_ref = 0x123456;
         s.color_mask = 0xFEDCBA;
       }},
      {"colour test values set even when off",
       {{0xD8, 2}, {0xD9, 0x010203}, {0xDA, 0x0000FF}},
       false,
       [](RenderState& s) {
         s.color_func = 2;
         s.color_ref = 0x010203;
         s.color_mask = 0xFF;
       }},
      {"stencil test",
       {{0x24, 1}, {0xDC, 0x80FFFB}, {0xDD, 0x060504}},
       false,
       [](RenderState& s) {
         // From 0x80FFFB: the function is 0xFB & 7 = 3, the reference is 0xFF and the mask is
         // 0x80. The operations word is kept whole.
         s.stencil_test = 1;
         s.stencil_func = 3;
         s.stencil_ref = 0xFF;
         s.stencil_mask = 0x80;
         s.stencil_ops = 0x060504;
       }},
      {"stencil values unset when off", {{0xDC, 0x80FF03}, {0xDD, 0x060504}}, false, [](RenderState&) {}},
      {"depth test writes unless masked",
       {{0x23, 1}, {0xDE, 0xFD}},
       false,
       [](RenderState& s) {
         // The function is the low 3 bits of 0xFD (5). Writes follow the test whenever bit 0 of
         // 0xE7 is clear.
         s.depth_test = 1;
         s.depth_func = 5;
         s.depth_write = 1;
       }},
      {"depth write mask stops writes",
       {{0x23, 1}, {0xDE, 7}, {0xE7, 1}},
       false,
       [](RenderState& s) {
         s.depth_test = 1;
         s.depth_func = 7;
       }},
      {"no depth writes without the depth test",
       {{0xDE, 4}, {0xE7, 0}},
       false,
       [](RenderState& s) { s.depth_func = 4; }},
      {"blending",
       {{0x21, 1}, {0xDF, 0xFFFFA5}, {0xE0, 0x112233}, {0xE1, 0x445566}},
       false,
       [](RenderState& s) {
         // From 0xFFFFA5: source is the low nibble 5, destination is the next nibble 0xA, and the
         // operation is bits 8-10 (7).
         s.blend = 1;
         s.blend_src = 5;
         s.blend_dst = 0xA;
         s.blend_op = 7;
         s.blend_fix_src = 0x112233;
         s.blend_fix_dst = 0x445566;
       }},
      {"blend values unset when off",
       {{0xDF, 0x2A5}, {0xE0, 0x112233}, {0xE1, 0x445566}},
       false,
       [](RenderState&) {}},
      {"fog",
       {{0x1F, 1}, {0xCF, 0x332211}},
       false,
       [](RenderState& s) {
         // Red is the low byte, so 0x332211 gives r 0x11, g 0x22 and b 0x33.
         s.fog = 1;
         s.fog_r = 0x11;
         s.fog_g = 0x22;
         s.fog_b = 0x33;
       }},
      {"no fog in through mode", {{0x1F, 1}, {0xCF, 0x332211}}, true, [](RenderState& s) { s.through = 1; }},
      {"logic operation",
       {{0x28, 1}, {0xE6, 0xFFFFFC}},
       false,
       [](RenderState& s) {
         // Only the low nibble of 0xFFFFFC survives, giving 0xC.
         s.logic_op_enable = 1;
         s.logic_op = 0xC;
       }},
      {"dither matrix rows of signed nibbles",
       {{0x20, 1}, {0xD2, 0}, {0xE2, 0x00F8}, {0xE3, 0x7654}, {0xE4, 0x89AB}, {0xE5, 0xFFFF10}},
       false,
       [](RenderState& s) {
         // Each row register holds four signed nibbles, low nibble first. 0x00F8 gives 8 read as
         // -8, then F as -1. 0x89AB gives B, A, 9, 8 as -5, -6, -7, -8. Of 0xFFFF10 only the low
         // 16 bits count, giving 0, 1, -1, -1. 0xD2 = 0 keeps the target at format 0, which
         // dithers.
         s.dither = 1;
         s.dither_matrix = {{{-8, -1, 0, 0}, {4, 5, 6, 7}, {-5, -6, -7, -8}, {0, 1, -1, -1}}};
       }},
      {"dithering a 4444 target",
       {{0x20, 1}, {0xD2, 2}, {0xE2, 0x1}},
       false,
       [](RenderState& s) {
         s.dither = 1;
         // Format 2 still dithers, so the single nibble 1 in 0xE2 reaches row 0, column 0.
         s.fb_format = 2;
         s.dither_matrix[0][0] = 1;
       }},
      {"no dithering of an 8888 target",
       {{0x20, 1}, {0xD2, 0xFFFFFF}, {0xE2, 0x1}},
       false,
       [](RenderState& s) { s.fb_format = 3; }},
      {"colour and depth buffers",
       {{0x9C, 0xFFFFFF}, {0x9D, 0xFFFF}, {0x9E, 0x088004}, {0x9F, 0x200}},
       false,
       [](RenderState& s) {
         // Of 0xFFFFFF only 0x1FFFF0 is added to 0x04000000, and the width keeps 0xFFFF & 0x7FF.
         // For depth, 0x088004 loses its low 4 bits.
         s.fb_address = 0x041FFFF0;
         s.fb_width = 0x7FF;
         s.depth_address = 0x04088000;
         s.depth_width = 0x200;
       }},
      {"buffer widths that mask to 0 become 1", {{0x9D, 0x800}, {0x9F, 0x1000}}, false, [](RenderState&) {}},
      {"scissor",
       {{0xD4, (5 << 10) | 3}, {0xD5, 0xFFFFFF}},
       false,
       [](RenderState& s) {
         // x is bits 0-9 and y bits 10-19, so (5 << 10) | 3 gives 3, 5, and 0xFFFFFF gives 1023
         // for both.
         s.scissor_x1 = 3;
         s.scissor_y1 = 5;
         s.scissor_x2 = 1023;
         s.scissor_y2 = 1023;
       }},
      {"depth range",
       {{0xD6, 0xFF1234}, {0xD7, 0x8000}},
       false,
       [](RenderState& s) {
         // Only the low 16 bits count, read as an integer: 0xFF1234 gives 0x1234 = 4660.
         s.depth_min = 4660.0f;
         s.depth_max = 32768.0f;
       }},
      {"texture function and environment colour",
       {{0xC9, 0x010203}, {0xCA, 0x665544}},
       false,
       [](RenderState& s) {
         // The function word is kept raw; the environment colour has red in its low byte.
         s.tex_func = 0x010203;
         s.tex_env_r = 0x44;
         s.tex_env_g = 0x55;
         s.tex_env_b = 0x66;
       }},
      {"write mask",
       {{0xE8, 0xABCDEF}, {0xE9, 0x1F0}},
       false,
       [](RenderState& s) { s.write_mask = 0xF0ABCDEF; }},
      {"viewport",
       {{0x42, 0x43F000},
        {0x45, 0x450000},
        {0x43, 0xC38800},
        {0x46, 0x450800},
        {0x44, 0x477FFF},
        {0x47, 0x470000}},
       false,
       [](RenderState& s) {
         // Each 24-bit value is the top of an IEEE single: 0x43F000 becomes 0x43F00000 = 480.0,
         // and 0xC38800 becomes -272.0.
         s.viewport_x_scale = 480.0f;
         s.viewport_x_center = 2048.0f;
         s.viewport_y_scale = -272.0f;
         s.viewport_y_center = 2176.0f;
         s.viewport_z_scale = 65535.0f;
         s.viewport_z_center = 32768.0f;
       }},
      {"screen offset in sixteenths",
       {{0x4C, 0x8000}, {0x4D, 0x12345}},
       false,
       [](RenderState& s) {
         // The low 16 bits are in sixteenths: 0x8000 / 16 = 2048. 0x12345 keeps 0x2345 = 9029, and
         // 9029 / 16 = 564.3125.
         s.offset_x = 2048.0f;
         s.offset_y = 564.3125f;
       }},
      {"flat shading", {{0x50, 0xFFFFFE}}, false, [](RenderState& s) { s.flat = 1; }},
      {"culling, counter-clockwise front", {{0x1D, 1}, {0x9B, 0}}, false, [](RenderState& s) { s.cull = 0; }},
      {"culling, clockwise front", {{0x1D, 1}, {0x9B, 0xFFFFFF}}, false, [](RenderState& s) { s.cull = 1; }},
      {"no culling in through mode", {{0x1D, 1}, {0x9B, 1}}, true, [](RenderState& s) { s.through = 1; }},
      {"texture with its registers at 0",
       {{0x1E, 1}},
       false,
       [](RenderState& s) { s.texture = plain_texture(); }},
      {"no texture in clear mode", {{0x1E, 1}, {0xD3, 1}}, false, [](RenderState& s) { s.clear_mode = 1; }},
      {"texture registers",
       {{0x1E, 1},
        {0xA0, 0xABCDEF},
        {0xA8, 0x0F0400},
        {0xB8, 0x0B0F},
        {0xA3, 0x000010},
        {0xAB, 0xF50000},
        {0xBB, 0x0304},
        {0xC3, 0xFFFFF5},
        {0xC5, 0xFFFF7C},
        {0xC2, 0xFF0001},
        {0xC6, 0x000107},
        {0xC7, 0x000100},
        {0xC8, 0xF00003},
        {0xD0, 0x3F0000}},
       false,
       [](RenderState& s) {
         // Level 0 takes its low address bits from 0xA0 and bits 24-27 from 0xA8's third byte,
         // dropping the low nibble, which gives 0x0FABCDE0 with buffer width 0x400. 0xB8 0x0B0F
         // gives log2 sizes 15 and 11, and both come out as 1024. Level 3 has buffer width 0,
         // which becomes 1, and 0x0304 gives 16 by 8.
         TexLevel t = plain_texture();
         t.levels[0] = {0x0FABCDE0, 0x400, 1024, 1024};
         t.levels[3] = {0x05000010, 1, 16, 8};
         t.base = t.levels[0];
         t.format = 5;
         t.bits_per_texel = 8;
         // From 0xC5 0xFFFF7C: the shift is 0x7C >> 2 = 0x1F, the mask is the second byte and the
         // start is the third byte cut to 0x1F.
         t.clut_shift = 0x1F;
         t.clut_mask = 0xFF;
         t.clut_start = 0x1F;
         // 0xC2 gives max level 7 from its third byte and swizzle from bit 0. 0xC6 0x107 gives min
         // filter 7 and mag_linear from bit 8. 0xC7 bit 8 gives clamp_v.
         t.max_level = 7;
         t.swizzle = 1;
         t.min_filter = 7;
         t.mag_linear = 1;
         t.clamp_v = 1;
         // 0xC8 has the mode in its low bits and the bias as a signed third byte in sixteenths:
         // 0xF0 is -16, so -1.0. 0xD0's 0x3F0000 is the float 0.5.
         t.level_mode = 3;
         t.lod_bias = -1.0f;
         t.slope = 0.5f;
         s.texture = t;
       }},
      {"positive level bias, u clamp",
       {{0x1E, 1}, {0xC8, 0x100001}, {0xC7, 0x1}},
       false,
       [](RenderState& s) {
         TexLevel t = plain_texture();
         // A third byte of 0x10 is 16 sixteenths, so the bias is 1.0; bit 0 of 0xC7 clamps u.
         t.level_mode = 1;
         t.lod_bias = 1.0f;
         t.clamp_u = 1;
         s.texture = t;
       }},
  };
  // A fresh Ge per case keeps one case's registers from leaking into the next.
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ge ge;
    for (auto [r, v] : c.regs) ge.regs[r] = v;
    RenderState want = opened();
    c.expect(want);
    const RenderState got = ge.build_render_state(c.through);
    EXPECT_EQ(got, want);
    // Narrow the mismatch down for the reader.
    if (got.texture && want.texture) {
      // The whole-state check above can only say the structs differ; these checks name the part
      // that does.
      EXPECT_EQ(*got.texture, *want.texture);
    }
    EXPECT_EQ(got.dither_matrix, want.dither_matrix);
  }
}

TEST(RenderState, BitsPerTexel) {
  // Expected bits for formats 0-15; formats 8-15 all give 4.
  const u32 want[16] = {16, 16, 16, 32, 4, 8, 16, 32, 4, 4, 4, 4, 4, 4, 4, 4};
  for (u32 f = 0; f < 16; ++f) {
    Ge ge;
    ge.regs[0x1E] = 1;
    ge.regs[0xC3] = f;
    // Setting 0x1E makes the texture present, so the dereference has a value.
    EXPECT_EQ(ge.build_render_state(false).texture->bits_per_texel, want[f]) << "format " << f;
  }
}

class Clut : public ::testing::Test {
 protected:
  // mem is a reference to the Memory owned here; the tests use it in place of the pointer.
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Ge ge;

  /// Texturing on with a palette format and the CLUT format `f`.
  void palette(u32 f) {
    ge.regs[0x1E] = 1;
    // Format 5 is 8 bits per texel. 0xFF00 | f gives mask 0xFF with shift and start 0, so each
    // index picks its own entry in CLUT format f.
    ge.regs[0xC3] = 5;
    ge.regs[0xC5] = 0xFF00 | f;
  }
  void put16(u32 entry, u16 v) { mem.write_u16(T + 2 * entry, v); }
  /// Runs a list that loads all 1024 CLUT bytes from T.
  void load() {
    // With T = 0x08004000, 0xB0 gets 0x004000 and 0xB1 gets (T >> 8) & 0xF0000 = 0x80000, the
    // address's top nibble in bits 16-19. 0xC4 with 32 loads the 1024 bytes, and 0x0C ends the
    // list.
    const u32 words[] = {w(0xB0, T & 0xFFFFFF), w(0xB1, (T >> 8) & 0xF0000), w(0xC4, 32), w(0x0C, 0)};
    for (u32 i = 0; i < 4; ++i) mem.write_u32(A + 4 * i, words[i]);
    ge.run_list(mem, A, 0);
  }
};

struct ExpandCase {
  u32 format;
  std::vector<std::pair<u16, u32>> entries;  ///< raw 16-bit entry, expanded colour (0xAABBGGRR)
};

TEST_F(Clut, Expands16BitFormats) {
  // A 565 example: 0x8410 has red 16, green 32 and blue 16. Widening red and blue gives (16 << 3)
  // | (16 >> 2) = 0x84 and widening green gives (32 << 2) | (32 >> 4) = 0x82, hence 0xFF848284. In
  // 4444, 0x1234 has red 4, so 0x44, and alpha 1, so 0x11, giving 0x11223344.
  const ExpandCase cases[] = {
      {0,  // 565: red 0-4, green 5-10, blue 11-15, opaque
       {{0x001F, 0xFF0000FF},
        {0x07E0, 0xFF00FF00},
        {0xF800, 0xFFFF0000},
        {0x8410, 0xFF848284},
        {0x0000, 0xFF000000},
        {0x0821, 0xFF080408}}},
      {1,  // 5551: alpha from bit 15
       {{0x8000, 0xFF000000},
        {0x7FFF, 0x00FFFFFF},
        {0x0421, 0x00080808},
        {0xC210, 0xFF848484},
        {0x801F, 0xFF0000FF},
        {0x03E0, 0x0000FF00}}},
      {2,  // 4444: each nibble times 17
       {{0x1234, 0x11223344},
        {0xF00F, 0xFF0000FF},
        {0x0FF0, 0x00FFFF00},
        {0x0000, 0x00000000},
        {0xA5C3, 0xAA55CC33},
        {0xFFFF, 0xFFFFFFFF}}},
  };
  // The last sample sits in entry 511: 16-bit tables use all 1024 bytes.
  const u32 slots[] = {0, 1, 2, 255, 256, 511};
  // The same fixture carries over from format to format; each pass rewrites its samples, reloads
  // and rebuilds.
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.format);
    for (size_t i = 0; i < c.entries.size(); ++i) put16(slots[i], c.entries[i].first);
    load();
    palette(c.format);
    ge.build_render_state(false);
    // clut_key records the format the table was last expanded in.
    EXPECT_EQ(ge.clut_key, c.format);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(ge.clut[slots[i]], c.entries[i].second) << "entry " << slots[i];
    }
  }
}

TEST_F(Clut, Expands8888AndMirrorsUpperHalf) {
  // Entry j is j << 24 plus 0xA0B0C0 + j; for j = 0x80 that is 0x80000000 + 0xA0B140 = 0x80A0B140.
  for (u32 j = 0; j < 256; ++j) mem.write_u32(T + 4 * j, 0x01000000 * j + 0x00A0B0C0 + j);
  load();
  palette(3);
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut_key, 3u);
  EXPECT_EQ(ge.clut[0], 0x00A0B0C0u);
  EXPECT_EQ(ge.clut[0x80], 0x80A0B140u);
  EXPECT_EQ(ge.clut[255], 0xFFA0B1BFu);
  // 256 four-byte entries fill the 1024 bytes, so the upper half must repeat the lower.
  for (u32 j = 0; j < 256; ++j) ASSERT_EQ(ge.clut[256 + j], ge.clut[j]) << j;
}

TEST_F(Clut, RefreshesOnlyForTexturedPaletteFormats) {
  put16(1, 0x001F);
  load();
  for (u32 f = 0; f < 16; ++f) {
    SCOPED_TRACE(f);
    for (bool textured : {false, true}) {
      Ge g;
      // Copying clut_raw hands g the loaded bytes without running a list in g.
      g.clut_raw = ge.clut_raw;
      g.regs[0x1E] = textured;
      g.regs[0xC3] = f;
      g.regs[0xC5] = 0;
      g.build_render_state(false);
      // Only formats 4-7 read the palette, as the BitsPerTexel table's 4, 8, 16 and 32 bits
      // suggest.
      const bool want = textured && f >= 4 && f <= 7;
      EXPECT_EQ(g.batch.clut_stale, want);
      // 0xFFFFFFFF stays in clut_key when no expansion has happened.
      EXPECT_EQ(g.clut_key, want ? 0u : 0xFFFFFFFFu);
      EXPECT_EQ(g.clut[1], want ? 0xFF0000FFu : 0u);
    }
  }
}

TEST_F(Clut, ReexpandsWhenFormatChangesOrAfterLoad) {
  put16(0, 0xF800);
  load();
  palette(0);
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut[0], 0xFFFF0000u);
  EXPECT_TRUE(ge.batch.clut_stale);

  // Same format, new bytes without a load: the table is kept.
  ge.batch.clut_stale = false;
  // Read little-endian, these bytes make 0x801F, which would expand differently from 0xF800, so an
  // unchanged entry 0 proves nothing was expanded.
  ge.clut_raw[0] = 0x1F;
  ge.clut_raw[1] = 0x80;
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut[0], 0xFFFF0000u);
  EXPECT_FALSE(ge.batch.clut_stale);

  // Changing the format while texturing is off waits for the next textured primitive.
  ge.regs[0x1E] = 0;
  // CLUT format 1 is 5551.
  ge.regs[0xC5] = 1;
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut_key, 0u);
  EXPECT_FALSE(ge.batch.clut_stale);
  ge.regs[0x1E] = 1;
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut_key, 1u);
  // 0x801F in 5551 has the alpha bit and red 0x1F, giving 0xFF0000FF.
  EXPECT_EQ(ge.clut[0], 0xFF0000FFu);
  EXPECT_TRUE(ge.batch.clut_stale);

  // A load makes the same format expand again.
  ge.batch.clut_stale = false;
  // 0x03E0 in 5551 is full green with no alpha, so 0x0000FF00 after the load.
  put16(0, 0x03E0);
  load();
  ge.build_render_state(false);
  EXPECT_EQ(ge.clut[0], 0x0000FF00u);
  EXPECT_TRUE(ge.batch.clut_stale);
}

TEST_F(Clut, ClearModeStillRefreshes) {
  put16(0, 0x001F);
  load();
  palette(0);
  // Bit 0 of 0xD3 is clear mode, which drops the texture from the state.
  ge.regs[0xD3] = 1;
  const RenderState s = ge.build_render_state(false);
  EXPECT_FALSE(s.texture.has_value());
  EXPECT_EQ(ge.clut[0], 0xFF0000FFu);
}

TEST_F(Clut, GenerationAdvancesOnEveryBuild) {
  palette(0);
  for (u64 i = 1; i <= 3; ++i) {
    // The through-mode build on the second pass still advances the counter.
    ge.build_render_state(i == 2);
    EXPECT_EQ(ge.batch.state_generation, i);
  }
}

TEST_F(Clut, EmptyPrimStillBuildsState) {
  put16(0, 0x001F);
  load();
  palette(0);
  // The primitive word comes first; per its comment it asks for triangles with no vertices.
  const u32 words[] = {w(0x04, 0x030000), w(0x0C, 0)};  // triangles, no vertices
  for (u32 i = 0; i < 2; ++i) mem.write_u32(A + 4 * i, words[i]);
  ge.run_list(mem, A, 0);
  // One build from the primitive, even though nothing is drawn.
  EXPECT_EQ(ge.batch.state_generation, 1u);
  EXPECT_EQ(ge.clut_key, 0u);
  EXPECT_EQ(ge.clut[0], 0xFF0000FFu);
}

}  // namespace
}  // namespace tovrane
