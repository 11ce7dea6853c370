// Every widget and the logo on one sheet, magnified three times and compared with a committed picture,
// data/widgets_sheet.png. After an intended change to how things look, record a new picture with
//   TOVRANE_RECORD_SHEET=1 build/veskel-ui/tests/veskel_ui_tests --gtest_filter='Sheet.*'
// and look at it before committing it. A failing run leaves its own picture as widgets_sheet.actual.png in
// the working directory.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "veskel-ui/drawings.h"
#include "veskel-ui/widgets.h"

namespace tovrane::widgets {
namespace {

constexpr u32 kScale = 3;
// Anti-aliasing may move by a step or two between rasteriser and font-engine releases; a misplaced or
// miscoloured element differs by far more.
constexpr int kTolerance = 4;

struct Picture {
  u32 width = 0;
  u32 height = 0;
  std::vector<u8> rgb;
};

bool write_png(const std::string& path, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, p.rgb.data(), 0, nullptr) != 0;
}

std::optional<Picture> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Picture p{image.width, image.height, std::vector<u8>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) return std::nullopt;
  return p;
}

Picture draw_sheet() {
  const Theme& t = kLightTheme;
  Canvas c(640, 400);
  canvas::fill_pixels(c.pixmap(), t.paper.value());

  header(c, "03", "Settings", "/home/someone/games/psp/a long folder/deeper still",
         HeaderRight{"v0.1.0", true}, t);

  float x = 40;
  for (const char* key : {"A", "Esc", "Space", "\u2191", "F12"}) x += keycap(c, x, 76, key, t, 0) + 8;
  x += 8;
  for (const char* key : {"X", "Tab"}) x += keycap(c, x, 76, key, t, 1) + 8;
  x = 40;
  x += outline_key(c, x, 128, "F5", t.ink.value()) + 8;
  x += outline_key(c, x, 128.4f, "Tab", t.accent.value()) + 8;
  outline_key(c, x, 128, "Bksp", 0x141414);

  button(c, 40, 156, 160, "Load state", t);
  button_with_hint(c, 216, 156, 200, "Resume", "Enter", t);
  button_with_hint(c, 432, 156, 168, "Play", std::nullopt, t);

  label_value(c, 40, 216, 110, "Play time", "12:34", true, t);
  label_value(c, 40, 240, 110, "Title", "Ridge Racer", false, t);

  text_field(c, 40, 276, 300, "Folder", "", "Type a path", true);
  text_field(c, 40, 312, 300, "Search", "ridge", "", true);
  text_field(c, 360, 276, 240, "Name", "A very long value that needs shortening in the middle", "", false);
  text_field(c, 360, 312, 240, "Tag", "", "", false);

  // The logo as pixel art through a palette, and as the vector drawing it comes from.
  const std::array<u8, 256>& grid = drawings::logo();
  std::vector<i16> cells(grid.begin(), grid.end());
  for (i16& v : cells) v = static_cast<i16>(v - 1);
  const u32 palette[] = {0x181818, 0xF0E8D8, 0xD03828, 0xB8B0A0};
  c.blit_indexed(cells, 16, 16, palette, 456, 210, 3);
  c.draw_shapes(drawings::parse(drawings::logo_svg()).shapes, 520, 226);

  const KeyHint hints[] = {{{"Enter"}, "Choose"}, {{"\u2191", "\u2193"}, "Move"}, {{"Q", "W"}, "Page"}};
  footer(c, hints, FooterRight{"Esc", "Back"}, t);

  Picture p{c.width() * kScale, c.height() * kScale, {}};
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (u32 y = 0; y < p.height; ++y) {
    for (u32 x2 = 0; x2 < p.width; ++x2) {
      const u8* src = c.pixmap().data() + ((y / kScale) * c.width() + x2 / kScale) * 4;
      u8* dst = p.rgb.data() + (static_cast<size_t>(y) * p.width + x2) * 3;
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return p;
}

TEST(Sheet, MatchesTheReferencePicture) {
  const std::string reference = std::string(VESKEL_UI_TEST_DATA) + "/widgets_sheet.png";
  const Picture sheet = draw_sheet();
  const char* record = std::getenv("TOVRANE_RECORD_SHEET");
  if (record != nullptr && std::string(record) == "1") {
    ASSERT_TRUE(write_png(reference, sheet)) << reference;
    GTEST_SKIP() << "recorded " << reference;
  }
  const auto expected = read_png(reference);
  ASSERT_TRUE(expected) << "cannot read " << reference;
  ASSERT_EQ(expected->width, sheet.width);
  ASSERT_EQ(expected->height, sheet.height);
  size_t bad = 0, first = 0;
  for (size_t i = 0; i < sheet.rgb.size(); ++i) {
    if (std::abs(int{sheet.rgb[i]} - int{expected->rgb[i]}) > kTolerance && bad++ == 0) first = i;
  }
  if (bad != 0) write_png("widgets_sheet.actual.png", sheet);
  EXPECT_EQ(bad, 0u) << "first difference at x " << first / 3 % sheet.width << ", y "
                     << first / 3 / sheet.width << "; this run's sheet is in widgets_sheet.actual.png";
}

}  // namespace
}  // namespace tovrane::widgets
