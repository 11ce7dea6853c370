/*
 * Checks the SPS and PPS parsers, scaling-list decoding, the dequantisation tables built from both
 * sets, and how the decoder keeps parameter sets by id. Each case fills an SpsFields or PpsFields
 * struct and turns it into RBSP bytes with the stream writer. It then parses those bytes through a
 * BitReader and checks the parsed fields, the exact refusal built by DecodeError::refused, or the
 * error code 0 that the truncation cases expect. Later tests reuse the two helpers below, so every
 * SPS or PPS here goes through the same parse path.
 */
#include "h264/params.h"

#include <gtest/gtest.h>

#include <functional>

#include "h264/decoder.h"
#include "h264/tables.h"
#include "h264/tests/stream_writer.h"

namespace tovrane::h264 {
namespace {

using test::PpsFields;
using test::SpsFields;

// Returns the parser's Result unchanged, so callers test ok() before dereferencing the shared
// pointer.
Result<std::shared_ptr<const Sps>> sps_of(const SpsFields& f) {
  auto bytes = test::sps_rbsp(f);
  BitReader r(bytes);
  return parse_sps(r);
}

// PPS counterpart of sps_of: encode, wrap in a BitReader, parse, and return the Result untouched.
Result<std::shared_ptr<const Pps>> pps_of(const PpsFields& f) {
  auto bytes = test::pps_rbsp(f);
  BitReader r(bytes);
  return parse_pps(r);
}

TEST(Sps, BaselineFieldsAndDefaults) {
  SpsFields f;
  f.profile_idc = 77;
  f.id = 3;
  f.log2_max_frame_num_minus4 = 2;
  f.log2_lsb_minus4 = 5;
  f.max_refs = 4;
  f.gaps = true;
  f.width_mbs = 30;
  f.height_mbs = 17;
  f.direct8x8 = false;
  f.crop = true;
  f.crop_left = 1;
  f.crop_right = 2;
  f.crop_top = 3;
  f.crop_bottom = 4;
  auto s = sps_of(f);
  ASSERT_TRUE(s.ok());
  const Sps& sps = **s;
  EXPECT_EQ(sps.profile_idc, 77);
  EXPECT_EQ(sps.seq_parameter_set_id, 3u);
  // The parser adds 4 to each coded minus4 value: 2 becomes 6 here and the lsb value 5 becomes 9
  // two lines below.
  EXPECT_EQ(sps.log2_max_frame_num, 6u);
  EXPECT_EQ(sps.pic_order_cnt_type, 0u);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, 9u);
  EXPECT_EQ(sps.max_num_ref_frames, 4u);
  EXPECT_TRUE(sps.gaps_in_frame_num_value_allowed_flag);
  EXPECT_EQ(sps.PicWidthInMbs, 30u);
  EXPECT_EQ(sps.PicHeightInMapUnits, 17u);
  EXPECT_FALSE(sps.direct_8x8_inference_flag);
  EXPECT_EQ(sps.frame_crop_left_offset, 1u);
  EXPECT_EQ(sps.frame_crop_right_offset, 2u);
  EXPECT_EQ(sps.frame_crop_top_offset, 3u);
  EXPECT_EQ(sps.frame_crop_bottom_offset, 4u);
  // No matrix was coded, so the lists must equal the flat set and both matrix-related flags stay
  // false.
  EXPECT_EQ(sps.scaling_lists, ScalingLists::flat());
  EXPECT_FALSE(sps.qpprime_y_zero_transform_bypass_flag);
  EXPECT_FALSE(sps.seq_scaling_matrix_present_flag);
}

TEST(Sps, PicOrderCountTypes) {
  SpsFields f;
  f.poc_type = 1;
  f.always_zero = true;
  f.cycle = 255;
  auto s1 = sps_of(f);
  ASSERT_TRUE(s1.ok());
  EXPECT_EQ((*s1)->pic_order_cnt_type, 1u);
  EXPECT_TRUE((*s1)->delta_pic_order_always_zero_flag);
  // Type 1 does not code log2_max_pic_order_cnt_lsb, so the field keeps 0.
  EXPECT_EQ((*s1)->log2_max_pic_order_cnt_lsb, 0u);
  EXPECT_EQ((*s1)->max_num_ref_frames, 1u) << "the cycle's offsets were read and skipped";
  // Type 2 codes nothing after the type, so the same fields must still parse.
  f.poc_type = 2;
  auto s2 = sps_of(f);
  ASSERT_TRUE(s2.ok());
  EXPECT_EQ((*s2)->pic_order_cnt_type, 2u);
}

TEST(Sps, LimitsAndMessages) {
  struct Case {
    const char* name;
    std::function<void(SpsFields&)> edit;
    // Each case edits a default SpsFields; the boundary cases come in accepted and refused pairs
    // (16 and 17, 7 and 8 crop units).
    std::string_view message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"monochrome",
       [](SpsFields& f) {
         f.profile_idc = 100;
         f.chroma_format_idc = 0;
       },
       "non-4:2:0 chroma"},
      {"4:2:2",
       [](SpsFields& f) {
         f.profile_idc = 122;
         f.chroma_format_idc = 2;
       },
       "non-4:2:0 chroma"},
      {"10-bit luma",
       [](SpsFields& f) {
         f.profile_idc = 110;
         f.bit_depth_luma_minus8 = 2;
       },
       "bit depth > 8"},
      {"10-bit chroma",
       [](SpsFields& f) {
         f.profile_idc = 100;
         f.bit_depth_chroma_minus8 = 2;
       },
       "bit depth > 8"},
      {"baseline ignores chroma fields",
       [](SpsFields& f) {
         // Under profile 66 the chroma fields are not coded, so the monochrome value that profile
         // 100 refuses has no effect here.
         f.profile_idc = 66;
         f.chroma_format_idc = 0;
       },
       ""},
      {"log2_max_frame_num 16", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }, ""},
      {"log2_max_frame_num 17", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; },
       "invalid log2_max_frame_num"},
      {"poc type 3", [](SpsFields& f) { f.poc_type = 3; }, "invalid pic_order_cnt_type"},
      {"lsb 16", [](SpsFields& f) { f.log2_lsb_minus4 = 12; }, ""},
      {"lsb 17", [](SpsFields& f) { f.log2_lsb_minus4 = 13; }, "invalid log2_max_pic_order_cnt_lsb"},
      {"cycle 256",
       [](SpsFields& f) {
         f.poc_type = 1;
         f.cycle = 256;
       },
       "oversized poc cycle"},
      {"256 x 256 macroblocks",
       [](SpsFields& f) {
         // 256*256 = 65536 and 384*384 = 147456 macroblocks are accepted, while 384*385 = 147840
         // is refused, so the size limit lies between the last two.
         f.width_mbs = 256;
         f.height_mbs = 256;
       },
       ""},
      {"384 x 384",
       [](SpsFields& f) {
         f.width_mbs = 384;
         f.height_mbs = 384;
       },
       ""},
      {"384 x 385",
       [](SpsFields& f) {
         f.width_mbs = 384;
         f.height_mbs = 385;
       },
       "frame too large"},
      {"fields", [](SpsFields& f) { f.frame_mbs_only = false; }, "interlace / field coding"},
      {"crop right 7 of 1 mb",
       [](SpsFields& f) {
         // One macroblock is 16 samples wide and each crop unit removes 2, so 7 units leave 2
         // columns and 8 units leave none.
         f.width_mbs = 1;
         f.crop = true;
         f.crop_right = 7;
       },
       ""},
      {"crop right 8 of 1 mb",
       [](SpsFields& f) {
         f.width_mbs = 1;
         f.crop = true;
         f.crop_right = 8;
       },
       "crop exceeds frame"},
      {"crop top+bottom 16 of 2 mbs",
       [](SpsFields& f) {
         // Two macroblocks give 32 rows; 8 + 8 units of 2 rows remove all 32.
         f.height_mbs = 2;
         f.crop = true;
         f.crop_top = 8;
         f.crop_bottom = 8;
       },
       "crop exceeds frame"},
      {"crop sum beyond 32 bits",
       [](SpsFields& f) {
         // 0xFFFFFFFE + 2 wraps to 0 in 32 bits, so the sum must be checked without wrapping for
         // this to be refused.
         f.crop = true;
         f.crop_left = 0xFFFFFFFE;
         f.crop_right = 2;
       },
       "crop exceeds frame"},
      {"first violation wins",
       [](SpsFields& f) {
         // Both fields are invalid, and log2_max_frame_num is read before pic_order_cnt_type, so
         // its message is the one reported.
         f.log2_max_frame_num_minus4 = 13;
         f.poc_type = 7;
       },
       "invalid log2_max_frame_num"},
  };
  for (const auto& c : cases) {
    SpsFields f;
    c.edit(f);
    auto s = sps_of(f);
    // An empty message means the edit must parse; otherwise the whole DecodeError, kind and text,
    // must match.
    if (c.message.empty()) {
      EXPECT_TRUE(s.ok()) << c.name;
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error, DecodeError::refused(c.message)) << c.name;
    }
  }
}

TEST(Sps, TruncatedIsMalformed) {
  auto bytes = test::sps_rbsp(SpsFields{});
  // Every prefix that drops at least one byte must fail as malformed (code 0), never as a refusal
  // or a success.
  for (size_t len = 0; len + 1 < bytes.size(); ++len) {
    BitReader r(std::span<const u8>(bytes.data(), len));
    auto s = parse_sps(r);
    ASSERT_FALSE(s.ok()) << len;
    EXPECT_EQ(s.error.code, 0u);
  }
}

TEST(Sps, ScalingListsWithDefaultsAndFallBackRuleA) {
  SpsFields f;
  f.profile_idc = 100;
  f.matrix = true;
  f.bypass = true;
  // Starting from lastScale 8, a delta of -8 makes the first nextScale 0, which selects the
  // default list.
  f.lists[1] = {-8};         // first delta gives nextScale 0: default list
  f.lists[3] = {2, 0, -10};  // 10, 10, then nextScale 0 repeats 10 to the end
  f.lists[7] = std::vector<i32>(64, 0);
  f.lists[7][0] = 8;  // 16 everywhere
  auto s = sps_of(f);
  ASSERT_TRUE(s.ok());
  const ScalingLists& l = (*s)->scaling_lists;
  EXPECT_TRUE((*s)->seq_scaling_matrix_present_flag);
  EXPECT_TRUE((*s)->qpprime_y_zero_transform_bypass_flag);
  // List 0 is absent and no SPS list exists to fall back on, so it takes the intra default.
  EXPECT_EQ(l.list4x4[0], DEFAULT_4X4_INTRA) << "rule A: absent list 0 is the default";
  EXPECT_EQ(l.list4x4[1], DEFAULT_4X4_INTRA) << "useDefaultScalingMatrixFlag";
  EXPECT_EQ(l.list4x4[2], l.list4x4[1]) << "absent list 2 copies list 1";
  std::array<u8, 16> expect3;
  expect3.fill(10);
  EXPECT_EQ(l.list4x4[3], expect3);
  // Absent lists 4 and 5 copy list 3, the list before them.
  EXPECT_EQ(l.list4x4[4], expect3);
  EXPECT_EQ(l.list4x4[5], expect3);
  // 8x8 list 0 (index 6) is absent and takes the intra 8x8 default.
  EXPECT_EQ(l.list8x8[0], DEFAULT_8X8_INTRA);
  std::array<u8, 64> sixteen;
  sixteen.fill(16);
  EXPECT_EQ(l.list8x8[1], sixteen);
}

TEST(ScalingList, DeltasWrapAndZeroRepeats) {
  test::BitWriter w;
  // 8 + 250 = 258 -> 2; 2 - 5 = -3 -> 253; then delta -253 -> 0: repeat 253 to the end.
  for (i32 d : {250, -5, -253}) w.se(d);
  // The stop bit makes the buffer end as real RBSP does.
  w.trailing();
  BitReader r(w.bytes());
  std::array<u8, 16> list{};
  // The result holds useDefaultScalingMatrixFlag on success; false here because no nextScale of 0
  // came at the first position.
  auto use_default = scaling_list(r, 16, list.data());
  ASSERT_TRUE(use_default);
  EXPECT_FALSE(*use_default);
  EXPECT_EQ(list[0], 2);
  for (size_t i = 1; i < 16; ++i) EXPECT_EQ(list[i], 253) << i;
  // With no bits to read, the call returns an empty result rather than a flag.
  BitReader empty(std::span<const u8>{});
  EXPECT_FALSE(scaling_list(empty, 16, list.data()));
}

TEST(Pps, FieldsAndShortForm) {
  PpsFields f;
  f.id = 7;
  f.sps_id = 31;
  f.cabac = true;
  f.bottom_present = true;
  // Each default_active count is the coded minus1 value plus one (3 and 41), and pic_init_qp is 26
  // + init_qp_minus26 = 22.
  f.l0_minus1 = 2;
  f.l1_minus1 = 40;
  f.weighted_pred = true;
  f.bipred_idc = 2;
  f.init_qp_minus26 = -4;
  f.chroma_offset = -3;
  f.deblock_control = true;
  f.constrained_intra = true;
  f.redundant = true;
  auto p = pps_of(f);
  ASSERT_TRUE(p.ok());
  const Pps& pps = **p;
  EXPECT_EQ(pps.pic_parameter_set_id, 7u);
  EXPECT_EQ(pps.seq_parameter_set_id, 31u);
  EXPECT_TRUE(pps.entropy_coding_mode_flag);
  EXPECT_TRUE(pps.bottom_field_pic_order_in_frame_present_flag);
  EXPECT_EQ(pps.num_ref_idx_l0_default_active, 3u);
  EXPECT_EQ(pps.num_ref_idx_l1_default_active, 41u);
  EXPECT_TRUE(pps.weighted_pred_flag);
  EXPECT_EQ(pps.weighted_bipred_idc, 2);
  EXPECT_EQ(pps.pic_init_qp, 22);
  EXPECT_EQ(pps.chroma_qp_index_offset, -3);
  EXPECT_TRUE(pps.deblocking_filter_control_present_flag);
  EXPECT_TRUE(pps.constrained_intra_pred_flag);
  EXPECT_TRUE(pps.redundant_pic_cnt_present_flag);
  EXPECT_FALSE(pps.transform_8x8_mode_flag) << "the stop bit follows redundant_pic_cnt_present_flag";
  EXPECT_FALSE(pps.pic_scaling_matrix_present_flag);
}

TEST(Pps, SliceGroupsRefusedAndTruncationMalformed) {
  PpsFields f;
  // Two slice groups mean FMO, which the parser refuses by name.
  f.slice_groups_minus1 = 1;
  auto p = pps_of(f);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error, DecodeError::refused("slice groups (FMO)"));
  PpsFields full;
  // tail and t8x8 make the PPS carry its optional trailing fields, so the cuts below also land
  // inside them.
  full.tail = true;
  full.t8x8 = true;
  auto bytes = test::pps_rbsp(full);
  for (size_t len = 0; len + 1 < bytes.size(); ++len) {
    BitReader r(std::span<const u8>(bytes.data(), len));
    auto q = parse_pps(r);
    // A cut inside the tail looks like a short PPS when the stop bit lands right; otherwise it is malformed.
    if (!q.ok()) {
      EXPECT_EQ(q.error.code, 0u) << len;
    }
  }
}

TEST(DequantTables, FallBackRulesAndRasterOrder) {
  SpsFields plain;
  auto sps_flat = sps_of(plain);
  // lists 0 and 3 are coded as one delta then zeros: 8+1 = 9 and 8+2 = 10 in every position.
  SpsFields with;
  with.profile_idc = 100;
  with.matrix = true;
  with.lists[0] = std::vector<i32>(16, 0);
  with.lists[0][0] = 1;  // 9 everywhere
  with.lists[3] = std::vector<i32>(16, 0);
  with.lists[3][0] = 2;  // 10 everywhere
  auto sps_matrix = sps_of(with);
  ASSERT_TRUE(sps_flat.ok() && sps_matrix.ok());

  PpsFields pf;
  pf.tail = true;
  pf.t8x8 = true;
  // A PPS matrix with no lists forces every list through the fall-back rules, whose outcome
  // depends on the SPS.
  pf.matrix = true;  // no list present
  auto pps = pps_of(pf);
  ASSERT_TRUE(pps.ok());

  // Rule A: the defaults, placed in raster order.
  auto a = DequantTables::build(**sps_flat, **pps);
  // The default intra and inter 4x4 lists are stored in zigzag order; these are the same values
  // laid out in raster order.
  const std::array<u32, 16> intra_raster = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  const std::array<u32, 16> inter_raster = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(a.weight_scale_4x4[i], intra_raster) << i;
  for (u32 i = 3; i < 6; ++i) EXPECT_EQ(a.weight_scale_4x4[i], inter_raster) << i;
  // Raster positions 1 and 8 mirror each other across the diagonal, so both read 10 in the intra
  // 8x8 default.
  EXPECT_EQ(a.weight_scale_8x8[0][0], 6u);
  EXPECT_EQ(a.weight_scale_8x8[0][1], 10u);
  EXPECT_EQ(a.weight_scale_8x8[0][8], 10u);
  EXPECT_EQ(a.weight_scale_8x8[1][63], 35u);

  // Rule B: the SPS lists.
  auto b = DequantTables::build(**sps_matrix, **pps);
  for (u32 i = 0; i < 6; ++i) {
    // Lists 0 and 3 fall back to the SPS lists (9 and 10), and lists 1, 2 and 4, 5 copy the list
    // before them.
    for (u32 v : b.weight_scale_4x4[i]) ASSERT_EQ(v, i < 3 ? 9u : 10u) << i;
  }

  // Without a PPS matrix the SPS lists stand as stored (flat here).
  PpsFields none;
  auto flat = DequantTables::build(**sps_flat, **pps_of(none));
  for (const auto& l : flat.weight_scale_4x4) {
    for (u32 v : l) ASSERT_EQ(v, 16u);
  }

  // A coded PPS list wins and places scan position k at raster ZIGZAG_4X4[k].
  PpsFields coded = pf;
  // Deltas of 1 from lastScale 8 give 9, 10, ... 24 in scan order.
  std::vector<i32> ramp(16, 1);  // 9, 10, 11, ...
  coded.lists[4] = ramp;
  auto c = DequantTables::build(**sps_flat, **pps_of(coded));
  for (u32 k = 0; k < 16; ++k) EXPECT_EQ(c.weight_scale_4x4[4][ZIGZAG_4X4[k]], 9 + k) << k;
  EXPECT_EQ(c.weight_scale_4x4[5], c.weight_scale_4x4[4]) << "list 5 falls back to list 4";
}

TEST(ParameterSets, StoredByIdAndReplaced) {
  Decoder d;
  SpsFields a;
  a.id = 5;
  a.width_mbs = 4;
  SpsFields b = a;
  b.width_mbs = 6;
  PpsFields p;
  // A PPS is stored without checking that its SPS exists.
  p.sps_id = 9;  // never sent: only a slice that uses it fails
  auto stream = test::cat({test::nal(7, 3, test::sps_rbsp(a)), test::nal(8, 3, test::pps_rbsp(p))});
  // decode yields monostate when the input finished no picture; NAL types 7 and 8 are SPS and PPS.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.decode(stream)));
  ASSERT_EQ(d.sps_table.count(5), 1u);
  EXPECT_EQ(d.sps_table[5]->PicWidthInMbs, 4u);
  // A second SPS with the same id replaces the first in place.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.decode(test::nal(7, 3, test::sps_rbsp(b)))));
  EXPECT_EQ(d.sps_table[5]->PicWidthInMbs, 6u);
  SpsFields bad = a;
  bad.poc_type = 4;
  // pic_order_cnt_type 4 is refused, and decode returns that error rather than monostate.
  auto out = d.decode(test::nal(7, 3, test::sps_rbsp(bad)));
  ASSERT_TRUE(std::holds_alternative<DecodeError>(out));
  EXPECT_EQ(std::get<DecodeError>(out), DecodeError::refused("invalid pic_order_cnt_type"));
  EXPECT_EQ(d.sps_table[5]->PicWidthInMbs, 6u) << "a failing set leaves the stored one";
}

}  // namespace
}  // namespace tovrane::h264
