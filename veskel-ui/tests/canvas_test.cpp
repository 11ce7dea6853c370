/*
 * Tests the Canvas drawing surface: colour byte order, snapping of thin rectangles, clipping,
 * resizing, path building, strokes and dashes, transforms, image and indexed blits, and paints.
 * Each test draws on a fresh small canvas and reads pixels back through px, which reads the
 * row-major RGBA pixmap at four bytes per pixel. Checks are either exact bytes and alpha, or
 * ranges where edges are anti-aliased. Colours passed to the fills are 0xBBGGRR and land as red,
 * green, blue, then alpha bytes.
 */
#include "veskel-ui/canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace tovrane::canvas {
namespace {

using Px = std::array<u8, 4>;

// Row-major with four bytes per pixel: (3, 3) on a 4-wide canvas starts at byte (3·4+3)·4 = 60.
Px px(const Canvas& c, u32 x, u32 y) {
  const u8* p = c.pixmap().data() + (static_cast<size_t>(y) * c.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

u8 alpha(const Canvas& c, u32 x, u32 y) {
  return px(c, x, y)[3];
}

// True only when no byte, alpha included, has been written with a non-zero value.
bool all_zero(const Canvas& c) {
  for (u8 b : c.pixmap()) {
    if (b != 0) return false;
  }
  return true;
}

TEST(Canvas, ColoursLandAsRedGreenBlueBytes) {
  Canvas c(4, 4);
  EXPECT_TRUE(all_zero(c));
  // 0x0000FF lands as red 255, so the lowest byte of the colour is the first channel.
  c.fill_rect(0, 0, 2, 4, 0x0000FF);
  EXPECT_EQ(px(c, 0, 0), (Px{255, 0, 0, 255}));
  auto path = PathBuilder::from_rect(2, 0, 2, 4);
  ASSERT_TRUE(path);
  c.fill_path(*path, 0x2A32C8);
  EXPECT_EQ(px(c, 3, 3), (Px{0xC8, 0x32, 0x2A, 255}));

  // fill_pixels makes every pixel opaque and overwrites both earlier fills.
  fill_pixels(c.pixmap(), 0xE3EFF4);
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) EXPECT_EQ(px(c, x, y), (Px{0xF4, 0xEF, 0xE3, 255}));
  }
}

TEST(Canvas, ThinRectanglesSnapToWholePixels) {
  // x, w, then the coverage expected in columns 9..14 of a full-height rectangle.
  struct Case {
    float x, w;
    std::array<int, 6> cover;  // -1: partial (anti-aliased), else exact alpha
  };
  // Each case ends before a pixel boundary where noted: 10.2 + 0.5 ends at 10.7, inside column 10
  // alone.
  const Case cases[] = {
      {10.2f, 0.5f, {0, 255, 0, 0, 0, 0}},      // under a pixel: column 10 whole
      {10.5f, 1.0f, {0, 0, 255, 0, 0, 0}},      // straddles 11 without covering it: column 11
      {10.0f, 0.5f, {0, 255, 0, 0, 0, 0}},      // half a pixel from an edge: column 10
      {10.0f, 2.0f, {0, 255, 255, 0, 0, 0}},    // whole pixels stay as they are
      {10.5f, 3.0f, {0, -1, 255, 255, -1, 0}},  // wide enough: fractional edges stay soft
  };
  for (const Case& k : cases) {
    Canvas c(20, 3);
    c.fill_rect(k.x, 0, k.w, 3, 0xFFFFFF);
    for (int i = 0; i < 6; ++i) {
      const u8 a = alpha(c, 9 + i, 1);
      // A partial edge is expected to be near half coverage, between 100 and 160.
      if (k.cover[i] < 0) {
        EXPECT_GT(a, 100) << k.x << " column " << 9 + i;
        EXPECT_LT(a, 160) << k.x << " column " << 9 + i;
      } else {
        EXPECT_EQ(a, k.cover[i]) << k.x << "+" << k.w << " column " << 9 + i;
      }
    }
  }
  // The same rule on the vertical axis.
  Canvas c(3, 20);
  // Spans 10.5 to 11.5 and snaps to row 11 alone.
  c.fill_rect(0, 10.5f, 3, 1, 0xFFFFFF);
  EXPECT_EQ(alpha(c, 1, 10), 0);
  EXPECT_EQ(alpha(c, 1, 11), 255);
  EXPECT_EQ(alpha(c, 1, 12), 0);
}

TEST(Canvas, FillRectIsCutToTheCanvas) {
  Canvas c(10, 10);
  // Runs from -5 to 3, so only pixels 0 to 2 on each axis remain.
  c.fill_rect(-5, -5, 8, 8, 0xFFFFFF);
  EXPECT_EQ(alpha(c, 0, 0), 255);
  EXPECT_EQ(alpha(c, 2, 2), 255);
  EXPECT_EQ(alpha(c, 3, 2), 0);
  EXPECT_EQ(alpha(c, 2, 3), 0);

  Canvas d(10, 10);
  d.fill_rect(12, 0, 5, 5, 0xFFFFFF);
  d.fill_rect(0, -9, 5, 4, 0xFFFFFF);
  // A NaN position or a negative height draws nothing.
  d.fill_rect(NAN, 0, 5, 5, 0xFFFFFF);
  d.fill_rect(0, 0, 5, -3, 0xFFFFFF);
  EXPECT_TRUE(all_zero(d));
}

TEST(Canvas, ClipLimitsDrawingAndAZeroWidthClipHidesEverything) {
  const std::vector<u8> rgb(8 * 8 * 3, 200);
  const std::vector<i16> indices(8 * 8, 0);
  const std::vector<u32> palette{0x00FFFFFF};
  const std::vector<u8> image(8 * 8 * 4, 255);
  // Calls every drawing method, so the clip checks cover each of them.
  const auto draw_all = [&](Canvas& c) {
    c.fill_rect(0, 0, 40, 40, 0xFFFFFF);
    c.fill_round_rect(2, 2, 30, 30, {6, 6, 6, 6}, 0xFFFFFF);
    c.fill_circle(20, 20, 10, 0xFFFFFF);
    c.outline_rect(5, 5, 20, 20);
    c.dashed_rect(6, 6, 20, 20, 0xFFFFFF);
    PathBuilder b;
    b.move_to(0, 0);
    b.line_to(40, 40);
    c.stroke_path(*b.finish(), 3, 0xFFFFFF, true);
    c.draw_image({image, 8, 8}, 12, 12);
    c.draw_text(10, 30, "Clip", {20, 0, 0xFFFFFF, 2, false});
    c.blit_rgb(rgb, 8, 8, 14, 14);
    c.blit_indexed(indices, 8, 8, palette, 11, 11, 2);
  };

  Canvas hidden(40, 40);
  // A zero-width clip still makes a mask, but one that covers nothing.
  hidden.set_clip(ClipRect{10, 10, 0, 20});
  ASSERT_TRUE(hidden.mask());
  EXPECT_EQ(hidden.mask()->coverage(10, 15), 0);
  draw_all(hidden);
  EXPECT_TRUE(all_zero(hidden));

  Canvas clipped(40, 40);
  // Covers x 10 to 17 and y 12 to 17. The 40×40 opaque fill in draw_all reaches every pixel inside
  // it, so each inside pixel is expected to be 255.
  clipped.set_clip(ClipRect{10, 12, 8, 6});
  EXPECT_EQ(clipped.mask()->coverage(10, 12), 255);
  EXPECT_EQ(clipped.mask()->coverage(18, 12), 0);
  draw_all(clipped);
  for (u32 y = 0; y < 40; ++y) {
    for (u32 x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x < 18 && y >= 12 && y < 18;
      ASSERT_EQ(alpha(clipped, x, y), inside ? 255 : 0) << x << "," << y;
    }
  }

  // Without the clip the same drawing reaches the whole canvas again.
  clipped.set_clip(std::nullopt);
  EXPECT_FALSE(clipped.mask());
  clipped.fill_rect(0, 0, 1, 1, 0xFFFFFF);
  EXPECT_EQ(alpha(clipped, 0, 0), 255);
}

TEST(Canvas, ResizeKeepsOrClearsPixmapAndClip) {
  Canvas c(8, 8);
  c.fill_rect(0, 0, 8, 8, 0x123456);
  c.set_clip(ClipRect{1, 1, 2, 2});
  // Resizing to the same size keeps both pixmap and clip; any other size clears the pixels and
  // drops clip and mask.
  c.resize(8, 8);
  EXPECT_EQ(px(c, 0, 0), (Px{0x56, 0x34, 0x12, 255}));
  EXPECT_TRUE(c.clip());

  c.resize(6, 5);
  EXPECT_EQ(c.pixmap().size(), 6u * 5 * 4);
  EXPECT_TRUE(all_zero(c));
  EXPECT_FALSE(c.clip());
  EXPECT_FALSE(c.mask());
  c.fill_rect(0, 0, 6, 5, 0xFFFFFF);  // cairo draws into the new pixmap
  EXPECT_EQ(alpha(c, 5, 4), 255);

  // At 0×0 the pixmap is empty and drawing calls leave it empty.
  c.resize(0, 0);
  c.fill_rect(0, 0, 6, 5, 0xFFFFFF);
  c.draw_text(0, 4, "empty", {10, 0, 0, 1, false});
  EXPECT_TRUE(c.pixmap().empty());
}

TEST(CanvasDeath, RowsBeyondThirtyTwoBitsStop) {
  // A width of 0x40000000 at four bytes per pixel is 2³² bytes per row, beyond 32 bits, so the
  // program stops with a "pixmap" message.
  EXPECT_DEATH(Canvas(0x40000000, 0), "pixmap");
  Canvas c(1, 1);
  EXPECT_DEATH(c.resize(0x40000000, 0), "pixmap");
}

TEST(Canvas, RoundRectRadiiAreClamped) {
  auto count_cubics = [](const Path& p) {
    int n = 0;
    for (Verb v : p.verbs()) n += v == Verb::Cubic;
    return n;
  };
  // Radii beyond half the shorter side give a stadium: the top edge starts 5 in and the sides are arcs.
  auto stadium = round_rect_path(0, 0, 40, 10, {100, 100, 100, 100});
  ASSERT_TRUE(stadium);
  EXPECT_EQ(count_cubics(*stadium), 4);
  EXPECT_FLOAT_EQ(stadium->points()[0].x, 5);
  EXPECT_FLOAT_EQ(stadium->points()[1].x, 35);

  // Negative, NaN and zero radii all give square corners: no cubics, and the path ends closed.
  auto sharp = round_rect_path(0, 0, 40, 10, {-3, NAN, 0, -1});
  ASSERT_TRUE(sharp);
  EXPECT_EQ(count_cubics(*sharp), 0);
  EXPECT_EQ(sharp->verbs().back(), Verb::Close);

  auto mixed = round_rect_path(0, 0, 40, 10, {4, 0, 0, 0});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(count_cubics(*mixed), 1);

  // Non-finite geometry gives no path at all.
  EXPECT_FALSE(round_rect_path(NAN, 0, 10, 10, {1, 1, 1, 1}));
  EXPECT_FALSE(round_rect_path(0, 0, INFINITY, 10, {1, 1, 1, 1}));

  // A stadium's flat top is full coverage, its rounded ends are not.
  Canvas c(50, 20);
  // (25, 5) lies on the flat top; (5, 5) is the corner, outside the rounded end.
  c.fill_round_rect(5, 5, 40, 10, {100, 100, 100, 100}, 0xFFFFFF);
  EXPECT_EQ(alpha(c, 25, 5), 255);
  EXPECT_EQ(alpha(c, 5, 5), 0);
}

TEST(PathBuilder, MovesSegmentsAndClosesFollowTheBuilderRules) {
  PathBuilder b;
  b.move_to(1, 1);
  b.move_to(2, 2);  // replaces the first move
  b.line_to(5, 2);
  b.close();
  b.close();        // dropped
  // Points: Move (2, 2), then Line (5, 2), then the new Move, because Close has no point; hence
  // index 2 is (2, 2).
  b.line_to(5, 5);  // reopens at (2, 2)
  auto p = b.finish();
  ASSERT_TRUE(p);
  const std::vector<Verb> verbs(p->verbs().begin(), p->verbs().end());
  EXPECT_EQ(verbs, (std::vector<Verb>{Verb::Move, Verb::Line, Verb::Close, Verb::Move, Verb::Line}));
  EXPECT_FLOAT_EQ(p->points()[2].x, 2);
  EXPECT_FLOAT_EQ(p->points()[2].y, 2);

  PathBuilder lone;
  // A path of only a move gives nothing, as does a NaN point, a negative-width rectangle or a
  // zero-radius circle; a zero-width rectangle is accepted.
  lone.move_to(3, 3);
  EXPECT_FALSE(lone.finish());
  PathBuilder bad;
  bad.move_to(0, 0);
  bad.line_to(NAN, 1);
  EXPECT_FALSE(bad.finish());
  EXPECT_TRUE(PathBuilder::from_rect(0, 0, 0, 5));
  EXPECT_FALSE(PathBuilder::from_rect(0, 0, -1, 5));
  EXPECT_FALSE(PathBuilder::from_circle(0, 0, 0));
}

TEST(Canvas, DashedRectRunsFourOnFourOffFromTheTopLeftCorner) {
  Canvas c(60, 40);
  c.dashed_rect(10, 10, 40, 20, 0x01FFFFFF);
  // The 1.5 px stroke centred on y = 10 covers three quarters of row 10 (column 49 also gets the right
  // edge's first dash).
  for (u32 x = 10; x < 49; ++x) {
    // Four on, four off from x = 10: columns 10 to 13 are on and 14 to 17 are off.
    const bool on = (x - 10) / 4 % 2 == 0;
    if (on) {
      // Three quarters of 255 is about 191.
      EXPECT_NEAR(alpha(c, x, 10), 191, 2) << "column " << x;
    } else {
      EXPECT_EQ(alpha(c, x, 10), 0) << "column " << x;
    }
  }
  // The pattern runs on around the corner: the right edge starts with a dash.
  for (u32 y = 11; y < 30; ++y) {
    // The 40 px top edge is five whole 8 px periods, so the pattern reaches the corner back in its
    // on phase.
    const bool on = (y - 10) / 4 % 2 == 0;
    EXPECT_EQ(alpha(c, 50, y) != 0, on) << "row " << y;
  }
  // The colour is masked to 24 bits: white, not something else.
  EXPECT_EQ(px(c, 11, 10)[0], px(c, 11, 10)[3]);
}

TEST(Canvas, StrokesTakeDashesAndAMinimumWidth) {
  Canvas c(40, 20);
  PathBuilder b;
  b.move_to(10, 5.5f);
  b.line_to(30, 5.5f);
  // One on and three off: a dot every fourth column from x = 10.
  const float dots[] = {1, 3};
  c.stroke_path(*b.finish(), 1.05f, 0xFFFFFF, false, dots);
  for (u32 x = 8; x < 32; ++x) {
    // The 1.05 px stroke centred on y = 5.5 covers row 5 completely.
    const bool on = x >= 10 && x < 30 && (x - 10) % 4 == 0;
    EXPECT_EQ(alpha(c, x, 5), on ? 255 : 0) << "column " << x;
  }

  // A 0.5 px stroke on a pixel edge is drawn 1.05 wide: 0.525 of each neighbouring row.
  Canvas t(30, 20);
  PathBuilder h;
  h.move_to(0, 10);
  h.line_to(30, 10);
  t.stroke_path(*h.finish(), 0.5f, 0xFFFFFF, false);
  // 0.525 × 255 ≈ 134.
  EXPECT_NEAR(alpha(t, 15, 9), 134, 3);
  EXPECT_NEAR(alpha(t, 15, 10), 134, 3);
  EXPECT_EQ(alpha(t, 15, 8), 0);
  EXPECT_EQ(alpha(t, 15, 11), 0);

  // Dash arrays cairo would refuse draw nothing and leave the canvas usable.
  Canvas d(30, 20);
  const float odd[] = {2};
  const float zero[] = {0, 0};
  const float negative[] = {2, -1};
  PathBuilder l;
  l.move_to(0, 10);
  l.line_to(30, 10);
  const Path line = *l.finish();
  // Odd-length, all-zero and negative dash arrays.
  for (std::span<const float> dash :
       {std::span<const float>(odd), std::span<const float>(zero), std::span<const float>(negative)}) {
    d.stroke_path(line, 2, 0xFFFFFF, false, dash);
  }
  // An all-zero transform is singular.
  d.stroke_path(line, 2, 0xFFFFFF, false, {}, Transform{0, 0, 0, 0, 0, 0});  // singular
  EXPECT_TRUE(all_zero(d));
  // After the refused strokes, a plain stroke still draws.
  d.stroke_path(line, 2, 0xFFFFFF, false);
  EXPECT_EQ(alpha(d, 15, 10), 255);
}

TEST(Canvas, TransformsScaleAndMovePaths) {
  Canvas c(40, 40);
  auto unit = PathBuilder::from_rect(0, 0, 1, 1);
  // Scales by 4 across and 2 down, then moves by (10, 20): the unit square covers columns 10 to 13
  // and rows 20 to 21.
  c.fill_path(*unit, 0xFFFFFF, Transform{4, 0, 0, 2, 10, 20});
  EXPECT_EQ(alpha(c, 10, 20), 255);
  EXPECT_EQ(alpha(c, 13, 21), 255);
  EXPECT_EQ(alpha(c, 14, 21), 0);
  EXPECT_EQ(alpha(c, 13, 22), 0);
}

TEST(Canvas, DrawImageLandsUnscaledAtTheTruncatedPosition) {
  const std::vector<u8> image{
      10, 20, 30, 255, 40, 50, 60, 255,  //
      70, 80, 90, 255, 11, 22, 33, 255,
  };
  Canvas c(30, 30);
  // 10.9 and 20.9 truncate to 10 and 20, and the pixels are copied without resampling.
  c.draw_image({image, 2, 2}, 10.9f, 20.9f);
  EXPECT_EQ(px(c, 10, 20), (Px{10, 20, 30, 255}));
  EXPECT_EQ(px(c, 11, 20), (Px{40, 50, 60, 255}));
  EXPECT_EQ(px(c, 10, 21), (Px{70, 80, 90, 255}));
  EXPECT_EQ(px(c, 11, 21), (Px{11, 22, 33, 255}));
  EXPECT_EQ(alpha(c, 12, 20), 0);
  EXPECT_EQ(alpha(c, 9, 20), 0);
  EXPECT_EQ(alpha(c, 10, 22), 0);

  // The transform applies on top of the position.
  Canvas t(30, 30);
  // Position (1, 1) plus translate(5, 0) puts image pixel (0, 0) at (6, 1).
  t.draw_image({image, 2, 2}, 1, 1, Transform::translate(5, 0));
  EXPECT_EQ(px(t, 6, 1), (Px{10, 20, 30, 255}));
}

TEST(Canvas, BlitRgbCopiesBytesCutToTheClip) {
  const std::vector<u8> rgb{1,  2,  3,  4,  5,  6,  7,  8,  9,  //
                            10, 11, 12, 13, 14, 15, 16, 17, 18};
  Canvas c(6, 6);
  c.set_clip(ClipRect{0, 0, 2, 6});
  // The 3×2 image starts at x = -1, so canvas column 0 gets source column 1; the clip width of 2
  // leaves canvas column 2 empty.
  c.blit_rgb(rgb, 3, 2, -1, 4);
  EXPECT_EQ(px(c, 0, 4), (Px{4, 5, 6, 255}));
  EXPECT_EQ(px(c, 1, 4), (Px{7, 8, 9, 255}));
  EXPECT_EQ(px(c, 0, 5), (Px{13, 14, 15, 255}));
  EXPECT_EQ(alpha(c, 2, 4), 0);  // beyond the clip
}

TEST(Canvas, BlitIndexedScalesBlocksAndSkipsNegativeIndices) {
  const std::vector<i16> indices{0, -1, 1,  //
                                 1, 1,  -7};
  const std::vector<u32> palette{0x00112233, 0x00AABBCC};
  const Px back{0x66, 0x55, 0x44, 255};
  const Px first{0x11, 0x22, 0x33, 255};
  const Px second{0xAA, 0xBB, 0xCC, 255};
  Canvas c(12, 9);
  // 0x445566 lands as the bytes 66 55 44, the background expected outside the blocks.
  fill_pixels(c.pixmap(), 0x445566);
  // At scale 3 from (1, 1), each index fills a 3×3 block. The negative indices -1 and -7 leave the
  // background showing.
  c.blit_indexed(indices, 3, 2, palette, 1, 1, 3);
  for (u32 y = 0; y < 9; ++y) {
    for (u32 x = 0; x < 12; ++x) {
      Px want = back;
      if (x >= 1 && x < 10 && y >= 1 && y < 7) {
        const size_t j = (x - 1) / 3, r = (y - 1) / 3;
        const i16 index = indices[r * 3 + j];
        // Palette 0x00112233 is expected as the bytes 11 22 33, its highest colour byte first, and
        // opaque although its top byte is 0.
        if (index >= 0) want = index == 0 ? first : second;
      }
      ASSERT_EQ(px(c, x, y), want) << x << "," << y;
    }
  }
  // Blocks are cut at the canvas edge.
  Canvas e(4, 4);
  // At scale 2 from (2, 2), index 0's block covers (2..3, 2..3), so (3, 3) is cut at the canvas
  // edge but still drawn.
  e.blit_indexed(indices, 3, 2, palette, 2, 2, 2);
  EXPECT_EQ(px(e, 3, 3), first);
}

TEST(Canvas, PanelCanvasTakesTranslucentAndImagePaintsWithoutTheClip) {
  Canvas panel(60, 40);
  fill_pixels(panel.pixmap(), 0xE3EFF4);
  // A 0×0 clip is set, yet both paint fills below still reach the pixmap.
  panel.set_clip(ClipRect{0, 0, 0, 0});
  panel.fill_round_rect_paint(10, 10, 40, 20, 8, Paint::solid(0x000000, 3));
  // Three 255ths of black over the paper colour.
  EXPECT_EQ(px(panel, 30, 20), (Px{241, 236, 224, 255}));
  // (10, 10) lies outside the 8 px corner arc, so the paper colour stays.
  EXPECT_EQ(px(panel, 10, 10), (Px{0xF4, 0xEF, 0xE3, 255}));  // outside the rounded corner

  std::vector<u8> image(4 * 4 * 4);
  for (size_t i = 0; i < image.size(); i += 4) {
    image[i] = static_cast<u8>(i);
    image[i + 1] = 7;
    image[i + 2] = 9;
    image[i + 3] = 255;
  }
  // The pattern is translated to the rectangle's corner, so image pixel (x, y) lands unchanged at
  // (20+x, 5+y).
  panel.fill_round_rect_paint(20, 5, 4, 4, 0, Paint::pattern({image, 4, 4}, Transform::translate(20, 5)));
  for (u32 y = 0; y < 4; ++y) {
    for (u32 x = 0; x < 4; ++x) {
      const u8* s = &image[(y * 4 + x) * 4];
      EXPECT_EQ(px(panel, 20 + x, 5 + y), (Px{s[0], s[1], s[2], s[3]})) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tovrane::canvas
