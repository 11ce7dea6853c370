/*
 * Turns the guest's displayed framebuffer into a PICTURE_WIDTH × PICTURE_HEIGHT RGBA picture and
 * serves the sceDisplay calls that set and query mode, framebuffer and timing. SetFrameBuf with
 * arg(3) equal to 1 only stores a pending buffer; any other value replaces the current buffer at
 * once and drops the pending one. Conversion reads straight from the memory region holding
 * top_addr, widens 16-bit pixels to 8 bits per channel and forces alpha opaque; anything past the
 * region's end is painted black.
 */
#include "core/kernel/system/display.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane {

namespace {

// Repeats the top bits in the low bits so 0 maps to 0 and 31 to 255: 31<<3 | 31>>2 = 248 | 7.
constexpr u32 widen5(u32 c) {
  return (c << 3) | (c >> 2);
}
// 63<<2 | 63>>4 = 252 | 3 = 255.
constexpr u32 widen6(u32 c) {
  return (c << 2) | (c >> 4);
}
// 15 × 17 = 255 and 0x8 × 17 = 0x88.
constexpr u32 widen4(u32 c) {
  return c * 17;
}

// Pixels are built whole as R | G << 8 | B << 16 | A << 24 and stored as little-endian words, so the
// loops below vectorise; the bytes are the same as red, green, blue, alpha stored one by one.
static_assert(std::endian::native == std::endian::little);
constexpr u32 OPAQUE = 0xFF000000;

template <u32 Format>
void convert_row(const u8* src, u8* out, u32 count) {
  for (u32 x = 0; x < count; ++x) {
    u32 px;
    // Format 3 already holds 8-bit channels, so only alpha is forced.
    if constexpr (Format == 3) {
      std::memcpy(&px, src + 4 * x, 4);
      px |= OPAQUE;
    } else {
      u16 h;
      std::memcpy(&h, src + 2 * x, 2);
      const u32 w = h;
      if constexpr (Format == 0) {
        // Format 0 has red in the low 5 bits, 6 bits of green, then 5 of blue.
        px = widen5(w & 0x1F) | widen6((w >> 5) & 0x3F) << 8 | widen5(w >> 11) << 16;
      } else if constexpr (Format == 1) {
        // Format 1 packs three 5-bit channels; bit 15 is ignored.
        px = widen5(w & 0x1F) | widen5((w >> 5) & 0x1F) << 8 | widen5((w >> 10) & 0x1F) << 16;
      } else {
        // Format 2 packs three 4-bit channels; the top nibble is ignored.
        px = widen4(w & 0xF) | widen4((w >> 4) & 0xF) << 8 | widen4((w >> 8) & 0xF) << 16;
      }
      px |= OPAQUE;
    }
    std::memcpy(out + 4 * x, &px, 4);
  }
}

/// Opaque black from `from` to the end of the picture.
void fill_black(std::vector<u8>& picture, size_t from) {
  for (size_t i = from; i < PICTURE_BYTES; i += 4) std::memcpy(picture.data() + i, &OPAQUE, 4);
}

}  // namespace

std::vector<u8> framebuffer_rgba(const DisplayState& display, const Memory& mem) {
  std::vector<u8> picture;
  framebuffer_rgba(display, mem, picture);
  return picture;
}

void framebuffer_rgba(const DisplayState& display, const Memory& mem, std::vector<u8>& picture) {
  picture.resize(PICTURE_BYTES);
  const DisplayFrameBuf& fb = display.framebuffer;
  u32 region = 0;
  // A zero address or width shows all black. Otherwise region is used as the number of bytes
  // readable from base.
  const u8* base = fb.top_addr == 0 || fb.buffer_width == 0 ? nullptr : mem.locate(fb.top_addr, region);
  if (!base) return fill_black(picture, 0);
  const u32 bpp = fb.format == 3 ? 4 : 2;
  // Any format other than 0, 1 and 3 converts as 2.
  const auto convert = fb.format == 0   ? &convert_row<0>
                       : fb.format == 1 ? &convert_row<1>
                       : fb.format == 3 ? &convert_row<3>
                                        : &convert_row<2>;
  for (u32 y = 0; y < PICTURE_HEIGHT; ++y) {
    // 64-bit: a guest buffer width can be as large as 2^32 - 1.
    const u64 start = u64{y} * fb.buffer_width * bpp;
    // For example, width 512 at 2 bytes a pixel puts row 10 at byte 10240. With region 10500 only
    // (10500 - 10240) / 2 = 130 pixels fit, and the rest of the picture goes black.
    const u64 fitting = start < region ? (region - start) / bpp : 0;
    const u32 count = static_cast<u32>(std::min<u64>(fitting, PICTURE_WIDTH));
    const size_t row = size_t{y} * PICTURE_WIDTH * 4;
    if (count > 0) convert(base + start, picture.data() + row, count);
    // The region ends inside this row: the rest stays black.
    if (count < PICTURE_WIDTH) return fill_black(picture, row + size_t{count} * 4);
  }
}

namespace display {

void sceDisplaySetMode(HleCtx& ctx) {
  const u32 mode = ctx.arg(0), width = ctx.arg(1), height = ctx.arg(2);
  // Only mode 0 is accepted, with each dimension from 1 up to the picture size.
  if (mode != 0 || width == 0 || width > PICTURE_WIDTH || height == 0 || height > PICTURE_HEIGHT)
    return ctx.ret(ERR_INVALID_MODE);
  DisplayState& d = ctx.kernel.display;
  d.mode = 0;
  d.width = width;
  d.height = height;
  ctx.ret(0);
}

void sceDisplayGetMode(HleCtx& ctx) {
  const DisplayState& d = ctx.kernel.display;
  ctx.mem.write_u32_opt(ctx.arg(0), d.mode);
  ctx.mem.write_u32_opt(ctx.arg(1), d.width);
  ctx.mem.write_u32_opt(ctx.arg(2), d.height);
  ctx.ret(0);
}

void sceDisplaySetFrameBuf(HleCtx& ctx) {
  const DisplayFrameBuf fb{ctx.arg(0), ctx.arg(1), ctx.arg(2)};
  if (fb.format > 3) return ctx.ret(ERR_INVALID_FORMAT);
  // A zero address is accepted with any width; otherwise the width must be at least 512 and a
  // multiple of 64.
  if (fb.top_addr != 0 && (fb.buffer_width < 512 || fb.buffer_width % 64 != 0))
    return ctx.ret(ERR_INVALID_SIZE);
  DisplayState& d = ctx.kernel.display;
  if (ctx.arg(3) == 1) {
    d.pending = fb;
  } else {
    d.framebuffer = fb;
    d.pending.reset();
  }
  ctx.ret(0);
}

void sceDisplayGetFrameBuf(HleCtx& ctx) {
  const DisplayState& d = ctx.kernel.display;
  // Asking with arg(3) equal to 1 reports the pending buffer when there is one, else the current
  // buffer.
  const DisplayFrameBuf& fb = ctx.arg(3) == 1 && d.pending ? *d.pending : d.framebuffer;
  ctx.mem.write_u32_opt(ctx.arg(0), fb.top_addr);
  ctx.mem.write_u32_opt(ctx.arg(1), fb.buffer_width);
  ctx.mem.write_u32_opt(ctx.arg(2), fb.format);
  ctx.ret(0);
}

void sceDisplayWaitVblankStart(HleCtx& ctx) {
  ctx.ret(0);
  // The CB forms wait the same way: callbacks do not end this wait.
  thread::wait_current(ctx, WaitReason::of(WaitKind::Vblank), 0);
}

void sceDisplayGetVcount(HleCtx& ctx) {
  ctx.ret(static_cast<u32>(ctx.kernel.vblank_count));
}

void sceDisplayGetCurrentHcount(HleCtx& ctx) {
  // Accumulated lines modulo lines per frame give the line within the current frame.
  ctx.ret(static_cast<u32>(ctx.kernel.clock_ps / LINE_PS % LINES_PER_FRAME));
}

void sceDisplayGetAccumulatedHcount(HleCtx& ctx) {
  ctx.ret(static_cast<u32>(ctx.kernel.clock_ps / LINE_PS));
}

void sceDisplayGetFramePerSec(HleCtx& ctx) {
  // The rate goes back in FPU register 0, beside the integer return value 0.
  ctx.cpu.fpu.fpr[0] = FRAMES_PER_SECOND_BITS;
  ctx.ret(0);
}

}  // namespace display
}  // namespace tovrane
