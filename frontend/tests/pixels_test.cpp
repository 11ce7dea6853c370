/*
 * Tests the pixels helpers on 480×272 pictures held as 0xRRGGBB words. It covers the 2×2 thumbnail
 * with per-channel rounding, the conversion from RGBA, and 24-bit output at full and half size. It
 * also covers the 15-bit colour table with its packing and widening. The last test reads the table
 * from two threads started together and checks that they see the same storage.
 */
#include "frontend/pixels.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovrane {
namespace {

TEST(PixelsTest, ThumbnailRoundsEachChannel) {
  struct Case {
    // Each expected channel fits (a + b + c + d + 2) >> 2. For the last case, red is (0x10 + 0x20
    // + 0x30 + 0x40 + 2) >> 2 = 162 >> 2 = 0x28.
    u32 a, b, c, d, want;
  } cases[] = {
      {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
      {0x010000, 0x010000, 0x010000, 0, 0x010000},
      {0x000100, 0x000100, 0, 0, 0x000100},
      {0x000001, 0, 0, 0, 0},
      {0x102030, 0x203040, 0x304050, 0x405060, 0x283848},
  };
  for (const Case& k : cases) {
    std::vector<u32> picture(pixels::kPixels, 0);
    // The block at thumbnail (239, 135), the last one.
    const size_t x = 478, y = 270;
    picture[y * 480 + x] = k.a;
    picture[y * 480 + x + 1] = k.b;
    picture[(y + 1) * 480 + x] = k.c;
    picture[(y + 1) * 480 + x + 1] = k.d;
    const std::vector<u32> thumb = pixels::thumbnail(picture);
    ASSERT_EQ(thumb.size(), pixels::kThumbPixels);
    EXPECT_EQ(thumb.back(), k.want);
    // The first thumbnail pixel comes from an all-zero block, so nothing spills into other pixels.
    EXPECT_EQ(thumb[0], 0u);
  }
  // A picture one pixel short gives a full-size all-black thumbnail rather than a shorter one.
  const std::vector<u32> short_one(pixels::kPixels - 1, 0xFFFFFF);
  EXPECT_EQ(pixels::thumbnail(short_one), std::vector<u32>(pixels::kThumbPixels, 0));
}

TEST(PixelsTest, Rgb24AndCopyDropAlpha) {
  std::vector<u8> rgba(pixels::kPixels * 4, 0xFF);
  rgba[0] = 0x12, rgba[1] = 0x34, rgba[2] = 0x56, rgba[3] = 0x00;
  std::vector<u32> picture{1, 2, 3};
  // The three prior entries are replaced and the vector is resized to kPixels. Alpha 0 in the
  // first pixel is simply dropped.
  pixels::from_rgba(rgba, picture);
  ASSERT_EQ(picture.size(), pixels::kPixels);
  EXPECT_EQ(picture[0], 0x123456u);
  EXPECT_EQ(picture[1], 0xFFFFFFu);

  const std::vector<u8> full = pixels::full_rgb24(picture);
  EXPECT_EQ(full.size(), 391'680u);
  EXPECT_EQ((std::vector<u8>(full.begin(), full.begin() + 3)), (std::vector<u8>{0x12, 0x34, 0x56}));
  const std::vector<u8> small = pixels::to_rgb24(picture);
  // 97,920 = 240 × 136 × 3, half size in each direction.
  EXPECT_EQ(small.size(), 97'920u);
  // (0x12 + 3 * 0xFF + 2) >> 2 and so on.
  EXPECT_EQ((std::vector<u8>(small.begin(), small.begin() + 3)), (std::vector<u8>{0xC4, 0xCC, 0xD5}));
}

TEST(PixelsTest, FifteenBitPixels) {
  // A five-bit channel v widens to (v << 3) | (v >> 2). Red sits in bits 0 to 4 and blue in bits
  // 10 to 14, so 0x0001 gives red 8 and 0x0400 gives blue 8.
  EXPECT_EQ(pixels::rgb15_table()[0x7FFF], 0x00FFFFFFu);
  EXPECT_EQ(pixels::rgb15_table()[0x0001], 0x00080000u);
  EXPECT_EQ(pixels::rgb15_table()[0x0400], 0x00000008u);
  EXPECT_EQ(pixels::from_rgb15(std::vector<u16>{0xFFFF})[0], 0x00FFFFFFu);  // bit 15 is ignored
  // Packing keeps each channel's top five bits; widening repeats them into the low ones.
  const std::vector<u16> packed = pixels::to_rgb15(std::vector<u32>{0xFF0804, 0x07F8FF});
  // 0xFF0804 packs to red 31, green 0x08 >> 3 = 1 and blue 0x04 >> 3 = 0. 0x07F8FF packs to red 0,
  // green 31 and blue 31.
  EXPECT_EQ(packed, (std::vector<u16>{0x1F | (1 << 5) | (0 << 10), 0 | (0x1F << 5) | (0x1F << 10)}));
  // Widening green 1 gives (1 << 3) | (1 >> 2) = 8, so the first pixel comes back as 0xFF0800, not
  // 0xFF0804.
  EXPECT_EQ(pixels::from_rgb15(packed)[0], 0xFF0800u);

  // Two threads arriving first get the one table.
  const u32* seen[2]{};
  std::thread a([&] { seen[0] = pixels::rgb15_table().data(); });
  std::thread b([&] { seen[1] = pixels::rgb15_table().data(); });
  a.join();
  b.join();
  // Equal data pointers mean both threads were handed the same table.
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace tovrane
