/*
 * Converts between the machine's RGBA bytes, 0x00RRGGBB pictures, packed RGB24 bytes and 15-bit
 * thumbnails, and halves a full picture into a thumbnail. to_rgb24 chains thumbnail and
 * full_rgb24, and from_rgb15 reads the screens' shared table.
 */
#include "frontend/pixels.h"

#include "core/machine.h"
#include "frontend/screens/draw.h"

namespace tovrane::pixels {

void copy_picture(const Machine& machine, std::vector<u32>& picture) {
  from_rgba(machine.framebuffer_rgba(), picture);
}

void from_rgba(std::span<const u8> rgba, std::vector<u32>& picture) {
  // Trailing bytes short of a whole pixel are dropped.
  picture.resize(rgba.size() / 4);
  for (size_t i = 0; i < picture.size(); ++i) {
    const u8* p = &rgba[4 * i];
    picture[i] = (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
  }
}

std::vector<u32> thumbnail(std::span<const u32> picture) {
  std::vector<u32> out(kThumbPixels, 0);
  if (picture.size() < kPixels) return out;
  for (size_t y = 0; y < kThumbHeight; ++y) {
    const u32* top = &picture[2 * y * kWidth];
    const u32* bottom = top + kWidth;
    for (size_t x = 0; x < kThumbWidth; ++x) {
      const u32 a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
      u32 value = 0;
      for (int shift = 16; shift >= 0; shift -= 8) {
        const u32 sum =
            ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) + ((d >> shift) & 0xFF);
        // Adding 2 before dividing by 4 rounds to nearest. For example, channel values 10, 10, 11,
        // 11 sum to 42, and 44 >> 2 gives 11.
        value |= ((sum + 2) >> 2) << shift;
      }
      out[y * kThumbWidth + x] = value;
    }
  }
  return out;
}

std::vector<u8> full_rgb24(std::span<const u32> picture) {
  std::vector<u8> out(picture.size() * 3);
  for (size_t i = 0; i < picture.size(); ++i) {
    out[3 * i] = static_cast<u8>(picture[i] >> 16);
    out[3 * i + 1] = static_cast<u8>(picture[i] >> 8);
    out[3 * i + 2] = static_cast<u8>(picture[i]);
  }
  return out;
}

std::vector<u8> to_rgb24(std::span<const u32> picture) {
  return full_rgb24(thumbnail(picture));
}

std::vector<u16> to_rgb15(std::span<const u32> thumb) {
  std::vector<u16> out(thumb.size());
  for (size_t i = 0; i < thumb.size(); ++i) {
    const u32 p = thumb[i];
    // Each shift takes a channel's top five bits: red 23..19, green 15..11, blue 7..3. For
    // example, 0x00FF8000 gives r=31, g=16, b=0, packed as 543.
    const u32 r = (p >> 19) & 31, g = (p >> 11) & 31, b = (p >> 3) & 31;
    out[i] = static_cast<u16>(r | (g << 5) | (b << 10));
  }
  return out;
}

std::span<const u32> rgb15_table() {
  return screens::rgb15_table();
}

std::vector<u32> from_rgb15(std::span<const u16> thumb) {
  const std::span<const u32> table = rgb15_table();
  std::vector<u32> out(thumb.size());
  // Masking off bit 15 keeps every index a 15-bit value.
  for (size_t i = 0; i < thumb.size(); ++i) out[i] = table[thumb[i] & 0x7FFF];
  return out;
}

}  // namespace tovrane::pixels
