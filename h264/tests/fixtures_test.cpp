// Streams made by x264 with chosen options (see fixtures/make_fixtures.sh): their parameter sets and slice
// headers must read back as the values x264 was asked for.

#include <gtest/gtest.h>

#include "h264/tables.h"
#include "h264/tests/fixture_util.h"

namespace tovrane::h264 {
namespace test {

// A new unit begins before a slice whose first_mb_in_slice is 0, and before an SPS (7), PPS (8) or
// SEI (6) NAL, but only once the current unit already holds a slice; so parameter sets that follow
// a picture open the next unit instead of trailing the last one.
std::vector<std::vector<u8>> access_units(const std::vector<u8>& stream) {
  std::vector<std::vector<u8>> out;
  std::vector<u8> current;
  bool has_slice = false;
  for (auto nal : split_nal_units(stream)) {
    const u32 type = nal[0] & 0x1F;
    bool starts = false;
    if (type == 1 || type == 5) {
      std::vector<u8> scratch;
      // The header byte is skipped and emulation-prevention bytes are removed into scratch before
      // reading, since first_mb_in_slice is the first slice-header field, a ue(v).
      BitReader r(remove_emulation_prevention(nal.subspan(1), scratch));
      starts = r.ue() == 0u;
    }
    if ((starts || ((type == 7 || type == 8 || type == 6) && has_slice)) && has_slice) {
      out.push_back(std::move(current));
      current.clear();
      has_slice = false;
    }
    // Each NAL is re-framed with a four-byte start code, whatever framing it had in the stream.
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), nal.begin(), nal.end());
    has_slice = has_slice || type == 1 || type == 5;
  }
  // The last unit is emitted even if it holds no slice; an empty stream gives an empty list.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace test

namespace {

// One slice header reduced to the fields the tests compare; slice_type keeps its coded value, so
// 5, 6 and 7 are P, B and I.
struct SliceRow {
  u32 nal_unit_type;
  u32 first_mb;
  u32 slice_type;
  u32 frame_num;
  i32 poc;
  u32 l0_active;
  u32 l1_active;
  u32 qp;
  bool deblock;
};

// Parses every NAL unit of a fixture: parameter sets into the decoder's tables, slice headers into rows.
std::vector<SliceRow> slice_rows(const std::string& name, Decoder& d,
                                 std::vector<SliceHeader>* headers = nullptr) {
  std::vector<SliceRow> rows;
  auto stream = test::read_fixture(name);
  EXPECT_FALSE(stream.empty()) << name;
  for (auto nal : split_nal_units(stream)) {
    const u32 type = nal[0] & 0x1F;
    // Parameter sets go through the full decoder, with a three-byte start code, to fill its
    // tables; decode must return monostate, meaning neither a picture nor an error.
    if (type == 7 || type == 8) {
      std::vector<u8> unit = {0, 0, 1};
      unit.insert(unit.end(), nal.begin(), nal.end());
      EXPECT_TRUE(std::holds_alternative<std::monostate>(d.decode(unit)));
    } else if (type == 1 || type == 5) {
      std::vector<u8> scratch;
      BitReader r(remove_emulation_prevention(nal.subspan(1), scratch));
      SliceHeader h;
      // (nal[0] >> 5) & 3 is nal_ref_idc. Only a hard parse failure stops the loop; a header that
      // parses with a false result fails the expectation but is still recorded as a row.
      auto ok = parse_slice_header(r, type, (nal[0] >> 5) & 3, d, h);
      EXPECT_TRUE(ok.ok() && *ok) << name;
      if (!ok.ok()) break;
      rows.push_back({type, h.first_mb_in_slice, h.slice_type, h.frame_num, h.PicOrderCnt,
                      h.num_ref_idx_l0_active, h.num_ref_idx_l1_active, h.slice_qp, h.deblocking_enabled});
      if (headers) headers->push_back(h);
    }
  }
  return rows;
}

// The size check is fatal, so the loop never indexes past got; SCOPED_TRACE tags each mismatch
// with its slice index.
void expect_rows(const std::vector<SliceRow>& got, const std::vector<SliceRow>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("slice " + std::to_string(i));
    EXPECT_EQ(got[i].nal_unit_type, want[i].nal_unit_type);
    EXPECT_EQ(got[i].first_mb, want[i].first_mb);
    EXPECT_EQ(got[i].slice_type, want[i].slice_type);
    EXPECT_EQ(got[i].frame_num, want[i].frame_num);
    EXPECT_EQ(got[i].poc, want[i].poc);
    EXPECT_EQ(got[i].l0_active, want[i].l0_active);
    EXPECT_EQ(got[i].l1_active, want[i].l1_active);
    EXPECT_EQ(got[i].qp, want[i].qp);
    EXPECT_EQ(got[i].deblock, want[i].deblock);
  }
}

TEST(X264Fixtures, BaselineCavlcTwoRefsKeyint3) {
  Decoder d;
  auto rows = slice_rows("baseline.264", d);
  const Sps& sps = *d.sps_table.at(0);
  const Pps& pps = *d.pps_table.at(0);
  EXPECT_EQ(sps.profile_idc, 66);
  // 4 by 3 macroblocks gives the 64x48 picture the flow test expects.
  EXPECT_EQ(sps.PicWidthInMbs, 4u);
  EXPECT_EQ(sps.PicHeightInMapUnits, 3u);
  EXPECT_EQ(sps.max_num_ref_frames, 2u);
  EXPECT_EQ(sps.pic_order_cnt_type, 2u);
  EXPECT_EQ(sps.frame_crop_right_offset, 0u);
  EXPECT_FALSE(pps.entropy_coding_mode_flag);
  EXPECT_EQ(pps.num_ref_idx_l0_default_active, 2u);
  EXPECT_EQ(pps.pic_init_qp, 30) << "--qp 30";
  EXPECT_TRUE(pps.deblocking_filter_control_present_flag);
  // --keyint 3: IDR, P, P, IDR, P; POC type 2 counts 2 x frame_num; I frames at QP 27, P at 30.
  expect_rows(rows, {
                        {5, 0, 7, 0, 0, 2, 1, 27, true},
                        {1, 0, 5, 1, 2, 1, 1, 30, true},
                        {1, 0, 5, 2, 4, 2, 1, 30, true},
                        {5, 0, 7, 0, 0, 2, 1, 27, true},
                        {1, 0, 5, 1, 2, 1, 1, 30, true},
                    });
}

TEST(X264Fixtures, BaselineDeblockOffsets) {
  Decoder d;
  std::vector<SliceHeader> headers;
  slice_rows("baseline.264", d, &headers);
  ASSERT_FALSE(headers.empty());
  for (const auto& h : headers) {
    // --deblock -2:1 is coded as halved offsets; doubling gives FilterOffsetA -2*2 = -4 and
    // FilterOffsetB 1*2 = 2.
    EXPECT_EQ(h.FilterOffsetA, -4) << "--deblock -2:1";
    EXPECT_EQ(h.FilterOffsetB, 2);
    EXPECT_FALSE(h.filter_across_slices_off);
  }
}

TEST(X264Fixtures, MainCabacBFramesWeightedP) {
  Decoder d;
  std::vector<SliceHeader> headers;
  auto rows = slice_rows("main_b.264", d, &headers);
  const Sps& sps = *d.sps_table.at(0);
  const Pps& pps = *d.pps_table.at(0);
  EXPECT_EQ(sps.profile_idc, 77);
  EXPECT_EQ(sps.PicWidthInMbs, 2u);
  EXPECT_EQ(sps.PicHeightInMapUnits, 2u);
  EXPECT_EQ(sps.max_num_ref_frames, 3u) << "--ref 3";
  EXPECT_EQ(sps.pic_order_cnt_type, 0u);
  EXPECT_TRUE(pps.entropy_coding_mode_flag);
  EXPECT_TRUE(pps.weighted_pred_flag) << "--weightp 2";
  EXPECT_EQ(pps.weighted_bipred_idc, 0) << "--no-weightb";
  EXPECT_EQ(pps.pic_init_qp, 24);
  // Decoding order I0 P6 B2 B4 P10 B8 (POC = lsb here), two B frames between references.
  expect_rows(rows, {
                        {5, 0, 7, 0, 0, 3, 1, 21, true},
                        {1, 0, 5, 1, 6, 1, 1, 24, true},
                        {1, 0, 6, 2, 2, 1, 1, 26, true},
                        {1, 0, 6, 2, 4, 1, 1, 26, true},
                        {1, 0, 5, 2, 10, 3, 1, 24, true},
                        {1, 0, 6, 3, 8, 2, 1, 26, true},
                    });
  // --direct temporal clears the spatial flag in every B header, and --weightp 2 makes every P
  // header carry a weight table.
  for (const auto& h : headers) {
    if (h.is_b()) {
      EXPECT_FALSE(h.direct_spatial_mv_pred_flag) << "--direct temporal";
    }
    if (h.is_p()) {
      ASSERT_TRUE(h.weights.has_value());
    }
  }
  // The second P frame weights its second reference: weight 1 offset -1 at denominator 0.
  ASSERT_EQ(headers[4].weights->luma_l0.size(), 3u);
  EXPECT_EQ(headers[4].weights->luma_l0[1], (LumaWeight{1, -1}));
  EXPECT_EQ(headers[4].weights->luma_l0[0], (LumaWeight{1, 0}));
  EXPECT_EQ(headers[4].mods_l0.size(), 3u);
}

TEST(X264Fixtures, HighCropScalingMatricesNoDeblock) {
  Decoder d;
  auto rows = slice_rows("high_crop.264", d);
  const Sps& sps = *d.sps_table.at(0);
  const Pps& pps = *d.pps_table.at(0);
  EXPECT_EQ(sps.profile_idc, 100);
  EXPECT_EQ(sps.PicWidthInMbs, 3u) << "36 wide, coded as 48";
  EXPECT_EQ(sps.PicHeightInMapUnits, 2u) << "20 high, coded as 32";
  EXPECT_EQ(sps.frame_crop_left_offset, 0u);
  // Crop offsets count 2-pixel units here: right 6 takes 12 off 48 for a width of 36, and bottom 6
  // takes 12 off 32 for a height of 20.
  EXPECT_EQ(sps.frame_crop_right_offset, 6u);
  EXPECT_EQ(sps.frame_crop_top_offset, 0u);
  EXPECT_EQ(sps.frame_crop_bottom_offset, 6u);
  EXPECT_TRUE(pps.transform_8x8_mode_flag) << "--8x8dct";
  EXPECT_TRUE(pps.pic_scaling_matrix_present_flag) << "--cqm jvt";
  // The JVT matrices are the standard's defaults: coded as no list present, resolved by fall-back rule A.
  auto t = DequantTables::build(sps, pps);
  // The default lists are in zigzag order, so entry k is compared at the raster position
  // ZIGZAG_4X4[k]; list 0 is intra luma, 5 is inter Cr, and 8x8 list 1 is inter luma.
  for (u32 k = 0; k < 16; ++k) {
    EXPECT_EQ(t.weight_scale_4x4[0][ZIGZAG_4X4[k]], DEFAULT_4X4_INTRA[k]);
    EXPECT_EQ(t.weight_scale_4x4[5][ZIGZAG_4X4[k]], DEFAULT_4X4_INTER[k]);
  }
  for (u32 k = 0; k < 64; ++k) EXPECT_EQ(t.weight_scale_8x8[1][ZIGZAG_8X8[k]], DEFAULT_8X8_INTER[k]);
  expect_rows(rows, {
                        {5, 0, 7, 0, 0, 3, 1, 17, false},
                        {1, 0, 5, 1, 2, 1, 1, 20, false},
                        {1, 0, 5, 2, 4, 3, 1, 20, false},
                    });
}

TEST(X264Fixtures, ThreeSlicesPerPicture) {
  Decoder d;
  auto rows = slice_rows("slices.264", d);
  // 4 pictures times 3 slices.
  ASSERT_EQ(rows.size(), 12u);
  // --slices 3 over 12 macroblocks: slices start at 0, 4 and 8 and repeat the picture's values.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first_mb, 4 * (i % 3)) << i;
    // rows[i - i % 3] is the first slice of the same picture.
    EXPECT_EQ(rows[i].frame_num, rows[i - i % 3].frame_num) << i;
    // A continuing slice takes the pending picture's POC; headers parsed alone have none.
    if (i % 3 != 0) {
      EXPECT_EQ(rows[i].poc, 0) << i;
    }
  }
  const std::vector<u32> types = {7, 5, 6, 5};
  // Slice types I, P, B, P with POCs 0, 4, 2, 6: the B picture at POC 2 is decoded after the P at
  // POC 4 that follows it in output order.
  const std::vector<i32> pocs = {0, 4, 2, 6};
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(rows[3 * p].slice_type, types[p]);
    EXPECT_EQ(rows[3 * p].poc, pocs[p]);
  }
}

TEST(X264Fixtures, FlowWithClaimedSlices) {
  // Every fixture runs through the whole stream layer when a slice decoder claims the macroblocks: pictures
  // come out in decoding order with the cropped size, and the picture buffer keeps the references.
  struct Case {
    const char* name;
    // For slices.264, 4 makes each claimed slice end where the next one starts (0, 4, 8); 0 claims
    // the rest of the picture in one slice.
    u64 mbs_per_slice;
    u64 pictures;
    u64 width, height;
  };
  const std::vector<Case> cases = {
      {"baseline.264", 0, 5, 64, 48},
      {"main_b.264", 0, 6, 32, 32},
      {"high_crop.264", 0, 3, 36, 20},
      {"slices.264", 4, 4, 64, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    test::use_fake_slices(d, c.mbs_per_slice);
    u64 pictures = 0;
    for (const auto& au : test::access_units(test::read_fixture(c.name))) {
      auto out = d.decode(au);
      ASSERT_FALSE(std::holds_alternative<DecodeError>(out)) << std::get<DecodeError>(out).code;
      if (auto* p = std::get_if<Picture>(&out)) {
        ++pictures;
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
        // Luma has one sample per pixel and Cb a quarter, as 4:2:0 requires.
        EXPECT_EQ(p->y.size(), c.width * c.height);
        EXPECT_EQ(p->cb.size(), c.width * c.height / 4);
      }
    }
    EXPECT_EQ(pictures, c.pictures);
    EXPECT_FALSE(d.pending.has_value());
    EXPECT_FALSE(d.dpb.empty());
    // The picture buffer holds at most max_num_ref_frames pictures, and at least 1 when that count
    // is 0.
    EXPECT_LE(d.dpb.size(), std::max<u64>(d.sps_table.at(0)->max_num_ref_frames, 1));
  }
}

// With the real slice drivers, every access unit of the CAVLC fixture decodes without error and
// yields the same five pictures as the flow test.
TEST(X264Fixtures, CavlcStreamDecodesWithTheMacroblockLayer) {
  Decoder d;
  u64 pictures = 0;
  for (const auto& au : test::access_units(test::read_fixture("baseline.264"))) {
    auto out = d.decode(au);
    ASSERT_FALSE(std::holds_alternative<DecodeError>(out)) << std::get<DecodeError>(out).code;
    pictures += std::holds_alternative<Picture>(out) ? 1 : 0;
  }
  EXPECT_EQ(pictures, 5u);
  EXPECT_EQ(d.sps_table.size(), 1u);
  EXPECT_FALSE(d.pending.has_value());
}

}  // namespace
}  // namespace tovrane::h264
