/*
 * Tests the decoder's byte-stream entry point. Each test feeds NAL units built from hand-set
 * sequence, picture and slice fields and checks which alternative the outcome holds (nothing, an
 * error or a picture). It also checks the state the decoder keeps between calls: the pending
 * picture, the stored reference pictures and the reused per-picture arrays. Most tests swap the
 * macroblock layer for fake slice decoders, or for recording drivers that write to the shared
 * g_seen. That lets picture start, end, storage and output be checked without real macroblock
 * data.
 */
#include <gtest/gtest.h>

#include <random>

#include "h264/tests/fixture_util.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::h264 {
namespace {

using test::cat;
using test::nal;
using test::PpsFields;
using test::SliceFields;
using test::SpsFields;

// Holds one SPS and one PPS so that every slice built from it is encoded against those same
// parameter sets; tests copy a Stream and change ids or fields to get a second, independent pair.
struct Stream {
  SpsFields sps;
  PpsFields pps;

  std::vector<u8> params() const {
    // NAL types 7 and 8 are the H.264 sequence and picture parameter sets; concatenating them lets
    // one decode call carry both, and they must precede any slice that refers to them.
    return cat({nal(7, 3, test::sps_rbsp(sps)), nal(8, 3, test::pps_rbsp(pps))});
  }
  std::vector<u8> slice(const SliceFields& s, u8 type = 1, u8 ref_idc = 2) const {
    // The slice header's bit layout depends on fields of both parameter sets, so they are passed
    // with the NAL type and ref_idc the header encoder needs.
    return nal(type, ref_idc, test::slice_rbsp(s, sps, pps, type, ref_idc));
  }
  // NAL type 5 is an IDR slice; ref_idc 3 keeps it a reference picture, and every other field
  // keeps its default.
  std::vector<u8> idr(u32 first_mb = 0) const {
    SliceFields s;
    s.first_mb = first_mb;
    return slice(s, 5, 3);
  }
  // Slice type 5 is P with every slice of the picture the same type; poc_lsb is twice frame_num,
  // so frame 1 gets 2. Passing ref_idc 0 makes a non-reference picture.
  std::vector<u8> p(u32 frame_num, u32 first_mb = 0, u8 ref_idc = 2) const {
    SliceFields s;
    s.slice_type = 5;
    s.frame_num = frame_num;
    s.poc_lsb = 2 * frame_num;
    s.first_mb = first_mb;
    return slice(s, 1, ref_idc);
  }
};

// DecodeOutcome holds monostate for "no picture yet", a DecodeError or a Picture; get_if yields
// null for any other alternative, so ASSERT_TRUE on these pointers checks the kind.
bool is_nothing(const DecodeOutcome& o) {
  return std::holds_alternative<std::monostate>(o);
}
const DecodeError* error_of(const DecodeOutcome& o) {
  return std::get_if<DecodeError>(&o);
}
const Picture* picture_of(const DecodeOutcome& o) {
  return std::get_if<Picture>(&o);
}

TEST(Decoder, AccessUnitsWithoutPictures) {
  Decoder d;
  Stream s;
  // Input that carries no slice ends in nothing rather than an error.
  EXPECT_TRUE(is_nothing(d.decode(std::vector<u8>{})));
  EXPECT_TRUE(is_nothing(d.decode(std::vector<u8>{0x00, 0x00, 0x02, 0x65, 0x88})));
  EXPECT_TRUE(is_nothing(d.decode(s.params())));
  // SEI, access unit delimiter, filler data and data partitions are ignored.
  const std::vector<u8> junk = {0xFF, 0x00, 0x12};
  // Types 0 and 31 are unspecified NAL types and, like the listed ones, must leave no trace.
  EXPECT_TRUE(
      is_nothing(d.decode(cat({nal(6, 0, junk), nal(9, 0, junk), nal(12, 0, junk), nal(2, 2, junk),
                               nal(3, 2, junk), nal(4, 2, junk), nal(0, 0, junk), nal(31, 0, junk)}))));
  // None of these units may open a picture.
  EXPECT_FALSE(d.pending.has_value());
}

TEST(Decoder, SliceErrorsBeforeThePicture) {
  Stream s;
  {
    Decoder d;
    d.decode(s.params());
    SliceFields f;
    // PPS 2 was never sent, so the slice cannot be resolved.
    f.pps_id = 2;
    auto out = d.decode(s.slice(f, 5, 3));
    ASSERT_TRUE(error_of(out));
    EXPECT_EQ(*error_of(out), DecodeError::unknown_param_set());
  }
  {
    Decoder d;
    Stream other = s;
    // The PPS names SPS 1, which is never sent; sending it succeeds and the failure appears only
    // at the slice, with code 1.
    other.pps.sps_id = 1;
    d.decode(other.params());
    auto out = d.decode(other.idr());
    ASSERT_TRUE(error_of(out));
    EXPECT_EQ(error_of(out)->code, 1u);
  }
  {
    Decoder d;
    test::use_fake_slices(d, 1);
    d.decode(s.params());
    // A slice starting at macroblock 2 with no picture open is refused instead of starting a
    // picture mid-way.
    auto out = d.decode(s.idr(2));
    ASSERT_TRUE(error_of(out));
    EXPECT_EQ(*error_of(out), DecodeError::refused("slice continues a missing picture"));
  }
  {
    Decoder d;
    d.decode(s.params());
    // The crafted slice's data is not a macroblock: the slice decoder reports malformed data.
    auto out = d.decode(s.idr());
    ASSERT_TRUE(error_of(out));
    EXPECT_EQ(*error_of(out), DecodeError::malformed());
  }
}

// The default SPS is 2 x 2 macroblocks, so a one-slice IDR ends a 32 x 32 picture with 16 x 16
// chroma planes in 4:2:0.
TEST(Decoder, PictureEndAndOutput) {
  Stream s;
  Decoder d;
  test::use_fake_slices(d);
  auto out = d.decode(cat({s.params(), s.idr()}));
  const Picture* pic = picture_of(out);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 32u);
  EXPECT_EQ(pic->height, 32u);
  EXPECT_EQ(pic->y.size(), 32u * 32u);
  EXPECT_EQ(pic->cb.size(), 16u * 16u);
  EXPECT_EQ(pic->cr.size(), 16u * 16u);
  ASSERT_EQ(d.dpb.size(), 1u);
  // The stored reference plane is 64 x 64, larger than the 32 x 32 output.
  EXPECT_EQ(d.dpb[0]->luma_plane.size(), 64u * 64u);
  // All 32 luma rows are marked finished once the picture is stored.
  EXPECT_EQ(d.dpb[0]->rows_done.load(), 32u);
  EXPECT_FALSE(d.pending.has_value());
  EXPECT_EQ(d.arrays.mb_qp.size(), 4u) << "the picture's arrays come back for the next one";
  // A non-reference picture is returned but not stored.
  auto p = d.decode(s.p(1, 0, 0));
  ASSERT_TRUE(picture_of(p));
  EXPECT_EQ(d.dpb.size(), 1u);
  EXPECT_EQ(d.prev_ref_frame_num, 0u);
}

// Two complete pictures in one call: only the last, 3 macroblocks or 48 samples wide, is returned.
TEST(Decoder, TwoPicturesInOneUnitReturnTheSecond) {
  Stream a;
  Stream b;
  b.sps.id = 1;
  b.sps.width_mbs = 3;
  b.pps.id = 1;
  b.pps.sps_id = 1;
  SliceFields second;
  second.pps_id = 1;
  second.idr_pic_id = 1;
  Decoder d;
  test::use_fake_slices(d);
  auto out = d.decode(cat({a.params(), b.params(), a.idr(), b.slice(second, 5, 3)}));
  ASSERT_TRUE(picture_of(out));
  EXPECT_EQ(picture_of(out)->width, 48u);
  // A failing unit after a completed picture loses the picture.
  SliceFields bad;
  bad.pps_id = 9;
  // The IDR completes, then the slice naming PPS 9 fails; the call reports the error and the
  // finished picture is not returned.
  auto lost = d.decode(cat({a.idr(), a.slice(bad, 5, 3)}));
  ASSERT_TRUE(error_of(lost));
  EXPECT_EQ(error_of(lost)->code, 1u);
}

// 4 x 3 macroblocks give 12 addresses; the slices in this test start at 0, 4 and 8.
TEST(Decoder, LostSlices) {
  Stream s;
  s.sps.width_mbs = 4;
  s.sps.height_mbs = 3;
  Decoder d;
  test::use_fake_slices(d, 4);
  d.decode(s.params());
  // A lost middle slice: the picture still ends with its last slice.
  EXPECT_TRUE(is_nothing(d.decode(s.idr(0))));
  // The slice at 8 ends the picture although the one at 4 never arrived.
  auto out = d.decode(s.idr(8));
  EXPECT_TRUE(picture_of(out));
  // A lost last slice: the picture stays pending and the next picture's first slice fails with code 0.
  EXPECT_TRUE(is_nothing(d.decode(cat({s.p(1, 0), s.p(1, 4)}))));
  ASSERT_TRUE(d.pending.has_value());
  // A new frame_num arrives while frame 1 still lacks its last slice: both the pending picture and
  // the new one are dropped, with code 0.
  auto fail = d.decode(s.p(2, 0));
  ASSERT_TRUE(error_of(fail));
  EXPECT_EQ(error_of(fail)->code, 0u);
  EXPECT_FALSE(d.pending.has_value()) << "both pictures were discarded";
  // The access unit after that decodes normally.
  EXPECT_TRUE(is_nothing(d.decode(cat({s.p(2, 0), s.p(2, 4)}))));
  EXPECT_TRUE(picture_of(d.decode(s.p(2, 8))));
}

// A slice with redundant_pic_cnt 1 must not open a picture or reach the DPB.
TEST(Decoder, RedundantSliceStartsNothing) {
  Stream s;
  s.pps.redundant = true;
  Decoder d;
  test::use_fake_slices(d);
  d.decode(s.params());
  SliceFields r;
  r.redundant_pic_cnt = 1;
  EXPECT_TRUE(is_nothing(d.decode(s.slice(r, 5, 3))));
  EXPECT_FALSE(d.pending.has_value());
  EXPECT_TRUE(d.dpb.empty());
}

// What a recording driver was given for one slice: its type, CABAC data offset, first macroblock,
// QP, list lengths and deblocking switch.
struct Seen {
  u8 is_b = 0;
  u64 offset = 0;
  u64 first_mb = 0;
  u8 qp = 0;
  size_t list0 = 0;
  size_t list1 = 0;
  u8 deblock = 0;
};
// Driver hooks are plain function pointers that cannot capture, so they record into this global;
// each test clears it before the decode it inspects.
std::vector<Seen> g_seen;

mb16::SliceOutcome seeing_cavlc(mb16::PicCtx& ctx, BitReader&, bool, u64 first_mb) {
  g_seen.push_back(
      {ctx.is_b_slice, 0, first_mb, ctx.qp, ctx.ref_list0.size(), ctx.ref_list1.size(), ctx.deblock_enabled});
  // Claims two macroblocks were decoded, so a 2 x 2 picture ends after slices at 0 and 2.
  return {true, first_mb + 2, {}};
}
mb16::SliceOutcome seeing_cabac(mb16::PicCtx& ctx, const u8* rbsp, u64 len, u64 offset, u8 qp, u32, bool,
                                bool, u64 first_mb) {
  // The CABAC driver gets the whole RBSP with the byte offset of the slice data, which must lie
  // inside it.
  EXPECT_LE(offset, len);
  EXPECT_NE(rbsp, nullptr);
  g_seen.push_back({ctx.is_b_slice, offset, first_mb, qp, ctx.ref_list0.size(), ctx.ref_list1.size(),
                    ctx.deblock_enabled});
  return {true, first_mb + 2, {}};
}

TEST(Decoder, SliceSettingsReachTheContext) {
  Stream s;
  // max_refs 2 lets both the IDR and the P picture stay as references, which the B slices below
  // need.
  s.sps.max_refs = 2;
  s.pps.deblock_control = true;
  Decoder d;
  d.drivers.cavlc = seeing_cavlc;
  d.drivers.cabac = seeing_cabac;
  g_seen.clear();
  d.decode(cat({s.params(), s.idr(0), s.idr(2), s.p(1, 0), s.p(1, 2)}));
  ASSERT_EQ(d.dpb.size(), 2u);
  // A picture whose first slice is B and second slice P: the second is decoded as a P slice.
  SliceFields b;
  b.slice_type = 6;
  b.frame_num = 2;
  b.poc_lsb = 3;
  // QP is the picture's initial 26 plus each slice's own delta: 26 + 4 gives 30 for the B slice,
  // and 26 - 2 gives 24 for the P slice.
  b.qp_delta = 4;
  // deblock_idc 1 turns the filter off for the first slice; the second slice's 0 turns it on.
  b.deblock_idc = 1;
  SliceFields p = b;
  p.slice_type = 5;
  p.first_mb = 2;
  p.qp_delta = -2;
  p.deblock_idc = 0;
  g_seen.clear();
  auto out = d.decode(cat({s.slice(b, 1, 0), s.slice(p, 1, 0)}));
  EXPECT_TRUE(picture_of(out));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].is_b, 1);
  EXPECT_EQ(g_seen[0].qp, 30);
  // Two references are stored, but list 1 is cut to the active count of 1.
  EXPECT_EQ(g_seen[0].list1, 1u) << "cut to num_ref_idx_l1_active 1";
  EXPECT_EQ(g_seen[0].deblock, 0);
  EXPECT_EQ(g_seen[1].is_b, 0);
  EXPECT_EQ(g_seen[1].qp, 24);
  EXPECT_EQ(g_seen[1].first_mb, 2u);
  EXPECT_EQ(g_seen[1].deblock, 1) << "no row was filtered yet";

  // CABAC slice data starts at the byte after the header.
  Stream c = s;
  // With CABAC on, the data starts byte-aligned after the header, so the offset passed on is past
  // the header bytes.
  c.pps.cabac = true;
  Decoder e;
  e.drivers.cabac = seeing_cabac;
  g_seen.clear();
  e.decode(cat({c.params(), c.idr()}));
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_GT(g_seen[0].offset, 0u);
}

TEST(Decoder, IdrWithLongTermReference) {
  Stream s;
  Decoder d;
  test::use_fake_slices(d);
  d.decode(cat({s.params(), s.idr(), s.p(1)}));
  // With max_num_ref_frames 1, the P picture pushes out the IDR.
  ASSERT_EQ(d.dpb.size(), 1u) << "max_num_ref_frames 1";
  SliceFields lt;
  lt.long_term_ref = true;
  lt.idr_pic_id = 1;
  // An IDR with long_term_ref set empties the DPB and stores itself as long-term index 0.
  d.decode(s.slice(lt, 5, 3));
  ASSERT_EQ(d.dpb.size(), 1u);
  EXPECT_EQ(d.dpb[0]->marking, Marking::LongTerm);
  EXPECT_EQ(d.dpb[0]->long_term_frame_idx, 0u);
}

// In 4:2:0 frames a crop unit is 2 luma samples: 64 - 2 x (2 + 2) = 56 wide and 32 - 2 x 3 = 26
// high; chroma is half of each, 28 x 13.
TEST(Decoder, CroppedOutput) {
  Stream s;
  s.sps.width_mbs = 4;
  s.sps.crop = true;
  s.sps.crop_left = 2;
  s.sps.crop_right = 2;
  s.sps.crop_bottom = 3;
  Decoder d;
  d.drivers.cavlc = [](mb16::PicCtx& ctx, BitReader&, bool, u64) {
    // Luma holds its column index and Cb its row index, so output samples show which plane column
    // or row they came from.
    for (u64 i = 0; i < ctx.luma_plane.size(); ++i) ctx.luma_plane[i] = static_cast<u8>(i % ctx.luma_stride);
    for (u64 i = 0; i < ctx.cb_plane.size(); ++i) ctx.cb_plane[i] = static_cast<u8>(i / ctx.chroma_stride);
    // Reporting mb_count as decoded makes this one slice cover the whole picture.
    return mb16::SliceOutcome{true, ctx.mb_count(), {}};
  };
  auto out = d.decode(cat({s.params(), s.idr()}));
  const Picture* pic = picture_of(out);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 56u);
  EXPECT_EQ(pic->height, 26u);
  EXPECT_EQ(pic->y[0], 4) << "luma starts at column 4";
  // The last output column 55 plus the left crop of 4 gives plane column 59.
  EXPECT_EQ(pic->y[55], 59);
  EXPECT_EQ(pic->cb.size(), 28u * 13u);
  EXPECT_EQ(pic->cb[28 * 12], 12) << "chroma rows 0..12";
}

// Random damage to real and crafted streams must end in a picture, nothing or an error: never a crash, an
// out-of-bounds access or a hang (the sanitizer build runs this too).
TEST(Decoder, MutatedStreamsNeverCrash) {
  std::vector<std::vector<u8>> seeds;
  for (const char* name : {"baseline.264", "main_b.264", "high_crop.264", "slices.264"}) {
    seeds.push_back(test::read_fixture(name));
  }
  // A crafted stream drives header paths the fixtures need not contain: High profile scaling
  // lists, frame-num gaps, several references, weighted prediction, list modifications and
  // memory-management operations.
  Stream s;
  s.sps.profile_idc = 100;
  s.sps.matrix = true;
  s.sps.lists[0] = std::vector<i32>(16, 1);
  s.sps.gaps = true;
  s.sps.max_refs = 3;
  s.pps.weighted_pred = true;
  s.pps.deblock_control = true;
  SliceFields p;
  p.slice_type = 5;
  p.frame_num = 3;
  p.mods_l0 = std::vector<std::pair<u32, u32>>{{0, 0}, {2, 0}};
  p.mmco = std::vector<std::vector<u32>>{{1, 0}, {3, 0, 1}, {6, 2}, {4, 1}};
  p.weights.resize(1);
  seeds.push_back(cat({s.params(), s.idr(), s.slice(p), s.p(7)}));

  // Fixed seed, so any failing mutation can be reproduced.
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 1500; ++iter) {
    const auto& seed = seeds[static_cast<size_t>(iter) % seeds.size()];
    std::vector<u8> m = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    // The empty check matters after a truncation to zero length, where rng() % m.size() would
    // divide by zero.
    for (int e = 0; e < edits && !m.empty(); ++e) {
      const size_t at = rng() % m.size();
      // Four edits: flip one bit, overwrite a byte, truncate at the position, or insert the start
      // code 00 00 01 to split a NAL unit.
      switch (rng() % 4) {
        case 0:
          m[at] ^= static_cast<u8>(1u << (rng() % 8));
          break;
        case 1:
          m[at] = static_cast<u8>(rng());
          break;
        case 2:
          m.resize(at);
          break;
        default:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), {0, 0, 1});
          break;
      }
    }
    Decoder d;
    // Iterations divisible by 4 use fake slices with argument 0, other even iterations use 3, and
    // odd ones run the real slice decoder.
    if (iter % 2 == 0) test::use_fake_slices(d, iter % 4 == 0 ? 0 : 3);
    // Whole stream in one call, then again in pieces on the same decoder state.
    d.decode(m);
    // 97-byte pieces cut NAL units across calls; the last piece takes the remaining bytes, so no
    // subspan runs past the end.
    for (size_t pos = 0; pos < m.size(); pos += 97) {
      d.decode(std::span<const u8>(m).subspan(pos, std::min<size_t>(97, m.size() - pos)));
    }
    // Whatever the input, the reference store and the plane pool must stay within their fixed
    // caps.
    ASSERT_LE(d.dpb.size(), MAX_DPB_FRAMES);
    ASSERT_LE(d.plane_pool.size(), PLANE_POOL_MAX);
  }
}

}  // namespace
}  // namespace tovrane::h264
