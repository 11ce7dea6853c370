// Decoder entry: Annex B splitting, NAL dispatch, the slice procedure and the picture end.

#include "h264/decoder.h"

namespace tovrane::h264 {

// Each unit runs from just after one 00 00 01 to just before the next, or to the buffer end. Bytes
// before the first start code are dropped and empty units are never returned, so every unit holds
// at least its header byte.
std::vector<std::span<const u8>> split_nal_units(std::span<const u8> buf) {
  std::vector<std::span<const u8>> units;
  const size_t len = buf.size();
  size_t start = 0;
  bool in_unit = false;
  size_t p = 0;
  while (p + 3 <= len) {
    if (buf[p] != 0 || buf[p + 1] != 0 || buf[p + 2] != 1) {
      ++p;
      continue;
    }
    if (in_unit) {
      size_t end = p;
      // One zero before a start code is the leading byte of a four-byte start code.
      if (end > start && buf[end - 1] == 0) --end;
      if (end > start) units.push_back(buf.subspan(start, end - start));
    }
    start = p + 3;
    in_unit = true;
    // Scanning resumes after the start code, so its 01 cannot begin another match.
    p = start;
  }
  if (in_unit && start < len) units.push_back(buf.subspan(start));
  return units;
}

// Units are decoded in order, and the first error returns at once, leaving later units unread.
// Each completed picture overwrites done, so only the last one is returned.
DecodeOutcome Decoder::decode(std::span<const u8> access_unit) {
  std::optional<Picture> done;
  for (std::span<const u8> nal : split_nal_units(access_unit)) {
    if (auto e = decode_nal(nal, done)) return *e;
  }
  if (done) return std::move(*done);
  return std::monostate{};
}

std::optional<DecodeError> Decoder::decode_nal(std::span<const u8> nal, std::optional<Picture>& done) {
  const u32 nal_unit_type = nal[0] & 0x1F;
  const u32 nal_ref_idc = (nal[0] >> 5) & 3;
  // Only non-IDR slices, IDR slices, SPS and PPS are handled; every other unit type is skipped
  // without error.
  if (nal_unit_type != 1 && nal_unit_type != 5 && nal_unit_type != 7 && nal_unit_type != 8)
    return std::nullopt;
  // The header byte is skipped; rbsp may view rbsp_scratch_, which the next unit overwrites.
  std::span<const u8> rbsp = remove_emulation_prevention(nal.subspan(1), rbsp_scratch_);
  BitReader r(rbsp);
  if (nal_unit_type == 7) {
    auto sps = parse_sps(r);
    if (!sps.ok()) return sps.error;
    // A set whose id is already stored replaces the stored one.
    sps_table[(*sps)->seq_parameter_set_id] = std::move(*sps);
    return std::nullopt;
  }
  if (nal_unit_type == 8) {
    auto pps = parse_pps(r);
    if (!pps.ok()) return pps.error;
    pps_table[(*pps)->pic_parameter_set_id] = std::move(*pps);
    return std::nullopt;
  }
  return decode_slice(r, nal_unit_type, nal_ref_idc, done);
}

std::optional<DecodeError> Decoder::decode_slice(BitReader& r, u32 nal_unit_type, u32 nal_ref_idc,
                                                 std::optional<Picture>& done) {
  SliceHeader& h = header_;
  // The header's vectors are the decoder's spares, so their storage is reused from slice to slice.
  h.mods_l0 = std::move(spare_mods_l0);
  h.mods_l1 = std::move(spare_mods_l1);
  h.marking_ops = std::move(spare_marking_ops);
  auto parsed = parse_slice_header(r, nal_unit_type, nal_ref_idc, *this, h);
  // The destructor hands the header's vectors back to the spares on every return below, errors
  // included. marking_ops is kept only when it holds more storage than the spare, since a new
  // picture may have moved it into the pending picture.
  struct GiveBack {
    Decoder& d;
    SliceHeader& h;
    ~GiveBack() {
      d.spare_mods_l0 = std::move(h.mods_l0);
      d.spare_mods_l1 = std::move(h.mods_l1);
      if (h.marking_ops.capacity() > d.spare_marking_ops.capacity())
        d.spare_marking_ops = std::move(h.marking_ops);
      d.spare_mods_l0.clear();
      d.spare_mods_l1.clear();
      d.spare_marking_ops.clear();
    }
  } give_back{*this, h};
  if (!parsed.ok()) return parsed.error;
  // A header that parses but yields false is ignored without error.
  if (!*parsed) return std::nullopt;

  const Sps& sps = *h.sps;
  const Pps& pps = *h.pps;
  // log2_max_frame_num 4 gives 16 frame numbers.
  const u32 max_frame_num = u32{1} << sps.log2_max_frame_num;
  const u64 max_refs = max_refs_of(sps);
  const u64 width_mbs = sps.PicWidthInMbs;
  const u64 height_mbs = sps.PicHeightInMapUnits;

  // Gaps are filled once per picture, at its first slice, and never for an IDR picture.
  if (!h.IdrPicFlag && h.first_mb_in_slice == 0 && sps.gaps_in_frame_num_value_allowed_flag) {
    fill_frame_num_gap(h.frame_num, max_frame_num, max_refs, 16 * width_mbs, 16 * height_mbs);
  }
  RefList list0;
  RefList list1;
  if (h.is_p()) {
    auto l = build_ref_list_p(dpb, h.frame_num, max_frame_num, h.num_ref_idx_l0_active, h.mods_l0);
    if (!l) return DecodeError::malformed();
    list0 = std::move(*l);
  } else if (h.is_b()) {
    auto l = build_ref_lists_b(dpb, h.PicOrderCnt, h.frame_num, max_frame_num, h.num_ref_idx_l0_active,
                               h.num_ref_idx_l1_active, h.mods_l0, h.mods_l1);
    if (!l) return DecodeError::malformed();
    list0 = std::move(l->first);
    list1 = std::move(l->second);
  }

  if (h.first_mb_in_slice != 0) {
    // A slice that does not start at macroblock 0 joins the pending picture, so without one it is
    // refused.
    if (!pending) return DecodeError::refused("slice continues a missing picture");
    PendingPicture& pp = *pending;
    pp.ctx.begin_slice(h.slice_qp, std::move(list0), h.num_ref_idx_l0_active);
    pp.long_term_reference_flag = pp.long_term_reference_flag || h.long_term_reference_flag;
    // Each macroblock is filtered with its own slice's settings: one filtering slice makes the picture
    // filtered.
    pp.deblock = pp.deblock || h.deblocking_enabled;
    pp.filter_offset_a = h.FilterOffsetA;
    pp.filter_offset_b = h.FilterOffsetB;
  } else {
    if (h.IdrPicFlag) {
      // An IDR picture hands every reference to release, which keeps it until the picture end for
      // recycling, and then empties the buffer.
      for (RefPicPtr& p : dpb) release(std::move(p));
      dpb.clear();
    }
    // The arrays left by the last take_picture become the new picture's storage.
    PicArrays spare = std::move(arrays);
    arrays = PicArrays{};
    mb16::PicCtx ctx =
        start_picture(std::move(spare), width_mbs, height_mbs, h.slice_qp, pps.chroma_qp_index_offset,
                      std::move(list0), h.num_ref_idx_l0_active, pps.constrained_intra_pred_flag,
                      pps.transform_8x8_mode_flag, sps.profile_idc != 66, h.nal_ref_idc != 0);
    // An earlier picture still missing macroblocks is dropped and reported as malformed, and the
    // context just built is not kept either.
    const bool previous_incomplete = pending && pending->mbs_done < pending->mbs_total;
    pending.reset();
    if (previous_incomplete) return DecodeError::malformed();
    PendingPicture pp;
    pp.ctx = std::move(ctx);
    pp.marking_ops = std::move(h.marking_ops);
    // For 480x272 this is 30 x 17 = 510 macroblocks.
    pp.mbs_total = width_mbs * height_mbs;
    pp.crop_left = sps.frame_crop_left_offset;
    pp.crop_right = sps.frame_crop_right_offset;
    pp.crop_top = sps.frame_crop_top_offset;
    pp.crop_bottom = sps.frame_crop_bottom_offset;
    pp.max_refs = max_refs;
    pp.frame_num = h.frame_num;
    pp.poc = h.PicOrderCnt;
    pp.filter_offset_a = h.FilterOffsetA;
    pp.filter_offset_b = h.FilterOffsetB;
    pp.log2_max_frame_num = sps.log2_max_frame_num;
    pp.deblock = h.deblocking_enabled;
    pp.is_reference = h.nal_ref_idc != 0;
    pp.long_term_reference_flag = h.long_term_reference_flag;
    pending = std::move(pp);
    if (!pending) fatal("pending picture set above");
  }
  PendingPicture& pp = *pending;
  mb16::PicCtx& ctx = pp.ctx;
  if (h.is_b()) {
    ctx.set_list1(std::move(list1), h.num_ref_idx_l1_active, h.direct_spatial_mv_pred_flag, h.PicOrderCnt,
                  pps.weighted_bipred_idc, sps.direct_8x8_inference_flag);
  }
  if (sps.seq_scaling_matrix_present_flag || pps.pic_scaling_matrix_present_flag) {
    ctx.dequant = DequantTables::build(sps, pps);
    // The flags record whether any list entry differs from 16, the flat weight.
    auto not_flat = [](const auto& lists) {
      for (const auto& l : lists) {
        for (u32 v : l) {
          if (v != 16) return true;
        }
      }
      return false;
    };
    ctx.scaling_4x4_on = not_flat(ctx.dequant->weight_scale_4x4);
    ctx.scaling_8x8_on = not_flat(ctx.dequant->weight_scale_8x8);
  }
  ctx.lossless_allowed = sps.qpprime_y_zero_transform_bypass_flag;
  if (h.weights) ctx.check_simple_refs(std::move(*h.weights));
  ctx.set_deblocking(h.deblocking_enabled, h.FilterOffsetA, h.FilterOffsetB, h.filter_across_slices_off);

  // The first macroblock is clamped to the macroblock count, so a value past the picture starts
  // the driver at the end.
  const u64 first_mb = std::min<u64>(h.first_mb_in_slice, pp.mbs_total);
  mb16::SliceOutcome out;
  if (pps.entropy_coding_mode_flag) {
    // CABAC slice data starts at a byte boundary; the driver gets the whole buffer and the byte
    // offset pos / 8.
    if (!r.align()) return DecodeError::malformed();
    out = drivers.cabac(ctx, r.data(), r.len(), r.pos() / 8, h.slice_qp, h.cabac_init_idc, h.is_i(), h.is_p(),
                        first_mb);
  } else {
    out = drivers.cavlc(ctx, r, h.is_p(), first_mb);
  }
  // A driver failure without a message counts as malformed data; a failure with a message is a
  // refusal that carries it.
  if (!out.ok) return out.message.empty() ? DecodeError::malformed() : DecodeError::refused(out.message);
  ctx.record_ref_pocs(first_mb, out.next_mb);
  // mbs_done takes the driver's next macroblock instead of adding a count, so the picture ends
  // when a slice reaches the total.
  pp.mbs_done = out.next_mb;
  if (pp.mbs_done >= pp.mbs_total) end_picture(done);
  return std::nullopt;
}

// Deblocks or flushes the finished picture and stores it as a reference when nal_ref_idc was
// nonzero. It then returns its arrays and pooled storage for reuse and hands the cropped picture
// to done.
void Decoder::end_picture(std::optional<Picture>& done) {
  if (!pending) fatal("pending picture");
  PendingPicture pp = std::move(*pending);
  pending.reset();
  // deblock is set when any slice of the picture enabled filtering; otherwise the context's
  // pending work is only flushed.
  if (pp.deblock) {
    pp.ctx.finish_picture(pp.filter_offset_a, pp.filter_offset_b);
  } else {
    pp.ctx.flush_pending();
  }
  if (pp.is_reference) {
    RefPicPtr pic = make_ref_pic(pp.ctx, plane_pool, motion_pool);
    pic->frame_num = pp.frame_num;
    pic->poc = pp.poc;
    if (pp.long_term_reference_flag) pic->marking = Marking::LongTerm;
    pic->publish_rows();
    // PrevRefFrameNum changes only for reference pictures.
    prev_ref_frame_num =
        mark_and_store(std::move(pic), pp.marking_ops, pp.frame_num, pp.log2_max_frame_num, pp.max_refs);
  }
  pp.marking_ops.clear();
  // The spare keeps whichever marking vector has more storage.
  if (pp.marking_ops.capacity() > spare_marking_ops.capacity()) spare_marking_ops = std::move(pp.marking_ops);
  auto [picture, recycled] =
      std::move(pp.ctx).take_picture(pp.crop_left, pp.crop_right, pp.crop_top, pp.crop_bottom);
  // The recycled arrays seed the next start_picture. recycle_planes then moves the storage of
  // retired and released pictures into the pools.
  arrays = std::move(recycled);
  recycle_planes();
  done = std::move(picture);
}

}  // namespace tovrane::h264
