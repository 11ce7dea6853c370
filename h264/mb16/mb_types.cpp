#include "h264/mb16/mb_types.h"

namespace tovrane::mb16 {

namespace {

MbTypeInfo intra(u32 value) {
  MbTypeInfo m;
  m.kind = MbKind::Intra;
  m.intra = value;
  return m;
}

// The span refers to static tables, so the result stays valid after the call.
MbTypeInfo inter(std::span<const Part> parts, u8 shape, u8 pred0, u8 pred1) {
  MbTypeInfo m;
  m.kind = MbKind::Inter;
  m.parts = parts;
  m.shape = shape;
  m.pred = {pred0, pred1};
  return m;
}

}  // namespace

Intra16x16 intra16x16_of(u32 v) {
  // For v in 1..24. Example: v=14 gives pred_mode 13%4=1, cbp_chroma (13/4)%3=0, and cbp_luma 15
  // because v>12.
  return {(v - 1) % 4, ((v - 1) / 4) % 3, v <= 12 ? 0u : 15u};
}

std::optional<MbTypeInfo> i_mb_type(u32 mb_type) {
  // Values 0..25 are accepted: 0 I_NxN, 1..24 I_16x16, 25 I_PCM.
  if (mb_type > 25) return std::nullopt;
  return intra(mb_type);
}

std::optional<MbTypeInfo> p_mb_type(u32 mb_type) {
  switch (mb_type) {
    case 0:
      return inter(PARTS_16X16, SHAPE_16X16, PRED_L0, PRED_L0);
    case 1:
      return inter(PARTS_16X8, SHAPE_16X8, PRED_L0, PRED_L0);
    case 2:
      return inter(PARTS_8X16, SHAPE_8X16, PRED_L0, PRED_L0);
    case 3:
    case 4: {
      MbTypeInfo m;
      m.kind = MbKind::Sub8x8;
      // 3 is P_8x8 and 4 is P_8x8ref0, whose indices are all 0.
      m.ref0 = mb_type == 4;
      return m;
    }
    default:
      // Codes from 5 on are intra with the value minus 5, so anything above 30 is refused by
      // i_mb_type.
      return i_mb_type(mb_type - 5);
  }
}

std::optional<MbTypeInfo> b_mb_type(u32 mb_type) {
  if (mb_type == 0) {
    MbTypeInfo m;
    m.kind = MbKind::Direct;
    return m;
  }
  // Codes 1..3 are 16x16 with list code mb_type-1: 1 L0, 2 L1, 3 Bi.
  if (mb_type <= 3)
    return inter(PARTS_16X16, SHAPE_16X16, static_cast<u8>(mb_type - 1), static_cast<u8>(mb_type - 1));
  if (mb_type <= 21) {
    // Types 4..21 come in 16x8 / 8x16 pairs over the list-code pairs below.
    static constexpr std::array<std::array<u8, 2>, 9> kPairs = {{
        {PRED_L0, PRED_L0},
        {PRED_L1, PRED_L1},
        {PRED_L0, PRED_L1},
        {PRED_L1, PRED_L0},
        {PRED_L0, BI_PRED},
        {PRED_L1, BI_PRED},
        {BI_PRED, PRED_L0},
        {BI_PRED, PRED_L1},
        {BI_PRED, BI_PRED},
    }};
    // Example: mb_type 13 takes pair 4 (L0, Bi) and, being odd, is 8x16; mb_type 4 is even and
    // gives 16x8 L0/L0.
    const auto& pair = kPairs[(mb_type - 4) / 2];
    return (mb_type & 1) ? inter(PARTS_8X16, SHAPE_8X16, pair[0], pair[1])
                         : inter(PARTS_16X8, SHAPE_16X8, pair[0], pair[1]);
  }
  // B_8x8; its sub types are mapped separately.
  if (mb_type == 22) {
    MbTypeInfo m;
    m.kind = MbKind::Sub8x8;
    return m;
  }
  return i_mb_type(mb_type - 23);
}

std::optional<SubMbTypeInfo> p_sub_mb_type(u32 s) {
  switch (s) {
    case 0:
      // Every P sub type reads only list 0.
      return SubMbTypeInfo{SUB_PARTS_8X8, false, true, false};
    case 1:
      return SubMbTypeInfo{SUB_PARTS_8X4, false, true, false};
    case 2:
      return SubMbTypeInfo{SUB_PARTS_4X8, false, true, false};
    case 3:
      return SubMbTypeInfo{SUB_PARTS_4X4, false, true, false};
    default:
      return std::nullopt;
  }
}

std::optional<SubMbTypeInfo> b_sub_mb_type(u32 s) {
  // 0 is direct, with no partitions and no lists read.
  if (s == 0) return SubMbTypeInfo{{}, true, false, false};
  if (s > 12) return std::nullopt;
  std::span<const Part> parts;
  u8 pred;
  if (s <= 3) {
    parts = SUB_PARTS_8X8;
    pred = static_cast<u8>(s - 1);
  } else if (s <= 9) {
    // 4..9: L0 8x4, L0 4x8, L1 8x4, L1 4x8, Bi 8x4, Bi 4x8.
    parts = (s & 1) ? std::span<const Part>(SUB_PARTS_4X8) : std::span<const Part>(SUB_PARTS_8X4);
    // Example: s=7 is odd, so 4x8, and its pred is (7-4)/2=1, which is L1.
    pred = static_cast<u8>((s - 4) / 2);
  } else {
    parts = SUB_PARTS_4X4;
    pred = static_cast<u8>(s - 10);
  }
  // Bi-predicted sub types read both lists.
  return SubMbTypeInfo{parts, false, pred != PRED_L1, pred != PRED_L0};
}

bool inter_transform_8x8_permitted(bool b_slice, u32 mb_type, std::span<const u32, 4> sub,
                                   bool direct_8x8_inference_flag) {
  if (!b_slice) {
    // P 16x16, 16x8 and 8x16 always permit it; P_8x8 and P_8x8ref0 only when every sub type is 0
    // (8x8). Intra codes do not.
    if (mb_type <= 2) return true;
    if (mb_type == 3 || mb_type == 4) {
      for (u32 s : sub) {
        if (s != 0) return false;
      }
      return true;
    }
    return false;
  }
  // B_Direct permits it only with direct_8x8_inference_flag.
  if (mb_type == 0) return direct_8x8_inference_flag;
  if (mb_type <= 21) return true;
  if (mb_type == 22) {
    // Each B_8x8 sub type must be 1..3, and 0 (direct) is allowed too only when the flag is set.
    const u32 lowest = direct_8x8_inference_flag ? 0 : 1;
    for (u32 s : sub) {
      if (s < lowest || s > 3) return false;
    }
    return true;
  }
  return false;
}

}  // namespace tovrane::mb16
