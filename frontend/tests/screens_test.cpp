// The game screen's drawing: the pixel font cell by cell, the scalers' pixel maps, the picture's fit, the
// status line, the hit areas in drawing order, and whole frames against committed pictures in
// data/screens/. After an intended change to the look, record new pictures with
//   TOVRANE_RECORD_SCREENS=1 build/frontend/tests/tovrane_screens_tests --gtest_filter='Frames.*'
// and look at them before committing. A mismatch writes the frame drawn as NAME.actual.png beside NAME.png.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "frontend/screens/draw.h"
#include "frontend/screens/game.h"
#include "frontend/screens/pixelfont.h"
#include "veskel-ui/text.h"

namespace tovrane::screens {
namespace {

using canvas::Canvas;

// The RGB of canvas pixel (x, y) as 0xRRGGBB.
u32 at(const Canvas& c, u32 x, u32 y) {
  // Pixels are four bytes each, row by row; bytes 0, 1 and 2 form 0xRRGGBB.
  const u8* p = c.pixmap().data() + (size_t{y} * c.width() + x) * 4;
  return u32{p[0]} << 16 | u32{p[1]} << 8 | p[2];
}

Canvas black(u32 w, u32 h) {
  Canvas c(w, h);
  // All bytes are zeroed, so any untouched pixel reads as 0 through at().
  canvas::fill_pixels(c.pixmap(), 0);
  return c;
}

// The cells of the first glyph drawn at (x, y) with square size s, read back as row bytes.
pixelfont::Glyph read_cells(const Canvas& c, u32 x, u32 y, u32 s) {
  // Samples the centre of each s × s square over a 5 × 5 grid. The leftmost column maps to bit
  // 0x10, matching the Glyph row layout.
  pixelfont::Glyph rows{};
  for (u32 r = 0; r < 5; ++r) {
    for (u32 col = 0; col < 5; ++col) {
      if (at(c, x + col * s + s / 2, y + r * s + s / 2) != 0) rows[r] |= static_cast<u8>(0x10 >> col);
    }
  }
  return rows;
}

TEST(PixelFont, GlyphsDrawTheirCellsAndAdvanceSixSquares) {
  struct Case {
    const char* text;
    pixelfont::Glyph second;  // the glyph drawn after "A"
  };
  const Case cases[] = {
      {"A0", {0x0E, 0x13, 0x15, 0x19, 0x0E}},      {"Aq", {0x0E, 0x11, 0x15, 0x12, 0x0D}},  // folded to Q
      {"A\u2026", {0x00, 0x00, 0x00, 0x00, 0x15}},  // one glyph, three dots
      {"A@", {0x1F, 0x11, 0x11, 0x11, 0x1F}},       // no glyph: the hollow square
      {"A\u00c9", {0x1F, 0x11, 0x11, 0x11, 0x1F}},  // accented capitals are not folded
      {"A\n", {0x1F, 0x11, 0x11, 0x11, 0x1F}},      // no line breaks
      {"A\u25b8", {0x08, 0x0C, 0x0E, 0x0C, 0x08}},
  };
  // With squares of 3, glyph one covers x 10 to 24, the gap column is 25 to 27 and the second
  // glyph starts at 28, an advance of 18 = 6 × 3.
  for (const Case& k : cases) {
    Canvas c = black(80, 40);
    pixelfont::draw_text(c, 10.4f, 5.6f, k.text, 3, 0xFFFFFF);  // origin rounds to (10, 6)
    EXPECT_EQ(read_cells(c, 10, 6, 3), (pixelfont::Glyph{0x0E, 0x11, 0x1F, 0x11, 0x11})) << k.text;
    EXPECT_EQ(read_cells(c, 28, 6, 3), k.second) << k.text;
    // Nothing lands in the gap column or beyond the second glyph.
    for (u32 y = 0; y < 40; ++y) {
      // 43 is the first column past the second glyph, since 28 + 15 = 43.
      for (u32 x : {25u, 26u, 27u, 43u, 50u}) ASSERT_EQ(at(c, x, y), 0u) << k.text << " " << x << "," << y;
    }
  }
}

TEST(PixelFont, FoldsLowerCaseAndDrawsNothingForSpacesOrEmptyText) {
  Canvas lower = black(64, 16), upper = black(64, 16), blank = black(64, 16), empty = black(64, 16);
  pixelfont::draw_text(lower, 2, 2, "abc", 2, 0xE5483C);
  pixelfont::draw_text(upper, 2, 2, "ABC", 2, 0xE5483C);
  pixelfont::draw_text(blank, 2, 2, "   ", 2, 0xE5483C);
  pixelfont::draw_text(empty, 2, 2, "", 2, 0xE5483C);
  EXPECT_TRUE(std::ranges::equal(lower.pixmap(), upper.pixmap()));
  // Row 0 of A is 0x0E, so its first lit square is column 1. With squares of 2 that is x = 4, y =
  // 2.
  EXPECT_EQ(at(upper, 2 + 2, 2), 0xE5483Cu);  // the colour is 0xRRGGBB
  const Canvas untouched = black(64, 16);
  EXPECT_TRUE(std::ranges::equal(blank.pixmap(), untouched.pixmap()));
  EXPECT_TRUE(std::ranges::equal(empty.pixmap(), untouched.pixmap()));
}

TEST(PixelFont, FractionalSquaresStartFromTheRoundedOrigin) {
  Canvas c = black(40, 20);
  pixelfont::draw_text(c, 4, 4, "-", 1.5f, 0xFFFFFF);  // row 2 full: x 4 .. 11.5, y 7 .. 8.5
  EXPECT_EQ(at(c, 4, 7), 0xFFFFFFu);
  EXPECT_EQ(at(c, 10, 7), 0xFFFFFFu);
  // Row 2 starts at y = 4 + 2 × 1.5 = 7, so (4, 6) is above it.
  EXPECT_EQ(at(c, 3, 7), 0u);
  EXPECT_EQ(at(c, 12, 7), 0u);
  EXPECT_EQ(at(c, 4, 6), 0u);
}

std::vector<u32> numbered(u32 w, u32 h) {
  std::vector<u32> p(size_t{w} * h);
  // The multiply spreads values across the 24 bits, so a pixel taken from the wrong place shows up
  // as a mismatch.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<u32>(i * 2654435761u) & 0xFFFFFF;
  return p;
}

TEST(BlitPicture, DoublesOrHalvesEveryPixel) {
  const std::vector<u32> src = numbered(480, 272);
  Canvas big = black(960, 544);
  game::blit_picture(big, src, 480, 272, {0, 0, 960, 544});
  for (u32 y = 0; y < 544; ++y) {
    // Doubling repeats each source pixel in a 2 × 2 block.
    for (u32 x = 0; x < 960; ++x) ASSERT_EQ(at(big, x, y), src[(y / 2) * 480 + x / 2]) << x << "," << y;
  }
  // The alpha byte is written as 255.
  EXPECT_EQ(big.pixmap()[3], 255);
  Canvas small = black(240, 136);
  game::blit_picture(small, src, 480, 272, {0, 0, 240, 136});
  for (u32 y = 0; y < 136; ++y) {
    // Halving takes the top-left pixel of each 2 × 2 block rather than averaging.
    for (u32 x = 0; x < 240; ++x) ASSERT_EQ(at(small, x, y), src[(2 * y) * 480 + 2 * x]) << x << "," << y;
  }
}

TEST(BlitPicture, CopiesOnlyWhatLandsOnTheCanvasIgnoringTheClip) {
  const std::vector<u32> src = numbered(10, 4);
  Canvas c = black(8, 4);
  c.set_clip(canvas::ClipRect{0, 0, 1, 1});
  // Source column 3 lands at canvas column 0 and column 9 at column 6. Column 7 stays black, and
  // so do rows 0 and 1 above y = 2. The 1 × 1 clip is not applied.
  game::blit_picture(c, src, 10, 4, {-3, 2, 10, 4});  // unscaled, three columns left of the canvas
  EXPECT_EQ(at(c, 0, 2), src[3]);
  EXPECT_EQ(at(c, 6, 3), src[10 + 9]);  // the picture's last column
  EXPECT_EQ(at(c, 7, 3), 0u);
  EXPECT_EQ(at(c, 0, 1), 0u);
  // Sizes beyond i32 saturate, a NaN origin counts as 0: the first columns of a huge stretch.
  Canvas huge = black(4, 2);
  // With the origin at 0 and each source pixel stretched far past the canvas, all of the 4 × 2
  // canvas falls inside source pixel 0.
  game::blit_picture(huge, src, 10, 4, {NAN, 0, 1e12f, 3e9f});
  EXPECT_EQ(at(huge, 3, 1), src[0]);
  // A list shorter than the picture reads as black where it runs out.
  Canvas s = black(4, 2);
  const std::vector<u32> white(5, 0xFFFFFF);
  // Five entries for a 4 × 2 picture: index 4 is (0, 1), and indices 5 to 7 read as black but are
  // still written with alpha 255.
  game::blit_picture(s, white, 4, 2, {0, 0, 4, 2});
  EXPECT_EQ(at(s, 0, 1), 0xFFFFFFu);
  EXPECT_EQ(at(s, 1, 1), 0u);
  EXPECT_EQ(at(s, 3, 1), 0u);
  EXPECT_EQ(s.pixmap()[(1 * 4 + 3) * 4 + 3], 255);
}

TEST(Thumbnails, FifteenBitTableAndGreyFormula) {
  const std::span<const u32> table = rgb15_table();
  // One entry per 15-bit value, 2^15 = 32768.
  ASSERT_EQ(table.size(), 32768u);
  EXPECT_EQ(table[0x7FFF], 0xFFFFFFu);
  EXPECT_EQ(table[0x001F], 0xFF0000u);
  EXPECT_EQ(table[0x0001], 0x080000u);
  EXPECT_EQ(table[0x0400], 0x000008u);
  Canvas c = black(240, 136);
  const std::vector<u16> thumb{0x8000, 0xFFFF, 0x001F};
  std::vector<u16> full(240 * 136, 0);
  std::copy(thumb.begin(), thumb.end(), full.begin());
  // 0x8000 lands on table entry 0 because bit 15 is masked off.
  game::blit_thumbnail(c, full, table, {0, 0, 240, 136});
  EXPECT_EQ(at(c, 0, 0), 0u);  // bit 15 ignored
  EXPECT_EQ(at(c, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(at(c, 2, 0), 0xFF0000u);
  // White stays white; pure red: (299 × 255 + 500) / 8000 = 9 in all three fields.
  EXPECT_EQ(grey_thumbnail(std::vector<u16>{0x7FFF, 0x001F, 0x0000}),
            (std::vector<u16>{0x7FFF, 9 * 0x421, 0}));
}

TEST(Colours, ScreensWriteRgbAndTheCanvasTakesBgr) {
  // colour swaps the outer bytes: 0xC8322A becomes 0x2A32C8.
  EXPECT_EQ(colour(0xC8322A), 0x2A32C8u);
  Canvas c = black(4, 4);
  states::fill_translucent(c, 0, 0, 4, 4, 0xFFFFFF, 255);
  EXPECT_EQ(at(c, 1, 1), 0xFFFFFFu);
  Canvas half = black(4, 4);
  half.set_clip(canvas::ClipRect{0, 0, 1, 1});
  states::fill_translucent(half, 0, 0, 4, 4, 0xC8322A, 128);  // not clipped
  // Alpha 128 over black gives about half of each channel, within 2. The point (3, 3) lies outside
  // the 1 × 1 clip yet is filled.
  EXPECT_NEAR(static_cast<int>(at(half, 3, 3) >> 16), 0xC8 / 2, 2);
  EXPECT_NEAR(static_cast<int>(at(half, 3, 3) & 0xFF), 0x2A / 2, 2);
  Canvas none = black(4, 4);
  // A negative width and a NaN x both draw nothing.
  states::fill_translucent(none, 0, 0, -1, 4, 0xFFFFFF, 255);
  states::fill_translucent(none, NAN, 0, 4, 4, 0xFFFFFF, 255);
  EXPECT_EQ(at(none, 1, 1), 0u);
}

TEST(GameScreen, PicturePlacementByFit) {
  struct Case {
    float aw, ah;
    ScreenFit fit;
    std::optional<u32> scale;
    Rect rect;
    const char* label;
  };
  // In every case the expected y is the centred offset plus 56. For example, (700 − 544) / 2 + 56
  // = 134, and for fill at 100 × 50, the quarter scale gives 120 × 68 with y = (50 − 68) / 2 + 56
  // = 47.
  const Case cases[] = {
      // Nothing fits: scale 1, centred, overflowing.
      {300, 200, ScreenFit::Integer, std::nullopt, {-90, 20, 480, 272}, "1\u00d7 integer"},
      {300, 200, ScreenFit::Integer, 3, {-90, 20, 480, 272}, "1\u00d7 integer"},
      // A chosen 4 where 2 fits draws at 2; a chosen 1 stays 1; none takes what fits.
      {1280, 700, ScreenFit::Integer, 4, {160, 134, 960, 544}, "2\u00d7 integer"},
      {1280, 700, ScreenFit::Integer, 1, {400, 270, 480, 272}, "1\u00d7 integer"},
      {1280, 700, ScreenFit::Integer, std::nullopt, {160, 134, 960, 544}, "2\u00d7 integer"},
      // Fill: the smaller ratio, never below a quarter.
      {1280, 700, ScreenFit::Fill, std::nullopt, {22, 56, 1235, 700}, "fill"},
      {100, 50, ScreenFit::Fill, std::nullopt, {-10, 47, 120, 68}, "fill"},
  };
  for (const Case& k : cases) {
    const game::Placement p = game::place_picture(k.aw, k.ah, k.fit, k.scale);
    EXPECT_EQ(p.rect, k.rect) << k.aw << "x" << k.ah << " " << p.rect.x << "," << p.rect.y << " " << p.rect.w
                              << "x" << p.rect.h;
    EXPECT_EQ(p.label, k.label);
  }
}

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // The slot dates are formatted from kMarch2020, so TZ is pinned to UTC to make the drawn
    // frames the same on every machine.
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, the old zone could stay in effect.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      // TZ was unset before the test, so it is unset again rather than left as UTC.
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

// A stand-in game picture: a colour ramp with a darker grid and a bright block, so that scaling faults
// show.
std::vector<u32> sample_picture() {
  std::vector<u32> p(480 * 272);
  for (u32 y = 0; y < 272; ++y) {
    for (u32 x = 0; x < 480; ++x) {
      // Red ramps across x and green down y. Every 40th column and 34th row is halved, and an 80 ×
      // 72 yellow block sits at (200, 100).
      u32 r = x * 255 / 479, g = y * 255 / 271, b = 160;
      if (x % 40 == 0 || y % 34 == 0) r /= 2, g /= 2, b /= 2;
      if (x >= 200 && x < 280 && y >= 100 && y < 172) r = 250, g = 230, b = 40;
      p[y * 480 + x] = r << 16 | g << 8 | b;
    }
  }
  return p;
}

std::vector<u16> thumbnail_of(const std::vector<u32>& picture) {
  std::vector<u16> t(240 * 136);
  for (u32 y = 0; y < 136; ++y) {
    for (u32 x = 0; x < 240; ++x) {
      // Takes every second pixel in both directions and keeps each channel's top five bits: red in
      // bits 0 to 4, green in 5 to 9 and blue in 10 to 14.
      const u32 p = picture[(2 * y) * 480 + 2 * x];
      t[y * 240 + x] = static_cast<u16>((p >> 19 & 31) | (p >> 11 & 31) << 5 | (p >> 3 & 31) << 10);
    }
  }
  return t;
}

constexpr i64 kMarch2020 = 1583416020;  // 2020-03-05 13:47 UTC

SlotList sample_slots(const std::vector<u32>& picture) {
  // Eight entries, of which only index 4 (slot 5) and index 6 (slot 7) are filled. Slot 7 is 40
  // days newer and carries a problem text.
  SlotList slots(8);
  Slot a;
  a.number = 5;
  a.thumbnail = thumbnail_of(picture);
  a.modified = kMarch2020;
  slots[4] = a;
  Slot b = a;
  b.number = 7;
  b.modified = kMarch2020 + 86400 * 40;
  b.problem = "corrupt state: bad magic";
  slots[6] = b;
  return slots;
}

struct Scene {
  std::vector<u32> picture = sample_picture();
  SlotList slots = sample_slots(picture);
  GameView view;
  Scene() {
    view.code = "ULES-01234";
    view.pixels = picture;
    view.title = "Sample Racer";
    view.slots = slots;
    view.ff_label = "2\u00d7";
    view.fps = 59.94;
    view.fit = ScreenFit::Integer;
    // Slot 6 is selected, so the pause menu's row shows slots 5 to 8.
    view.selected_slot = 6;
  }
};

std::vector<HitKind> kinds(const GameScreen& s) {
  std::vector<HitKind> out;
  for (const Hit& h : s.hits) out.push_back(h.kind);
  return out;
}

TEST_F(Frames, HitsInDrawingOrderForEachPanel) {
  Scene scene;
  Canvas c(1280, 800);
  GameScreen screen;
  game::draw(screen, c, scene.view);
  using K = HitKind;
  // With no panel there are only four hits.
  EXPECT_EQ(kinds(screen), (std::vector{K::BackLink, K::FullScreenToggle, K::PauseButton, K::SaveButton}));
  EXPECT_EQ(screen.hits[1].x, 1212);
  // The two top-right buttons sit 60 px apart.
  EXPECT_EQ(screen.hits[2].x, 1152);
  EXPECT_EQ(screen.hits[0].y, 5.5f);
  // 2× on a 1280-wide canvas: x = (1280 − 960) / 2 = 160.
  EXPECT_EQ(screen.picture_rect, (Rect{160, 134, 960, 544}));

  screen.panel = GamePanel::PauseMenu;
  game::draw(screen, c, scene.view);
  EXPECT_EQ(kinds(screen),
            (std::vector{K::BackLink, K::PauseEntry, K::PauseEntry, K::PauseEntry, K::PauseEntry,
                         K::PauseEntry, K::SlotThumb, K::SlotThumb, K::SlotThumb, K::SlotThumb, K::FitSegment,
                         K::FitSegment, K::PauseEntry}));
  std::vector<u8> args;
  for (const Hit& h : screen.hits) args.push_back(h.arg);
  // After BackLink, the args are pause entries 0 to 4, slot thumbs 5 to 8, fit segments 0 and 1,
  // and the last entry 7.
  EXPECT_EQ(std::vector<u8>(args.begin() + 1, args.end()),
            (std::vector<u8>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 7}));
  // The picture beside the panel: 880 wide, Integer fits 1.
  EXPECT_EQ(screen.picture_rect, (Rect{200, 270, 480, 272}));
  // Resume and the grid in the text column at W - 374; tall panel above 740 px of height.
  EXPECT_EQ(screen.hits[1].x, 906);
  EXPECT_EQ(screen.hits[1].y, 141);
  EXPECT_EQ(screen.hits[3].x, 906 + 179);
  EXPECT_EQ(screen.hits[6].x, 906);
  // Slot thumbs are 89 px apart; the fourth starts 3 × 89 past the column.
  EXPECT_EQ(screen.hits[9].x, 906 + 3 * 89);

  scene.view.selected_slot = 0;
  game::draw(screen, c, scene.view);
  // With slot 0 selected, the row starts at slot 1, so the thumbs run 1 to 4.
  EXPECT_EQ(screen.hits[6].arg, 1);
  EXPECT_EQ(screen.hits[9].arg, 4);

  screen.panel = GamePanel::ResumePrompt;
  game::draw(screen, c, scene.view);
  EXPECT_EQ(kinds(screen), (std::vector{K::BackLink, K::ResumeButton, K::StartOverButton}));
  // The two resume buttons stand 60 px apart.
  EXPECT_EQ(screen.hits[2].y, screen.hits[1].y + 60);

  // A narrow window keeps 160 px of picture area beside the panel.
  Canvas narrow(420, 400);
  scene.view.fit = ScreenFit::Fill;
  game::draw(screen, narrow, scene.view);
  // Even at 420 px wide, the picture area beside the panel stays 160 px.
  EXPECT_EQ(screen.picture_rect.w, 160);
}

TEST_F(Frames, StatusLineTexts) {
  Scene scene;
  GameView& v = scene.view;
  // 59.94 fps prints with one decimal, as 59.9.
  EXPECT_EQ(game::status_text(v, GamePanel::NoPanel, "2\u00d7 integer"),
            "Sample Racer \u00b7 59.9 fps \u00b7 2\u00d7 integer \u00b7 480\u00d7272");
  v.ff_active = true;
  EXPECT_EQ(game::status_text(v, GamePanel::NoPanel, "fill"),
            "Sample Racer \u00b7 59.9 fps \u00b7 fill \u00b7 480\u00d7272 \u00b7 fast forward 2\u00d7");
  EXPECT_EQ(game::status_text(v, GamePanel::PauseMenu, "fill"), "Sample Racer \u00b7 paused");
  v.notice = "Saved to slot 3";
  // With no panel, a notice replaces the whole line. In the pause menu it follows the title, and
  // the resume prompt still shows "paused".
  EXPECT_EQ(game::status_text(v, GamePanel::NoPanel, "fill"), "Saved to slot 3");
  EXPECT_EQ(game::status_text(v, GamePanel::PauseMenu, "fill"), "Sample Racer \u00b7 Saved to slot 3");
  EXPECT_EQ(game::status_text(v, GamePanel::ResumePrompt, "fill"), "Sample Racer \u00b7 paused");

  text::Fonts fonts;
  const std::string long_line(200, 'x');
  // The cut line must fit between 120 and 900, so it is at most 780 wide, and it ends with an
  // ellipsis.
  const game::StatusPlace wide = game::place_status(fonts, long_line, 1280, 120, 900);
  EXPECT_TRUE(wide.text.ends_with("\u2026"));
  const float wide_t = fonts.measure({12, 0, 0, 4, false}, wide.text);
  EXPECT_LE(wide_t, 780);
  EXPECT_GE(wide.x, 120);
  EXPECT_LE(wide.x + wide_t, 900);
  // No room at all still leaves 40 px.
  const game::StatusPlace tight = game::place_status(fonts, long_line, 300, 120, 60);
  EXPECT_TRUE(tight.text.ends_with("\u2026"));
  EXPECT_GT(fonts.measure({12, 0, 0, 4, false}, tight.text), 20);
  EXPECT_LE(fonts.measure({12, 0, 0, 4, false}, tight.text), 40);
  EXPECT_EQ(tight.x, 120);
  // A short line is centred in the canvas.
  const game::StatusPlace centred = game::place_status(fonts, "x", 1000, 120, 900);
  // A line that fits is centred in the whole canvas width, not between the two bounds.
  EXPECT_EQ(centred.x, (1000 - fonts.measure({12, 0, 0, 4, false}, "x")) / 2);
}

TEST(GameScreen, SlotRowShowsTheFourAroundTheSelection) {
  // Slots are shown in rows of four: selections 0 to 4 start at slot 1 and 5 to 8 start at slot 5.
  EXPECT_EQ(game::first_shown_slot(0), 1);
  EXPECT_EQ(game::first_shown_slot(1), 1);
  EXPECT_EQ(game::first_shown_slot(4), 1);
  EXPECT_EQ(game::first_shown_slot(5), 5);
  EXPECT_EQ(game::first_shown_slot(6), 5);
  EXPECT_EQ(game::first_shown_slot(8), 5);
}

struct Picture {
  u32 width = 0, height = 0;
  std::vector<u8> rgb;
};

bool write_png(const std::string& path, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng the rows are packed with no padding.
  return png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr) != 0;
}

std::optional<Picture> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  // The format is set after reading the header, so libpng converts any PNG to 8-bit RGB.
  image.format = PNG_FORMAT_RGB;
  Picture p{image.width, image.height, std::vector<u8>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) return std::nullopt;
  return p;
}

// Compares the canvas with data/screens/NAME.png, or records it there.
void expect_matches(const Canvas& c, const std::string& name) {
  Picture drawn{c.width(), c.height(), {}};
  for (size_t i = 0; i < c.pixmap().size(); i += 4) {
    // The canvas is RGBA; only the first three bytes of each pixel are kept.
    drawn.rgb.insert(drawn.rgb.end(), c.pixmap().begin() + i, c.pixmap().begin() + i + 3);
  }
  const std::string base = std::string(SCREENS_TEST_DATA) + "/" + name;
  // With the variable set to any value, the frame is recorded and not compared.
  if (std::getenv("TOVRANE_RECORD_SCREENS")) {
    ASSERT_TRUE(write_png(base + ".png", drawn));
    return;
  }
  const std::optional<Picture> want = read_png(base + ".png");
  ASSERT_TRUE(want) << base << ".png";
  // Sizes are compared along with the bytes, so a picture of a different size never matches.
  const bool same = want->width == drawn.width && want->height == drawn.height && want->rgb == drawn.rgb;
  // The .actual.png is written only on a mismatch, for a side-by-side look.
  if (!same) write_png(base + ".actual.png", drawn);
  EXPECT_TRUE(same) << name << " differs; see " << base << ".actual.png";
}

TEST_F(Frames, PauseMenuOverPresentUnusableAndEmptySlots) {
  Scene scene;
  Canvas c(960, 600);
  GameScreen screen;
  screen.panel = GamePanel::PauseMenu;
  // Focus on entry 5 and fast forward on, so both show in the recorded frame.
  screen.focus = 5;
  scene.view.ff_active = true;
  game::draw(screen, c, scene.view);
  expect_matches(c, "pause_menu");
}

TEST_F(Frames, ResumePrompt) {
  Scene scene;
  std::vector<u32> thumb(240 * 136);
  // Every second pixel in both directions gives a 240 × 136 picture; width and height are set to
  // match.
  for (size_t i = 0; i < thumb.size(); ++i) thumb[i] = scene.picture[(i / 240) * 2 * 480 + (i % 240) * 2];
  scene.view.pixels = thumb;
  scene.view.width = 240;
  scene.view.height = 136;
  scene.view.notice = "Resumed where you left off";
  Canvas c(960, 600);
  GameScreen screen;
  screen.panel = GamePanel::ResumePrompt;
  game::draw(screen, c, scene.view);
  expect_matches(c, "resume_prompt");
}

TEST_F(Frames, NoPanelWithANotice) {
  Scene scene;
  scene.view.notice = "Saved to slot 5";
  // Full screen with no panel, with only the notice over the picture.
  scene.view.is_full_screen = true;
  Canvas c(960, 600);
  GameScreen screen;
  game::draw(screen, c, scene.view);
  expect_matches(c, "playing_notice");
}

}  // namespace
}  // namespace tovrane::screens
