// The picture rows of sceMpeg: pixel mode, YCbCr buffers and the decode and stop rows. No H.264
// decoder is attached yet, so a decode takes the pending access unit and gives no picture.

#include "kernel/hle.h"
#include "kernel/kernel.h"
#include "kernel/media/mpeg.h"
#include "kernel/media/mpeg_internal.h"
#include "mem.h"

namespace tovrane::mpeg {

namespace {

constexpr u32 MAX_LINES = 272;
constexpr u32 MAX_WIDTH = 1024;
constexpr u32 YCBCR_HEADER = 16;

// One unsigned test for both: 0 and anything above 1024 wrap past 1023.
bool bad_size(u32 w, u32 h) { return ((MAX_WIDTH - h) | (MAX_WIDTH - w)) > 1023; }

u32 bytes_per_pixel(u32 mode) { return mode == 3 ? 4 : 2; }

}  // namespace

void sceMpegAvcDecodeMode(HleCtx& ctx) {
  const u64 bad_before = ctx.mem.bad_reads;
  const u32 mode = ctx.mem.read_u32(ctx.arg(1) + 4);
  if (ctx.mem.bad_reads == bad_before && mode > 3) return ctx.ret(ERR_UNKNOWN);
  if (MpegContext* c = find_context(ctx)) c->pixel_mode = mode;
  ctx.ret(0);
}

void sceMpegAvcDecode(HleCtx& ctx) {
  MpegContext* c = find_context(ctx);
  const u32 width = std::min(ctx.arg(2), MAX_WIDTH);
  const u32 n = bytes_per_pixel(c ? c->pixel_mode : 3) * width * MAX_LINES;
  const u32 fb = ctx.mem.read_u32(ctx.arg(3));
  // The unit is consumed; without a picture the frame buffer is cleared.
  if (c) c->video_au.clear();
  ctx.mem.fill(fb, 0, n);
  ctx.mem.write_u32_opt(ctx.arg(4), 1);
  ctx.ret(0);
}

void sceMpegAvcDecodeStop(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(3), 0);
  ctx.ret(0);
}

void sceMpegAvcQueryYCbCrSize(HleCtx& ctx) {
  const u32 w = ctx.arg(2), h = ctx.arg(3), out = ctx.arg(4);
  if (out == 0 || bad_size(w, h)) return ctx.ret(ERR_UNKNOWN);
  ctx.mem.write_u32(out, w * h + (h / 2) * (w & ~1u) + YCBCR_HEADER);
  ctx.ret(0);
}

void sceMpegAvcInitYCbCr(HleCtx& ctx) {
  const u32 w = ctx.arg(2), h = ctx.arg(3), buf = ctx.arg(4);
  if (bad_size(w, h)) return ctx.ret(ERR_UNKNOWN);
  ctx.mem.write_u32(buf, w);
  ctx.mem.write_u32(buf + 4, h);
  ctx.mem.fill(buf + YCBCR_HEADER, 16, w * h);
  ctx.mem.fill(buf + YCBCR_HEADER + w * h, 128, (h / 2) * (w & ~1u));
  ctx.ret(0);
}

void sceMpegAvcDecodeYCbCr(HleCtx& ctx) {
  // No picture comes: the buffer is left alone and the status says so.
  if (MpegContext* c = find_context(ctx)) c->video_au.clear();
  ctx.mem.write_u32_opt(ctx.arg(3), 0);
  ctx.ret(0);
}

void sceMpegAvcDecodeStopYCbCr(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(2), 0);
  ctx.ret(0);
}

void sceMpegAvcCsc(HleCtx& ctx) {
  const u32 src = ctx.arg(1);
  const u32 sw = ctx.mem.read_u32(src), sh = ctx.mem.read_u32(src + 4);
  if (ctx.arg(3) == 0 || bad_size(sw, sh)) return ctx.ret(ERR_UNKNOWN);
  ctx.ret(0);
}

}  // namespace tovrane::mpeg
