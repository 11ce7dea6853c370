// The picture rows of sceMpeg: pixel mode, YCbCr buffers, the decode and stop rows and colour conversion.
// Each picture is converted into a host buffer and reaches guest memory in one write (one per row for Csc).

#include <algorithm>
#include <variant>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/mpeg_internal.h"
#include "core/kernel/media/yuv.h"
#include "core/mem.h"
#include "h264/decoder.h"

namespace tovrane {

void VideoDecoderDelete::operator()(h264::Decoder* d) const {
  delete d;
}

namespace mpeg {

namespace {

constexpr u32 MAX_LINES = 272;
constexpr u32 MAX_WIDTH = 1024;
constexpr u32 YCBCR_HEADER = 16;

// One unsigned test for both: 0 and anything above 1024 wrap past 1023.
bool bad_size(u32 w, u32 h) {
  return ((MAX_WIDTH - h) | (MAX_WIDTH - w)) > 1023;
}

// Bytes of the three planes of a w × h YCbCr buffer: chroma rows are w rounded down to even, halved, twice.
u32 ycbcr_planes(u32 w, u32 h) {
  return w * h + (h / 2) * (w & ~1u);
}

// A picture whose planes do not hold its size is not trusted with host reads.
bool planes_whole(const h264::Picture& p) {
  const u64 chroma = (p.width / 2) * (p.height / 2);
  return p.y.size() == p.width * p.height && p.cb.size() == chroma && p.cr.size() == chroma;
}

std::optional<h264::Picture> take_and_decode(MpegContext& c) {
  const std::vector<u8> au = std::move(c.video_au);
  c.video_au.clear();
  std::optional<h264::Picture> pic = decode_picture(c, au);
  if (pic && !planes_whole(*pic)) pic.reset();
  return pic;
}

}  // namespace

std::optional<h264::Picture> decode_picture(MpegContext& context, std::span<const u8> bytes) {
  if (!context.video_decoder) context.video_decoder.reset(new h264::Decoder());
  h264::DecodeOutcome out = context.video_decoder->decode(bytes);
  if (h264::Picture* pic = std::get_if<h264::Picture>(&out)) return std::move(*pic);
  if (std::holds_alternative<h264::DecodeError>(out)) ++context.video_errors;
  return std::nullopt;
}

void sceMpegAvcDecodeMode(HleCtx& ctx) {
  const u64 bad_before = ctx.mem.bad_reads;
  const u32 mode = ctx.mem.read_u32(ctx.arg(1) + 4);
  if (ctx.mem.bad_reads == bad_before && mode > 3) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  if (MpegContext* c = find_context(ctx)) c->pixel_mode = mode;
  ctx.ret(0);
}

void sceMpegAvcDecode(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  const u32 mode = c ? c->pixel_mode : 3;
  const u32 bpp = yuv::bytes_per_pixel(mode);
  const u32 width = std::min(ctx.arg(2), MAX_WIDTH);
  const u32 n = bpp * width * MAX_LINES;
  const u32 fb = ctx.mem.read_u32(ctx.arg(3));
  const std::optional<h264::Picture> pic = c ? take_and_decode(*c) : std::nullopt;
  if (!pic) {
    ctx.mem.fill(fb, 0, n);
  } else {
    const u32 pw = static_cast<u32>(pic->width);
    const u32 rows = static_cast<u32>(std::min<u64>(pic->height, MAX_LINES));
    const u32 cols = std::min(width, pw);
    std::vector<u8> frame(n, 0);
    for (u32 y = 0; y < rows; ++y) {
      const size_t chroma = size_t{y / 2} * (pw / 2);
      yuv::convert_row(yuv::layout_of(mode), pic->y.data() + size_t{y} * pw, pic->cb.data() + chroma,
                       pic->cr.data() + chroma, 0, cols, frame.data() + size_t{y} * width * bpp);
    }
    ctx.mem.write_bytes(fb, frame);
  }
  ctx.mem.write_u32_opt(ctx.arg(4), 1);
  ctx.ret(0);
}

void sceMpegAvcDecodeStop(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(3), 0);
  ctx.ret(0);
}

void sceMpegAvcQueryYCbCrSize(HleCtx& ctx) {
  const u32 w = ctx.arg(2), h = ctx.arg(3), out = ctx.arg(4);
  if (out == 0 || bad_size(w, h)) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  ctx.mem.write_u32(out, ycbcr_planes(w, h) + YCBCR_HEADER);
  ctx.ret(0);
}

void sceMpegAvcInitYCbCr(HleCtx& ctx) {
  const u32 w = ctx.arg(2), h = ctx.arg(3), buf = ctx.arg(4);
  if (bad_size(w, h)) return ctx.ret(ERR_MPEG_INVALID_VALUE);
  ctx.mem.write_u32(buf, w);
  ctx.mem.write_u32(buf + 4, h);
  ctx.mem.fill(buf + YCBCR_HEADER, 16, w * h);
  ctx.mem.fill(buf + YCBCR_HEADER + w * h, 128, (h / 2) * (w & ~1u));
  ctx.ret(0);
}

void sceMpegAvcDecodeYCbCr(HleCtx& ctx) {
  const u32 buf = ctx.mem.read_u32(ctx.arg(2));
  u32 status = 0;
  MpegContext* c = find_context(ctx);
  const std::optional<h264::Picture> pic = c ? take_and_decode(*c) : std::nullopt;
  if (pic && buf != 0) {
    const u32 bw = ctx.mem.read_u32(buf), bh = ctx.mem.read_u32(buf + 4);
    // The buffer's size comes from guest memory: one that InitYCbCr would refuse gets nothing.
    if (!bad_size(bw, bh)) {
      const u32 bw2 = bw / 2, bh2 = bh / 2;
      const u32 pw = static_cast<u32>(pic->width), pw2 = pw / 2;
      const u32 cw = std::min(bw, pw);
      const u32 ch = static_cast<u32>(std::min<u64>(bh, pic->height));
      std::vector<u8> out(ycbcr_planes(bw, bh), 128);
      std::fill_n(out.begin(), size_t{bw} * bh, u8{16});
      for (u32 row = 0; row < ch; ++row)
        std::copy_n(pic->y.data() + size_t{row} * pw, cw, out.data() + size_t{row} * bw);
      const size_t cb_at = size_t{bw} * bh, cr_at = cb_at + size_t{bw2} * bh2;
      for (u32 row = 0; row < ch / 2; ++row) {
        std::copy_n(pic->cb.data() + size_t{row} * pw2, cw / 2, out.data() + cb_at + size_t{row} * bw2);
        std::copy_n(pic->cr.data() + size_t{row} * pw2, cw / 2, out.data() + cr_at + size_t{row} * bw2);
      }
      ctx.mem.write_bytes(buf + YCBCR_HEADER, out);
      status = 1;
    }
  }
  ctx.mem.write_u32_opt(ctx.arg(3), status);
  ctx.ret(0);
}

void sceMpegAvcDecodeStopYCbCr(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(2), 0);
  ctx.ret(0);
}

void sceMpegAvcCsc(HleCtx& ctx) {
  const MpegContext* c = find_context(ctx);
  const u32 mode = c ? c->pixel_mode : 3;
  const u32 bpp = yuv::bytes_per_pixel(mode);
  const u32 src = ctx.arg(1), rect = ctx.arg(2), fb_width = ctx.arg(3), dst = ctx.arg(4);
  const u32 sw = ctx.mem.read_u32(src), sh = ctx.mem.read_u32(src + 4);
  const u32 x = ctx.mem.read_u32(rect), y = ctx.mem.read_u32(rect + 4);
  const u32 rw = ctx.mem.read_u32(rect + 8), rh = ctx.mem.read_u32(rect + 12);
  if (fb_width == 0 || bad_size(sw, sh)) return ctx.ret(ERR_MPEG_INVALID_VALUE);

  const u32 sw2 = sw / 2;
  const size_t cb_at = size_t{sw} * sh, cr_at = cb_at + size_t{sw2} * (sh / 2);
  // Odd sizes let the last chroma row and column run past the planes' bytes; those samples read as 0,
  // like the samples of planes that run past the end of their memory region.
  const size_t reach = cr_at + size_t{(sh - 1) / 2} * sw2 + (sw - 1) / 2 + 1;
  const size_t planes = ycbcr_planes(sw, sh);
  const std::optional<std::span<const u8>> mapped = ctx.mem.slice(src + YCBCR_HEADER);
  std::vector<u8> copy;
  const u8* p = nullptr;
  if (mapped && mapped->size() >= planes && reach <= planes) {
    p = mapped->data();
  } else {
    copy.assign(std::max(planes, reach), 0);
    if (mapped) std::copy_n(mapped->data(), std::min(mapped->size(), planes), copy.begin());
    p = copy.data();
  }

  const u32 rows = y > sh ? 0 : std::min(rh, sh - y);
  const u32 line = std::min(fb_width, MAX_WIDTH);
  const u32 cols = std::min({rw, x > sw ? 0 : sw - x, line});
  const u32 pitch = line * bpp;
  std::vector<u8> out(size_t{cols} * bpp);
  for (u32 i = 0; i < rows; ++i) {
    const u32 sy = y + i;
    const size_t chroma = size_t{sy / 2} * sw2;
    yuv::convert_row(yuv::layout_of(mode), p + size_t{sy} * sw + x, p + cb_at + chroma, p + cr_at + chroma, x,
                     cols, out.data());
    ctx.mem.write_bytes(dst + i * pitch, out);
  }
  ctx.ret(0);
}

}  // namespace mpeg
}  // namespace tovrane
