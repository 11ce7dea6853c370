/*
 * These tests check the macroblock type lookups: I, P and B mb_type codes, Intra16x16 field
 * splitting, P and B sub-macroblock types, and when an inter macroblock may use the 8x8 transform.
 * Each lookup returns a value that tests false for an out-of-range code and is otherwise read
 * through "->" or "*".
 */
#include "h264/mb16/mb_types.h"

#include <gtest/gtest.h>

namespace tovrane::mb16 {
namespace {

TEST(MbTypes, IntraValuesAndLimits) {
  EXPECT_EQ(p_mb_type(30)->intra, 25u) << "P mb_type 30 is I_PCM";
  EXPECT_FALSE(p_mb_type(31)) << "refused";
  EXPECT_EQ(b_mb_type(48)->intra, 25u);
  EXPECT_FALSE(b_mb_type(49));
  EXPECT_FALSE(i_mb_type(26));
  EXPECT_EQ(i_mb_type(0)->kind, MbKind::Intra);
  struct Case {
    u32 value, mode, chroma, luma;
  };
  // Traced for value 12: 12-1=11 gives mode 11%4=3 and chroma (11/4)%3=2. Values from 13 up add
  // luma 15.
  for (const Case c :
       {Case{1, 0, 0, 0}, Case{12, 3, 2, 0}, Case{13, 0, 0, 15}, Case{24, 3, 2, 15}, Case{6, 1, 1, 0}}) {
    const auto f = intra16x16_of(c.value);
    EXPECT_EQ(f.pred_mode, c.mode) << c.value;
    EXPECT_EQ(f.cbp_chroma, c.chroma) << c.value;
    EXPECT_EQ(f.cbp_luma, c.luma) << c.value;
  }
}

TEST(MbTypes, PartitionsAndListCodes) {
  struct Case {
    bool b;
    u32 mb_type;
    size_t parts;
    u8 shape;
    u8 pred0, pred1;
  };
  // B codes 4 to 21 alternate 16x8 and 8x16, each pair with its own per-partition list choice.
  const std::vector<Case> cases = {
      {false, 0, 1, SHAPE_16X16, PRED_L0, PRED_L0}, {false, 1, 2, SHAPE_16X8, PRED_L0, PRED_L0},
      {false, 2, 2, SHAPE_8X16, PRED_L0, PRED_L0},  {true, 1, 1, SHAPE_16X16, PRED_L0, PRED_L0},
      {true, 2, 1, SHAPE_16X16, PRED_L1, PRED_L1},  {true, 3, 1, SHAPE_16X16, BI_PRED, BI_PRED},
      {true, 4, 2, SHAPE_16X8, PRED_L0, PRED_L0},   {true, 7, 2, SHAPE_8X16, PRED_L1, PRED_L1},
      {true, 8, 2, SHAPE_16X8, PRED_L0, PRED_L1},   {true, 11, 2, SHAPE_8X16, PRED_L1, PRED_L0},
      {true, 12, 2, SHAPE_16X8, PRED_L0, BI_PRED},  {true, 15, 2, SHAPE_8X16, PRED_L1, BI_PRED},
      {true, 16, 2, SHAPE_16X8, BI_PRED, PRED_L0},  {true, 19, 2, SHAPE_8X16, BI_PRED, PRED_L1},
      {true, 20, 2, SHAPE_16X8, BI_PRED, BI_PRED},  {true, 21, 2, SHAPE_8X16, BI_PRED, BI_PRED},
  };
  for (const auto& c : cases) {
    auto m = c.b ? b_mb_type(c.mb_type) : p_mb_type(c.mb_type);
    ASSERT_TRUE(m) << c.mb_type;
    EXPECT_EQ(m->kind, MbKind::Inter) << c.mb_type;
    EXPECT_EQ(m->parts.size(), c.parts) << c.mb_type;
    EXPECT_EQ(m->shape, c.shape) << c.mb_type;
    EXPECT_EQ(m->pred[0], c.pred0) << c.mb_type;
    // pred[1] is checked only for two-partition types.
    if (c.parts == 2) {
      EXPECT_EQ(m->pred[1], c.pred1) << c.mb_type;
    }
  }
  // The second partition starts 8 samples down for 16x8 and 8 across for 8x16.
  EXPECT_EQ(PARTS_16X8[1].y, 8u);
  EXPECT_EQ(PARTS_8X16[1].x, 8u);
  EXPECT_EQ(b_mb_type(0)->kind, MbKind::Direct);
  EXPECT_EQ(b_mb_type(22)->kind, MbKind::Sub8x8);
  EXPECT_TRUE(p_mb_type(4)->ref0) << "P_8x8ref0 reads no ref_idx_l0";
  EXPECT_FALSE(p_mb_type(3)->ref0);
}

TEST(MbTypes, SubMacroblockTypes) {
  EXPECT_EQ(p_sub_mb_type(3)->parts.size(), 4u);
  EXPECT_FALSE(p_sub_mb_type(4));
  EXPECT_FALSE(b_sub_mb_type(13));
  EXPECT_TRUE(b_sub_mb_type(0)->direct);
  size_t mvd_l0 = 0, mvd_l1 = 0;
  for (u32 s = 0; s <= 12; ++s) {
    auto t = *b_sub_mb_type(s);
    // Sub types 0, 2, 6, 7 and 11 read no L0 motion, and 0, 1, 4, 5 and 10 read no L1.
    const bool l0 = s != 0 && s != 2 && s != 6 && s != 7 && s != 11;
    const bool l1 = s != 0 && s != 1 && s != 4 && s != 5 && s != 10;
    EXPECT_EQ(t.uses_l0, l0) << s;
    EXPECT_EQ(t.uses_l1, l1) << s;
    // Direct has no partitions, 1 to 3 are whole 8x8, 4 to 9 split in two, and 10 to 12 split in
    // four.
    const size_t n = s == 0 ? 0 : s <= 3 ? 1 : s <= 9 ? 2 : 4;
    EXPECT_EQ(t.parts.size(), n) << s;
    if (s >= 4 && s <= 9) {
      EXPECT_EQ(t.parts[1].x == 4, s % 2 == 1) << "odd types are 4x8";
    }
  }
  // Four sub-macroblocks of type 12 each add 4 partitions in both lists, giving 16.
  for (int k = 0; k < 4; ++k) {
    auto t = *b_sub_mb_type(12);
    mvd_l0 += t.uses_l0 ? t.parts.size() : 0;
    mvd_l1 += t.uses_l1 ? t.parts.size() : 0;
  }
  EXPECT_EQ(mvd_l0, 16u) << "B_8x8 with four B_Bi_4x4";
  EXPECT_EQ(mvd_l1, 16u);
}

TEST(MbTypes, InterTransform8x8Permission) {
  const std::array<u32, 4> zeros = {0, 0, 0, 0};
  const std::array<u32, 4> mixed = {0, 1, 0, 0};
  const std::array<u32, 4> b_small = {1, 2, 3, 3};
  const std::array<u32, 4> b_with_direct = {0, 1, 2, 3};
  const std::array<u32, 4> b_4x4 = {1, 2, 3, 10};
  EXPECT_TRUE(inter_transform_8x8_permitted(false, 0, zeros, false));
  EXPECT_TRUE(inter_transform_8x8_permitted(false, 3, zeros, false));
  // A sub-macroblock of type 1 (two partitions) refuses the 8x8 transform.
  EXPECT_FALSE(inter_transform_8x8_permitted(false, 4, mixed, false));
  // A direct block passes only when the last argument is true.
  EXPECT_TRUE(inter_transform_8x8_permitted(true, 0, zeros, true));
  EXPECT_FALSE(inter_transform_8x8_permitted(true, 0, zeros, false));
  EXPECT_TRUE(inter_transform_8x8_permitted(true, 21, zeros, false));
  EXPECT_TRUE(inter_transform_8x8_permitted(true, 22, b_with_direct, true));
  EXPECT_FALSE(inter_transform_8x8_permitted(true, 22, b_with_direct, false));
  EXPECT_TRUE(inter_transform_8x8_permitted(true, 22, b_small, false));
  // Sub type 10 has four partitions, so it is refused even with the last argument true.
  EXPECT_FALSE(inter_transform_8x8_permitted(true, 22, b_4x4, true));
}

}  // namespace
}  // namespace tovrane::mb16
