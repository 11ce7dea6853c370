// The CABAC slice loop and its intra macroblocks: whole x264 intra pictures against the reference decoder's
// frame MD5s, crafted slices for I_PCM and the loop's edge cases, truncated and damaged slices.

#include "h264/mb16/cabac_slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "h264/tests/cabac_model.h"
#include "h264/tests/fixture_util.h"
#include "h264/tests/md5.h"

namespace tovrane::mb16 {
namespace {

using namespace test;
using h264::DecodeError;
using h264::Decoder;
using h264::Picture;
using h264::test::frame_bytes;
using h264::test::md5_hex;
using h264::test::reference_md5s;

TEST(CabacSliceMd5, MatchesKnownDigests) {
  EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(md5_hex(std::vector<u8>(fox.begin(), fox.end())), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(CabacIntraPictures, X264StreamsDecodeBitExact) {
  for (const char* name : {"cabac_i_main", "cabac_i_high_lowqp", "cabac_i_slices", "cabac_i_480"}) {
    SCOPED_TRACE(name);
    const auto want = reference_md5s("cabac_intra.md5", name);
    ASSERT_FALSE(want.empty());
    const auto stream = h264::test::read_fixture(std::string(name) + ".264");
    Decoder d;
    std::vector<std::string> got;
    for (const auto& au : h264::test::access_units(stream)) {
      auto out = d.decode(au);
      if (auto* err = std::get_if<DecodeError>(&out)) FAIL() << "error " << err->code << " " << err->message;
      if (auto* pic = std::get_if<Picture>(&out)) got.push_back(md5_hex(frame_bytes(*pic)));
    }
    EXPECT_EQ(got, want);
  }
}

// Crafted slices: bins written with the standard's encoder in the contexts the decoder must use. A bin read
// in another context, or a neighbour taken as available when it is not, shows in the samples or the result.

PicCtx make_ctx(u64 w, u64 h, u8 qp) {
  return Decoder::start_picture(h264::PicArrays{}, w, h, qp, 0, {}, 0, false, false, false);
}

RefEncoder encoder_for(u8 qp, u32 init_type) {
  CabacEngine e;
  e.init_contexts(qp, init_type);
  RefEncoder enc;
  enc.ctx = unpack_states(e.states);
  return enc;
}

/// mb_type I_16x16 (chroma value 0, no luma AC) in I-slice bins from ctxIdx 3 + `type_inc`.
Bins i16_type_bins(u32 type_inc, u32 pred_mode) {
  return {{static_cast<i32>(3 + type_inc), 1},
          {TERM, 0},
          {6, 0},
          {7, 0},
          {9, pred_mode >> 1},
          {10, pred_mode & 1}};
}

/// The rest of such a macroblock: chroma mode DC, mb_qp_delta 0, and a luma DC block holding one level at
/// scan position 0 (none when `dc_level` is 0).
Bins i16_body_bins(u32 qp_ctx, u32 dc_ctx, i32 dc_level) {
  Bins b = {{64, 0}, {static_cast<i32>(qp_ctx), 0}, {static_cast<i32>(dc_ctx), dc_level != 0 ? 1u : 0u}};
  if (dc_level != 0) {
    // |level| 1 only: significant and last at position 0, abs bin 0 of 0, then the sign.
    b.insert(b.end(), {{105, 1}, {166, 1}, {228, 0}, {BYPASS, dc_level < 0 ? 1u : 0u}});
  }
  return b;
}

/// One whole such macroblock of an I slice (mb_qp_delta context 60) and its end_of_slice_flag.
void encode_i16_mb(RefEncoder& enc, u32 type_inc, u32 pred_mode, u32 dc_ctx, i32 dc_level, u32 end_of_slice) {
  encode(enc, i16_type_bins(type_inc, pred_mode));
  encode(enc, i16_body_bins(60, dc_ctx, dc_level));
  enc.terminate(end_of_slice);
}

void expect_luma_mb(const PicCtx& ctx, u64 mb_x, u64 mb_y, u8 value) {
  for (u64 y = 0; y < 16; ++y) {
    for (u64 x = 0; x < 16; ++x) {
      ASSERT_EQ(ctx.luma_plane[(16 * mb_y + y) * ctx.luma_stride + 16 * mb_x + x], value)
          << "macroblock (" << mb_x << ", " << mb_y << ") sample (" << x << ", " << y << ")";
    }
  }
}

bool slice_arrays_released(const PicCtx& ctx) {
  return ctx.cabac_mb_class.capacity() == 0 && ctx.cabac_cbp.capacity() == 0 &&
         ctx.cabac_chroma_mode.capacity() == 0 && ctx.cabac_coeff_counts.capacity() == 0 &&
         ctx.cabac_dc_flags.capacity() == 0 && ctx.cabac_skip.capacity() == 0 &&
         ctx.cabac_ref_l0.capacity() == 0 && ctx.cabac_mvd_l0.capacity() == 0;
}

TEST(CabacSliceLoop, NeighboursBelongToTheSliceFromItsFirstMacroblockOn) {
  // 2 x 2 picture, slice from macroblock 1; macroblock 0 (an earlier slice) holds 50 everywhere.
  PicCtx ctx = make_ctx(2, 2, 28);
  std::fill(ctx.luma_plane.begin(), ctx.luma_plane.end(), u8{50});
  RefEncoder enc = encoder_for(28, 0);
  // Macroblock 1 starts mid-row: neither neighbour; unavailable neighbours count as coded DC (ctxIdx 88).
  encode_i16_mb(enc, 0, 2, 88, 1, 0);
  // Macroblock 2: its upper neighbour, macroblock 0, lies before the slice.
  encode_i16_mb(enc, 0, 2, 88, 0, 0);
  // Macroblock 3: both neighbours are in the slice; only the upper one has a coded DC block.
  encode_i16_mb(enc, 2, 2, 87, 0, 1);
  const auto data = enc.bytes();

  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 1);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.next_mb, 4u);
  expect_luma_mb(ctx, 0, 0, 50);
  expect_luma_mb(ctx, 1, 0, 129);  // 128 without neighbours, plus the DC level
  expect_luma_mb(ctx, 0, 1, 128);
  expect_luma_mb(ctx, 1, 1, 129);  // (16 x 128 + 16 x 129 + 16) >> 5
  EXPECT_EQ(ctx.slice_first_mb, 1u);
  EXPECT_EQ(ctx.rows_ended, 1u) << "row 0 ended when row 1 began";
  EXPECT_EQ(ctx.cabac_mb_class, (std::vector<u8>{255, 2, 2, 2}));
  EXPECT_EQ(ctx.cabac_dc_flags, (std::vector<u16>{0, 2, 0, 0}));
  EXPECT_EQ(ctx.mb_motion_class, (std::vector<u8>{255, 0, 0, 0}));
}

/// Two I_16x16 macroblocks in a 2 x 1 picture whose end_of_slice_flag is never 1; the data still ends with
/// a flushed terminate bin that the decoder does not read.
std::vector<u8> two_mbs_without_end_flag() {
  RefEncoder enc = encoder_for(28, 0);
  encode_i16_mb(enc, 0, 2, 88, 0, 0);
  encode_i16_mb(enc, 1, 2, 87, 0, 0);
  enc.terminate(1);
  return enc.bytes();
}

TEST(CabacSliceLoop, EndsAfterTheLastMacroblockWithoutEndFlag) {
  PicCtx ctx = make_ctx(2, 1, 28);
  const auto data = two_mbs_without_end_flag();
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 0);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.next_mb, 2u);
  expect_luma_mb(ctx, 1, 0, 128);
  EXPECT_EQ(ctx.cabac_mb_class.size(), 2u) << "the arrays go back to the picture for the next slice";
}

TEST(CabacSliceLoop, FirstMacroblockAtTheCountFailsAndReleasesTheArrays) {
  PicCtx ctx = make_ctx(2, 1, 28);
  const auto data = two_mbs_without_end_flag();
  ASSERT_TRUE(decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 0).ok);
  ASSERT_GT(ctx.cabac_mb_class.capacity(), 0u);
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 2);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.message.empty());
  EXPECT_TRUE(slice_arrays_released(ctx));
}

TEST(CabacSliceLoop, DataThatRunsOutFailsWithoutMessage) {
  const auto full = two_mbs_without_end_flag();
  for (u64 keep : {u64{0}, u64{1}, full.size() / 2}) {
    SCOPED_TRACE(keep);
    PicCtx ctx = make_ctx(2, 1, 28);
    const std::vector<u8> data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 0);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.message.empty());
    EXPECT_TRUE(slice_arrays_released(ctx));
  }
}

/// 3 x 1 picture: I_PCM, then an Intra_16x16 macroblock (horizontal prediction from the PCM samples, chroma
/// horizontal, mb_qp_delta +1, DC level 1) whose end_of_slice_flag ends the slice.
struct PcmSlice {
  std::vector<u8> data;
  u64 pcm_at = 0;
};

u8 pcm_sample(u32 i) {
  return static_cast<u8>(i * 37 + 11);
}

PcmSlice pcm_then_i16x16() {
  RefEncoder enc = encoder_for(28, 0);
  encode(enc, {{3, 1}, {TERM, 1}});
  enc.align_zero();
  PcmSlice s;
  s.pcm_at = enc.bits.size() / 8;
  for (u32 i = 0; i < 384; ++i) enc.raw_byte(pcm_sample(i));
  enc.init();
  enc.terminate(0);
  // mb_type 2 (horizontal); the I_PCM neighbour is not I_NxN.
  encode(enc, i16_type_bins(1, 1));
  // Chroma mode 1: an I_PCM neighbour counts as mode DC (ctxIdx 64).
  encode(enc, {{64, 1}, {67, 0}});
  // mb_qp_delta +1; its bin 0 in ctxIdx 60 since the I_PCM macroblock reset the previous delta.
  encode(enc, {{60, 1}, {62, 0}});
  // Luma DC: the I_PCM neighbour and the unavailable upper one both count as coded (ctxIdx 88).
  encode(enc, {{88, 1}, {105, 1}, {166, 1}, {228, 0}, {BYPASS, 0}});
  enc.terminate(1);
  s.data = enc.bytes();
  return s;
}

TEST(CabacIntraMb, PcmRestartsTheEngineAndActsAsFullyCodedNeighbour) {
  PicCtx ctx = make_ctx(3, 1, 28);
  const PcmSlice s = pcm_then_i16x16();
  const SliceOutcome out = decode_slice_cabac(ctx, s.data.data(), s.data.size(), 0, 28, 0, true, false, 0);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.next_mb, 2u) << "end_of_slice_flag ends the slice before the picture's last macroblock";
  for (u32 y = 0; y < 16; ++y) {
    for (u32 x = 0; x < 16; ++x) {
      ASSERT_EQ(ctx.luma_plane[y * ctx.luma_stride + x], pcm_sample(16 * y + x));
      ASSERT_EQ(ctx.luma_plane[y * ctx.luma_stride + 16 + x], static_cast<u8>(pcm_sample(16 * y + 15) + 1));
    }
  }
  for (u32 y = 0; y < 8; ++y) {
    for (u32 x = 0; x < 8; ++x) {
      ASSERT_EQ(ctx.cb_plane[y * ctx.chroma_stride + x], pcm_sample(256 + 8 * y + x));
      ASSERT_EQ(ctx.cr_plane[y * ctx.chroma_stride + 8 + x], pcm_sample(320 + 8 * y + 7));
    }
  }
  // The I_PCM macroblock is deblocked with qP 0; the running QPY (28) went on to the next macroblock's delta.
  EXPECT_EQ(ctx.mb_qp[0], 0u);
  EXPECT_EQ(ctx.mb_qp[1], 29u);
  EXPECT_EQ(ctx.qp, 29u);
  EXPECT_EQ(ctx.qp_delta_count, 1);
  EXPECT_EQ(ctx.cabac_mb_class[0], 25u);
  EXPECT_EQ(ctx.cabac_cbp[0], 47u);
  EXPECT_EQ(ctx.cabac_dc_flags[0], 0x182u);
  EXPECT_EQ(ctx.cabac_chroma_mode[0], 0u);
  std::array<u8, 24> all16;
  all16.fill(16);
  EXPECT_EQ(ctx.cabac_coeff_counts[0], all16);
  EXPECT_EQ(ctx.cabac_chroma_mode[1], 1u);
  EXPECT_EQ(ctx.cabac_dc_flags[1], 2u);
  EXPECT_EQ(ctx.mb_motion_class[0], 0u);
}

TEST(CabacIntraMb, PcmSamplesPastTheDataFail) {
  const PcmSlice s = pcm_then_i16x16();
  {
    SCOPED_TRACE("one byte short");
    PicCtx ctx = make_ctx(3, 1, 28);
    const SliceOutcome out = decode_slice_cabac(ctx, s.data.data(), s.pcm_at + 383, 0, 28, 0, true, false, 0);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.message.empty());
    EXPECT_EQ(ctx.luma_plane[0], 0u) << "no sample was written";
    EXPECT_TRUE(slice_arrays_released(ctx));
  }
  {
    // The samples end exactly at the data's end: they are read, but end_of_slice_flag is missing.
    SCOPED_TRACE("samples up to the end");
    PicCtx ctx = make_ctx(3, 1, 28);
    const SliceOutcome out = decode_slice_cabac(ctx, s.data.data(), s.pcm_at + 384, 0, 28, 0, true, false, 0);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.message.empty());
    EXPECT_EQ(ctx.cr_plane[7 * ctx.chroma_stride + 7], pcm_sample(383));
  }
}

struct SliceKindCase {
  const char* name;
  bool is_p;
  Bins before_intra;  // mb_skip_flag and the mb_type prefix
  Bins intra_type;    // the I_16x16 part of mb_type (DC prediction, no AC, chroma 0)
  std::string_view error;
};

TEST(CabacIntraMb, IntraAndRefusedInterMacroblocksOfPAndBSlices) {
  const Bins p_i16 = {{17, 1}, {TERM, 0}, {18, 0}, {19, 0}, {20, 1}, {20, 0}};
  const Bins b_i16 = {{32, 1}, {TERM, 0}, {33, 0}, {34, 0}, {35, 1}, {35, 0}};
  const std::vector<SliceKindCase> cases = {
      {"P intra", true, {{11, 0}, {14, 1}}, p_i16, {}},
      {"B intra", false, {{24, 0}, {27, 1}, {30, 1}, {31, 1}, {32, 1}, {32, 0}, {32, 1}}, b_i16, {}},
      {"P_Skip", true, {{11, 1}}, {}, "P_Skip without reference"},
      {"P_L0_16x16", true, {{11, 0}, {14, 0}, {15, 0}, {16, 0}}, {}, "inter without reference"},
      {"B_Skip", false, {{24, 1}}, {}, "B without references"},
      {"B_Direct_16x16", false, {{24, 0}, {27, 0}}, {}, "B without references"},
  };
  for (const SliceKindCase& c : cases) {
    SCOPED_TRACE(c.name);
    PicCtx ctx = make_ctx(1, 1, 28);
    RefEncoder enc = encoder_for(28, 1);
    encode(enc, c.before_intra);
    encode(enc, c.intra_type);
    encode(enc, i16_body_bins(60, 88, 1));
    enc.terminate(1);
    const auto data = enc.bytes();
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, false, c.is_p, 0);
    if (!c.error.empty()) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.message, c.error);
      continue;
    }
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.next_mb, 1u);
    expect_luma_mb(ctx, 0, 0, 129);
    EXPECT_EQ(ctx.mb_motion_class[0], 0u);
    EXPECT_EQ(ctx.cabac_mb_class[0], 2u);
  }
}

/// I_NxN without 8x8 transform: 16 predicted modes, chroma mode DC and coded_block_pattern 0, for a
/// macroblock with no neighbours (an unavailable neighbour's 8x8 blocks count as coded).
Bins inxn_without_residual() {
  Bins b = {{3, 0}};
  for (int i = 0; i < 16; ++i) b.push_back({68, 1});
  b.insert(b.end(), {{64, 0}, {73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}});
  return b;
}

TEST(CabacIntraMb, QpDeltaPredictionAndLosslessRefusal) {
  {
    SCOPED_TRACE("a delta of +1, I_NxN without residual, another delta of +1");
    PicCtx ctx = make_ctx(3, 1, 28);
    RefEncoder enc = encoder_for(28, 0);
    encode(enc, i16_type_bins(0, 2));
    encode(enc, {{64, 0}, {60, 1}, {62, 0}, {88, 0}});
    enc.terminate(0);
    // I_NxN next to an Intra_16x16 macroblock without residual: its luma pattern bits count as not coded.
    encode(enc, {{4, 0}});
    for (int i = 0; i < 16; ++i) encode(enc, {{68, 1}});
    encode(enc, {{64, 0}, {74, 0}, {74, 0}, {76, 0}, {76, 0}, {77, 0}});
    enc.terminate(0);
    // No mb_qp_delta was read for the I_NxN macroblock: the previous delta is 0 again (ctxIdx 60, not 61).
    encode(enc, i16_type_bins(0, 2));
    encode(enc, {{64, 0}, {60, 1}, {62, 0}, {87, 0}});
    enc.terminate(1);
    const auto data = enc.bytes();
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 0);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.next_mb, 3u);
    EXPECT_EQ(ctx.mb_qp, (std::vector<u8>{29, 29, 30}));
    EXPECT_EQ(ctx.qp_delta_count, 2);
    EXPECT_EQ(ctx.cabac_mb_class[1], 0u);
    EXPECT_EQ(ctx.cabac_cbp[1], 0u);
    for (u64 x = 0; x < 3; ++x) expect_luma_mb(ctx, x, 0, 128);
    EXPECT_EQ(std::count(ctx.blk_decoded.begin(), ctx.blk_decoded.end(), 1), 48);
  }
  {
    SCOPED_TRACE("a delta that reaches QP 0 with lossless coding allowed");
    PicCtx ctx = make_ctx(1, 1, 1);
    ctx.lossless_allowed = 1;
    RefEncoder enc = encoder_for(1, 0);
    encode(enc, i16_type_bins(0, 2));
    encode(enc, {{64, 0}, {60, 1}, {62, 1}, {63, 0}, {88, 0}});  // mb_qp_delta -1
    enc.terminate(1);
    const auto data = enc.bytes();
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 1, 0, true, false, 0);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "transform-bypass (lossless) macroblock");
    EXPECT_TRUE(slice_arrays_released(ctx));
  }
  {
    SCOPED_TRACE("QP 0 inherited without a delta");
    PicCtx ctx = make_ctx(1, 1, 0);
    ctx.lossless_allowed = 1;
    RefEncoder enc = encoder_for(0, 0);
    encode(enc, inxn_without_residual());
    enc.terminate(1);
    const auto data = enc.bytes();
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 0, 0, true, false, 0);
    EXPECT_TRUE(out.ok) << out.message;
  }
}

TEST(CabacIntraMb, ConstrainedIntraTreatsInterNeighboursAsUnavailable) {
  for (const bool constrained : {false, true}) {
    SCOPED_TRACE(constrained);
    PicCtx ctx = make_ctx(2, 1, 28);
    ctx.constrained_intra_pred = constrained ? 1 : 0;
    // Macroblock 0 stands for an inter macroblock of the slice.
    for (u64 y = 0; y < 4; ++y) {
      for (u64 x = 0; x < 4; ++x) ctx.blk_inter[y * 8 + x] = 1;
    }
    RefEncoder enc = encoder_for(28, 0);
    encode_i16_mb(enc, 0, 2, 88, 1, 0);
    // The contexts still see the left macroblock; only sample prediction ignores it.
    encode_i16_mb(enc, 1, 2, 87, 0, 1);
    const auto data = enc.bytes();
    const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 28, 0, true, false, 0);
    ASSERT_TRUE(out.ok) << out.message;
    expect_luma_mb(ctx, 0, 0, 129);
    expect_luma_mb(ctx, 1, 0, constrained ? 128 : 129);
  }
}

// Whole streams through the decoder.

TEST(CabacIntraPictures, TruncatedSliceIsMalformed) {
  const auto stream = h264::test::read_fixture("cabac_i_480.264");
  const auto aus = h264::test::access_units(stream);
  ASSERT_FALSE(aus.empty());
  const std::vector<u8>& au = aus[0];
  for (u32 percent : {50u, 80u, 97u}) {
    SCOPED_TRACE(percent);
    const std::vector<u8> cut(au.begin(),
                              au.begin() + static_cast<std::ptrdiff_t>(au.size() * percent / 100));
    Decoder d;
    const auto out = d.decode(cut);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(out));
    EXPECT_EQ(std::get<DecodeError>(out), DecodeError::malformed());
  }
}

TEST(CabacIntraPictures, DamagedStreamsNeverCrashOrHang) {
  h264::test::decode_damaged({"cabac_i_slices", "cabac_i_high_lowqp"}, 1234, 150);
}

}  // namespace
}  // namespace tovrane::mb16
