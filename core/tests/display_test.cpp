#include "kernel/display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "mem.h"

namespace tovrane {
namespace {

struct Rgb {
  u8 r, g, b;
};

class PictureTest : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  DisplayState display;

  void show(u32 addr, u32 width, u32 format) { display.framebuffer = {addr, width, format}; }

  void expect_pixel(const std::vector<u8>& pic, u32 x, u32 y, Rgb want) {
    const size_t i = (size_t{y} * PICTURE_WIDTH + x) * 4;
    EXPECT_EQ(pic[i], want.r) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 1], want.g) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 2], want.b) << "x " << x << " y " << y;
    EXPECT_EQ(pic[i + 3], 255) << "x " << x << " y " << y;
  }

  void expect_black_from_row(const std::vector<u8>& pic, u32 row) {
    for (u32 y = row; y < PICTURE_HEIGHT; ++y)
      for (u32 x = 0; x < PICTURE_WIDTH; ++x) expect_pixel(pic, x, y, {0, 0, 0});
  }
};

// 16-bit samples with their RGB in each format, worked out by hand from the channel layouts.
struct Sample16 {
  u16 value;
  Rgb rgb565, rgb5551, rgb4444;
};
constexpr Sample16 SAMPLES16[] = {
    {0xFFFF, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    {0x001F, {255, 0, 0}, {255, 0, 0}, {255, 17, 0}},
    {0x07E0, {0, 255, 0}, {0, 255, 8}, {0, 238, 119}},
    {0xF800, {0, 0, 255}, {0, 0, 247}, {0, 0, 136}},
    {0x0421, {8, 134, 0}, {8, 8, 8}, {17, 34, 68}},
    {0x8000, {0, 0, 132}, {0, 0, 0}, {0, 0, 0}},
    {0x1234, {165, 69, 16}, {165, 140, 33}, {68, 51, 34}},
    {0xABCD, {107, 121, 173}, {107, 247, 82}, {221, 204, 187}},
};
constexpr size_t N16 = std::size(SAMPLES16);

TEST_F(PictureTest, SixteenBitFormatsConvertEveryPixel) {
  // A 512-wide buffer in VRAM filled by the CPU; pixel (x, y) holds sample (x + 3y) mod N, and the 32
  // columns past 480 hold white, which must not show.
  const u32 addr = 0x04000000;
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < 512; ++x)
      mem.write_u16(addr + (y * 512 + x) * 2, x < 480 ? SAMPLES16[(x + 3 * y) % N16].value : 0xFFFF);
  for (u32 format : {0u, 1u, 2u, 7u}) {  // an unknown format reads as 4444
    SCOPED_TRACE(format);
    show(addr, 512, format);
    const auto pic = framebuffer_rgba(display, mem);
    ASSERT_EQ(pic.size(), 522240u);
    for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
      for (u32 x = 0; x < PICTURE_WIDTH; ++x) {
        const Sample16& s = SAMPLES16[(x + 3 * y) % N16];
        expect_pixel(pic, x, y, format == 0 ? s.rgb565 : format == 1 ? s.rgb5551 : s.rgb4444);
      }
  }
}

TEST_F(PictureTest, Rgba8888TakesBytesAndIgnoresAlpha) {
  const u32 addr = 0x08100000;  // main RAM, width 576 (above 512)
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < 576; ++x)
      mem.write_u32(addr + (y * 576 + x) * 4, ((x * 7) & 0xFF) | ((y & 0xFF) << 8) | (((x ^ y) & 0xFF) << 16) | 0x12000000);
  show(addr, 576, 3);
  const auto pic = framebuffer_rgba(display, mem);
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y)
    for (u32 x = 0; x < PICTURE_WIDTH; ++x)
      expect_pixel(pic, x, y, {static_cast<u8>(x * 7), static_cast<u8>(y), static_cast<u8>(x ^ y)});
}

TEST_F(PictureTest, RegionEndStopsTheConversion) {
  // 4096 bytes before the end of VRAM hold two 512-pixel rows of 8888; the third row would pass the end.
  const u32 addr = 0x04000000 + Memory::VRAM_SIZE - 4096;
  for (u32 i = 0; i < 1024; ++i) mem.write_u32(addr + i * 4, 0x00FFFFFF);
  mem.vram[0] = 0x55;  // the start of VRAM must not appear as a wrapped third row
  show(addr, 512, 3);
  const auto pic = framebuffer_rgba(display, mem);
  expect_pixel(pic, 0, 0, {255, 255, 255});
  expect_pixel(pic, 479, 1, {255, 255, 255});
  expect_black_from_row(pic, 2);
}

TEST_F(PictureTest, HugeBufferWidthDoesNotWrap) {
  // Row 1 starts 2^32 bytes in: a 32-bit offset would wrap to row 0.
  const u32 addr = 0x08000000;
  for (u32 x = 0; x < PICTURE_WIDTH; ++x) mem.write_u32(addr + x * 4, 0x00FF00FF);
  show(addr, 0x40000000, 3);
  const auto pic = framebuffer_rgba(display, mem);
  expect_pixel(pic, 0, 0, {255, 0, 255});
  expect_pixel(pic, 479, 0, {255, 0, 255});
  expect_black_from_row(pic, 1);
}

TEST_F(PictureTest, NothingToShowGivesBlack) {
  mem.fill(0x04000000, 0xFF, Memory::VRAM_SIZE);
  mem.fill(0x00010000, 0xFF, Memory::SCRATCHPAD_SIZE);
  struct Case {
    u32 addr, width, format;
    u32 black_from;  // first black row
  };
  const Case cases[] = {
      {0, 512, 3, 0},           // no address
      {0x04000000, 0, 3, 0},    // no width
      {0x00000100, 512, 3, 0},  // unmapped
      {0x10000000, 512, 0, 0},  // unmapped
      // scratchpad: 16 KB holds 16 rows of 512 16-bit pixels
      {0x00010000, 512, 1, 16},
      // mirrored VRAM window, cached/uncached bits masked off
      {0x44600000, 512, 0, PICTURE_HEIGHT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " width " << c.width);
    show(c.addr, c.width, c.format);
    const auto pic = framebuffer_rgba(display, mem);
    ASSERT_EQ(pic.size(), PICTURE_BYTES);
    if (c.black_from > 0) {
      expect_pixel(pic, 0, 0, {255, 255, 255});
      expect_pixel(pic, 479, c.black_from - 1, {255, 255, 255});
    }
    if (c.black_from < PICTURE_HEIGHT) expect_black_from_row(pic, c.black_from);
  }
}

}  // namespace
}  // namespace tovrane
