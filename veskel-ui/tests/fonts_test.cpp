/*
 * Tests the fonts and text drawing. Fonts reads every font index below kFontCount, caches glyphs
 * keyed by font, character and size in tenths, and measures UTF-8 runs, while Canvas draws and
 * measures text through it. Measured widths are checked against advances read straight from the
 * font bytes by TtfAdvances, a small big-endian table reader. The canvas tests draw the same text
 * two ways and compare pixmaps to pin rounding, clipping, case mapping and blending.
 */
#include "veskel-ui/fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "veskel-ui/canvas.h"

namespace tovrane::text {
namespace {

// Reads a TrueType file's advances without FreeType: the BMP character map (format 4) and hmtx.
class TtfAdvances {
 public:
  // Takes unitsPerEm from offset 18 of head and numberOfHMetrics from offset 34 of hhea. It then
  // scans the cmap encoding records, 8 bytes each after a 4-byte header, keeping the platform 3,
  // encoding 1, format 4 subtable; if several match, the last wins.
  explicit TtfAdvances(std::span<const u8> data) : d_(data) {
    units_per_em_ = u16at(table("head") + 18);
    hmetrics_ = u16at(table("hhea") + 34);
    hmtx_ = table("hmtx");
    const size_t cmap = table("cmap");
    for (size_t i = 0, n = u16at(cmap + 2); i < n; ++i) {
      const size_t rec = cmap + 4 + i * 8;
      const size_t sub = cmap + u32at(rec + 4);
      if (u16at(rec) == 3 && u16at(rec + 2) == 1 && u16at(sub) == 4) format4_ = sub;
    }
    EXPECT_NE(format4_, 0u) << "no Windows BMP character map";
  }

  u32 units_per_em() const { return units_per_em_; }

  // Format 4 layout: segCountX2 sits at offset 6, endCode at 14, then a 2-byte pad, startCode,
  // idDelta and idRangeOffset. The first segment whose end is not below c decides the glyph. If c
  // lies before that segment's start, the result is glyph 0. With a zero range offset the delta is
  // added mod 65536, e.g. 65 + 0xFFE3 gives 36. Otherwise the offset counts from the idRangeOffset
  // entry itself into glyphIdArray. A character above 0xFFFF exceeds every u16 end and gets 0.
  u16 glyph(char32_t c) const {
    const size_t segs = u16at(format4_ + 6) / 2;
    const size_t ends = format4_ + 14, starts = ends + segs * 2 + 2, deltas = starts + segs * 2,
                 offsets = deltas + segs * 2;
    for (size_t i = 0; i < segs; ++i) {
      if (c > u16at(ends + i * 2)) continue;
      const u16 start = u16at(starts + i * 2);
      if (c < start) return 0;
      const u16 delta = u16at(deltas + i * 2), ro = u16at(offsets + i * 2);
      if (ro == 0) return static_cast<u16>(c + delta);
      const u16 g = u16at(offsets + i * 2 + ro + (c - start) * 2);
      return g == 0 ? 0 : static_cast<u16>(g + delta);
    }
    return 0;
  }

  // hmtx holds 4-byte (advance, side bearing) pairs. Glyphs past the last pair reuse its advance,
  // hence the clamp to hmetrics_ - 1.
  u16 advance(u16 glyph) const { return u16at(hmtx_ + std::min<size_t>(glyph, hmetrics_ - 1) * 4); }

 private:
  u16 u16at(size_t o) const { return static_cast<u16>(d_[o] << 8 | d_[o + 1]); }
  u32 u32at(size_t o) const { return u32{u16at(o)} << 16 | u16at(o + 2); }
  // The table directory starts at 12, with its count at offset 4. Each 16-byte record holds tag,
  // checksum, offset and length, so the offset is at +8. A missing tag records a failure and
  // returns 0.
  size_t table(const char* tag) const {
    for (size_t i = 0, n = u16at(4); i < n; ++i) {
      if (std::memcmp(&d_[12 + i * 16], tag, 4) == 0) return u32at(12 + i * 16 + 8);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
  }

  std::span<const u8> d_;
  u32 units_per_em_ = 0, hmetrics_ = 0;
  size_t hmtx_ = 0, format4_ = 0;
};

TEST(Fonts, BundledFontsParseWithTheirLineMetrics) {
  Fonts fonts;
  // Ascents in font units for each index, all at 1000 units per em.
  const i32 ascents[kFontCount] = {878, 878, 878, 1036, 1025, 1025, 1025};
  for (u8 i = 0; i < kFontCount; ++i) {
    EXPECT_EQ(fonts.units_per_em(i), 1000u);
    ASSERT_TRUE(fonts.line_metrics(i));
    EXPECT_EQ(fonts.line_metrics(i)->ascent, ascents[i]);
  }
  // Ascent scales by size over units per em: 12 / 1000 * 1025 = 12.3 px.
  EXPECT_FLOAT_EQ(fonts.ascent(4, 12), 12.0f / 1000 * 1025);
  EXPECT_EQ(fonts.kern(2, 14, U'A', U'V'), 0.0f);  // pair kerning lives in GPOS only
}

TEST(Fonts, RunsMeasureTheFontsOwnAdvancesPlusSpacing) {
  Fonts fonts;
  const std::u32string text = U"Tovrane: AV-12 \u00e9t\u00e9 Wij";
  // measure takes UTF-8, while the UTF-32 copy drives the expected sum character by character.
  const std::string utf8 = "Tovrane: AV-12 \u00e9t\u00e9 Wij";
  for (u8 font = 0; font < kFontCount; ++font) {
    const TtfAdvances ttf(font_data(font));
    for (float size : {10.5f, 13.5f, 30.0f}) {
      // TextStyle is built as size, spacing, colour, font index and a flag that the sharp-s test
      // names upper.
      const TextStyle style{size, 1.8f, 0, font, false};
      // Spacing applies between neighbours only: this text has 22 characters, so 21 gaps of 1.8
      // px.
      double want = style.spacing * static_cast<double>(text.size() - 1);
      for (char32_t c : text)
        want += ttf.advance(ttf.glyph(c)) * static_cast<double>(size) / ttf.units_per_em();
      // The tolerance is 1/64 px per character, about 0.34 px for this text.
      EXPECT_NEAR(fonts.measure(style, utf8), want, text.size() / 64.0)
          << "font " << int(font) << " size " << size;
    }
  }
  const TextStyle style{14, 3, 0, 1, false};
  EXPECT_EQ(fonts.measure(style, ""), 0.0f);
  EXPECT_EQ(fonts.measure(style, "W"), fonts.glyph(1, 14, U'W')->advance);  // no spacing after one character
  // A zero or negative size measures as zero.
  EXPECT_EQ(fonts.measure({0, 0, 0, 1, false}, "Wide"), 0.0f);
  EXPECT_EQ(fonts.measure({-4, 0, 0, 1, false}, "Wide"), 0.0f);
}

TEST(Fonts, CacheKeysHoldTheSizeInTenths) {
  struct Case {
    float size;
    u32 tenths;
  };
  // Keys round size*10 to the nearest integer: 10.54 gives 105 and 10.55 gives 106. Negatives, NaN
  // and sizes under 0.05 give 0, and huge sizes saturate at the u32 maximum.
  const Case cases[] = {{10.5f, 105}, {10.54f, 105}, {10.55f, 106},       {0.04f, 0},
                        {-3, 0},      {NAN, 0},      {1e30f, 0xFFFFFFFFu}};
  for (const Case& k : cases) EXPECT_EQ(GlyphKey::tenths(k.size), k.tenths) << k.size;

  Fonts fonts;
  const auto a = fonts.glyph(4, 10.5f, U'a');
  // 10.54 shares key 105 with 10.5 and returns the cached glyph. 10.55 and another font each add
  // an entry, which makes three.
  EXPECT_EQ(fonts.glyph(4, 10.54f, U'a'), a);
  EXPECT_NE(fonts.glyph(4, 10.55f, U'a'), a);
  EXPECT_NE(fonts.glyph(5, 10.5f, U'a'), a);
  EXPECT_EQ(fonts.cache_size(), 3u);
  // A size that rounds to zero tenths still gets a glyph of its own size, empty or not: never a crash.
  EXPECT_TRUE(fonts.glyph(4, -1, U'a')->coverage.empty());
}

TEST(FontsDeath, FontIndexBeyondTheTableStops) {
  Fonts fonts;
  // Seven ascents are listed above, so index 7 is the first one out of range.
  EXPECT_DEATH(fonts.glyph(7, 10, U'a'), "font index 7 out of range");
  EXPECT_DEATH(fonts.measure({0, 0, 0, 9, false}, "a"), "font index 9 out of range");
}

TEST(CanvasText, SharpSIsMeasuredAndDrawnAsDoubleS) {
  canvas::Canvas a(120, 40), b(120, 40);
  const TextStyle upper{20, 1, 0x1A1A1A, 2, true};
  const TextStyle plain{20, 1, 0x1A1A1A, 2, false};
  // With the flag set, ß maps to SS, so the width, the returned value and the pixels all match
  // STRASSE drawn plainly.
  EXPECT_EQ(a.fonts().measure(upper, "Stra\u00dfe"), a.fonts().measure(plain, "STRASSE"));
  EXPECT_EQ(a.draw_text(4, 30, "Stra\u00dfe", upper), b.draw_text(4, 30, "STRASSE", plain));
  EXPECT_TRUE(std::equal(a.pixmap().begin(), a.pixmap().end(), b.pixmap().begin()));
}

TEST(CanvasText, GlyphsBlendIntoThePixmapWithIntegerArithmetic) {
  const u32 w = 40, h = 40, colour = 0x2A32C8;
  canvas::Canvas c(w, h);
  canvas::fill_pixels(c.pixmap(), 0xE3EFF4);
  const TextStyle style{24, 0, colour, 3, false};
  // x 5.3 rounds to pen 5, matching the 5 + xmin used below.
  c.draw_text(5.3f, 30, "g", style);

  const auto g = c.fonts().glyph(3, 24, U'g');
  // The bitmap's top row sits at baseline 30 minus ymin minus its height, and its left column at
  // the rounded pen plus xmin.
  const i64 top = 30 - g->ymin - static_cast<i64>(g->height), left = 5 + g->xmin;
  // Channel 0 holds the colour's low byte, so 0x2A32C8 appears as C8 32 2A and the background
  // likewise reversed.
  const u8 back[3] = {0xF4, 0xEF, 0xE3}, ink[3] = {0xC8, 0x32, 0x2A};
  int partial = 0;
  for (i64 y = 0; y < h; ++y) {
    for (i64 x = 0; x < w; ++x) {
      u32 k = 0;
      if (y >= top && y < top + static_cast<i64>(g->height) && x >= left &&
          x < left + static_cast<i64>(g->width)) {
        k = g->coverage[(y - top) * g->width + (x - left)];
      }
      partial += k > 0 && k < 255;
      const u8* p = c.pixmap().data() + (y * w + x) * 4;
      for (int ch = 0; ch < 3; ++ch) {
        // The blend is truncated integer arithmetic. At k 128, channel 0 gets (244*127 +
        // 200*128)/255 = 56588/255 = 221.
        const u32 want = k == 0 ? back[ch] : k == 255 ? ink[ch] : (back[ch] * (255 - k) + k * ink[ch]) / 255;
        ASSERT_EQ(p[ch], want) << x << "," << y << " channel " << ch << " coverage " << k;
      }
      // Every pixel, drawn or not, must stay opaque.
      ASSERT_EQ(p[3], 255);
    }
  }
  // Requires at least one partly covered pixel, so the mixed branch is actually exercised.
  EXPECT_GT(partial, 0);
}

TEST(CanvasText, BaselinesAndPenPositionsRoundToWholePixels) {
  const TextStyle style{16, 0.3f, 0x1A1A1A, 1, false};
  const auto draw = [&](float x, float baseline, std::string_view text = "Label") {
    canvas::Canvas c(100, 30);
    c.draw_text(x, baseline, text, style);
    return std::vector<u8>(c.pixmap().begin(), c.pixmap().end());
  };
  // Baselines round half up here: 10.5 draws like 11 and 10.4 like 10.
  EXPECT_EQ(draw(5, 10.5f), draw(5, 11));
  EXPECT_EQ(draw(5, 10.4f), draw(5, 10));
  EXPECT_NE(draw(5, 10.5f), draw(5, 10));
  // Each glyph lands at round(x + pen): a 0.4 shift moves nothing, a whole pixel does.
  EXPECT_EQ(draw(5, 20, "L"), draw(5.4f, 20, "L"));
  EXPECT_NE(draw(5, 20, "L"), draw(6, 20, "L"));
}

TEST(CanvasText, ClipCutsGlyphsAtItsEdge) {
  const TextStyle style{22, 0, 0x1A1A1A, 0, false};
  canvas::Canvas full(80, 30), cut(80, 30);
  full.draw_text(2, 24, "WORD", style);
  // Read against the check below, the fields are x, y, width, height: 10 <= x < 35 and y >= 8,
  // with the height running past the canvas.
  cut.set_clip(canvas::ClipRect{10, 8, 25, 100});
  cut.draw_text(2, 24, "WORD", style);
  int inside_ink = 0;
  for (u32 y = 0; y < 30; ++y) {
    for (u32 x = 0; x < 80; ++x) {
      const bool inside = x >= 10 && x < 35 && y >= 8;
      for (int ch = 0; ch < 4; ++ch) {
        const size_t i = (y * 80 + x) * 4 + ch;
        // Inside the clip, pixels equal the unclipped drawing; outside, all four channels stay
        // zero.
        ASSERT_EQ(cut.pixmap()[i], inside ? full.pixmap()[i] : 0) << x << "," << y;
      }
      inside_ink += inside && full.pixmap()[(y * 80 + x) * 4 + 3] != 0;
    }
  }
  // Demands real ink inside the clip, so blank space alone cannot pass the comparison.
  EXPECT_GT(inside_ink, 20);
}

TEST(CanvasText, DrawTextReturnsTheMeasureAndCentredTextSitsUnderItsTop) {
  const TextStyle style{13.5f, 0.5f, 0x1A1A1A, 3, false};
  canvas::Canvas a(200, 40), b(200, 40);
  const float w = a.fonts().measure(style, "Centred label");
  EXPECT_EQ(a.draw_text_centered(100, 5, "Centred label", style), w);
  // Centred text starts at the centre minus half its width, with its baseline at the top plus the
  // font's ascent.
  EXPECT_EQ(b.draw_text(100 - w / 2, 5 + b.fonts().ascent(3, 13.5f), "Centred label", style), w);
  EXPECT_TRUE(std::equal(a.pixmap().begin(), a.pixmap().end(), b.pixmap().begin()));

  canvas::Canvas c(50, 20);
  EXPECT_EQ(c.draw_text(2, 15, "", style), 0.0f);
  // A zero size returns 0 and, like the empty string, leaves every byte untouched.
  EXPECT_EQ(c.draw_text(2, 15, "abc", {0, 0, 0x1A1A1A, 3, false}), 0.0f);
  EXPECT_TRUE(std::all_of(c.pixmap().begin(), c.pixmap().end(), [](u8 v) { return v == 0; }));
}

}  // namespace
}  // namespace tovrane::text
