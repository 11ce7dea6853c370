// Movie pictures: colour conversion, the decode rows with a decoder whose slice data is painted by the test,
// YCbCr buffers and the rectangle conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/kernel/media/mpeg.h"
#include "core/kernel/media/yuv.h"
#include "core/kernel/nid.h"
#include "core/mem.h"
#include "core/state/archive.h"
#include "core/tests/support/wait_fixture.h"
#include "h264/decoder.h"
#include "h264/tests/stream_writer.h"

namespace tovrane {
namespace {

using Bytes = std::vector<u8>;

constexpr u32 RING = 0x08900000;
constexpr u32 DATA = 0x08A00000;
constexpr u32 HANDLE = 0x08910000;
constexpr u32 WORK = 0x08920000;
constexpr u32 ARGS = 0x08930000;  // frame-buffer word, status word, mode and rectangle records
constexpr u32 FB_WORD = ARGS;
constexpr u32 STATUS = ARGS + 0x10;
constexpr u32 MODE = ARGS + 0x20;
constexpr u32 RECT = ARGS + 0x30;
constexpr u32 YCC = 0x08980000;  // a guest YCbCr buffer
constexpr u32 FB = 0x08C00000;   // frame buffer in main RAM, room for 1024 × 272 × 4 and more
constexpr u32 RAM_END = 0x0A000000;
constexpr u8 GUARD = 0xEE;

// Straight from the BT.601 integer rule, one sample at a time: the reference for the row loops.
u32 reference_pixel(u32 mode, i32 y, i32 cb, i32 cr) {
  auto clamp = [](i32 v) { return static_cast<u32>(v < 0 ? 0 : v > 255 ? 255 : v); };
  const i32 k = 298 * y;
  const u32 r = clamp((k + 409 * (cr - 128) - 4640) >> 8);
  const u32 g = clamp((k - 100 * (cb - 128) - 208 * (cr - 128) - 4640) >> 8);
  const u32 b = clamp((k + 516 * (cb - 128) - 4640) >> 8);
  switch (mode) {
    case 0:
      return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
    case 1:
      return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000;
    case 2:
      return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | 0xF000;
    default:
      return r | g << 8 | b << 16 | 0xFF000000;
  }
}

void put_pixel(Bytes& out, size_t at, u32 bpp, u32 px) {
  for (u32 i = 0; i < bpp; ++i) out[at + i] = static_cast<u8>(px >> (8 * i));
}

// The painted picture: every sample a function of its position, so misplaced rows and columns show.
u8 luma_at(u64 x, u64 y) {
  return static_cast<u8>(x * 7 + y * 13 + 5);
}
u8 cb_at(u64 cx, u64 cy) {
  return static_cast<u8>(cx * 3 + cy * 11 + 40);
}
u8 cr_at(u64 cx, u64 cy) {
  return static_cast<u8>(cx * 5 + cy * 2 + 90);
}

std::optional<std::array<u8, 3>> g_flat;  // one colour for the whole picture instead of the pattern

mb16::SliceOutcome paint(mb16::PicCtx& ctx, h264::BitReader&, bool, u64) {
  for (u64 y = 0; y < ctx.luma_height; ++y)
    for (u64 x = 0; x < ctx.luma_stride; ++x)
      ctx.luma_plane[y * ctx.luma_stride + x] = g_flat ? (*g_flat)[0] : luma_at(x, y);
  for (u64 y = 0; y < ctx.chroma_height; ++y) {
    for (u64 x = 0; x < ctx.chroma_stride; ++x) {
      ctx.cb_plane[y * ctx.chroma_stride + x] = g_flat ? (*g_flat)[1] : cb_at(x, y);
      ctx.cr_plane[y * ctx.chroma_stride + x] = g_flat ? (*g_flat)[2] : cr_at(x, y);
    }
  }
  return {true, ctx.mb_count(), {}};
}

mb16::SliceOutcome broken(mb16::PicCtx&, h264::BitReader&, bool, u64) {
  return {false, 0, "only I_4x4 / I_16x16 / I_PCM macroblocks"};
}

/// Parameter sets and one IDR picture of the given size in macroblocks.
Bytes idr_unit(u32 width_mbs, u32 height_mbs) {
  h264::test::SpsFields sps;
  sps.width_mbs = width_mbs;
  sps.height_mbs = height_mbs;
  // Deblocking off: the painted samples must come out as painted.
  h264::test::PpsFields pps;
  pps.deblock_control = true;
  h264::test::SliceFields slice;
  slice.deblock_idc = 1;
  return h264::test::cat({h264::test::nal(7, 3, h264::test::sps_rbsp(sps)),
                          h264::test::nal(8, 3, h264::test::pps_rbsp(pps)),
                          h264::test::nal(5, 3, h264::test::slice_rbsp(slice, sps, pps, 5, 3))});
}

/// A slice that names a picture parameter set nobody sent.
Bytes unknown_pps_unit() {
  const h264::test::SpsFields sps;
  h264::test::PpsFields pps;
  h264::test::SliceFields slice;
  slice.pps_id = 7;
  return h264::test::nal(5, 3, h264::test::slice_rbsp(slice, sps, pps, 5, 3));
}

class MpegPictureTest : public test::WaitTest {
 protected:
  void SetUp() override {
    g_flat.reset();
    ASSERT_EQ(call("sceMpegRingbufferConstruct", {RING, 8, DATA, 8 * 2048, 0x08850000, 0}), 0u);
    ASSERT_EQ(call("sceMpegCreate", {HANDLE, WORK, 0x10000, RING}), 0u);
    mem.write_u32(FB_WORD, FB);
  }
  MpegContext& ctx() { return k.mpeg_contexts.at(WORK); }
  /// The context's decoder, made by a first decode of nothing, with the test's slice painter in it.
  h264::Decoder& painted_decoder(h264::SliceDrivers drivers = {paint, nullptr}) {
    if (!ctx().video_decoder) {
      EXPECT_FALSE(mpeg::decode_picture(ctx(), {}));
    }
    ctx().video_decoder->drivers = drivers;
    return *ctx().video_decoder;
  }
  void set_mode(u32 mode) {
    mem.write_u32(MODE + 4, mode);
    ASSERT_EQ(call("sceMpegAvcDecodeMode", {HANDLE, MODE}), 0u);
  }
  u32 decode(u32 frame_width) { return call("sceMpegAvcDecode", {HANDLE, 0, frame_width, FB_WORD, STATUS}); }
  u32 decode_ycbcr() { return call("sceMpegAvcDecodeYCbCr", {HANDLE, 0, FB_WORD + 4, STATUS}); }
  /// The frame AvcDecode should write for the painted picture of pw × ph.
  static Bytes expected_frame(u32 mode, u32 pw, u32 ph, u32 width) {
    const u32 w = std::min(width, 1024u), bpp = mode == 3 ? 4 : 2;
    Bytes out(size_t{w} * 272 * bpp, 0);
    for (u32 y = 0; y < std::min(ph, 272u); ++y)
      for (u32 x = 0; x < std::min(w, pw); ++x)
        put_pixel(out, (size_t{y} * w + x) * bpp, bpp,
                  reference_pixel(mode, luma_at(x, y), cb_at(x / 2, y / 2), cr_at(x / 2, y / 2)));
    return out;
  }
};

// Colour conversion.

TEST(Yuv, ColoursOfEachLayout) {
  struct Case {
    u8 y, cb, cr;
    u32 mode, pixel;
  };
  const Case cases[] = {
      {16, 128, 128, 3, 0xFF000000},  {235, 128, 128, 3, 0xFFFFFFFF}, {0, 128, 128, 3, 0xFF000000},
      {126, 128, 128, 3, 0xFF808080}, {255, 128, 128, 0, 0xFFFF},     {16, 128, 128, 1, 0x8000},
      {81, 90, 240, 0, 0x001F},       {81, 90, 240, 1, 0x801F},       {81, 90, 240, 2, 0xF00F},
      {81, 90, 240, 3, 0xFF0000FF},   {41, 240, 110, 0, 0xF800},      {41, 240, 110, 1, 0xFC00},
      {41, 240, 110, 2, 0xFF00},      {41, 240, 110, 3, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    u8 out[4] = {GUARD, GUARD, GUARD, GUARD};
    yuv::convert_row(c.mode, &c.y, &c.cb, &c.cr, 0, 1, out);
    const u32 bpp = yuv::bytes_per_pixel(c.mode);
    Bytes want(4, GUARD);
    put_pixel(want, 0, bpp, c.pixel);
    EXPECT_EQ(Bytes(out, out + 4), want)
        << int{c.y} << "," << int{c.cb} << "," << int{c.cr} << " mode " << c.mode;
  }
  // Red in mode 3 is the bytes R, G, B, A in memory order.
  const u8 y = 81, cb = 90, cr = 240;
  u8 out[4];
  yuv::convert_row(3, &y, &cb, &cr, 0, 1, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{255, 0, 0, 255}));
}

// The row loops against the one-sample rule, for every layout, both column parities and lengths around the
// vector widths: chroma sample (x0 + i) / 2 for pixel i.
TEST(Yuv, RowsMatchTheSampleRule) {
  Bytes luma(80), cb(41), cr(41);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<u8>(i * 37 + 3);
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = static_cast<u8>(i * 53 + 7);
    cr[i] = static_cast<u8>(255 - i * 29);
  }
  for (u32 mode = 0; mode < 4; ++mode) {
    const u32 bpp = yuv::bytes_per_pixel(mode);
    for (u32 x0 : {0u, 1u, 2u, 7u}) {
      for (u32 n : {0u, 1u, 2u, 3u, 16u, 33u, 64u}) {
        Bytes out(size_t{n + 1} * bpp, GUARD), want(out.size(), GUARD);
        yuv::convert_row(mode, luma.data() + x0, cb.data(), cr.data(), x0, n, out.data());
        for (u32 i = 0; i < n; ++i)
          put_pixel(want, size_t{i} * bpp, bpp,
                    reference_pixel(mode, luma[x0 + i], cb[(x0 + i) / 2], cr[(x0 + i) / 2]));
        EXPECT_EQ(out, want) << "mode " << mode << " x0 " << x0 << " n " << n;
      }
    }
  }
}

// The decoder bridge.

TEST_F(MpegPictureTest, DecoderIsMadeOnFirstUseAndCountsErrors) {
  EXPECT_FALSE(ctx().video_decoder);
  EXPECT_FALSE(mpeg::decode_picture(ctx(), {}));
  ASSERT_TRUE(ctx().video_decoder);
  h264::Decoder* first = ctx().video_decoder.get();
  EXPECT_EQ(ctx().video_errors, 0u);

  painted_decoder();
  const std::optional<h264::Picture> pic = mpeg::decode_picture(ctx(), idr_unit(2, 1));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 32u);
  EXPECT_EQ(pic->height, 16u);
  EXPECT_EQ(pic->y[32 * 1 + 3], luma_at(3, 1));
  EXPECT_EQ(ctx().video_decoder.get(), first) << "kept between access units";

  EXPECT_FALSE(mpeg::decode_picture(ctx(), unknown_pps_unit()));
  EXPECT_EQ(ctx().video_errors, 1u);
  painted_decoder({broken, nullptr});
  EXPECT_FALSE(mpeg::decode_picture(ctx(), idr_unit(2, 1)));
  EXPECT_EQ(ctx().video_errors, 2u);
  EXPECT_FALSE(mpeg::decode_picture(ctx(), Bytes{1, 2, 3}));
  EXPECT_EQ(ctx().video_errors, 2u) << "no start code: nothing, not an error";
}

TEST_F(MpegPictureTest, DecoderIsDroppedByFlushDeleteAndRestore) {
  painted_decoder();
  call("sceMpegFlushAllStream", {HANDLE});
  EXPECT_FALSE(ctx().video_decoder);

  painted_decoder();
  ctx().video_errors = 3;
  const std::vector<u8> saved = state::write(k);
  Kernel back;
  ASSERT_EQ(state::read(saved, back), "");
  const MpegContext& restored = back.mpeg_contexts.at(WORK);
  EXPECT_FALSE(restored.video_decoder);
  EXPECT_EQ(restored.video_errors, 3u);
  EXPECT_EQ(state::write(back), saved);
  MpegContext copy = ctx();
  EXPECT_FALSE(copy.video_decoder);
  copy.video_decoder.reset(new h264::Decoder());
  copy = ctx();
  EXPECT_FALSE(copy.video_decoder) << "assignment keeps the saved fields only";

  // A restored context starts a fresh decoder: the parameter sets must come again.
  ctx() = restored;
  ctx().video_au = h264::test::nal(5, 3, {0x88, 0x80});
  EXPECT_EQ(decode(480), 0u);
  EXPECT_TRUE(ctx().video_decoder);
  EXPECT_EQ(ctx().video_errors, 4u) << "the slice names a parameter set the new decoder has not seen";

  call("sceMpegDelete", {HANDLE});
  EXPECT_EQ(k.mpeg_contexts.count(WORK), 0u);
}

// sceMpegAvcDecode.

TEST_F(MpegPictureTest, DecodeWritesTheConvertedPicture) {
  struct Case {
    u32 width_mbs, height_mbs, mode, frame_width;
  };
  const Case cases[] = {
      {30, 17, 3, 512},  // 480 × 272 in a 512-wide frame: columns 480 to 511 zero
      {30, 18, 0, 480},  // 288 rows: only the first 272 are written
      {66, 2, 1, 2000},  // frame width 2000 is 1024; the 1056-wide picture is cut there
      {4, 1, 2, 40},     // a frame narrower than the picture
      {2, 2, 3, 0},      // no frame at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width_mbs << "x" << c.height_mbs << " mode " << c.mode << " width "
                                    << c.frame_width);
    set_mode(c.mode);
    painted_decoder();
    const Bytes want = expected_frame(c.mode, c.width_mbs * 16, c.height_mbs * 16, c.frame_width);
    mem.fill(FB, GUARD, static_cast<u32>(want.size()) + 64);
    mem.write_u32(STATUS, 7);
    ctx().video_au = idr_unit(c.width_mbs, c.height_mbs);
    EXPECT_EQ(decode(c.frame_width), 0u);
    EXPECT_TRUE(ctx().video_au.empty());
    EXPECT_EQ(mem.read_u32(STATUS), 1u);
    EXPECT_EQ(mem.read_bytes(FB, static_cast<u32>(want.size())), want);
    EXPECT_EQ(mem.read_bytes(FB + static_cast<u32>(want.size()), 64), Bytes(64, GUARD));
  }
}

TEST_F(MpegPictureTest, DecodeModeChoosesThePixels) {
  g_flat = {81, 90, 240};  // red
  painted_decoder();
  mem.write_u32(MODE + 4, 4);
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE, MODE}), ERR_MPEG_INVALID_VALUE);
  EXPECT_EQ(ctx().pixel_mode, 3u);
  set_mode(1);
  ctx().video_au = idr_unit(2, 1);
  mem.fill(FB, GUARD, 2 * 64 * 272 + 4);
  EXPECT_EQ(decode(64), 0u);
  EXPECT_EQ(mem.read_u16(FB), 0x801Fu);
  EXPECT_EQ(mem.read_u16(FB + 2 * (64 * 15 + 31)), 0x801Fu);
  EXPECT_EQ(mem.read_u16(FB + 2 * (64 * 15 + 32)), 0u);
  EXPECT_EQ(mem.read_u32(FB + 2 * 64 * 272), 0xEEEEEEEEu);

  // An unreadable mode word is mode 0; an unknown context is answered 0 and changes nothing.
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE, RAM_END}), 0u);
  EXPECT_EQ(ctx().pixel_mode, 0u);
  mem.write_u32(MODE + 4, 2);
  EXPECT_EQ(call("sceMpegAvcDecodeMode", {HANDLE + 4, MODE}), 0u);
  EXPECT_EQ(ctx().pixel_mode, 0u);
}

TEST_F(MpegPictureTest, DecodeWithoutAPictureClearsTheFrame) {
  painted_decoder();
  ctx().video_au = idr_unit(2, 1);
  EXPECT_EQ(decode(512), 0u);
  ASSERT_EQ(mem.read_u32(FB), reference_pixel(3, luma_at(0, 0), cb_at(0, 0), cr_at(0, 0)));

  struct Case {
    const char* what;
    Bytes unit;
    u32 errors;
  };
  const Case cases[] = {
      {"no new access unit", {}, 0},
      {"an unknown parameter set", unknown_pps_unit(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 errors = ctx().video_errors;
    ctx().video_au = c.unit;
    mem.fill(FB, GUARD, 4 * 512 * 272 + 4);
    mem.write_u32(STATUS, 7);
    EXPECT_EQ(decode(512), 0u);
    EXPECT_EQ(ctx().video_errors, errors + c.errors);
    EXPECT_EQ(mem.read_bytes(FB, 4 * 512 * 272), Bytes(4 * 512 * 272, 0));
    EXPECT_EQ(mem.read_u32(FB + 4 * 512 * 272), 0xEEEEEEEEu);
    EXPECT_EQ(mem.read_u32(STATUS), 1u);
  }

  // A slice-data failure is counted and clears the frame too.
  painted_decoder({broken, nullptr});
  ctx().video_au = idr_unit(2, 1);
  mem.fill(FB, GUARD, 16);
  const u32 errors = ctx().video_errors;
  EXPECT_EQ(decode(512), 0u);
  EXPECT_EQ(ctx().video_errors, errors + 1);
  EXPECT_EQ(mem.read_u32(FB), 0u);

  // An unknown context clears 272 lines of mode 3 and still reports 1; status 0 is not written.
  mem.fill(FB, GUARD, 4 * 100 * 272 + 4);
  mem.write_u32(STATUS, 7);
  EXPECT_EQ(call("sceMpegAvcDecode", {HANDLE + 4, 0, 100, FB_WORD, STATUS}), 0u);
  EXPECT_EQ(mem.read_bytes(FB, 4 * 100 * 272), Bytes(4 * 100 * 272, 0));
  EXPECT_EQ(mem.read_u32(FB + 4 * 100 * 272), 0xEEEEEEEEu);
  EXPECT_EQ(mem.read_u32(STATUS), 1u);
  EXPECT_EQ(call("sceMpegAvcDecode", {HANDLE + 4, 0, 100, FB_WORD, 0}), 0u);
}

TEST_F(MpegPictureTest, AFrameThatDoesNotFitItsRegionIsNotWritten) {
  painted_decoder();
  const u32 fb = RAM_END - 4 * 64 * 272 + 4;
  mem.write_u32(FB_WORD, fb);
  mem.fill(fb, GUARD, 4 * 64 * 272 - 4);
  ctx().video_au = idr_unit(4, 1);
  EXPECT_EQ(decode(64), 0u);
  EXPECT_EQ(mem.read_bytes(fb, 4 * 64 * 272 - 4), Bytes(4 * 64 * 272 - 4, GUARD));
  EXPECT_EQ(mem.read_u32(STATUS), 1u);
}

// Stop rows.

TEST_F(MpegPictureTest, StopRowsClearTheirStatusWord) {
  for (const auto& [row, at] :
       {std::pair{"sceMpegAvcDecodeStop", 3}, {"sceMpegAvcDecodeStopYCbCr", 2}, {"sceKernelStopModule", 3}}) {
    SCOPED_TRACE(row);
    cpu.gpr[reg::A0 + at] = STATUS;
    mem.write_u32(STATUS, 9);
    EXPECT_EQ(call(row), 0u);
    EXPECT_EQ(mem.read_u32(STATUS), 0u);
    cpu.gpr[reg::A0 + at] = 0;
    EXPECT_EQ(call(row), 0u);
  }
  const HleFunction& stop = hle_function(k.nid_map.at(nid::nid_of("sceKernelStopModule")));
  EXPECT_EQ(stop.handler, &mpeg::sceMpegAvcDecodeStop);
  EXPECT_EQ(stop.argc, 5u);
}

// YCbCr buffers.

TEST_F(MpegPictureTest, InitAndQuerySizes) {
  struct Case {
    u32 w, h, result, size;
  };
  const Case cases[] = {
      {4, 2, 0, 8 + 4 + 16},
      {5, 3, 0, 15 + 4 + 16},
      {1, 1, 0, 1 + 16},
      {1024, 1024, 0, 1024 * 1536 + 16},
      {0, 2, ERR_MPEG_INVALID_VALUE, 0},
      {1025, 2, ERR_MPEG_INVALID_VALUE, 0},
      {2, 0, ERR_MPEG_INVALID_VALUE, 0},
      {2, 0xFFFFFFFF, ERR_MPEG_INVALID_VALUE, 0},
      {0xFFFFFC00, 4, ERR_MPEG_INVALID_VALUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    mem.write_u32(ARGS + 0x100, 0);
    EXPECT_EQ(call("sceMpegAvcQueryYCbCrSize", {HANDLE, 0, c.w, c.h, ARGS + 0x100}), c.result);
    EXPECT_EQ(mem.read_u32(ARGS + 0x100), c.size);
    mem.fill(YCC, GUARD, c.size + 8);
    EXPECT_EQ(call("sceMpegAvcInitYCbCr", {HANDLE, 0, c.w, c.h, YCC}), c.result);
    if (c.result != 0) {
      EXPECT_EQ(mem.read_u32(YCC), 0xEEEEEEEEu);
      continue;
    }
    const u32 luma = c.w * c.h, chroma = c.size - 16 - luma;
    Bytes want = {static_cast<u8>(c.w), static_cast<u8>(c.w >> 8), 0, 0,
                  static_cast<u8>(c.h), static_cast<u8>(c.h >> 8), 0, 0};
    want.resize(16, GUARD);
    want.resize(16 + luma, 16);
    want.resize(16 + luma + chroma, 128);
    want.resize(want.size() + 8, GUARD);
    EXPECT_EQ(mem.read_bytes(YCC, c.size + 8), want);
  }
}

TEST_F(MpegPictureTest, DecodeYCbCrCopiesAtBothStrides) {
  struct Case {
    u32 width_mbs, height_mbs, bw, bh;
  };
  const Case cases[] = {
      {32, 17, 480, 272},  // a 480-wide buffer of a 512-wide picture: row r from offset r × 512
      {2, 2, 40, 20},      // a buffer larger than the picture on one side
      {2, 1, 21, 13},      // odd sizes: chroma rows of 10, 6 of them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh);
    painted_decoder();
    ASSERT_EQ(call("sceMpegAvcInitYCbCr", {HANDLE, 0, c.bw, c.bh, YCC}), 0u);
    const u32 bw2 = c.bw / 2, bh2 = c.bh / 2, pw = c.width_mbs * 16, ph = c.height_mbs * 16;
    const u32 cw = std::min(c.bw, pw), ch = std::min(c.bh, ph);
    Bytes want = mem.read_bytes(YCC, 16 + c.bw * c.bh + 2 * bw2 * bh2);
    for (u32 y = 0; y < ch; ++y)
      for (u32 x = 0; x < cw; ++x) want[16 + y * c.bw + x] = luma_at(x, y);
    for (u32 y = 0; y < ch / 2; ++y) {
      for (u32 x = 0; x < cw / 2; ++x) {
        want[16 + c.bw * c.bh + y * bw2 + x] = cb_at(x, y);
        want[16 + c.bw * c.bh + bw2 * bh2 + y * bw2 + x] = cr_at(x, y);
      }
    }
    mem.write_u32(FB_WORD + 4, YCC);
    mem.write_u32(STATUS, 9);
    ctx().video_au = idr_unit(c.width_mbs, c.height_mbs);
    EXPECT_EQ(decode_ycbcr(), 0u);
    EXPECT_TRUE(ctx().video_au.empty());
    EXPECT_EQ(mem.read_u32(STATUS), 1u);
    EXPECT_EQ(mem.read_bytes(YCC, static_cast<u32>(want.size())), want);
  }
}

TEST_F(MpegPictureTest, DecodeYCbCrWithoutAWritableBuffer) {
  struct Case {
    const char* what;
    u32 buf, bw, bh;
    bool picture;
  };
  const Case cases[] = {
      {"no picture", YCC, 4, 2, false},
      {"buffer address 0", 0, 4, 2, true},
      {"width 0", YCC, 0, 2, true},
      {"width 1025", YCC, 1025, 2, true},
      {"height 0xFFFFFFFF", YCC, 4, 0xFFFFFFFF, true},
      {"width 0x80000000", YCC, 0x80000000, 0x80000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    painted_decoder();
    mem.fill(YCC, GUARD, 64);
    mem.write_u32(YCC, c.bw);
    mem.write_u32(YCC + 4, c.bh);
    const Bytes before = mem.read_bytes(YCC, 64);
    mem.write_u32(FB_WORD + 4, c.buf);
    mem.write_u32(STATUS, 9);
    ctx().video_au = c.picture ? idr_unit(2, 1) : Bytes{};
    EXPECT_EQ(decode_ycbcr(), 0u);
    EXPECT_TRUE(ctx().video_au.empty());
    EXPECT_EQ(mem.read_u32(STATUS), 0u);
    EXPECT_EQ(mem.read_bytes(YCC, 64), before);
  }
  // A decode error is counted and leaves the buffer; an unknown context decodes nothing.
  mem.write_u32(FB_WORD + 4, YCC);
  mem.write_u32(YCC, 4);
  mem.write_u32(YCC + 4, 2);
  const Bytes before = mem.read_bytes(YCC, 64);
  ctx().video_au = unknown_pps_unit();
  EXPECT_EQ(decode_ycbcr(), 0u);
  EXPECT_EQ(ctx().video_errors, 1u);
  EXPECT_EQ(mem.read_u32(STATUS), 0u);
  ctx().video_au = idr_unit(2, 1);
  mem.write_u32(STATUS, 9);
  EXPECT_EQ(call("sceMpegAvcDecodeYCbCr", {HANDLE + 4, 0, FB_WORD + 4, STATUS}), 0u);
  EXPECT_EQ(ctx().video_au.size(), idr_unit(2, 1).size());
  EXPECT_EQ(mem.read_u32(STATUS), 0u);
  EXPECT_EQ(mem.read_bytes(YCC, 64), before);
}

// sceMpegAvcCsc.

class CscTest : public MpegPictureTest {
 protected:
  /// A w × h source at `at` whose samples follow the pattern.
  void source(u32 at, u32 w, u32 h) {
    mem.write_u32(at, w);
    mem.write_u32(at + 4, h);
    Bytes planes(size_t{w} * h + size_t{w / 2} * (h / 2) * 2);
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) planes[size_t{y} * w + x] = luma_at(x, y);
    const size_t cb = size_t{w} * h, cr = cb + size_t{w / 2} * (h / 2);
    for (u32 y = 0; y < h / 2; ++y) {
      for (u32 x = 0; x < w / 2; ++x) {
        planes[cb + y * (w / 2) + x] = cb_at(x, y);
        planes[cr + y * (w / 2) + x] = cr_at(x, y);
      }
    }
    // Only what fits its region: a source may run past the end of RAM.
    const std::optional<std::span<const u8>> room = mem.slice(at + 16);
    const size_t fits = room ? std::min(room->size(), planes.size()) : 0;
    mem.write_bytes(at + 16, std::span<const u8>(planes).first(fits));
  }
  u32 csc(u32 src, u32 x, u32 y, u32 w, u32 h, u32 frame_width) {
    mem.write_u32(RECT, x);
    mem.write_u32(RECT + 4, y);
    mem.write_u32(RECT + 8, w);
    mem.write_u32(RECT + 12, h);
    return call("sceMpegAvcCsc", {HANDLE, src, RECT, frame_width, FB});
  }
};

TEST_F(CscTest, RectangleArithmetic) {
  struct Case {
    u32 mode, sw, sh, x, y, rw, rh, frame_width, rows, cols;
  };
  const Case cases[] = {
      {3, 64, 64, 8, 8, 100, 100, 512, 56, 56},    // cut by the source; row i at FB + i × 2048
      {0, 64, 64, 3, 5, 10, 4, 16, 4, 10},         // an odd first column takes the chroma of the one before
      {1, 64, 32, 0, 0, 64, 64, 40, 32, 40},       // cut by the frame width
      {2, 1024, 4, 0, 1, 1024, 2, 2000, 2, 1024},  // frame width 2000 is 1024
      {3, 64, 64, 65, 0, 10, 10, 512, 10, 0},      // x beyond the source: rows of nothing
      {3, 64, 64, 0, 64, 10, 10, 512, 0, 0},       // y at the bottom: nothing
      {3, 64, 64, 0, 0xFFFFFFF0, 10, 10, 512, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rect " << c.x << "," << c.y << " " << c.rw
                                    << "x" << c.rh);
    set_mode(c.mode);
    source(YCC, c.sw, c.sh);
    const u32 bpp = c.mode == 3 ? 4 : 2, pitch = std::min(c.frame_width, 1024u) * bpp;
    const u32 span = (c.rows + 1) * pitch;
    mem.fill(FB, GUARD, span);
    EXPECT_EQ(csc(YCC, c.x, c.y, c.rw, c.rh, c.frame_width), 0u);
    Bytes want(span, GUARD);
    for (u32 i = 0; i < c.rows; ++i)
      for (u32 j = 0; j < c.cols; ++j) {
        const u32 sx = c.x + j, sy = c.y + i;
        put_pixel(want, size_t{i} * pitch + size_t{j} * bpp, bpp,
                  reference_pixel(c.mode, luma_at(sx, sy), cb_at(sx / 2, sy / 2), cr_at(sx / 2, sy / 2)));
      }
    EXPECT_EQ(mem.read_bytes(FB, span), want);
  }
}

TEST_F(CscTest, RefusedSourcesAndTheUnknownContext) {
  source(YCC, 8, 8);
  EXPECT_EQ(csc(YCC, 0, 0, 8, 8, 0), ERR_MPEG_INVALID_VALUE);
  for (const auto& [w, h] : {std::pair{0u, 8u}, {1025u, 8u}, {8u, 0u}, {8u, 0xFFFFFFFFu}}) {
    mem.write_u32(YCC, w);
    mem.write_u32(YCC + 4, h);
    EXPECT_EQ(csc(YCC, 0, 0, 8, 8, 512), ERR_MPEG_INVALID_VALUE) << w << "x" << h;
  }
  // Without a context the pixels are those of mode 3.
  source(YCC, 8, 8);
  set_mode(0);
  mem.write_u32(RECT, 0);
  mem.write_u32(RECT + 4, 0);
  mem.write_u32(RECT + 8, 1);
  mem.write_u32(RECT + 12, 1);
  EXPECT_EQ(call("sceMpegAvcCsc", {HANDLE + 4, YCC, RECT, 512, FB}), 0u);
  EXPECT_EQ(mem.read_u32(FB), reference_pixel(3, luma_at(0, 0), cb_at(0, 0), cr_at(0, 0)));
}

// Samples beyond what the source's planes hold read as 0: odd sizes reach past the Cr plane, and a source
// at the end of RAM runs past its region.
TEST_F(CscTest, SamplesPastThePlanesReadAsZero) {
  // 5 × 3: Cb at 15, Cr at 17, 19 bytes of planes; row 2 takes chroma row 1, which is not there.
  source(YCC, 5, 3);
  mem.fill(YCC + 16 + 19, GUARD, 16);
  EXPECT_EQ(csc(YCC, 0, 0, 5, 3, 8), 0u);
  const Bytes planes = mem.read_bytes(YCC + 16, 19);
  auto sample = [&](size_t i) -> i32 { return i < planes.size() ? planes[i] : 0; };
  for (u32 y = 0; y < 3; ++y)
    for (u32 x = 0; x < 5; ++x) {
      const size_t c = (y / 2) * 2 + x / 2;
      EXPECT_EQ(mem.read_u32(FB + 4 * (y * 8 + x)),
                reference_pixel(3, planes[y * 5 + x], sample(15 + c), sample(17 + c)))
          << x << "," << y;
    }

  // 64 × 64 whose Cr plane lies partly past the end of RAM.
  const u32 src = RAM_END - 16 - 64 * 64 - 1024 - 512;
  source(src, 64, 64);
  mem.fill(FB, GUARD, 4 * 64 * 64);
  EXPECT_EQ(csc(src, 0, 0, 64, 64, 64), 0u);
  for (u32 y : {0u, 31u, 32u, 62u, 63u}) {
    for (u32 x : {0u, 1u, 63u}) {
      const u32 ci = (y / 2) * 32 + x / 2;
      const i32 cr = ci < 512 ? cr_at(x / 2, y / 2) : 0;  // 512 Cr samples lie inside RAM
      EXPECT_EQ(mem.read_u32(FB + 4 * (y * 64 + x)),
                reference_pixel(3, luma_at(x, y), cb_at(x / 2, y / 2), cr))
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tovrane
