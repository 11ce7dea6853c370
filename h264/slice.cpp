/*
 * Parses the slice header fields this decoder uses into a SliceHeader and derives the picture
 * order count. parse_slice_header reads the fields in bitstream order and resolves the PPS, and
 * through it the SPS, from the decoder's tables. It hands the reference list modifications to
 * parse_ref_list_modification and the list 0 weights to parse_pred_weight_table. poc_of keeps its
 * previous MSB, LSB, frame number and frame number offset in the Decoder, so it runs only for a
 * picture's first slice (first_mb_in_slice 0). Failures return a DecodeError: malformed for failed
 * reads or over-long lists, refused for unsupported or invalid syntax, unknown_param_set for
 * absent parameter sets.
 */
#include "h264/slice.h"

#include "h264/decoder.h"
#include "h264/read_macro.h"

namespace tovrane::h264 {

// Reads (idc, value) pairs until idc 3 ends the list, and idc 3 carries no value. Once out holds
// MAX_LIST_MODS entries, any further entry other than the end marker is malformed.
std::optional<DecodeError> parse_ref_list_modification(BitReader& r, std::vector<ListModOp>& out) {
  for (;;) {
    auto idc = r.ue();
    if (!idc) return DecodeError::malformed();
    if (*idc == 3) return std::nullopt;
    if (*idc > 3) return DecodeError::refused("invalid ref_pic_list_modification");
    auto value = r.ue();
    if (!value) return DecodeError::malformed();
    if (out.size() == MAX_LIST_MODS) return DecodeError::malformed();
    out.push_back({*idc, *value});
  }
}

Result<PredWeightTable> parse_pred_weight_table(BitReader& r, u32 num_ref_idx_l0_active) {
  PredWeightTable t;
  H264_READ(luma_denom, r.ue());
  H264_READ(chroma_denom, r.ue());
  // Both denominators are limited to 0..7, so the defaults below are at most 1 << 7 = 128.
  if (luma_denom > 7 || chroma_denom > 7) return DecodeError::refused("invalid weight denom");
  t.luma_log2_weight_denom = luma_denom;
  t.chroma_log2_weight_denom = chroma_denom;
  // An index whose flag is 0 keeps weight 2^denom and offset 0, which leaves samples unscaled;
  // with luma_denom 5 the weight is 32.
  const i32 luma_default = 1 << luma_denom;
  const i32 chroma_default = 1 << chroma_denom;
  // Grows entry by entry: the count comes from the stream, and every entry costs at least two bits.
  for (u32 i = 0; i < num_ref_idx_l0_active; ++i) {
    LumaWeight lw{luma_default, 0};
    H264_READ(luma_flag, r.flag());
    if (luma_flag) {
      H264_READ(w, r.se());
      H264_READ(o, r.se());
      lw = {w, o};
    }
    ChromaWeight cw{chroma_default, 0, chroma_default, 0};
    H264_READ(chroma_flag, r.flag());
    if (chroma_flag) {
      H264_READ(cbw, r.se());
      H264_READ(cbo, r.se());
      H264_READ(crw, r.se());
      H264_READ(cro, r.se());
      cw = {cbw, cbo, crw, cro};
    }
    // Luma and chroma entries are pushed together, so on success both vectors have
    // num_ref_idx_l0_active entries.
    t.luma_l0.push_back(lw);
    t.chroma_l0.push_back(cw);
  }
  return t;
}

i32 poc_of(Decoder& dec, const Sps& sps, bool idr, bool is_reference, u32 frame_num, u32 pic_order_cnt_lsb,
           i32 delta_pic_order_cnt_bottom) {
  // Type 0 infers the MSB from how far the LSB moved since the last reference picture. With log2
  // max lsb 4, max_lsb is 16; prev_lsb 14 and lsb 1 differ by 13 >= 8, so msb rises by 16 and top
  // is 17.
  if (sps.pic_order_cnt_type == 0) {
    const i32 max_lsb = i32{1} << sps.log2_max_pic_order_cnt_lsb;
    // An IDR starts from zero instead of the stored state.
    const i32 prev_msb = idr ? 0 : dec.prev_poc_msb;
    const i32 prev_lsb = idr ? 0 : dec.prev_poc_lsb;
    const i32 lsb = static_cast<i32>(pic_order_cnt_lsb);
    i32 msb = prev_msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = wrap_add(prev_msb, max_lsb);
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = wrap_sub(prev_msb, max_lsb);
    }
    const i32 top = wrap_add(msb, lsb);
    const i32 bottom = wrap_add(top, delta_pic_order_cnt_bottom);
    // Only reference pictures become the base for the next picture's MSB inference.
    if (is_reference) {
      dec.prev_poc_msb = msb;
      dec.prev_poc_lsb = lsb;
    }
    // The smaller of top and bottom is returned, so a negative delta_pic_order_cnt_bottom lowers
    // the result.
    return top < bottom ? top : bottom;
  }
  // Type 1 yields twice frame_num and records frame_num; the stored offset is left as it was.
  if (sps.pic_order_cnt_type == 1) {
    dec.prev_frame_num = frame_num;
    return static_cast<i32>(2 * frame_num);
  }
  // Other types: a frame_num below the previous one means it wrapped, so max_frame_num joins the
  // offset. With log2_max_frame_num 4, previous 15 and current 0, offset gains 16, t is 32, and a
  // non-reference picture gets 31.
  const u64 max_frame_num = u64{1} << sps.log2_max_frame_num;
  i64 offset = 0;
  i32 poc = 0;
  // An IDR keeps offset and result at 0 and so resets the stored offset.
  if (!idr) {
    offset = dec.prev_frame_num > frame_num ? dec.prev_frame_num_offset + static_cast<i64>(max_frame_num)
                                            : dec.prev_frame_num_offset;
    // 32-bit result as the picture order count is defined; the offset itself keeps 64 bits.
    const u32 t = static_cast<u32>(2 * (static_cast<u64>(offset) + frame_num));
    poc = static_cast<i32>(is_reference ? t : t - 1);
  }
  dec.prev_frame_num_offset = offset;
  dec.prev_frame_num = frame_num;
  return poc;
}

Result<bool> parse_slice_header(BitReader& r, u32 nal_unit_type, u32 nal_ref_idc, Decoder& dec,
                                SliceHeader& h) {
  // h may still hold a previous slice; pps and sps stay null unless both lookups below succeed.
  h.mods_l0.clear();
  h.mods_l1.clear();
  h.marking_ops.clear();
  h.weights.reset();
  h.pps.reset();
  h.sps.reset();
  h.nal_unit_type = nal_unit_type;
  h.nal_ref_idc = nal_ref_idc;
  h.IdrPicFlag = nal_unit_type == 5;

  H264_READ(first_mb, r.ue());
  h.first_mb_in_slice = first_mb;
  H264_READ(slice_type, r.ue());
  // Types 0..2 and 5..7 pass, matching what is_p, is_b and is_i test; 3, 4 and anything above 7
  // are refused.
  if (slice_type > 7 || slice_type == 3 || slice_type == 4) return DecodeError::refused("SP/SI slices");
  h.slice_type = slice_type;
  H264_READ(pps_id, r.ue());
  h.pic_parameter_set_id = pps_id;
  // The PPS must exist and name an SPS that exists; otherwise h keeps null parameter set pointers.
  auto pps_it = dec.pps_table.find(pps_id);
  if (pps_it == dec.pps_table.end()) return DecodeError::unknown_param_set();
  auto sps_it = dec.sps_table.find(pps_it->second->seq_parameter_set_id);
  if (sps_it == dec.sps_table.end()) return DecodeError::unknown_param_set();
  h.pps = pps_it->second;
  h.sps = sps_it->second;
  const Pps& pps = *h.pps;
  const Sps& sps = *h.sps;

  H264_READ(frame_num, r.u(sps.log2_max_frame_num));
  h.frame_num = frame_num;
  // For IDR slices one ue value is read and discarded; only a failed read matters.
  if (h.IdrPicFlag && !r.ue()) return DecodeError::malformed();
  h.pic_order_cnt_lsb = 0;
  h.delta_pic_order_cnt_bottom = 0;
  if (sps.pic_order_cnt_type == 0) {
    H264_READ(lsb, r.u(sps.log2_max_pic_order_cnt_lsb));
    h.pic_order_cnt_lsb = lsb;
    if (pps.bottom_field_pic_order_in_frame_present_flag) {
      H264_READ(delta, r.se());
      h.delta_pic_order_cnt_bottom = delta;
    }
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    // Type 1 deltas are read only to move past them; poc_of does not use them.
    if (!r.se()) return DecodeError::malformed();
    if (pps.bottom_field_pic_order_in_frame_present_flag && !r.se()) return DecodeError::malformed();
  }
  // poc_of changes decoder state, so it runs once per picture, on the slice that starts at
  // macroblock 0. Other slices copy the pending picture's count, or 0 when none is pending.
  if (h.first_mb_in_slice == 0) {
    h.PicOrderCnt = poc_of(dec, sps, h.IdrPicFlag, nal_ref_idc != 0, h.frame_num, h.pic_order_cnt_lsb,
                           h.delta_pic_order_cnt_bottom);
  } else {
    h.PicOrderCnt = dec.pending ? dec.pending->poc : 0;
  }
  h.redundant_pic_cnt = 0;
  if (pps.redundant_pic_cnt_present_flag) {
    H264_READ(redundant, r.ue());
    h.redundant_pic_cnt = redundant;
    // A nonzero redundant_pic_cnt stops parsing with false so the slice is ignored; the rest of h
    // is left unset.
    if (redundant != 0) return false;
  }
  h.direct_spatial_mv_pred_flag = false;
  if (h.is_b()) {
    H264_READ(direct_spatial, r.flag());
    h.direct_spatial_mv_pred_flag = direct_spatial;
  }
  // PPS defaults hold unless the override flag replaces them with the coded value plus one; list 1
  // changes only for B slices.
  h.num_ref_idx_l0_active = pps.num_ref_idx_l0_default_active;
  h.num_ref_idx_l1_active = pps.num_ref_idx_l1_default_active;
  if (!h.is_i()) {
    H264_READ(override_flag, r.flag());
    if (override_flag) {
      H264_READ(l0_minus1, r.ue());
      h.num_ref_idx_l0_active = l0_minus1 + 1;
      if (h.is_b()) {
        H264_READ(l1_minus1, r.ue());
        h.num_ref_idx_l1_active = l1_minus1 + 1;
      }
    }
    H264_READ(mod_l0, r.flag());
    if (mod_l0) {
      if (auto e = parse_ref_list_modification(r, h.mods_l0)) return *e;
    }
    if (h.is_b()) {
      H264_READ(mod_l1, r.flag());
      if (mod_l1) {
        if (auto e = parse_ref_list_modification(r, h.mods_l1)) return *e;
      }
    }
  }
  // Only P slices with weighted_pred_flag get a table, sized by the final num_ref_idx_l0_active. B
  // slices with idc 1 are refused, and every other slice keeps weights empty.
  if (h.is_p() && pps.weighted_pred_flag) {
    auto t = parse_pred_weight_table(r, h.num_ref_idx_l0_active);
    if (!t.ok()) return t.error;
    h.weights = std::move(*t);
  } else if (h.is_b() && pps.weighted_bipred_idc == 1) {
    return DecodeError::refused("explicit B weighted prediction");
  }
  h.long_term_reference_flag = false;
  // Marking syntax is present only when nal_ref_idc is nonzero.
  if (nal_ref_idc != 0) {
    if (h.IdrPicFlag) {
      H264_READ(no_output, r.flag());
      (void)no_output;
      H264_READ(long_term, r.flag());
      h.long_term_reference_flag = long_term;
    } else {
      H264_READ(adaptive, r.flag());
      // Operations are read until op 0; each is range-checked, and one past MAX_MARKING_OPS is
      // malformed.
      while (adaptive) {
        H264_READ(op, r.ue());
        if (op == 0) break;
        if (op > 6) return DecodeError::refused("invalid MMCO");
        if (h.marking_ops.size() == MAX_MARKING_OPS) return DecodeError::malformed();
        MarkingOp m;
        m.memory_management_control_operation = op;
        // Op 1 and 3 carry a picture number difference, 2 a long-term picture number, 3 and 6 a
        // long-term frame index, 4 the maximum index plus one, and 5 nothing; unread fields stay
        // 0.
        if (op == 1 || op == 3) {
          H264_READ(diff, r.ue());
          m.difference_of_pic_nums_minus1 = diff;
        }
        if (op == 2) {
          H264_READ(num, r.ue());
          m.long_term_pic_num = num;
        }
        if (op == 3 || op == 6) {
          H264_READ(idx, r.ue());
          m.long_term_frame_idx = idx;
        }
        if (op == 4) {
          H264_READ(max_plus1, r.ue());
          m.max_long_term_frame_idx_plus1 = max_plus1;
        }
        h.marking_ops.push_back(m);
      }
    }
  }
  h.cabac_init_idc = 0;
  if (pps.entropy_coding_mode_flag && !h.is_i()) {
    H264_READ(init_idc, r.ue());
    if (init_idc > 2) return DecodeError::refused("invalid cabac_init_idc");
    h.cabac_init_idc = init_idc;
  }
  H264_READ(qp_delta, r.se());
  // The sum is clamped to 0..51: pic_init_qp 26 with delta -30 gives -4, stored as 0.
  const i32 qp = wrap_add(pps.pic_init_qp, qp_delta);
  h.slice_qp = static_cast<u8>(qp < 0 ? 0 : qp > 51 ? 51 : qp);
  h.disable_deblocking_filter_idc = 0;
  h.deblocking_enabled = true;
  h.FilterOffsetA = 0;
  h.FilterOffsetB = 0;
  h.filter_across_slices_off = false;
  // Without the control flag filtering stays on with zero offsets. Idc 1 turns it off without
  // reading offsets; any other idc reads them.
  if (pps.deblocking_filter_control_present_flag) {
    H264_READ(idc, r.ue());
    h.disable_deblocking_filter_idc = idc;
    if (idc == 1) {
      h.deblocking_enabled = false;
    } else {
      H264_READ(alpha, r.se());
      H264_READ(beta, r.se());
      // The coded offsets count in steps of two, so alpha -3 gives FilterOffsetA -6.
      h.FilterOffsetA = wrap_mul(alpha, 2);
      h.FilterOffsetB = wrap_mul(beta, 2);
      // Only idc 2 sets filter_across_slices_off.
      h.filter_across_slices_off = idc == 2;
    }
  }
  return true;
}

}  // namespace tovrane::h264
