/*
 * Parses SPS and PPS payloads into shared, read-only parameter sets, reading each field in
 * bitstream order and refusing anything the decoder does not support: chroma other than 4:2:0, bit
 * depth above 8, interlace, slice groups and oversized frames. Scaling lists come in zig-zag order
 * through scaling_list and read_list. The SPS resolves absent lists at parse time, while the PPS
 * keeps only its presence flags. DequantTables::build later merges the PPS lists over the SPS
 * lists and scatters them into raster order.
 */
#include "h264/params.h"

#include <algorithm>

#include "h264/read_macro.h"
#include "h264/tables.h"

namespace tovrane::h264 {

ScalingLists ScalingLists::flat() {
  ScalingLists s;
  for (auto& l : s.list4x4) l.fill(16);
  for (auto& l : s.list8x8) l.fill(16);
  return s;
}

void ScalingLists::set_default(u32 i) {
  if (i < 3) {
    list4x4[i] = DEFAULT_4X4_INTRA;
  } else if (i < 6) {
    list4x4[i] = DEFAULT_4X4_INTER;
  } else {
    list8x8[i - 6] = i == 6 ? DEFAULT_8X8_INTRA : DEFAULT_8X8_INTER;
  }
}

std::optional<bool> scaling_list(BitReader& r, u32 size, u8* list) {
  u32 last_scale = 8;
  u32 next_scale = 8;
  bool use_default = false;
  for (u32 j = 0; j < size; ++j) {
    if (next_scale != 0) {
      auto delta = r.se();
      if (!delta) return std::nullopt;
      // Casting a negative delta to u32 and masking gives arithmetic modulo 256: last_scale 8 with
      // delta -9 gives 255.
      next_scale = (last_scale + static_cast<u32>(*delta)) & 0xFF;
      if (j == 0 && next_scale == 0) use_default = true;
    }
    // Once next_scale reaches 0, no more deltas are read and every remaining entry repeats
    // last_scale.
    list[j] = static_cast<u8>(next_scale == 0 ? last_scale : next_scale);
    last_scale = list[j];
  }
  // True only when the very first computed scale is 0. The list then holds all 8s, and the caller
  // replaces it with the default.
  return use_default;
}

namespace {

// Reads the present flag and list i, or applies the fall-back (SPS only: rule A).
std::optional<bool> read_list(BitReader& r, ScalingLists& s, u32 i) {
  // Gives nothing when the data ends, false when the list is absent and left untouched for the
  // caller's fall-back, and true when it was read.
  auto present = r.flag();
  if (!present) return std::nullopt;
  if (!*present) return false;
  u8* dst = i < 6 ? s.list4x4[i].data() : s.list8x8[i - 6].data();
  auto use_default = scaling_list(r, i < 6 ? 16 : 64, dst);
  if (!use_default) return std::nullopt;
  // Overwrites the list just filled with the default list of the same index.
  if (*use_default) s.set_default(i);
  return true;
}

bool high_profile(u8 profile_idc) {
  // Only these profiles carry chroma format, bit depth and scaling matrix fields. Any other
  // profile keeps the flat lists.
  static constexpr u8 kProfiles[] = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile_idc) != std::end(kProfiles);
}

}  // namespace

Result<std::shared_ptr<const Sps>> parse_sps(BitReader& r) {
  if (r.len() < 3) return DecodeError::malformed();
  auto sps = std::make_shared<Sps>();
  H264_READ(profile, r.u(8));
  sps->profile_idc = static_cast<u8>(profile);
  // Skips the constraint flags and level_idc, which are read but not stored.
  if (!r.u(16)) return DecodeError::malformed();
  H264_READ(sps_id, r.ue());
  sps->seq_parameter_set_id = sps_id;
  if (high_profile(sps->profile_idc)) {
    H264_READ(chroma_format_idc, r.ue());
    // The depth fields are coded minus 8, so 0 means 8 bits.
    if (chroma_format_idc != 1) return DecodeError::refused("non-4:2:0 chroma");
    H264_READ(depth_luma, r.ue());
    if (depth_luma != 0) return DecodeError::refused("bit depth > 8");
    H264_READ(depth_chroma, r.ue());
    if (depth_chroma != 0) return DecodeError::refused("bit depth > 8");
    H264_READ(bypass, r.flag());
    sps->qpprime_y_zero_transform_bypass_flag = bypass;
    H264_READ(matrix, r.flag());
    sps->seq_scaling_matrix_present_flag = matrix;
    if (matrix) {
      ScalingLists& s = sps->scaling_lists;
      for (u32 i = 0; i < 8; ++i) {
        H264_READ(present, read_list(r, s, i));
        if (present) continue;
        // Fall-back rule A: the first list of each kind is the default, the others copy the one before.
        if (i == 0 || i == 3 || i >= 6) {
          s.set_default(i);
        } else {
          // The loop runs upward, so list i-1 is already final. If lists 1 and 2 are both absent,
          // list 2 equals list 1, which copies list 0.
          s.list4x4[i] = s.list4x4[i - 1];
        }
      }
    }
  }
  H264_READ(log2_frame_minus4, r.ue());
  // Keeps log2_max_frame_num within 4..16.
  if (log2_frame_minus4 > 12) return DecodeError::refused("invalid log2_max_frame_num");
  sps->log2_max_frame_num = log2_frame_minus4 + 4;
  H264_READ(poc_type, r.ue());
  sps->pic_order_cnt_type = poc_type;
  if (poc_type == 0) {
    H264_READ(log2_lsb_minus4, r.ue());
    if (log2_lsb_minus4 > 12) return DecodeError::refused("invalid log2_max_pic_order_cnt_lsb");
    sps->log2_max_pic_order_cnt_lsb = log2_lsb_minus4 + 4;
  } else if (poc_type == 1) {
    H264_READ(always_zero, r.flag());
    sps->delta_pic_order_always_zero_flag = always_zero;
    // The two offsets and the cycle entries below are read only to move past them; none is stored.
    if (!r.se() || !r.se()) return DecodeError::malformed();
    H264_READ(cycle, r.ue());
    if (cycle > 255) return DecodeError::refused("oversized poc cycle");
    for (u32 i = 0; i < cycle; ++i) {
      if (!r.se()) return DecodeError::malformed();
    }
  } else if (poc_type != 2) {
    return DecodeError::refused("invalid pic_order_cnt_type");
  }
  H264_READ(max_refs, r.ue());
  sps->max_num_ref_frames = max_refs;
  H264_READ(gaps, r.flag());
  sps->gaps_in_frame_num_value_allowed_flag = gaps;
  H264_READ(width_minus1, r.ue());
  H264_READ(height_minus1, r.ue());
  // Widened to u64 so the +1 and the product below cannot wrap.
  sps->PicWidthInMbs = u64{width_minus1} + 1;
  sps->PicHeightInMapUnits = u64{height_minus1} + 1;
  if (sps->PicWidthInMbs * sps->PicHeightInMapUnits > 0x24000) return DecodeError::refused("frame too large");
  H264_READ(frame_mbs_only, r.flag());
  // Frame-only coding makes map units equal macroblock rows.
  if (!frame_mbs_only) return DecodeError::refused("interlace / field coding");
  H264_READ(direct_8x8, r.flag());
  sps->direct_8x8_inference_flag = direct_8x8;
  H264_READ(cropping, r.flag());
  if (cropping) {
    H264_READ(left, r.ue());
    H264_READ(right, r.ue());
    H264_READ(top, r.ue());
    H264_READ(bottom, r.ue());
    // Offsets count 2-pixel units in 4:2:0, so 2(l+r) must stay below 16 * PicWidthInMbs. A
    // one-macroblock width allows l+r up to 7, leaving 2 pixels. take_picture relies on this
    // bound.
    if (u64{left} + right >= 8 * sps->PicWidthInMbs || u64{top} + bottom >= 8 * sps->PicHeightInMapUnits) {
      return DecodeError::refused("crop exceeds frame");
    }
    sps->frame_crop_left_offset = left;
    sps->frame_crop_right_offset = right;
    sps->frame_crop_top_offset = top;
    sps->frame_crop_bottom_offset = bottom;
  }
  return std::shared_ptr<const Sps>(std::move(sps));
}

Result<std::shared_ptr<const Pps>> parse_pps(BitReader& r) {
  auto pps = std::make_shared<Pps>();
  H264_READ(pps_id, r.ue());
  pps->pic_parameter_set_id = pps_id;
  H264_READ(sps_id, r.ue());
  pps->seq_parameter_set_id = sps_id;
  H264_READ(cabac, r.flag());
  pps->entropy_coding_mode_flag = cabac;
  H264_READ(bottom_present, r.flag());
  pps->bottom_field_pic_order_in_frame_present_flag = bottom_present;
  H264_READ(slice_groups_minus1, r.ue());
  if (slice_groups_minus1 != 0) return DecodeError::refused("slice groups (FMO)");
  H264_READ(l0_minus1, r.ue());
  H264_READ(l1_minus1, r.ue());
  pps->num_ref_idx_l0_default_active = l0_minus1 + 1;
  pps->num_ref_idx_l1_default_active = l1_minus1 + 1;
  H264_READ(weighted_pred, r.flag());
  pps->weighted_pred_flag = weighted_pred;
  H264_READ(bipred, r.u(2));
  pps->weighted_bipred_idc = static_cast<u8>(bipred);
  H264_READ(init_qp_minus26, r.se());
  pps->pic_init_qp = wrap_add(init_qp_minus26, 26);
  // Reads pic_init_qs and discards it.
  if (!r.se()) return DecodeError::malformed();
  H264_READ(chroma_offset, r.se());
  pps->chroma_qp_index_offset = chroma_offset;
  H264_READ(deblock_control, r.flag());
  pps->deblocking_filter_control_present_flag = deblock_control;
  H264_READ(constrained_intra, r.flag());
  pps->constrained_intra_pred_flag = constrained_intra;
  H264_READ(redundant, r.flag());
  pps->redundant_pic_cnt_present_flag = redundant;
  // Without the extension, the 8x8 transform stays off and the lists stay flat.
  if (!r.more_rbsp_data()) return std::shared_ptr<const Pps>(std::move(pps));
  H264_READ(t8x8, r.flag());
  pps->transform_8x8_mode_flag = t8x8;
  H264_READ(matrix, r.flag());
  pps->pic_scaling_matrix_present_flag = matrix;
  if (matrix) {
    // The two 8x8 lists appear only when the 8x8 transform is on, giving 6 or 8 lists.
    const u32 count = 6 + 2 * (t8x8 ? 1u : 0u);
    for (u32 i = 0; i < count; ++i) {
      H264_READ(present, read_list(r, pps->scaling_lists, i));
      // No fall-back is applied here. build resolves absent lists from these flags.
      pps->pic_scaling_list_present_flag[i] = present;
    }
  }
  // Reads the second chroma QP offset and discards it.
  if (!r.se()) return DecodeError::malformed();
  return std::shared_ptr<const Pps>(std::move(pps));
}

DequantTables DequantTables::build(const Sps& sps, const Pps& pps) {
  // The SPS lists are already resolved: flat without an SPS matrix, with rule A applied with one.
  ScalingLists lists = sps.scaling_lists;
  if (pps.pic_scaling_matrix_present_flag) {
    // Rule B applies when the SPS carried a matrix.
    const bool rule_b = sps.seq_scaling_matrix_present_flag;
    for (u32 i = 0; i < 8; ++i) {
      if (pps.pic_scaling_list_present_flag[i]) {
        if (i < 6) {
          lists.list4x4[i] = pps.scaling_lists.list4x4[i];
        } else {
          lists.list8x8[i - 6] = pps.scaling_lists.list8x8[i - 6];
        }
      } else if (i == 0 || i == 3 || i >= 6) {
        // Rule B falls back to the SPS list, rule A to the default.
        if (rule_b) {
          if (i < 6) {
            lists.list4x4[i] = sps.scaling_lists.list4x4[i];
          } else {
            lists.list8x8[i - 6] = sps.scaling_lists.list8x8[i - 6];
          }
        } else {
          lists.set_default(i);
        }
      } else {
        // Copies the previous list after it has been merged, under either rule.
        lists.list4x4[i] = lists.list4x4[i - 1];
      }
    }
  }
  DequantTables t;
  for (u32 l = 0; l < 6; ++l) {
    // Scatters coded position k to the raster position ZIGZAG_4X4[k], widening each entry to u32.
    for (u32 k = 0; k < 16; ++k) t.weight_scale_4x4[l][ZIGZAG_4X4[k]] = lists.list4x4[l][k];
  }
  for (u32 l = 0; l < 2; ++l) {
    for (u32 k = 0; k < 64; ++k) t.weight_scale_8x8[l][ZIGZAG_8X8[k]] = lists.list8x8[l][k];
  }
  return t;
}

}  // namespace tovrane::h264
