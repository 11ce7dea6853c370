// The CAVLC slice loop and its inter macroblocks: x264 streams against the reference decoder's frame MD5s,
// crafted slices for the loop's edge cases and the inter syntax, and random slice data.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "h264/bit_reader.h"
#include "h264/decoder.h"
#include "h264/mb16/cavlc.h"
#include "h264/mb16/cavlc_inter.h"
#include "h264/mb16/mb_types.h"
#include "h264/mb16/pic_ctx.h"
#include "h264/slice.h"
#include "h264/tests/fixture_util.h"
#include "h264/tests/md5.h"
#include "h264/tests/random_ref.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::mb16 {
namespace {

using h264::BitReader;
using h264::DecodeError;
using h264::Decoder;
using h264::Picture;
using h264::RefPicPtr;
using h264::test::BitWriter;
using h264::test::frame_bytes;
using h264::test::reference_md5s;

// ---- Whole x264 streams. ----

/// Display position of an access unit: the count of IDR pictures so far, then the first slice's POC.
std::pair<u32, i32> display_key(const std::vector<u8>& au, Decoder& headers, u32& idr_count) {
  for (auto nal : h264::split_nal_units(au)) {
    const u32 type = nal[0] & 0x1F;
    if (type == 7 || type == 8) {
      std::vector<u8> unit = {0, 0, 1};
      unit.insert(unit.end(), nal.begin(), nal.end());
      headers.decode(unit);
    } else if (type == 1 || type == 5) {
      std::vector<u8> scratch;
      BitReader r(h264::remove_emulation_prevention(nal.subspan(1), scratch));
      h264::SliceHeader h;
      auto ok = h264::parse_slice_header(r, type, (nal[0] >> 5) & 3, headers, h);
      EXPECT_TRUE(ok.ok() && *ok);
      if (type == 5) ++idr_count;
      return {idr_count, h.PicOrderCnt};
    }
  }
  ADD_FAILURE() << "access unit without a slice";
  return {};
}

/// Decodes a fixture and returns the MD5 of every picture in display order (the decoder gives them in
/// decoding order).
std::vector<std::string> decoded_md5s(const std::string& name) {
  const auto stream = h264::test::read_fixture(name + ".264");
  EXPECT_FALSE(stream.empty());
  Decoder d, headers;
  u32 idr_count = 0;
  std::vector<std::tuple<u32, i32, std::string>> frames;
  for (const auto& au : h264::test::access_units(stream)) {
    const auto key = display_key(au, headers, idr_count);
    auto out = d.decode(au);
    if (auto* err = std::get_if<DecodeError>(&out)) {
      ADD_FAILURE() << "error " << err->code << " " << err->message;
      break;
    }
    if (auto* pic = std::get_if<Picture>(&out)) {
      frames.emplace_back(key.first, key.second, h264::test::md5_hex(frame_bytes(*pic)));
    }
  }
  std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(std::get<2>(f));
  return out;
}

class CavlcStreams : public ::testing::TestWithParam<std::string> {};

TEST_P(CavlcStreams, EveryFrameMatchesTheReferenceDecoder) {
  const std::string name = GetParam();
  const auto want = reference_md5s("cavlc_inter.md5", name);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(decoded_md5s(name), want);
}

// Intra only; P with deblocking on and off; B (spatial and temporal direct); three references; weighted P
// (identity weights, and real ones on a fade); the 8x8 transform; three slices per picture (the last two with
// and without B pictures); the benchmark's 480x272 stream and one with B pictures.
INSTANTIATE_TEST_SUITE_P(X264, CavlcStreams,
                         ::testing::Values("cavlc_i", "cavlc_p", "cavlc_p_nodeblock", "cavlc_b",
                                           "cavlc_b_temporal", "cavlc_ref3", "cavlc_weightp",
                                           "cavlc_weightp_fade", "cavlc_8x8", "cavlc_8x8_p", "cavlc_slices",
                                           "cavlc_slices_p", "cavlc_480", "cavlc_480_b"),
                         [](const auto& info) { return info.param; });

// ---- Crafted slices. ----

using h264::test::make_ref;

/// Luma (plane 0), Cb (1) or Cr (2) sample of a reference with clamped coordinates.
u8 ref_sample(const h264::RefPic& p, u32 plane, i64 x, i64 y) {
  const u64 pad = plane == 0 ? 16 : 8;
  const i64 w = static_cast<i64>(plane == 0 ? p.width : p.width / 2);
  const i64 h = static_cast<i64>(plane == 0 ? p.height : p.height / 2);
  const std::vector<u8>& v = plane == 0 ? p.luma_plane : plane == 1 ? p.cb_plane : p.cr_plane;
  const u64 stride = static_cast<u64>(w) + 2 * pad;
  return v[(static_cast<u64>(std::clamp<i64>(y, 0, h - 1)) + pad) * stride +
           static_cast<u64>(std::clamp<i64>(x, 0, w - 1)) + pad];
}

constexpr u8 SLICE_QP = 26;

/// A P picture of w x h macroblocks with `refs` references in RefPicList0, `active` of them active.
PicCtx p_ctx(u64 w, u64 h, u32 refs = 1, u64 active = 1) {
  h264::RefList l;
  for (u32 i = 0; i < refs; ++i) l.push_back(make_ref(16 * w, 16 * h, 7 + i, static_cast<i32>(2 * i + 2)));
  return Decoder::start_picture({}, w, h, SLICE_QP, 0, std::move(l), active, false, false, false);
}

SliceOutcome run_slice(PicCtx& ctx, BitWriter w, bool is_p, u64 first_mb = 0) {
  w.trailing();
  BitReader r(w.bytes());
  return decode_slice_cavlc(ctx, r, is_p, first_mb);
}

/// Whether every sample of macroblock (mx, my) equals the reference displaced by whole luma samples
/// (dx, dy) (chroma by half of that; both even).
bool mb_is_displaced_copy(const PicCtx& c, const h264::RefPic& ref, u64 mx, u64 my, i64 dx, i64 dy) {
  for (u64 j = 0; j < 16; ++j) {
    for (u64 i = 0; i < 16; ++i) {
      const u64 x = 16 * mx + i, y = 16 * my + j;
      if (c.luma_plane[y * c.luma_stride + x] !=
          ref_sample(ref, 0, static_cast<i64>(x) + dx, static_cast<i64>(y) + dy)) {
        return false;
      }
    }
  }
  for (u64 j = 0; j < 8; ++j) {
    for (u64 i = 0; i < 8; ++i) {
      const u64 x = 8 * mx + i, y = 8 * my + j;
      const i64 sx = static_cast<i64>(x) + dx / 2, sy = static_cast<i64>(y) + dy / 2;
      if (c.cb_plane[y * c.chroma_stride + x] != ref_sample(ref, 1, sx, sy)) return false;
      if (c.cr_plane[y * c.chroma_stride + x] != ref_sample(ref, 2, sx, sy)) return false;
    }
  }
  return true;
}

Mv blk_mv(const PicCtx& c, u64 bx, u64 by) {
  return c.blk_mv[by * 4 * c.width_mbs + bx];
}

TEST(CavlcSlice, FirstMacroblockPastThePictureIsAnError) {
  for (u64 first : {6u, 7u, 1000u}) {
    PicCtx ctx = p_ctx(3, 2);
    const SliceOutcome out = run_slice(ctx, BitWriter{}, true, first);
    EXPECT_FALSE(out.ok) << first;
    EXPECT_TRUE(out.message.empty());
  }
}

TEST(CavlcSlice, SkipRunToThePictureEndAcrossRows) {
  // mb_skip_run 6 covers all of a 3 x 2 picture: zero-motion P_Skip, taken in bulk from the second
  // macroblock on and continued into the next row; nothing is read after it.
  PicCtx ctx = p_ctx(3, 2);
  BitWriter w;
  w.ue(6);
  const SliceOutcome out = run_slice(ctx, w, true);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.next_mb, 6u);
  ctx.flush_pending();
  EXPECT_EQ(ctx.skipped_count, 6u);
  for (u64 a = 0; a < 6; ++a) {
    EXPECT_EQ(ctx.mb_qp[a], SLICE_QP);
    EXPECT_EQ(ctx.mb_motion_class[a], 1) << a;
    EXPECT_TRUE(mb_is_displaced_copy(ctx, *ctx.ref_list0[0], a % 3, a / 3, 0, 0)) << a;
  }
  for (u8 d : ctx.blk_decoded) EXPECT_EQ(d, 1);
  for (i32 r : ctx.blk_ref) EXPECT_EQ(r, 0);

  PicCtx over = p_ctx(3, 2);
  BitWriter w7;
  w7.ue(7);
  const SliceOutcome bad = run_slice(over, w7, true);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.message.empty());
}

TEST(CavlcSlice, SkipRunEndingAtTheLastBitEndsTheSlice) {
  PicCtx ctx = p_ctx(3, 2);
  BitWriter w;
  w.ue(2);
  const SliceOutcome out = run_slice(ctx, w, true, 1);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.next_mb, 3u);
  // After a run of 0 a macroblock is always read: here the data ends in its mb_type.
  PicCtx ctx2 = p_ctx(3, 2);
  BitWriter w0;
  w0.ue(0);
  EXPECT_FALSE(run_slice(ctx2, w0, true).ok);
}

/// P_L0_16x16 (mb_type 0) with mvd (mx, my) and coded_block_pattern 0 after an mb_skip_run of 0.
void p16x16(BitWriter& w, i32 mx, i32 my) {
  w.ue(0);
  w.ue(0);
  w.se(mx);
  w.se(my);
  w.ue(0);
}

TEST(CavlcSlice, P16x16WithoutResidualIsPredictedFromItsVector) {
  // (16, 8) quarter samples: whole samples in luma (4, 2) and chroma (2, 1). The second macroblock predicts
  // the first one's vector and adds (-16, 0): (0, 8).
  PicCtx ctx = p_ctx(2, 1);
  BitWriter w;
  p16x16(w, 16, 8);
  p16x16(w, -16, 0);
  const SliceOutcome out = run_slice(ctx, w, true);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.next_mb, 2u);
  EXPECT_TRUE(ctx.jobs.empty()) << "the slice end runs the queued jobs";
  EXPECT_EQ(ctx.mb_motion_class[0], 2);
  EXPECT_EQ(blk_mv(ctx, 3, 3), (Mv{16, 8}));
  EXPECT_EQ(blk_mv(ctx, 4, 0), (Mv{0, 8}));
  EXPECT_TRUE(mb_is_displaced_copy(ctx, *ctx.ref_list0[0], 0, 0, 4, 2));
  EXPECT_TRUE(mb_is_displaced_copy(ctx, *ctx.ref_list0[0], 1, 0, 0, 2));
  EXPECT_EQ(ctx.blk_intra_mode[0], 2);
}

TEST(CavlcSlice, SecondPartitionPredictsFromTheFirst) {
  // P_L0_L0_16x8 at the picture's corner: the lower partition has no A, C or D, so its predictor is B, the
  // upper partition's stored vector.
  PicCtx ctx = p_ctx(2, 1);
  BitWriter w;
  w.ue(0);
  w.ue(1);
  w.se(12);
  w.se(-4);
  w.se(0);
  w.se(0);
  w.ue(0);
  ASSERT_TRUE(run_slice(ctx, w, true).ok);
  EXPECT_EQ(blk_mv(ctx, 0, 0), (Mv{12, -4}));
  EXPECT_EQ(blk_mv(ctx, 3, 3), (Mv{12, -4}));
}

TEST(CavlcSlice, RefIdxCodesByActiveCount) {
  struct Case {
    u64 active;
    u32 refs;
    std::vector<u32> bits;  // written as u(1) when `one_bit`, else ue(v)
    bool one_bit;
    i32 want;  // -1: error
  };
  const std::vector<Case> cases = {
      {1, 2, {}, false, 0},                           // nothing read
      {2, 2, {1}, true, 0},                           // inverted bit
      {2, 2, {0}, true, 1},   {3, 3, {2}, false, 2},  // ue(v)
      {3, 3, {3}, false, -1},                         // beyond the list
      {3, 2, {2}, false, -1},  // active count above the list's length: the list decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << c.active << " value "
                                    << (c.bits.empty() ? 99 : c.bits[0]));
    PicCtx ctx = p_ctx(1, 1, c.refs, c.active);
    BitWriter w;
    w.ue(0);
    w.ue(0);
    for (u32 b : c.bits) c.one_bit ? w.u(1, b) : w.ue(b);
    w.se(0);
    w.se(0);
    w.ue(0);
    const SliceOutcome out = run_slice(ctx, w, true);
    if (c.want < 0) {
      EXPECT_FALSE(out.ok);
      EXPECT_TRUE(out.message.empty());
    } else {
      ASSERT_TRUE(out.ok);
      EXPECT_EQ(ctx.blk_ref[0], c.want);
      EXPECT_EQ(ctx.blk_ref[15], c.want);
    }
  }
}

TEST(CavlcSlice, MvdRangeAndRefusals) {
  {
    PicCtx ctx = p_ctx(1, 1);
    BitWriter w;
    p16x16(w, 131072, -131072);
    ASSERT_TRUE(run_slice(ctx, w, true).ok);
    EXPECT_EQ(blk_mv(ctx, 0, 0), (Mv{131072, -131072}));
  }
  for (i32 v : {131073, -131073}) {
    PicCtx ctx = p_ctx(1, 1);
    BitWriter w;
    p16x16(w, 0, v);
    const SliceOutcome out = run_slice(ctx, w, true);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.message.empty());
  }
  {
    PicCtx ctx = Decoder::start_picture({}, 1, 1, SLICE_QP, 0, {}, 1, false, false, false);
    BitWriter w;
    p16x16(w, 0, 0);
    EXPECT_EQ(run_slice(ctx, w, true).message, "inter without reference");
  }
  {
    PicCtx ctx = p_ctx(1, 1);
    BitWriter w;
    w.ue(0);
    w.ue(3);  // P_8x8
    for (u32 s : {0u, 1u, 4u, 0u}) w.ue(s);
    EXPECT_EQ(run_slice(ctx, w, true).message, BAD_P_SUB_MB_TYPE);
  }
  {
    // A B slice: B_8x8 with a sub_mb_type of 13; and any inter type with an empty RefPicList1.
    PicCtx ctx = p_ctx(1, 1);
    ctx.set_list1({make_ref(16, 16, 3, 4)}, 1, true, 2, 0, true);
    BitWriter w;
    w.ue(0);
    w.ue(22);
    for (u32 s : {1u, 13u, 1u, 1u}) w.ue(s);
    EXPECT_EQ(run_slice(ctx, w, false).message, BAD_B_SUB_MB_TYPE);

    PicCtx empty = p_ctx(1, 1);
    empty.set_list1({}, 1, true, 2, 0, true);
    BitWriter wb;
    wb.ue(0);
    wb.ue(1);
    EXPECT_EQ(run_slice(empty, wb, false).message, "B without references");
  }
}

TEST(CavlcSlice, PcmIsDeblockedWithQp0AndKeepsTheRunningQp) {
  // I slice: I_PCM, then I_16x16 (no coded residual) with mb_qp_delta +3 on the running QP.
  PicCtx ctx = Decoder::start_picture({}, 2, 1, SLICE_QP, 0, {}, 1, false, false, false);
  BitWriter w;
  w.ue(25);
  while (w.bit_count() % 8) w.u(1, 0);
  for (int i = 0; i < 384; ++i) w.u(8, 0x80);
  w.ue(1);    // I_16x16, prediction mode 0, no coded residual
  w.ue(0);    // intra_chroma_pred_mode
  w.se(3);    // mb_qp_delta
  w.u(6, 3);  // Intra16x16DCLevel: an empty block for nC 16 (the I_PCM neighbour counts 16 per block)
  const SliceOutcome out = run_slice(ctx, w, false);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.next_mb, 2u);
  EXPECT_EQ(ctx.mb_qp[0], 0);
  EXPECT_EQ(ctx.mb_qp[1], SLICE_QP + 3);
}

// ---- The residual half on its own. ----

struct Residual {
  std::optional<MbError> err;
  u64 bits = 0;
};

Residual residual(PicCtx& ctx, BitWriter w, bool t8x8_allowed, bool queued) {
  w.trailing();
  BitReader r(w.bytes());
  static const std::array<u8, 256> luma{};
  static const std::array<u8, 128> chroma{};
  const auto e = decode_inter_mb_cavlc(ctx, r, 0, 0, luma, chroma, t8x8_allowed, queued);
  return {e, r.pos()};
}

/// The coded_block_pattern code of an inter pattern.
u32 inter_code(u32 cbp) {
  for (u32 k = 0; k < 48; ++k) {
    if (CBP_INTER[k] == cbp) return k;
  }
  return 99;
}

TEST(CavlcInterResidual, PatternDecidesTheFlagTheQpDeltaAndTheJobKind) {
  struct Case {
    u32 cbp;
    bool t8x8_allowed;
    bool reads_flag;
    bool reads_qp;
    u8 kind;
  };
  const std::vector<Case> cases = {
      {0, true, false, false, 4},     // no residual: nothing more, a prediction-only job
      {0x10, true, false, true, 1},   // chroma only: QP delta, never the flag
      {0x01, true, true, true, 1},    // luma: the flag, then the QP delta
      {0x01, false, false, true, 1},  // a partitioning that forbids the 8x8 transform reads no flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cbp " << c.cbp << " allowed " << c.t8x8_allowed);
    PicCtx ctx = p_ctx(1, 1);
    ctx.transform_8x8_mode = 1;
    ctx.blk_ref[5] = 20;  // reaches the job clamped to 15
    BitWriter w;
    w.ue(inter_code(c.cbp));
    if (c.reads_flag) w.u(1, 0);
    if (c.reads_qp) w.se(-2);
    // Empty residual blocks: coeff_token "1" for nC 0 luma blocks, "01" for chroma DC (nC -1).
    if (c.cbp & 15) {
      for (int b = 0; b < 4; ++b) w.u(1, 1);
    }
    if (c.cbp >> 4) {
      w.u(2, 1);
      w.u(2, 1);
    }
    const u64 expected_bits = w.bit_count();
    const Residual res = residual(ctx, w, c.t8x8_allowed, true);
    ASSERT_FALSE(res.err);
    EXPECT_EQ(res.bits, expected_bits);
    EXPECT_EQ(ctx.qp, c.reads_qp ? SLICE_QP - 2 : SLICE_QP);
    EXPECT_EQ(ctx.qp_delta_count, c.reads_qp ? 1 : 0);
    ASSERT_EQ(ctx.jobs.size(), 1u);
    EXPECT_EQ(ctx.jobs[0].kind, c.kind);
    const auto& refs = c.kind == 1 ? ctx.jobs[0].residual->ref_idx : ctx.jobs[0].pred->ref_idx;
    EXPECT_EQ(refs[5], 15);
  }
}

TEST(CavlcInterResidual, EightByEightPartsKeepTheirOwnCounts) {
  // 8x8 block 0 coded with the 8x8 transform; its four 4x4 parts have TotalCoeff 1, 0, 1, 0 (coeff_token
  // "01" + sign for one trailing one, "1" for none, nC 0 / predicted from the parts before).
  PicCtx ctx = p_ctx(1, 1);
  ctx.transform_8x8_mode = 1;
  BitWriter w;
  w.ue(inter_code(0x01));
  w.u(1, 1);  // transform_size_8x8_flag
  w.se(0);
  // Part 0 (nC 0): TotalCoeff 1, T1 1: "01", sign, total_zeros 0 for TotalCoeff 1: "1".
  w.u(2, 1);
  w.u(1, 0);
  w.u(1, 1);
  w.u(1, 1);  // part 1, nC (1 + unavailable) -> 1: still table 0: "1" = empty
  // Part 2: nC from part 0 above (1) -> 1, table 0.
  w.u(2, 1);
  w.u(1, 1);
  w.u(1, 1);
  w.u(1, 1);  // part 3: empty
  const Residual res = residual(ctx, w, true, false);
  ASSERT_FALSE(res.err);
  EXPECT_EQ(ctx.mb_transform_8x8[0], 1);
  EXPECT_EQ(ctx.any_transform_8x8, 1);
  const u64 w4 = 4;
  EXPECT_EQ(ctx.blk_total_coeff[0], 1);
  EXPECT_EQ(ctx.blk_total_coeff[1], 0);
  EXPECT_EQ(ctx.blk_total_coeff[w4], 1);
  EXPECT_EQ(ctx.blk_total_coeff[w4 + 1], 0);
}

TEST(CavlcInterResidual, CodeAbove47AndTruncationFail) {
  PicCtx ctx = p_ctx(1, 1);
  BitWriter w;
  w.ue(48);
  const Residual res = residual(ctx, w, true, true);
  ASSERT_TRUE(res.err);
  EXPECT_TRUE(res.err->message.empty());
  EXPECT_TRUE(ctx.jobs.empty());

  PicCtx ctx2 = p_ctx(1, 1);
  BitWriter cut;
  cut.ue(inter_code(0x0F));
  cut.se(0);
  cut.u(1, 1);  // one empty block, then the data ends
  const Residual r2 = residual(ctx2, cut, true, true);
  ASSERT_TRUE(r2.err);
  EXPECT_TRUE(ctx2.jobs.empty()) << "nothing is queued for a failed macroblock";
}

// ---- Random data. ----

TEST(CavlcSlice, RandomDataNeverReadsOutOfBounds) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 400; ++iter) {
    const bool b = iter % 3 == 2;
    const u64 w = 1 + rng() % 4, h = 1 + rng() % 3;
    PicCtx ctx = p_ctx(w, h, 1 + rng() % 3, 1 + rng() % 4);
    if (b) ctx.set_list1({make_ref(16 * w, 16 * h, 9, 8)}, 1 + rng() % 2, rng() % 2, 3, 0, true);
    ctx.transform_8x8_mode = rng() % 2;
    std::vector<u8> data(1 + rng() % 200);
    for (u8& v : data) v = static_cast<u8>(rng());
    BitReader r(data);
    const SliceOutcome out = decode_slice_cavlc(ctx, r, !b, rng() % (w * h));
    if (out.ok) {
      EXPECT_LE(out.next_mb, w * h);
    }
    ctx.flush_pending();
  }
}

}  // namespace
}  // namespace tovrane::mb16
