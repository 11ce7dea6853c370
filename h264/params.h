#pragma once
// Sequence and picture parameter sets, scaling lists and the dequantisation weight tables.

#include <array>
#include <memory>

#include "h264/bit_reader.h"
#include "h264/outcome.h"

namespace tovrane::h264 {

/// Eight scaling lists in coded (zig-zag) order: 4x4 lists 0..5 (Intra Y/Cb/Cr, Inter Y/Cb/Cr), 8x8 lists
/// 6 and 7 (Intra Y, Inter Y).
struct ScalingLists {
  std::array<std::array<u8, 16>, 6> list4x4{};
  std::array<std::array<u8, 64>, 2> list8x8{};

  static ScalingLists flat();
  /// The default list of index i (0..7).
  void set_default(u32 i);
  bool operator==(const ScalingLists&) const = default;
};

struct Sps {
  ScalingLists scaling_lists = ScalingLists::flat();
  u64 PicWidthInMbs = 0;
  u64 PicHeightInMapUnits = 0;
  u32 seq_parameter_set_id = 0;
  u32 log2_max_frame_num = 0;
  u32 pic_order_cnt_type = 0;
  u32 log2_max_pic_order_cnt_lsb = 0;
  u32 max_num_ref_frames = 0;
  u32 frame_crop_left_offset = 0;
  u32 frame_crop_right_offset = 0;
  u32 frame_crop_top_offset = 0;
  u32 frame_crop_bottom_offset = 0;
  u8 profile_idc = 0;
  bool delta_pic_order_always_zero_flag = false;
  bool gaps_in_frame_num_value_allowed_flag = false;
  bool direct_8x8_inference_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  bool qpprime_y_zero_transform_bypass_flag = false;
};

struct Pps {
  ScalingLists scaling_lists = ScalingLists::flat();
  std::array<bool, 8> pic_scaling_list_present_flag{};
  u32 pic_parameter_set_id = 0;
  u32 seq_parameter_set_id = 0;
  u32 num_ref_idx_l0_default_active = 0;
  u32 num_ref_idx_l1_default_active = 0;
  i32 pic_init_qp = 0;
  i32 chroma_qp_index_offset = 0;
  u8 weighted_bipred_idc = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  bool weighted_pred_flag = false;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
};

/// Parses an SPS RBSP; the caller stores it.
Result<std::shared_ptr<const Sps>> parse_sps(BitReader& r);
/// Parses a PPS RBSP; the caller stores it.
Result<std::shared_ptr<const Pps>> parse_pps(BitReader& r);

/// Reads one scaling_list() of `size` entries into `list`; returns useDefaultScalingMatrixFlag, or nothing
/// when the data ends.
std::optional<bool> scaling_list(BitReader& r, u32 size, u8* list);

/// The weight-scale matrices of one slice, raster order, not yet multiplied by normAdjust.
struct DequantTables {
  std::array<std::array<u32, 16>, 6> weight_scale_4x4{};
  std::array<std::array<u32, 64>, 2> weight_scale_8x8{};

  static DequantTables build(const Sps& sps, const Pps& pps);
};

}  // namespace tovrane::h264
