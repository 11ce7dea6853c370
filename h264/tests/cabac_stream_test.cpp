// CABAC P and B pictures: x264 streams against the reference decoder's frame MD5s, and damaged streams that
// must neither crash nor hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <utility>

#include "h264/bit_reader.h"
#include "h264/mb16/cabac_slice.h"
#include "h264/slice.h"
#include "h264/tests/cabac_model.h"
#include "h264/tests/fixture_util.h"
#include "h264/tests/md5.h"

namespace tovrane::mb16 {
namespace {

using h264::DecodeError;
using h264::Decoder;
using h264::Picture;
using h264::test::frame_bytes;
using h264::test::md5_hex;
using h264::test::reference_md5s;

/// PicOrderCnt of each access unit's first slice, read by a decoder of its own that sees only parameter sets.
std::vector<i32> access_unit_pocs(const std::vector<std::vector<u8>>& aus) {
  Decoder headers;
  std::vector<i32> pocs;
  for (const auto& au : aus) {
    std::optional<i32> poc;
    for (auto nal : h264::split_nal_units(au)) {
      const u32 type = nal[0] & 0x1F;
      if (type == 7 || type == 8) {
        std::vector<u8> unit = {0, 0, 1};
        unit.insert(unit.end(), nal.begin(), nal.end());
        (void)headers.decode(unit);
      } else if ((type == 1 || type == 5) && !poc) {
        std::vector<u8> scratch;
        h264::BitReader r(h264::remove_emulation_prevention(nal.subspan(1), scratch));
        h264::SliceHeader h;
        auto ok = h264::parse_slice_header(r, type, (nal[0] >> 5) & 3, headers, h);
        EXPECT_TRUE(ok.ok() && *ok);
        poc = h.PicOrderCnt;
      }
    }
    pocs.push_back(poc.value_or(0));
  }
  return pocs;
}

struct StreamCase {
  const char* name;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class CabacInterStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CabacInterStreams, MatchTheReferenceDecoderFrameByFrame) {
  const StreamCase& c = GetParam();
  const auto want = reference_md5s("cabac_inter.md5", c.name);
  ASSERT_FALSE(want.empty());
  const auto aus = h264::test::access_units(h264::test::read_fixture(std::string(c.name) + ".264"));
  const std::vector<i32> pocs = access_unit_pocs(aus);
  ASSERT_EQ(pocs.size(), aus.size());
  Decoder d;
  std::vector<std::pair<i32, std::string>> got;
  for (size_t i = 0; i < aus.size(); ++i) {
    auto out = d.decode(aus[i]);
    if (auto* err = std::get_if<DecodeError>(&out)) {
      FAIL() << "access unit " << i << ": error " << err->code << " " << err->message;
    }
    auto* pic = std::get_if<Picture>(&out);
    ASSERT_NE(pic, nullptr) << "access unit " << i;
    got.emplace_back(pocs[i], md5_hex(frame_bytes(*pic)));
  }
  // One IDR picture at the start: display order is POC order.
  std::stable_sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].second, want[i]) << "display frame " << i;
}

INSTANTIATE_TEST_SUITE_P(X264, CabacInterStreams,
                         ::testing::Values(StreamCase{"cabac_p_main"}, StreamCase{"cabac_p_weightp"},
                                           StreamCase{"cabac_p_high_slices"}, StreamCase{"cabac_b_spatial"},
                                           StreamCase{"cabac_b_temporal"}, StreamCase{"cabac_b_implicit"},
                                           StreamCase{"cabac_pb_480"}, StreamCase{"cabac_bench_480"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CabacInterStreams, DamagedStreamsNeverCrashOrHang) {
  h264::test::decode_damaged(
      {"cabac_p_high_slices", "cabac_b_implicit", "cabac_b_temporal", "cabac_p_weightp"}, 4321, 120);
}

// Crafted inter macroblocks: bins written with the standard's encoder in the contexts the decoder must use. A
// syntax element read out of order or in another context desynchronises the engine and shows in the motion,
// the records or the samples.

using namespace test;

PicCtx make_ctx(u64 w, u64 h, u8 qp) {
  return Decoder::start_picture(h264::PicArrays{}, w, h, qp, 0, {}, 0, false, false, false);
}

/// A reference picture of w x h macroblocks whose samples are all `value`.
h264::RefPicPtr flat_ref(u64 w, u64 h, u8 value, i32 poc) {
  PicCtx c = make_ctx(w, h, 26);
  std::fill(c.luma_plane.begin(), c.luma_plane.end(), value);
  std::fill(c.cb_plane.begin(), c.cb_plane.end(), value);
  std::fill(c.cr_plane.begin(), c.cr_plane.end(), value);
  std::vector<std::vector<u8>> pool;
  h264::RefPicPtr pic = h264::make_ref_pic(c, pool);
  pic->poc = poc;
  return pic;
}

std::vector<u8> encode_slice(u8 qp, u32 init_type, const Bins& bins) {
  CabacEngine e;
  e.init_contexts(qp, init_type);
  RefEncoder enc;
  enc.ctx = unpack_states(e.states);
  encode(enc, bins);
  enc.terminate(1);
  return enc.bytes();
}

/// coded_block_pattern 0 of a macroblock without neighbours.
const Bins kNoResidual = {{73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}};

u64 blk(u64 x, u64 y) {
  return 4 * y + x;
}

TEST(CabacPMb, SingleReferenceReadsNoRefIdx) {
  PicCtx ctx = make_ctx(1, 1, 26);
  ctx.begin_slice(26, {flat_ref(1, 1, 77, 0)}, 1);
  // P_L0_16x16, mvd (0, 0): a ref_idx read here would take the mvd's bins.
  Bins b = {{11, 0}, {14, 0}, {15, 0}, {16, 0}, {40, 0}, {47, 0}};
  b.insert(b.end(), kNoResidual.begin(), kNoResidual.end());
  const auto data = encode_slice(26, 1, b);
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 26, 0, false, true, 0);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_EQ(out.next_mb, 1u);
  EXPECT_EQ(ctx.mb_motion_class[0], 2u);
  for (u64 i = 0; i < 16; ++i) {
    EXPECT_EQ(ctx.blk_ref[i], 0);
    EXPECT_EQ(ctx.blk_mv[i], Mv{});
  }
  EXPECT_TRUE(std::all_of(ctx.luma_plane.begin(), ctx.luma_plane.end(), [](u8 v) { return v == 77; }));
  EXPECT_TRUE(std::all_of(ctx.cr_plane.begin(), ctx.cr_plane.end(), [](u8 v) { return v == 77; }));
}

TEST(CabacPMb, SixteenByEightReadsBothIndicesFirstWithIncrementsFromTheUpperPartition) {
  PicCtx ctx = make_ctx(1, 1, 26);
  ctx.begin_slice(26, {flat_ref(1, 1, 50, 0), flat_ref(1, 1, 100, -2), flat_ref(1, 1, 150, -4)}, 3);
  const Bins b = {
      {11, 0},
      {14, 0},
      {15, 1},
      {17, 1},  // P_L0_L0_16x8
      {54, 1},
      {58, 1},
      {59, 0},  // ref_idx 2 of the upper partition: no neighbours
      {56, 1},
      {58, 0},  // ref_idx 1 of the lower one: the upper one (2 > 0) above it
      // mvd (3, 0) of the upper partition, then (0, 0) of the lower one whose horizontal increment sees 3.
      {40, 1},
      {43, 1},
      {44, 1},
      {45, 0},
      {BYPASS, 0},
      {47, 0},
      {41, 0},
      {47, 0},
      {73, 0},
      {74, 0},
      {75, 0},
      {76, 0},
      {77, 0}};
  const auto data = encode_slice(26, 1, b);
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 26, 0, false, true, 0);
  ASSERT_TRUE(out.ok) << out.message;
  for (u64 y = 0; y < 4; ++y) {
    for (u64 x = 0; x < 4; ++x) {
      SCOPED_TRACE(blk(x, y));
      EXPECT_EQ(ctx.blk_ref[blk(x, y)], y < 2 ? 2 : 1);
      // Upper: no neighbour, predictor 0. Lower: only B (index 2, not 1) is available, median of 0, 3, 0.
      EXPECT_EQ(ctx.blk_mv[blk(x, y)], (y < 2 ? Mv{3, 0} : Mv{}));
      EXPECT_EQ(ctx.cabac_ref_l0[0][blk(x, y)], y < 2 ? 2 : 1);
      EXPECT_EQ(ctx.cabac_mvd_l0[0][blk(x, y)], (y < 2 ? Mvd{3, 0} : Mvd{}));
    }
  }
  EXPECT_EQ(ctx.mb_motion_class[0], 255u) << "only P_L0_16x16 marks its class";
  // Flat references: each half shows its reference's value whatever the vector.
  for (u64 y = 0; y < 16; ++y) EXPECT_EQ(ctx.luma_plane[y * ctx.luma_stride + 5], y < 8 ? 150 : 100) << y;
}

TEST(CabacPMb, EmptyListFailsAfterTheResidualSyntaxWithTheMotionStored) {
  PicCtx ctx = make_ctx(1, 1, 26);
  ctx.begin_slice(26, {}, 1);
  Bins b = {{11, 0}, {14, 0}, {15, 0}, {16, 0}, {40, 1}, {43, 0}, {BYPASS, 1}, {47, 0}};
  b.insert(b.end(), kNoResidual.begin(), kNoResidual.end());
  const auto data = encode_slice(26, 1, b);
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 26, 0, false, true, 0);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "inter without reference");
  EXPECT_EQ(ctx.blk_mv[15], (Mv{-1, 0}));
  EXPECT_EQ(ctx.blk_ref[15], 0);
  EXPECT_TRUE(ctx.jobs.empty());
}

TEST(CabacBMb, L1L0SixteenByEightReadsEachListOnlyForItsPartition) {
  PicCtx ctx = make_ctx(1, 1, 26);
  ctx.begin_slice(26, {flat_ref(1, 1, 60, -2), flat_ref(1, 1, 90, -4)}, 2);
  ctx.set_list1({flat_ref(1, 1, 120, 2), flat_ref(1, 1, 200, 4)}, 2, true, 0, 0, true);
  const Bins b = {
      {24, 0}, {27, 1}, {30, 1}, {31, 0}, {32, 1}, {32, 1}, {32, 1},  // B_L1_L0_16x8
      {54, 1}, {58, 0},  // ref_idx_l0 1 of the lower partition: above it the upper one holds -1 in list 0
      {54, 1}, {58, 0},  // ref_idx_l1 1 of the upper partition
      {40, 0}, {47, 0},  // mvd_l0 of the lower partition
      {40, 0}, {47, 0},  // mvd_l1 of the upper partition
      {73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}};
  const auto data = encode_slice(26, 1, b);
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 26, 0, false, false, 0);
  ASSERT_TRUE(out.ok) << out.message;
  for (u64 y = 0; y < 4; ++y) {
    for (u64 x = 0; x < 4; ++x) {
      SCOPED_TRACE(blk(x, y));
      EXPECT_EQ(ctx.blk_ref[blk(x, y)], y < 2 ? -1 : 1);
      EXPECT_EQ(ctx.blk_ref_l1[blk(x, y)], y < 2 ? 1 : -1);
      EXPECT_EQ(ctx.cabac_ref_l0[0][blk(x, y)], y < 2 ? -1 : 1);
      EXPECT_EQ(ctx.cabac_ref_l1[0][blk(x, y)], y < 2 ? 1 : -1);
    }
  }
  for (u64 y = 0; y < 16; ++y) EXPECT_EQ(ctx.luma_plane[y * ctx.luma_stride + 9], y < 8 ? 200 : 90) << y;
  for (u64 y = 0; y < 8; ++y) EXPECT_EQ(ctx.cb_plane[y * ctx.chroma_stride + 1], y < 4 ? 200 : 90) << y;
  EXPECT_EQ(ctx.cabac_direct[0], 0u);
}

TEST(CabacBMb, CodedMacroblockWithAnEmptyListFailsBeforeItsMotion) {
  PicCtx ctx = make_ctx(1, 1, 26);
  ctx.begin_slice(26, {flat_ref(1, 1, 60, -2)}, 1);
  ctx.set_list1({}, 1, true, 0, 0, true);
  const auto data = encode_slice(26, 1, {{24, 0}, {27, 1}, {30, 0}, {32, 0}});
  const SliceOutcome out = decode_slice_cabac(ctx, data.data(), data.size(), 0, 26, 0, false, false, 0);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "B without references");
  EXPECT_EQ(ctx.blk_decoded[0], 0u);
}

}  // namespace
}  // namespace tovrane::mb16
