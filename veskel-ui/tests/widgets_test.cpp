/*
 * Checks widget drawing on canvases filled with a known background, reading single pixels and
 * counting exact colours. A pixel still at the background colour shows where a widget stops. Pixel
 * reads treat the pixmap as row-major RGBA, 4 bytes a pixel, and ignore alpha. Some tests rebuild
 * expected positions from key_hint widths or font measurements instead of fixed numbers, so small
 * font changes do not break them.
 */
#include "veskel-ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "veskel-ui/text.h"

namespace tovrane::widgets {
namespace {

const Theme& theme = kLightTheme;
// Used as the fill when a bar painted in paper must stand out from the untouched area.
constexpr Rgb kBlack{0, 0, 0};

// x and y must lie inside the canvas; the offset is (y × width + x) × 4.
Rgb px(const Canvas& c, int x, int y) {
  const u8* p = c.pixmap().data() + (static_cast<size_t>(y) * c.width() + static_cast<size_t>(x)) * 4;
  return {p[0], p[1], p[2]};
}

// Defaults to the theme's paper, so a widget's own paper background blends in and only its ink,
// accent or rule pixels are counted.
Canvas blank(u32 w, u32 h, Rgb colour = kLightTheme.paper) {
  Canvas c(w, h);
  canvas::fill_pixels(c.pixmap(), colour.value());
  return c;
}

// Pixels of exactly the colour inside [x0, x1) × [y0, y1).
int count(const Canvas& c, Rgb colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    // The comparison adds 1 or 0 to the count.
    for (int x = x0; x < x1; ++x) n += px(c, x, y) == colour;
  }
  return n;
}

// The first column from x on whose pixel in row y is not the colour.
int first_other(const Canvas& c, int y, int x, Rgb colour) {
  while (x < static_cast<int>(c.width()) && px(c, x, y) == colour) ++x;
  // Returns the canvas width when every pixel to the right edge matches.
  return x;
}

// "A" gets the 22 px minimum width, while "Esc" (about 20 px of text) grows to 32. Variant 1 draws
// in the accent colour. The key spans rows 10 to 31: the top border leaves row 12 clear, and the
// bottom border fills rows 29 to 31.
TEST(Widgets, KeycapsAreAtLeast22AndGrowWithTheirLabel) {
  Canvas c = blank(120, 40);
  const text::TextStyle mono{11, 0, 0, 6, false};
  ASSERT_NEAR(c.fonts().measure(mono, "Esc"), 20, 0.5);
  struct Case {
    const char* label;
    float x;
    u8 variant;
    float width;
    Rgb colour;
  };
  const Case cases[] = {{"A", 10, 0, 22, theme.ink}, {"Esc", 50, 1, 32, theme.accent}};
  for (const Case& k : cases) {
    EXPECT_EQ(keycap(c, k.x, 10, k.label, theme, k.variant), k.width) << k.label;
    // mid is a column inside both keys, well away from their side borders, so the top and bottom
    // borders can be checked there.
    const int x0 = static_cast<int>(k.x), x1 = x0 + static_cast<int>(k.width), mid = x0 + 11;
    EXPECT_EQ(px(c, x0, 21), k.colour) << k.label;  // left border
    EXPECT_EQ(px(c, x0 - 1, 21), theme.paper);
    EXPECT_EQ(px(c, x1 - 1, 21), k.colour);  // right border
    EXPECT_EQ(px(c, x1, 21), theme.paper);
    EXPECT_EQ(px(c, mid, 10), k.colour);  // 1.5 px at the top
    EXPECT_EQ(px(c, mid, 9), theme.paper);
    EXPECT_EQ(px(c, mid, 12), theme.paper);
    for (int y = 29; y < 32; ++y) EXPECT_EQ(px(c, mid, y), k.colour) << "3 px at the bottom, row " << y;
    EXPECT_EQ(px(c, mid, 32), theme.paper);
  }
}

// The top is round(cy) − 12 and the key is 24 tall. 100.4 → 100 → 88; 99.5 rounds half up to 100 →
// 88; 100.6 → 101 → 89. With a width of 26 from x 10, the right border is column 35.
TEST(Widgets, OutlineKeyTopIsTheRoundedCentreLessTwelve) {
  struct Case {
    float cy;
    int top;
  };
  for (const Case k : {Case{100.4f, 88}, Case{99.5f, 88}, Case{100.6f, 89}}) {
    Canvas c = blank(60, 140);
    EXPECT_EQ(outline_key(c, 10, k.cy, "A", theme.ink.value()), 26);
    EXPECT_EQ(px(c, 20, k.top), theme.ink) << k.cy;
    EXPECT_EQ(px(c, 20, k.top - 1), theme.paper) << k.cy;
    EXPECT_EQ(px(c, 20, k.top + 23), theme.ink);
    EXPECT_EQ(px(c, 20, k.top + 24), theme.paper);
    EXPECT_EQ(px(c, 10, k.top + 5), theme.ink);
    EXPECT_EQ(px(c, 9, k.top + 5), theme.paper);
    EXPECT_EQ(px(c, 35, k.top + 5), theme.ink);
    EXPECT_EQ(px(c, 36, k.top + 5), theme.paper);
    EXPECT_EQ(px(c, 14, k.top + 4), theme.paper) << "the inside stays open";
  }
}

// On an 800-row canvas the footer starts at row 756 (44 rows). Row 756 is a rule from x 40 to 359,
// with 40 px margins on a 400-wide canvas, and the key row's top border is at 768.
TEST(Widgets, FooterBarKeyRowAndHintSpacing) {
  Canvas c = blank(400, 800, kBlack);
  const KeyHint hints[] = {{{"Enter"}, "Open"}, {{"\u2191", "\u2193"}, "Move"}};
  footer(c, hints, FooterRight{"Esc", "Back"}, theme);

  EXPECT_EQ(px(c, 10, 755), kBlack);
  EXPECT_EQ(px(c, 10, 756), theme.paper);
  EXPECT_EQ(px(c, 200, 756), theme.rule);
  EXPECT_EQ(px(c, 39, 756), theme.paper);
  EXPECT_EQ(px(c, 360, 756), theme.paper);
  EXPECT_EQ(px(c, 200, 757), theme.paper);
  EXPECT_EQ(px(c, 399, 799), theme.paper);

  EXPECT_EQ(px(c, 60, 768), theme.ink) << "the key row starts at 768";
  EXPECT_EQ(px(c, 60, 767), theme.paper);

  // The second hint starts 22 px after the first one's width; its keycaps are 4 px apart.
  Canvas scratch = blank(400, 40);
  // Measured on a separate canvas so the width is known without drawing a second time on c.
  const float first = key_hint(scratch, 0, 0, hints[0].keys, hints[0].label, theme);
  // Hints start at x 40. The arrow hint's first keycap is a 22 px single-glyph key, so its second
  // keycap starts 22 + 4 = 26 px after x2.
  const float x2 = 40 + first + 22;
  const int a = static_cast<int>(std::floor(x2)), b = static_cast<int>(std::floor(x2 + 26));
  // The search starts just past the first hint's width, so the first non-paper pixel found is the
  // second hint's left border.
  EXPECT_EQ(first_other(c, 779, static_cast<int>(40 + first + 1), theme.paper), a);
  EXPECT_EQ(first_other(c, 779, static_cast<int>(std::ceil(x2 + 22)), theme.paper), b)
      << "4 px between keycaps";
  EXPECT_EQ(px(c, b + 1, 779), theme.ink);

  // The right hint ends at the right margin.
  EXPECT_EQ(count(c, theme.ink, 362, 757, 400, 800), 0);
  EXPECT_GT(count(c, theme.ink, 340, 757, 361, 800), 0);
}

// Key widths round to whole pixels: Ctrl 38, then a 4 px gap, S at the 22 px minimum, then 8 px
// before the label. With no keys only the 8 px and the label remain.
TEST(Widgets, KeyHintWidthCoversKeysGapsAndLabel) {
  Canvas c = blank(200, 40);
  const std::vector<std::string> keys{"Ctrl", "S"};
  const float w = key_hint(c, 10, 5, keys, "Save", theme);
  const float label = c.fonts().measure({13, 0, 0, 1, false}, "Save");
  EXPECT_FLOAT_EQ(w, 38 + 4 + 22 + 8 + label);  // "Ctrl" is 4 × 6.6 + 12 = 38.4, rounded
  EXPECT_FLOAT_EQ(key_hint(c, 10, 5, {}, "Save", theme), 8 + label);
}

// header returns the x after its title; with a trail it returns x + trail width + 14. The trail
// gets width − 40 − x − 260, but never less than 80 px. At 400 px that floor applies and the trail
// is middle-ellipsised to more than 70 px; at 1280 px it fits whole.
TEST(Widgets, HeaderTrailKeepsAtLeast80Px) {
  const std::string trail = "/home/someone/games/psp/a rather long folder name/and one more level";
  const text::TextStyle small{10.5f, 1.8f, 0, 2, true};
  for (u32 width : {400u, 1280u}) {
    Canvas c = blank(width, 100, kBlack);
    const float x = header(c, "01", "Library", std::nullopt, std::nullopt, theme);
    const float after = header(c, "01", "Library", trail, HeaderRight{"12 games", false}, theme);
    const float room = std::max(static_cast<float>(width) - 40 - x - 260, 80.0f);
    const float shown = c.fonts().measure(small, text::ellipsize_middle(c.fonts(), small, trail, room));
    EXPECT_FLOAT_EQ(after, x + shown + 14) << width;
    if (width == 400) {
      EXPECT_EQ(room, 80);
      EXPECT_GT(shown, 70);
    } else {
      EXPECT_FLOAT_EQ(shown, c.fonts().measure(small, trail)) << "fits whole on a wide canvas";
    }
    EXPECT_EQ(px(c, 5, 0), theme.paper);
    EXPECT_EQ(px(c, 5, 55), theme.paper);
    EXPECT_EQ(px(c, 5, 56), kBlack);
    EXPECT_EQ(px(c, 200, 55), theme.ink);
    EXPECT_EQ(px(c, static_cast<int>(width) - 41, 55), theme.ink);
    EXPECT_EQ(px(c, static_cast<int>(width) - 40, 55), theme.paper);
  }
}

// On a 70 px canvas both bars are drawn without rules: the header fills rows 0–55 in paper (rows
// 54–55 give 2 × 70 = 140 paper pixels), the footer fills the last 44 rows, and the 20 rows
// between stay black.
TEST(Widgets, BarsWithoutRulesOnNarrowCanvases) {
  Canvas c = blank(70, 120, kBlack);
  header(c, "02", "", std::nullopt, std::nullopt, theme);
  footer(c, {}, std::nullopt, theme);
  EXPECT_EQ(count(c, kBlack, 0, 0, 70, 56), 0) << "the header bar";
  EXPECT_EQ(count(c, theme.ink, 0, 54, 70, 56), 0) << "no header rule";
  EXPECT_EQ(count(c, theme.paper, 0, 54, 70, 56), 140);
  EXPECT_EQ(count(c, theme.paper, 0, 76, 70, 120), 70 * 44) << "footer bar without its rule";
  EXPECT_EQ(count(c, kBlack, 0, 56, 70, 76), 70 * 20);
}

// The colours are written as literals, so a theme change shows up here. Text is muted for the
// placeholder and ink for a value. The accent caret appears only when focused with a value. The
// underline is ink when focused, rule otherwise, and runs along row 30 to x 309.
TEST(Widgets, TextFieldColoursCaretAndUnderline) {
  struct Case {
    const char* value;
    bool focused;
    Rgb text;  // the colour of the shown text
    bool caret;
    Rgb underline;
  };
  const Rgb muted{0x5A, 0x54, 0x48}, ink{0x1A, 0x1A, 0x1A}, accent{0xC8, 0x32, 0x2A}, rule{0xD6, 0xCD, 0xB9};
  const Case cases[] = {
      {"", true, muted, false, ink},  // the placeholder, never a caret
      {"", false, muted, false, rule},
      {"/games", true, ink, true, ink},
      {"/games", false, ink, false, rule},
  };
  for (const Case& k : cases) {
    Canvas c = blank(320, 40);
    EXPECT_EQ(text_field(c, 10, 10, 300, "Folder", k.value, "Type a path", k.focused), 300);
    const float lw = c.fonts().measure({10.5f, 1.8f, 0, 2, true}, "Folder");
    // The value area starts 12 px after the label, rounded up to a whole pixel.
    const int vx = static_cast<int>(std::ceil(10 + lw + 12));
    // The colour that must not appear in the value area, so the placeholder and the value are
    // never both drawn.
    const Rgb other = k.text == ink ? muted : ink;
    EXPECT_GT(count(c, k.text, vx, 10, 310, 30), 10) << k.value << k.focused;
    EXPECT_EQ(count(c, other, vx, 10, 310, 30), 0) << k.value << k.focused;
    EXPECT_EQ(count(c, accent, 0, 0, 320, 40) > 0, k.caret) << k.value << k.focused;
    EXPECT_EQ(px(c, vx + 2, 30), k.underline);
    EXPECT_EQ(px(c, 309, 30), k.underline);
    EXPECT_EQ(px(c, 310, 30), theme.paper);
    EXPECT_EQ(px(c, vx - 3, 30), theme.paper);
    EXPECT_EQ(count(c, muted, 10, 10, vx - 12, 30) > 0, true) << "the label is muted";
  }
}

}  // namespace
}  // namespace tovrane::widgets
