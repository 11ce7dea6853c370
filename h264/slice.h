#pragma once
// Slice headers, picture order count, list modifications, weights and marking operations.

#include <memory>
#include <optional>
#include <vector>

#include "h264/params.h"

namespace tovrane::h264 {

class Decoder;

struct ListModOp {
  u32 modification_of_pic_nums_idc = 0;  // 0, 1 or 2
  u32 value = 0;                         // abs_diff_pic_num_minus1, or long_term_pic_num for idc 2
  bool operator==(const ListModOp&) const = default;
};

struct LumaWeight {
  i32 weight = 0;
  i32 offset = 0;
  bool operator==(const LumaWeight&) const = default;
};

struct ChromaWeight {
  i32 cb_weight = 0;
  i32 cb_offset = 0;
  i32 cr_weight = 0;
  i32 cr_offset = 0;
  bool operator==(const ChromaWeight&) const = default;
};

/// Explicit weights of list 0 (B slices never carry a table), one entry per reference index.
struct PredWeightTable {
  u32 luma_log2_weight_denom = 0;
  u32 chroma_log2_weight_denom = 0;
  std::vector<LumaWeight> luma_l0;
  std::vector<ChromaWeight> chroma_l0;
};

/// One memory_management_control_operation (kind 1..6) with the values its kind carries.
struct MarkingOp {
  u32 memory_management_control_operation = 0;
  u32 difference_of_pic_nums_minus1 = 0;
  u32 long_term_pic_num = 0;
  u32 long_term_frame_idx = 0;
  u32 max_long_term_frame_idx_plus1 = 0;
  bool operator==(const MarkingOp&) const = default;
};

/// Longest accepted lists: more entries mean malformed data.
inline constexpr size_t MAX_LIST_MODS = 64;
inline constexpr size_t MAX_MARKING_OPS = 128;

struct SliceHeader {
  std::shared_ptr<const Pps> pps;
  std::shared_ptr<const Sps> sps;
  u32 nal_unit_type = 0;
  u32 nal_ref_idc = 0;
  bool IdrPicFlag = false;
  u32 first_mb_in_slice = 0;
  u32 slice_type = 0;
  u32 pic_parameter_set_id = 0;
  u32 frame_num = 0;
  u32 pic_order_cnt_lsb = 0;
  i32 delta_pic_order_cnt_bottom = 0;
  i32 PicOrderCnt = 0;
  u32 redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  u32 num_ref_idx_l0_active = 0;
  u32 num_ref_idx_l1_active = 0;
  std::vector<ListModOp> mods_l0;
  std::vector<ListModOp> mods_l1;
  std::optional<PredWeightTable> weights;
  bool long_term_reference_flag = false;
  std::vector<MarkingOp> marking_ops;
  u32 cabac_init_idc = 0;
  u8 slice_qp = 0;
  u32 disable_deblocking_filter_idc = 0;
  bool deblocking_enabled = true;
  i32 FilterOffsetA = 0;
  i32 FilterOffsetB = 0;
  bool filter_across_slices_off = false;

  bool is_p() const { return slice_type == 0 || slice_type == 5; }
  bool is_b() const { return slice_type == 1 || slice_type == 6; }
  bool is_i() const { return slice_type == 2 || slice_type == 7; }
};

/// Parses a slice header into `h` (whose vectors are cleared first and keep their capacity). Returns true
/// when the slice is to be decoded, false when it is ignored (a redundant slice).
Result<bool> parse_slice_header(BitReader& r, u32 nal_unit_type, u32 nal_ref_idc, Decoder& dec,
                                SliceHeader& h);

/// PicOrderCnt of a picture's first slice; updates the decoder's picture-order state.
i32 poc_of(Decoder& dec, const Sps& sps, bool idr, bool is_reference, u32 frame_num, u32 pic_order_cnt_lsb,
           i32 delta_pic_order_cnt_bottom);

/// Appends one list's modification entries to `out` (empty on entry).
std::optional<DecodeError> parse_ref_list_modification(BitReader& r, std::vector<ListModOp>& out);

Result<PredWeightTable> parse_pred_weight_table(BitReader& r, u32 num_ref_idx_l0_active);

}  // namespace tovrane::h264
