/*
 * Tests how a render state's texture becomes a binding: its byte range, its optional level table,
 * its filter and w, or a refusal that leaves the triangle to the per-pixel path.
 * TextureBinding::capture takes a Ge and a RenderState. It yields base and len, a shared level
 * table only when mipmapping is on, a filter picked from the level of detail, and prim_w taken
 * from the Ge's lod_scale. The Ge tests cover Ge::texture_binding. It keeps one capture per
 * build_render_state call. Each later call within that build gets a copy carrying the current
 * triangle's filter and w.
 */
#include "core/ge/binding.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/ge/ge.h"
#include "core/ge/regs.h"

namespace tovrane {
namespace {

// Used to check that a NaN level of detail takes a definite branch rather than comparing false
// both ways.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Every level entry gets the same address and sizes, so a case overrides only the levels it cares
// about; base mirrors level 0.
TexLevel make_tex(u32 format, u32 address, u32 buffer_width, u32 width, u32 height, u8 swizzle = 0) {
  TexLevel t;
  t.format = format;
  t.bits_per_texel = TexLevel::format_bits(format);
  t.swizzle = swizzle;
  for (LevelEntry& e : t.levels) e = {address, buffer_width, width, height};
  t.base = t.levels[0];
  return t;
}

// Only the texture is set; every other render-state field keeps its default, so nothing else can
// cause a refusal.
RenderState textured(const TexLevel& t) {
  RenderState rs;
  rs.texture = t;
  return rs;
}

// The expected len is the byte offset of the last texel plus 128. For 256x256 8888 with buffer
// width 256, texel (255,255) sits at 255 * 1024 + 255 * 4 = 262140, giving 262268.
TEST(TextureBinding, SingleLevelRangeEndsOneBlockPastTheLastTexel) {
  struct Case {
    const char* name;
    TexLevel tex;
    u32 len;
  };
  TexLevel mip_without_levels = make_tex(TexFormat::Rgba8888, 0x08200000, 16, 4, 4);
  // Bit 2 of min_filter is what these tests treat as mipmapping. With max_level left at 0, only
  // level 0 may enter the range.
  mip_without_levels.min_filter = 6;  // mipmapping on, but only level 0
  TexLevel levels_without_mip = make_tex(TexFormat::Rgba8888, 0x08200000, 16, 4, 4);
  levels_without_mip.max_level = 3;
  // Filter 3 lacks the mipmapping bit, so max_level 3 and level 1's lower address must not widen
  // the range.
  levels_without_mip.min_filter = 3;
  levels_without_mip.levels[1].address = 0x08000000;  // ignored without mipmapping
  const Case cases[] = {
      {"256x256 8888", make_tex(TexFormat::Rgba8888, 0x08100000, 256, 256, 256), 262'140 + 128},
      {"4x4 8888 linear, 64-byte rows", make_tex(TexFormat::Rgba8888, 0x08200000, 16, 4, 4),
       3 * 64 + 12 + 128},
      {"4x4 8888 swizzled", make_tex(TexFormat::Rgba8888, 0x08200000, 16, 4, 4, 1), 3 * 16 + 12 + 128},
      {"8x1 4-bit: last texel in byte 3", make_tex(TexFormat::Clut4, 0x04000000, 8, 8, 1), 3 + 128},
      {"1x1", make_tex(TexFormat::Rgb565, 0x04000000, 1, 1, 1), 128},
      {"mipmapping with max_level 0", mip_without_levels, 332},
      {"levels without mipmapping", levels_without_mip, 332},
  };
  Ge ge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextureBinding b = TextureBinding::capture(ge, textured(c.tex));
    ASSERT_FALSE(b.refused());
    // Single-level bindings start at level 0, carry no level table, and keep an exact copy of the
    // texture.
    EXPECT_EQ(b.base, c.tex.levels[0].address);
    EXPECT_EQ(b.len, c.len);
    EXPECT_EQ(b.levels, nullptr);
    EXPECT_EQ(b.texture, c.tex);
  }
}

// The mipmapped range runs from the lowest level start to the highest level end, for levels 0 to
// max_level. Here base is level 1's 0x08080000, and len is 0x08200000 + 1148 - 0x08080000.
TEST(TextureBinding, MipmappedRangeSpansLevelsUpToMaxLevel) {
  TexLevel t = make_tex(TexFormat::Rgba8888, 0x08100000, 64, 64, 64);
  t.levels[1] = {0x08080000, 32, 32, 32};  // lowest address
  t.levels[2] = {0x08200000, 16, 16, 16};  // highest end: 15 * 4 + 15 * 64 + 128 = 1148 bytes
  t.levels[3] = {0x00000010, 8, 8, 8};     // above max_level: never bound
  t.max_level = 2;
  t.min_filter = 4;
  Ge ge;
  ge.lod = 5;  // mipmapped bindings keep filter 0 whatever the level of detail
  ge.lod_scale = 3;
  const TextureBinding b = TextureBinding::capture(ge, textured(t));
  ASSERT_FALSE(b.refused());
  EXPECT_EQ(b.base, 0x08080000u);
  EXPECT_EQ(b.len, 0x180000u + 1148);
  EXPECT_EQ(b.filter, 0);
  EXPECT_EQ(b.prim_w, 3.0f);
  ASSERT_NE(b.levels, nullptr);
  // Offsets are relative to base: level 0 lies 0x80000 above it. Entries past max_level repeat
  // level 2's offset, so level 3's own address never appears.
  const std::array<u64, 8> offsets{0x80000, 0, 0x180000, 0x180000, 0x180000, 0x180000, 0x180000, 0x180000};
  const auto views = t.level_views();
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ((*b.levels)[i].offset, offsets[i]) << "level " << i;
    EXPECT_EQ((*b.levels)[i].level, views[i]) << "level " << i;
  }
}

// The empty range is the identity for a min/max fold, so any single view lowers low and raises
// high.
TEST(TextureBinding, RangeOfNoViewsIsEmpty) {
  const auto [low, high] = TextureBinding::range({});
  EXPECT_EQ(low, std::numeric_limits<u64>::max());
  EXPECT_EQ(high, 0u);
}

// Level 1 is placed so its end lands exactly 0x2000000 past base with width 1, which is accepted
// with len equal to MAX_LEN. Width 2 adds one byte and is refused.
TEST(TextureBinding, MipmappedRangeIsLimitedTo32MB) {
  struct Case {
    u32 top_width;  ///< 8-bit texels: a width of 2 puts the last texel one byte further
    bool refused;
  };
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    TexLevel t = make_tex(TexFormat::Clut8, 0x08000000, 2, 1, 1);
    t.levels[1] = {0x08000000 + 0x2000000 - 128, 2, c.top_width, 1};
    t.max_level = 1;
    t.min_filter = 4;
    const TextureBinding b = TextureBinding::capture(Ge{}, textured(t));
    EXPECT_EQ(b.refused(), c.refused) << "width " << c.top_width;
    if (!c.refused) {
      EXPECT_EQ(b.len, TextureBinding::MAX_LEN);
      EXPECT_EQ(b.base, 0x08000000u);
    }
  }
}

// Colour test, logic operation, clear mode, the fast-path switch and texture formats 8 and above
// are refused; format 7 is still bound.
TEST(TextureBinding, RefusesWhatOnlyThePerPixelPathDraws) {
  struct Case {
    const char* name;
    void (*change)(Ge&, RenderState&);
    bool refused;
  };
  const Case cases[] = {
      {"plain 8888", [](Ge&, RenderState&) {}, false},
      {"fast path off", [](Ge& g, RenderState&) { g.fast_path_off = true; }, true},
      {"colour test", [](Ge&, RenderState& s) { s.color_test = 1; }, true},
      {"logic operation", [](Ge&, RenderState& s) { s.logic_op_enable = 1; }, true},
      {"clear mode, untextured",
       [](Ge&, RenderState& s) {
         s.clear_mode = 1;
         // Dropping the texture shows clear mode alone refuses, even with nothing to bind.
         s.texture.reset();
       },
       true},
      {"format 7", [](Ge&, RenderState& s) { s.texture->format = 7; }, false},
      {"format 8", [](Ge&, RenderState& s) { s.texture->format = 8; }, true},
      {"format 10", [](Ge&, RenderState& s) { s.texture->format = 10; }, true},
      {"format 15", [](Ge&, RenderState& s) { s.texture->format = 15; }, true},
      {"format 8, texturing off",
       [](Ge&, RenderState& s) {
         s.texture->format = 8;
         // The format only counts while texturing is on.
         s.texture.reset();
       },
       false},
  };
  for (const Case& c : cases) {
    // A fresh Ge per case keeps fast_path_off from one case leaking into the next.
    Ge ge;
    RenderState rs = textured(make_tex(TexFormat::Rgba8888, 0x08000000, 4, 4, 4));
    c.change(ge, rs);
    EXPECT_EQ(TextureBinding::capture(ge, rs).refused(), c.refused) << c.name;
  }
}

// Untextured bindings have an empty range and filter 0 whatever the lod. prim_w still follows
// lod_scale.
TEST(TextureBinding, UntexturedBindingIsEmpty) {
  Ge ge;
  ge.lod = 2;
  ge.lod_scale = 7;
  const TextureBinding b = TextureBinding::capture(ge, RenderState{});
  EXPECT_FALSE(b.refused());
  EXPECT_FALSE(b.textured());
  EXPECT_EQ(b.levels, nullptr);
  EXPECT_EQ(b.base, 0u);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.prim_w, 7.0f);
  EXPECT_EQ(b.filter, 0);
}

// Level mode 0 compares the Ge's lod plus bias against 0, 1 uses the bias alone, and 2 uses slope
// times lod_scale. With bias 1.0 and lod -0.5 the sum is 0.5, which minifies and so picks linear
// (1).
struct FilterCase {
  const char* name;
  u32 level_mode;
  float lod_bias;
  float slope;
  float lod;        ///< the Ge's
  float lod_scale;  ///< the Ge's
  u8 filter;
};

/// Minifying picks linear (min_filter bit 0), magnifying nearest; mipmapping on with max_level 0.
const FilterCase filter_cases[] = {
    {"auto, minifying", 0, 0, 0, 0.5f, 1, 1},
    {"auto, magnifying", 0, 0, 0, -0.5f, 1, 0},
    {"auto, exactly 0 magnifies", 0, 0, 0, 0.0f, 1, 0},
    {"auto, NaN minifies", 0, 0, 0, NaN, 1, 1},
    {"auto with bias", 0, 1.0f, 0, -0.5f, 1, 1},
    {"mode 3 acts as auto", 3, 0, 0, 0.5f, 1, 1},
    {"constant ignores the Ge's lod", 1, -0.5f, 0, 4.0f, 1, 0},
    {"constant, positive bias", 1, 0.25f, 0, -4.0f, 1, 1},
    {"slope times w above 1", 2, 0, 0.5f, -4.0f, 4, 1},
    {"slope times w below 1", 2, 0, 0.5f, 4.0f, 1, 0},
    {"slope, negative product", 2, 0, -0.5f, 0, 4, 1},
    {"slope 0", 2, 7.5f, 0, 4.0f, 1, 0},
};

// min_filter 5 is mipmapping plus linear minification, but max_level stays 0, so capture takes the
// single-level path and chooses between min and mag filters.
TexLevel filter_texture(const FilterCase& c) {
  TexLevel t = make_tex(TexFormat::Rgba8888, 0x08000000, 4, 4, 4);
  t.min_filter = 5;
  t.mag_linear = 0;
  t.level_mode = c.level_mode;
  t.lod_bias = c.lod_bias;
  t.slope = c.slope;
  return t;
}

// In the "slope times w" cases, the Ge's lod is set far the other way to show it is ignored. For
// example, 0.5 * 4 = 2 minifies despite lod -4.
TEST(TextureBinding, SingleLevelFilterFollowsTheLevelOfDetail) {
  for (const FilterCase& c : filter_cases) {
    Ge ge;
    ge.lod = c.lod;
    ge.lod_scale = c.lod_scale;
    const TextureBinding b = TextureBinding::capture(ge, textured(filter_texture(c)));
    EXPECT_EQ(b.filter, c.filter) << c.name;
    EXPECT_EQ(b.prim_w, c.lod_scale) << c.name;
  }
}

// Bit 0 of 6 is clear, so minifying (lod 1) is nearest. Magnifying (lod -1) follows mag_linear and
// is linear.
TEST(TextureBinding, MinFilter6WithOneLevelIsNearestWhenMinifying) {
  TexLevel t = make_tex(TexFormat::Rgba8888, 0x08000000, 4, 4, 4);
  t.min_filter = 6;
  t.mag_linear = 1;
  Ge ge;
  for (const auto& [lod, filter] : {std::pair{1.0f, 0}, std::pair{-1.0f, 1}}) {
    ge.lod = lod;
    const TextureBinding b = TextureBinding::capture(ge, textured(t));
    EXPECT_EQ(b.levels, nullptr);
    EXPECT_EQ(b.filter, filter) << "lod " << lod;
  }
}

TEST(TextureBinding, LodFreeBindingsDrawTheSameAtEveryLevelOfDetail) {
  // Every single-level filter setting and level mode: a lod_free binding has one filter for every level of
  // detail, and a binding that is not has two.
  const float lods[] = {-100.0f, -1.0f, 0.0f, 0.5f, 3.0f, NaN, std::numeric_limits<float>::infinity()};
  for (u32 min_filter = 0; min_filter < 8; ++min_filter) {
    for (u8 mag = 0; mag < 2; ++mag) {
      for (u32 mode = 0; mode < 4; ++mode) {
        TexLevel t = make_tex(TexFormat::Rgba8888, 0x08000000, 4, 4, 4);
        t.min_filter = min_filter, t.mag_linear = mag, t.level_mode = mode, t.slope = 0.25f;
        // Runs over every single-level filter and mode; min_filter values with bit 2 set still
        // give no level table because max_level is 0.
        const TextureBinding b = TextureBinding::capture(textured(t), false, 0.0f, 1.0f);
        ASSERT_EQ(b.levels, nullptr);
        bool same = true;
        // Infinity and NaN are included, so lod_free must hold for out-of-range levels of detail
        // too.
        for (float lod : lods) same = same && b.filter_at(lod) == b.filter_at(lods[0]);
        EXPECT_EQ(b.lod_free(), same) << min_filter << " " << int{mag} << " " << mode;
      }
    }
  }
  TexLevel mip = make_tex(TexFormat::Rgba8888, 0x08000000, 4, 4, 4);
  mip.min_filter = 4, mip.max_level = 2;
  const struct {
    const char* name;
    RenderState rs;
    bool lod_free;
  } cases[] = {
      {"untextured", RenderState{}, true},
      {"mipmapped: each pixel picks its level", textured(mip), false},
      {"refused: the per-pixel path reads the Ge's",
       [&] {
         RenderState rs = textured(mip);
         rs.color_test = 1;
         return rs;
       }(),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextureBinding::capture(c.rs, false, 0.0f, 1.0f).lod_free(), c.lod_free) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The Ge's cached binding.

namespace reg = ge_reg;

/// A 256x256 8888 texture at 0x08100000, auto level mode, linear when minifying, nearest when magnifying.
void texture_registers(Ge& ge) {
  // The top bits of the address come from bits 16 and up of TexBufWidth0, giving 0x08100000.
  // TexSize0 holds two exponents, here 8 and 8 for 256x256. TexFilter 1 is linear minification
  // with nearest magnification.
  ge.regs[reg::TextureEnable] = 1;
  ge.regs[reg::TexAddr0] = 0x100000;
  ge.regs[reg::TexBufWidth0] = 256 | (0x08 << 16);
  ge.regs[reg::TexSize0] = 8 | (8 << 8);
  ge.regs[reg::TexFormat] = TexFormat::Rgba8888;
  ge.regs[reg::TexFilter] = 1;
}

/// The same with two levels and mipmapping on.
void mipmap_registers(Ge& ge) {
  texture_registers(ge);
  ge.regs[reg::TexAddr0 + 1] = 0x140000;
  ge.regs[reg::TexBufWidth0 + 1] = 128 | (0x08 << 16);
  ge.regs[reg::TexSize0 + 1] = 7 | (7 << 8);
  // Raises the top level to 1, as the len expected from these registers shows.
  ge.regs[reg::TexMode] = 1 << 16;
  ge.regs[reg::TexFilter] = 5;
}

TEST(GeTextureBinding, CapturesOncePerRenderStateBuild) {
  Ge ge;
  // Before any build the cache holds the EMPTY filter marker.
  EXPECT_EQ(ge.texture_cache.binding.filter, TextureBinding::EMPTY);
  texture_registers(ge);
  RenderState rs = ge.build_render_state(false);
  const TextureBinding first = ge.texture_binding(rs);
  ASSERT_FALSE(first.refused());
  EXPECT_EQ(first.base, 0x08100000u);
  // 262140 for the last texel plus one 128-byte block.
  EXPECT_EQ(first.len, 262'268u);
  // Within one build the capture stands, even after what it was made from changes.
  ge.fast_path_off = true;
  // The cached capture is returned without re-checking, so the refusal caused by fast_path_off
  // only appears after the next build.
  EXPECT_FALSE(ge.texture_binding(rs).refused());
  // Identical registers, but a new build: a new capture.
  rs = ge.build_render_state(false);
  EXPECT_TRUE(ge.texture_binding(rs).refused());
}

TEST(GeTextureBinding, LevelTableIsSharedWithinABuildAndReleasedAfter) {
  Ge ge;
  mipmap_registers(ge);
  RenderState rs = ge.build_render_state(false);
  const TextureBinding a = ge.texture_binding(rs);
  const TextureBinding b = ge.texture_binding(rs);
  ASSERT_NE(a.levels, nullptr);
  EXPECT_EQ(a.levels, b.levels);
  // The level table is shared, not copied, between the cache and each binding handed out.
  EXPECT_EQ(a.levels.use_count(), 3);  // the cache, a and b
  EXPECT_EQ(a.base, 0x08100000u);
  EXPECT_EQ(a.len, 0x40000u + 127 * 4 + 127 * 512 + 128);
  rs = ge.build_render_state(false);
  const TextureBinding c = ge.texture_binding(rs);
  EXPECT_NE(c.levels, a.levels);
  // A new build drops the cache's reference, leaving a and b as the only owners.
  EXPECT_EQ(a.levels.use_count(), 2);
}

TEST(GeTextureBinding, EachTriangleGetsItsOwnWAndFilter) {
  for (const FilterCase& c : filter_cases) {
    SCOPED_TRACE(c.name);
    Ge ge;
    const TexLevel t = filter_texture(c);
    texture_registers(ge);
    ge.regs[reg::TexFilter] = t.min_filter;
    ge.regs[reg::TexLevelMode] =
        c.level_mode | (static_cast<u32>(static_cast<i32>(c.lod_bias * 16) & 0xFF) << 16);
    // The slope is stored as the float's bits without the low 8; the test slopes 0.5 and -0.5 lose
    // nothing.
    ge.regs[reg::TexSlope] = std::bit_cast<u32>(c.slope) >> 8;
    const RenderState rs = ge.build_render_state(false);
    // An earlier triangle of the same render state fills the cache with the opposite choice where the
    // level of detail depends on the triangle at all.
    ge.lod = c.filter ? -100.0f : 100.0f;
    ge.lod_scale = c.filter ? 1e-9f : 1e9f;
    const TextureBinding earlier = ge.texture_binding(rs);
    // Constant mode, or slope mode with slope 0, does not depend on the triangle, so the earlier
    // filter may already match.
    const bool fixed = c.level_mode == 1 || (c.level_mode == 2 && c.slope == 0);
    if (!fixed) {
      EXPECT_NE(earlier.filter, c.filter);
    }
    ge.lod = c.lod;
    ge.lod_scale = c.lod_scale;
    const TextureBinding b = ge.texture_binding(rs);
    EXPECT_EQ(b.filter, c.filter);
    EXPECT_EQ(b.prim_w, c.lod_scale);
    // Per-triangle choices go into the returned copy only; the cache keeps the first triangle's
    // filter.
    EXPECT_EQ(ge.texture_cache.binding.filter, earlier.filter);
  }
}

TEST(GeTextureBinding, MipmappedAndUntexturedCopiesKeepFilter0) {
  Ge ge;
  mipmap_registers(ge);
  // Bit 8 is magnification linear, which a single-level binding would use at lod -1.
  ge.regs[reg::TexFilter] = 5 | (1 << 8);
  ge.lod = -1;  // would be linear magnification for a single level
  RenderState rs = ge.build_render_state(false);
  EXPECT_EQ(ge.texture_binding(rs).filter, 0);
  ge.regs[reg::TextureEnable] = 0;
  rs = ge.build_render_state(false);
  // lod_scale changed after the build still reaches prim_w, since w is taken per call.
  ge.lod_scale = 4;
  const TextureBinding b = ge.texture_binding(rs);
  EXPECT_FALSE(b.textured());
  EXPECT_EQ(b.filter, 0);
  EXPECT_EQ(b.prim_w, 4.0f);
}

TEST(GeTextureBinding, RefusalHoldsForTheWholeRenderState) {
  Ge ge;
  texture_registers(ge);
  ge.regs[reg::ColorTestEnable] = 1;
  RenderState rs = ge.build_render_state(false);
  EXPECT_TRUE(ge.texture_binding(rs).refused());
  // Later triangles of the same build get the cached refusal, whatever they hand in.
  RenderState later = rs;
  // The later render state would not be refused on its own. The cache answers without looking at
  // it.
  later.color_test = 0;
  ge.lod = 3;
  EXPECT_TRUE(ge.texture_binding(later).refused());
  ge.regs[reg::ColorTestEnable] = 0;
  rs = ge.build_render_state(false);
  // Only a new build with the colour test cleared lifts the refusal.
  EXPECT_FALSE(ge.texture_binding(rs).refused());
}

}  // namespace
}  // namespace tovrane
