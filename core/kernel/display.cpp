/*
 * Turns the guest framebuffer into an RGBA picture of fixed size. framebuffer_rgba locates the
 * memory region holding the buffer and picks a row converter for its format. It then copies rows
 * while they fit in that region; anything it cannot read stays opaque black.
 */
#include "kernel/display.h"

#include <algorithm>
#include <cstring>

#include "mem.h"

namespace tovrane {

namespace {

// Each widens a channel to 8 bits by repeating its high bits in the low ones: widen5(31) is 255,
// widen5(16) is 132, widen4(15) is 255.
constexpr u8 widen5(u32 c) { return static_cast<u8>((c << 3) | (c >> 2)); }
constexpr u8 widen6(u32 c) { return static_cast<u8>((c << 2) | (c >> 4)); }
constexpr u8 widen4(u32 c) { return static_cast<u8>(c * 17); }

template <u32 Format>
void convert_row(const u8* src, u8* out, u32 count) {
  for (u32 x = 0; x < count; ++x, out += 4) {
    // Format 3 is four bytes a pixel and its fourth byte is dropped; the others read a
    // little-endian 16-bit word, the first channel from its low bits.
    if constexpr (Format == 3) {
      out[0] = src[4 * x];
      out[1] = src[4 * x + 1];
      out[2] = src[4 * x + 2];
    } else {
      const u32 w = src[2 * x] | (u32{src[2 * x + 1]} << 8);
      if constexpr (Format == 0) {
        out[0] = widen5(w & 0x1F);
        out[1] = widen6((w >> 5) & 0x3F);
        out[2] = widen5(w >> 11);
      } else if constexpr (Format == 1) {
        out[0] = widen5(w & 0x1F);
        out[1] = widen5((w >> 5) & 0x1F);
        out[2] = widen5((w >> 10) & 0x1F);
      } else {
        out[0] = widen4(w & 0xF);
        out[1] = widen4((w >> 4) & 0xF);
        out[2] = widen4((w >> 8) & 0xF);
      }
    }
  }
}

}  // namespace

std::vector<u8> framebuffer_rgba(const DisplayState& display, const Memory& mem) {
  std::vector<u8> picture(PICTURE_BYTES, 0);
  // All alpha bytes are 255, so pixels never written are opaque black.
  for (size_t i = 3; i < PICTURE_BYTES; i += 4) picture[i] = 255;
  const DisplayFrameBuf& fb = display.framebuffer;
  if (fb.top_addr == 0 || fb.buffer_width == 0) return picture;
  u32 region;
  const u8* base = mem.locate(fb.top_addr, region);
  if (!base) return picture;
  const u32 bpp = fb.format == 3 ? 4 : 2;
  // Any format other than 0, 1 or 3 is read as format 2.
  const auto convert = fb.format == 0   ? &convert_row<0>
                       : fb.format == 1 ? &convert_row<1>
                       : fb.format == 3 ? &convert_row<3>
                                        : &convert_row<2>;
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y) {
    // 64-bit: a guest buffer width can be as large as 2^32 - 1.
    const u64 start = u64{y} * fb.buffer_width * bpp;
    // region is the byte count readable from base; region 1000, start 960 and bpp 2 give 20
    // pixels, and the loop then stops.
    const u64 fitting = start < region ? (region - start) / bpp : 0;
    const u32 count = static_cast<u32>(std::min<u64>(fitting, PICTURE_WIDTH));
    if (count > 0) convert(base + start, picture.data() + size_t{y} * PICTURE_WIDTH * 4, count);
    if (count < PICTURE_WIDTH) break;  // the region ends inside this row: the rest stays black
  }
  return picture;
}

}  // namespace tovrane
