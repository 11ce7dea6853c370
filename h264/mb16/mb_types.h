#pragma once
// Macroblock and sub-macroblock types: partition shapes and prediction lists shared by both entropy layers.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "h264/base.h"

namespace tovrane::mb16 {

/// A partition (x, y, width, height) in luma samples, relative to the macroblock or sub-macroblock.
struct Part {
  u64 x, y, w, h;
};

inline constexpr std::array<Part, 1> PARTS_16X16 = {{{0, 0, 16, 16}}};
inline constexpr std::array<Part, 2> PARTS_16X8 = {{{0, 0, 16, 8}, {0, 8, 16, 8}}};
inline constexpr std::array<Part, 2> PARTS_8X16 = {{{0, 0, 8, 16}, {8, 0, 8, 16}}};
inline constexpr std::array<Part, 1> SUB_PARTS_8X8 = {{{0, 0, 8, 8}}};
inline constexpr std::array<Part, 2> SUB_PARTS_8X4 = {{{0, 0, 8, 4}, {0, 4, 8, 4}}};
inline constexpr std::array<Part, 2> SUB_PARTS_4X8 = {{{0, 0, 4, 8}, {4, 0, 4, 8}}};
inline constexpr std::array<Part, 4> SUB_PARTS_4X4 = {
    {{0, 0, 4, 4}, {4, 0, 4, 4}, {0, 4, 4, 4}, {4, 4, 4, 4}}};

/// Prediction-list codes of a partition.
inline constexpr u8 PRED_L0 = 0;
inline constexpr u8 PRED_L1 = 1;
inline constexpr u8 BI_PRED = 2;

/// Shape codes handed to the motion-vector predictor.
inline constexpr u8 SHAPE_16X16 = 0;
inline constexpr u8 SHAPE_16X8 = 1;
inline constexpr u8 SHAPE_8X16 = 2;

enum class MbKind : u8 { Intra, Inter, Sub8x8, Direct };

/// What an mb_type value means.
struct MbTypeInfo {
  MbKind kind = MbKind::Intra;
  /// Intra value for the intra decoder (0 I_NxN, 1..24 I_16x16, 25 I_PCM).
  u32 intra = 0;
  /// Inter: partitions, shape code and the list code of each partition.
  std::span<const Part> parts;
  u8 shape = SHAPE_16X16;
  std::array<u8, 2> pred{};
  /// P_8x8ref0: ref_idx_l0 is not read, all 0.
  bool ref0 = false;
};

/// The I_16x16 fields of an intra value 1..24.
struct Intra16x16 {
  u32 pred_mode;
  u32 cbp_chroma;
  u32 cbp_luma;
};
Intra16x16 intra16x16_of(u32 intra_value);

/// Sub-macroblock type: partitions and which lists it reads (direct reads none).
struct SubMbTypeInfo {
  std::span<const Part> parts;
  bool direct = false;
  bool uses_l0 = false;
  bool uses_l1 = false;
};

/// The refusal messages; other values decode.
inline constexpr std::string_view ONLY_INTRA_KINDS = "only I_4x4 / I_16x16 / I_PCM macroblocks";
inline constexpr std::string_view BAD_P_SUB_MB_TYPE = "B-slice / invalid sub_mb_type";
inline constexpr std::string_view BAD_B_SUB_MB_TYPE = "invalid B sub_mb_type";

/// mb_type of an I, P or B slice; empty for a refused value.
std::optional<MbTypeInfo> i_mb_type(u32 mb_type);
std::optional<MbTypeInfo> p_mb_type(u32 mb_type);
std::optional<MbTypeInfo> b_mb_type(u32 mb_type);
std::optional<SubMbTypeInfo> p_sub_mb_type(u32 sub_mb_type);
std::optional<SubMbTypeInfo> b_sub_mb_type(u32 sub_mb_type);

/// Whether transform_size_8x8_flag may be present for an inter macroblock. `sub` holds the four
/// sub_mb_type values of P_8x8 / P_8x8ref0 / B_8x8 (ignored otherwise).
bool inter_transform_8x8_permitted(bool b_slice, u32 mb_type, std::span<const u32, 4> sub,
                                   bool direct_8x8_inference_flag);

}  // namespace tovrane::mb16
