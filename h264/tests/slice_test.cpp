#include <gtest/gtest.h>

#include <functional>

#include "h264/decoder.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::h264 {
namespace {

using test::PpsFields;
using test::SliceFields;
using test::SpsFields;

struct Stream {
  SpsFields sps;
  PpsFields pps;
  Decoder dec;

  void store() {
    dec.decode(test::cat({test::nal(7, 3, test::sps_rbsp(sps)), test::nal(8, 3, test::pps_rbsp(pps))}));
    ASSERT_EQ(dec.sps_table.size(), 1u);
    ASSERT_EQ(dec.pps_table.size(), 1u);
  }
  Result<bool> parse(const SliceFields& s, u8 type, u8 ref_idc, SliceHeader& h) {
    auto bytes = test::slice_rbsp(s, sps, pps, type, ref_idc);
    BitReader r(bytes);
    return parse_slice_header(r, type, ref_idc, dec, h);
  }
};

TEST(SliceHeader, ValuesOfAPSliceWithEverything) {
  Stream t;
  t.sps.profile_idc = 100;
  t.sps.log2_max_frame_num_minus4 = 1;
  t.sps.log2_lsb_minus4 = 2;
  t.pps.weighted_pred = true;
  t.pps.deblock_control = true;
  t.pps.cabac = true;
  t.pps.bottom_present = true;
  t.pps.init_qp_minus26 = 4;
  t.store();
  SliceFields s;
  s.first_mb = 0;
  s.slice_type = 5;
  s.frame_num = 19;
  s.poc_lsb = 20;
  s.delta_bottom = -3;
  s.override_refs = true;
  s.l0_minus1 = 2;
  s.mods_l0 = std::vector<std::pair<u32, u32>>{{0, 1}, {1, 4}, {2, 7}};
  s.luma_denom = 5;
  s.chroma_denom = 2;
  s.weights = {{{{40, -2}}, std::nullopt}, {std::nullopt, {{1, 2, 3, 4}}}, {}};
  s.mmco = std::vector<std::vector<u32>>{{1, 3}, {2, 9}, {3, 4, 5}, {4, 2}, {5}, {6, 8}};
  s.cabac_init_idc = 2;
  s.qp_delta = -7;
  s.deblock_idc = 2;
  s.alpha = -3;
  s.beta = 6;
  SliceHeader h;
  auto ok = t.parse(s, 1, 2, h);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(h.slice_type, 5u);
  EXPECT_EQ(h.frame_num, 19u);
  EXPECT_EQ(h.pic_order_cnt_lsb, 20u);
  EXPECT_EQ(h.delta_pic_order_cnt_bottom, -3);
  EXPECT_EQ(h.PicOrderCnt, 17);
  EXPECT_EQ(h.num_ref_idx_l0_active, 3u);
  EXPECT_EQ(h.mods_l0, (std::vector<ListModOp>{{0, 1}, {1, 4}, {2, 7}}));
  ASSERT_TRUE(h.weights);
  EXPECT_EQ(h.weights->luma_log2_weight_denom, 5u);
  EXPECT_EQ(h.weights->chroma_log2_weight_denom, 2u);
  EXPECT_EQ(h.weights->luma_l0, (std::vector<LumaWeight>{{40, -2}, {32, 0}, {32, 0}}));
  EXPECT_EQ(h.weights->chroma_l0, (std::vector<ChromaWeight>{{4, 0, 4, 0}, {1, 2, 3, 4}, {4, 0, 4, 0}}));
  ASSERT_EQ(h.marking_ops.size(), 6u);
  EXPECT_EQ(h.marking_ops[0].difference_of_pic_nums_minus1, 3u);
  EXPECT_EQ(h.marking_ops[1].long_term_pic_num, 9u);
  EXPECT_EQ(h.marking_ops[2].difference_of_pic_nums_minus1, 4u);
  EXPECT_EQ(h.marking_ops[2].long_term_frame_idx, 5u);
  EXPECT_EQ(h.marking_ops[3].max_long_term_frame_idx_plus1, 2u);
  EXPECT_EQ(h.marking_ops[4].memory_management_control_operation, 5u);
  EXPECT_EQ(h.marking_ops[5].long_term_frame_idx, 8u);
  EXPECT_EQ(h.cabac_init_idc, 2u);
  EXPECT_EQ(h.slice_qp, 23);
  EXPECT_TRUE(h.deblocking_enabled);
  EXPECT_EQ(h.FilterOffsetA, -6);
  EXPECT_EQ(h.FilterOffsetB, 12);
  EXPECT_TRUE(h.filter_across_slices_off);
}

TEST(SliceHeader, ChecksAndMessages) {
  struct Case {
    const char* name;
    std::function<void(Stream&, SliceFields&)> edit;
    u8 nal_type = 1;
    DecodeError error;
  };
  const std::vector<Case> cases = {
      {"SP", [](Stream&, SliceFields& s) { s.slice_type = 3; }, 1, DecodeError::refused("SP/SI slices")},
      {"SI", [](Stream&, SliceFields& s) { s.slice_type = 9; }, 1, DecodeError::refused("SP/SI slices")},
      {"type 8", [](Stream&, SliceFields& s) { s.slice_type = 8; }, 1, DecodeError::refused("SP/SI slices")},
      {"unknown pps", [](Stream&, SliceFields& s) { s.pps_id = 1; }, 1, DecodeError::unknown_param_set()},
      {"pps names unknown sps", [](Stream& t, SliceFields&) { t.pps.sps_id = 4; }, 1,
       DecodeError::unknown_param_set()},
      {"modification idc 4",
       [](Stream&, SliceFields& s) {
         s.slice_type = 0;
         s.mods_l0 = std::vector<std::pair<u32, u32>>{{4, 0}};
       },
       1, DecodeError::refused("invalid ref_pic_list_modification")},
      {"65 modifications",
       [](Stream&, SliceFields& s) {
         s.slice_type = 0;
         s.mods_l0 = std::vector<std::pair<u32, u32>>(65, {0, 0});
       },
       1, DecodeError::malformed()},
      {"luma denom 8",
       [](Stream& t, SliceFields& s) {
         t.pps.weighted_pred = true;
         s.slice_type = 0;
         s.luma_denom = 8;
         s.weights.resize(1);
       },
       1, DecodeError::refused("invalid weight denom")},
      {"chroma denom 8",
       [](Stream& t, SliceFields& s) {
         t.pps.weighted_pred = true;
         s.slice_type = 0;
         s.chroma_denom = 8;
         s.weights.resize(1);
       },
       1, DecodeError::refused("invalid weight denom")},
      {"explicit B weights",
       [](Stream& t, SliceFields& s) {
         t.pps.bipred_idc = 1;
         s.slice_type = 1;
       },
       1, DecodeError::refused("explicit B weighted prediction")},
      {"MMCO 7", [](Stream&, SliceFields& s) { s.mmco = std::vector<std::vector<u32>>{{7}}; }, 1,
       DecodeError::refused("invalid MMCO")},
      {"129 MMCOs",
       [](Stream&, SliceFields& s) {
         s.mmco = std::vector<std::vector<u32>>(129, {4, 0});
       },
       1, DecodeError::malformed()},
      {"cabac_init_idc 3",
       [](Stream& t, SliceFields& s) {
         t.pps.cabac = true;
         s.slice_type = 0;
         s.cabac_init_idc = 3;
       },
       1, DecodeError::refused("invalid cabac_init_idc")},
  };
  for (const auto& c : cases) {
    Stream t;
    SliceFields s;
    c.edit(t, s);
    t.store();
    SliceHeader h;
    auto r = t.parse(s, c.nal_type, 1, h);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(SliceHeader, LimitsThatAreAccepted) {
  struct Case {
    const char* name;
    std::function<void(Stream&, SliceFields&)> edit;
    std::function<void(const SliceHeader&)> check;
  };
  const std::vector<Case> cases = {
      {"64 modifications",
       [](Stream&, SliceFields& s) {
         s.slice_type = 0;
         s.mods_l0 = std::vector<std::pair<u32, u32>>(64, {1, 2});
       },
       [](const SliceHeader& h) { EXPECT_EQ(h.mods_l0.size(), 64u); }},
      {"128 MMCOs",
       [](Stream&, SliceFields& s) {
         s.mmco = std::vector<std::vector<u32>>(128, {4, 0});
       },
       [](const SliceHeader& h) { EXPECT_EQ(h.marking_ops.size(), 128u); }},
      {"adaptive flag with an empty list",
       [](Stream&, SliceFields& s) { s.mmco = std::vector<std::vector<u32>>{}; },
       [](const SliceHeader& h) { EXPECT_TRUE(h.marking_ops.empty()); }},
      {"QP clamps low", [](Stream&, SliceFields& s) { s.qp_delta = -80; },
       [](const SliceHeader& h) { EXPECT_EQ(h.slice_qp, 0); }},
      {"QP clamps high", [](Stream&, SliceFields& s) { s.qp_delta = 80; },
       [](const SliceHeader& h) { EXPECT_EQ(h.slice_qp, 51); }},
      {"QP sum wraps without overflow",
       [](Stream& t, SliceFields& s) {
         t.pps.init_qp_minus26 = 0x7FFFFFFF - 26;
         s.qp_delta = 0x7FFFFFFF;
       },
       [](const SliceHeader& h) { EXPECT_EQ(h.slice_qp, 0) << "wraps to a negative sum"; }},
      {"filter offsets wrap",
       [](Stream& t, SliceFields& s) {
         t.pps.deblock_control = true;
         s.alpha = 0x7FFFFFFF;
         s.beta = -0x7FFFFFFF;
       },
       [](const SliceHeader& h) {
         EXPECT_EQ(h.FilterOffsetA, -2);
         EXPECT_EQ(h.FilterOffsetB, 2);
       }},
      {"deblocking idc 1 reads no offsets",
       [](Stream& t, SliceFields& s) {
         t.pps.deblock_control = true;
         s.deblock_idc = 1;
         s.alpha = 5;
       },
       [](const SliceHeader& h) {
         EXPECT_FALSE(h.deblocking_enabled);
         EXPECT_EQ(h.FilterOffsetA, 0);
       }},
      {"deblocking idc 5 is on",
       [](Stream& t, SliceFields& s) {
         t.pps.deblock_control = true;
         s.deblock_idc = 5;
         s.alpha = 1;
       },
       [](const SliceHeader& h) {
         EXPECT_TRUE(h.deblocking_enabled);
         EXPECT_FALSE(h.filter_across_slices_off);
         EXPECT_EQ(h.FilterOffsetA, 2);
       }},
      {"B with implicit weights",
       [](Stream& t, SliceFields& s) {
         t.pps.bipred_idc = 2;
         s.slice_type = 6;
         s.direct_spatial = false;
       },
       [](const SliceHeader& h) {
         EXPECT_FALSE(h.direct_spatial_mv_pred_flag);
         EXPECT_FALSE(h.weights);
       }},
      {"B override reads both counts",
       [](Stream&, SliceFields& s) {
         s.slice_type = 1;
         s.override_refs = true;
         s.l0_minus1 = 40;
         s.l1_minus1 = 2;
       },
       [](const SliceHeader& h) {
         EXPECT_EQ(h.num_ref_idx_l0_active, 41u);
         EXPECT_EQ(h.num_ref_idx_l1_active, 3u);
       }},
      {"P weights follow the override count",
       [](Stream& t, SliceFields& s) {
         t.pps.weighted_pred = true;
         t.pps.l0_minus1 = 5;
         s.slice_type = 0;
         s.override_refs = true;
         s.l0_minus1 = 1;
         s.weights.resize(2);
       },
       [](const SliceHeader& h) { EXPECT_EQ(h.weights->luma_l0.size(), 2u); }},
      {"cabac I slice reads no init idc",
       [](Stream& t, SliceFields& s) {
         t.pps.cabac = true;
         s.cabac_init_idc = 9;
       },
       [](const SliceHeader& h) { EXPECT_EQ(h.cabac_init_idc, 0u); }},
  };
  for (const auto& c : cases) {
    Stream t;
    SliceFields s;
    c.edit(t, s);
    t.store();
    SliceHeader h;
    auto r = t.parse(s, 1, 1, h);
    ASSERT_TRUE(r.ok()) << c.name << " code " << r.error.code << " " << r.error.message;
    SCOPED_TRACE(c.name);
    c.check(h);
  }
}

TEST(SliceHeader, HugeWeightCountRunsOutOfDataWithoutReserving) {
  Stream t;
  t.pps.weighted_pred = true;
  t.store();
  SliceFields s;
  s.slice_type = 0;
  s.override_refs = true;
  s.l0_minus1 = 0xFFFFFFFD;
  s.weights.resize(3);
  SliceHeader h;
  auto r = t.parse(s, 1, 1, h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.code, 0u);
}

TEST(SliceHeader, RedundantSliceIsIgnored) {
  Stream t;
  t.pps.redundant = true;
  t.store();
  SliceFields s;
  s.redundant_pic_cnt = 1;
  s.slice_type = 3;  // never read
  s.slice_type = 7;
  SliceHeader h;
  auto r = t.parse(s, 5, 1, h);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(PicOrderCount, TypeZero) {
  Sps sps;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb = 4;  // MaxPicOrderCntLsb 16
  sps.log2_max_frame_num = 4;
  auto after14 = [] {
    Decoder d;
    d.prev_poc_msb = 0;
    d.prev_poc_lsb = 14;
    return d;
  };
  {
    Decoder d = after14();
    EXPECT_EQ(poc_of(d, sps, false, true, 1, 1, 0), 17) << "lsb 1 after 14: Msb + 16";
    EXPECT_EQ(d.prev_poc_msb, 16);
    EXPECT_EQ(d.prev_poc_lsb, 1);
  }
  {
    Decoder d = after14();
    EXPECT_EQ(poc_of(d, sps, false, true, 1, 13, 0), 13) << "lsb 13 after 14: same Msb";
  }
  {
    Decoder d = after14();
    EXPECT_EQ(poc_of(d, sps, false, false, 1, 1, 0), 17);
    EXPECT_EQ(d.prev_poc_lsb, 14) << "a non-reference picture does not move prevLsb";
    EXPECT_EQ(d.prev_poc_msb, 0);
  }
  {
    Decoder d;
    d.prev_poc_msb = 32;
    d.prev_poc_lsb = 1;
    EXPECT_EQ(poc_of(d, sps, false, true, 1, 14, 0), 16 + 14) << "lsb 14 after 1: Msb - 16";
  }
  {
    Decoder d;
    EXPECT_EQ(poc_of(d, sps, false, true, 1, 5, -3), 2) << "TopFieldOrderCnt - 3";
    EXPECT_EQ(poc_of(d, sps, false, true, 2, 6, 4), 6) << "the smaller of top and bottom";
  }
  {
    Decoder d;
    d.prev_poc_msb = 48;
    d.prev_poc_lsb = 7;
    EXPECT_EQ(poc_of(d, sps, true, true, 0, 3, 0), 3) << "an IDR picture starts from Msb 0";
  }
  {
    Decoder d;
    d.prev_poc_msb = 0x7FFFFFF0;
    d.prev_poc_lsb = 15;
    EXPECT_EQ(poc_of(d, sps, false, true, 1, 0, 0), static_cast<i32>(0x80000000u)) << "wraps, no overflow";
  }
}

TEST(PicOrderCount, TypesOneAndTwo) {
  Decoder d;
  Sps one;
  one.pic_order_cnt_type = 1;
  one.log2_max_frame_num = 4;
  EXPECT_EQ(poc_of(d, one, false, true, 7, 0, 0), 14);
  EXPECT_EQ(d.prev_frame_num, 7u);
  Sps two;
  two.pic_order_cnt_type = 2;
  two.log2_max_frame_num = 4;
  Decoder e;
  EXPECT_EQ(poc_of(e, two, true, true, 0, 0, 0), 0);
  EXPECT_EQ(poc_of(e, two, false, true, 15, 0, 0), 30);
  Decoder f = Decoder();
  f.prev_frame_num = 15;
  EXPECT_EQ(poc_of(f, two, false, true, 0, 0, 0), 32);
  EXPECT_EQ(f.prev_frame_num_offset, 16);
  Decoder g;
  g.prev_frame_num = 15;
  EXPECT_EQ(poc_of(g, two, false, false, 0, 0, 0), 31);
}

}  // namespace
}  // namespace tovrane::h264
