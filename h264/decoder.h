#pragma once
// The H.264 decoder's entry: one call per access unit (an Annex B byte stream), pictures returned in
// decoding order as soon as they are complete. Knows nothing of the console.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "h264/mb16/pic_ctx.h"
#include "h264/outcome.h"
#include "h264/params.h"
#include "h264/ref_pic.h"
#include "h264/slice.h"

namespace tovrane::h264 {

/// The picture in decoding.
struct PendingPicture {
  mb16::PicCtx ctx;
  std::vector<MarkingOp> marking_ops;
  u64 mbs_done = 0;
  u64 mbs_total = 0;
  u32 crop_left = 0;
  u32 crop_right = 0;
  u32 crop_top = 0;
  u32 crop_bottom = 0;
  u64 max_refs = 1;
  u32 frame_num = 0;
  i32 poc = 0;
  i32 filter_offset_a = 0;
  i32 filter_offset_b = 0;
  u32 log2_max_frame_num = 0;
  bool deblock = false;
  bool is_reference = false;
  bool long_term_reference_flag = false;
};

/// Largest picture buffer of the standard: bounds what one stream value can make us store.
inline constexpr u64 MAX_DPB_FRAMES = 16;
/// Spare plane buffers kept for reuse.
inline constexpr size_t PLANE_POOL_MAX = 18;
/// Spare motion arrays kept for reuse.
inline constexpr size_t MOTION_POOL_MAX = 4;

/// Motion arrays of a retired reference: refilling them avoids faulting in fresh pages for every picture.
struct MotionArrays {
  std::vector<Mv> mv_l0;
  std::vector<i32> ref_l0;
  std::vector<Mv> mv_l1;
  std::vector<i32> ref_l1;
  std::vector<i32> ref_poc_l0;
  std::vector<i32> ref_poc_l1;
};

/// max(max_num_ref_frames, 1), clamped to the largest picture buffer.
u64 max_refs_of(const Sps& sps);

/// Splits an Annex B buffer into NAL units (start code 00 00 01; one leading zero of a four-byte start code
/// is dropped).
std::vector<std::span<const u8>> split_nal_units(std::span<const u8> buffer);

/// The slice-data drivers the decoder calls; tests may put their own in place.
struct SliceDrivers {
  mb16::SliceOutcome (*cavlc)(mb16::PicCtx&, BitReader&, bool, u64) = mb16::run_slice_cavlc;
  mb16::SliceOutcome (*cabac)(mb16::PicCtx&, const u8*, u64, u64, u8, u32, bool, bool,
                              u64) = mb16::run_slice_cabac;
};

class Decoder {
 public:
  /// Decodes one access unit: the last picture completed during the call, nothing, or the first error.
  DecodeOutcome decode(std::span<const u8> access_unit);

  /// Builds the context of a new picture from recycled storage; a picture that is no reference keeps no
  /// reference POCs.
  static mb16::PicCtx start_picture(PicArrays spare, u64 width_mbs, u64 height_mbs, u8 slice_qp,
                                    i32 chroma_qp_index_offset, RefList list0, u64 num_ref_idx_l0_active,
                                    bool constrained_intra_pred_flag, bool transform_8x8_mode_flag,
                                    bool keep_motion, bool is_reference = true);
  /// Applies the marking of a finished reference picture and stores it; returns the new PrevRefFrameNum.
  u32 mark_and_store(RefPicPtr pic, const std::vector<MarkingOp>& ops, u32 frame_num, u32 log2_max_frame_num,
                     u64 max_refs);
  /// Inserts non-existing frames for the frame numbers missing before `frame_num`.
  void fill_frame_num_gap(u32 frame_num, u32 max_frame_num, u64 max_refs, u64 width, u64 height);
  /// Moves the planes and motion arrays of retired and released pictures nobody else holds into the pools.
  void recycle_planes();

  std::map<u32, std::shared_ptr<const Sps>> sps_table;
  std::map<u32, std::shared_ptr<const Pps>> pps_table;
  std::optional<PendingPicture> pending;
  /// Reference pictures, most recent first.
  RefList dpb;
  PicArrays arrays;
  std::vector<ListModOp> spare_mods_l0;
  std::vector<ListModOp> spare_mods_l1;
  std::vector<MarkingOp> spare_marking_ops;
  std::vector<std::vector<u8>> plane_pool;
  std::vector<MotionArrays> motion_pool;
  RefList retired;
  /// Pictures dropped from the buffer other than by the sliding window (IDR, marking, frame-number gaps),
  /// kept until the picture end so that their storage returns to the pools.
  RefList released;
  i64 prev_frame_num_offset = 0;
  i32 prev_poc_msb = 0;
  i32 prev_poc_lsb = 0;
  u32 prev_frame_num = 0;
  u32 prev_ref_frame_num = 0;
  SliceDrivers drivers;

 private:
  std::optional<DecodeError> decode_nal(std::span<const u8> nal, std::optional<Picture>& done);
  std::optional<DecodeError> decode_slice(BitReader& r, u32 nal_unit_type, u32 nal_ref_idc,
                                          std::optional<Picture>& done);
  void end_picture(std::optional<Picture>& done);
  void sliding_window(u64 max_refs, bool retire);
  /// Keeps a picture dropped from the buffer for recycle_planes.
  void release(RefPicPtr pic);

  std::vector<u8> rbsp_scratch_;
  SliceHeader header_;
};

/// Builds the record of a finished reference picture; numbers and marking come out 0 / short-term.
RefPicPtr make_ref_pic(const mb16::PicCtx& ctx, std::vector<std::vector<u8>>& plane_pool);
/// The same, moving the motion arrays out of `ctx` and leaving it storage from `motion_pool`, if any, for the
/// next picture start to refill.
RefPicPtr make_ref_pic(mb16::PicCtx& ctx, std::vector<std::vector<u8>>& plane_pool,
                       std::vector<MotionArrays>& motion_pool);

/// Initial list 0 of a P slice, modified and cut.
std::optional<RefList> build_ref_list_p(const RefList& dpb, u32 curr_pic_num, u32 max_pic_num,
                                        u32 num_ref_idx_l0_active, const std::vector<ListModOp>& mods);
/// Lists 0 and 1 of a B slice, modified and cut.
std::optional<std::pair<RefList, RefList>> build_ref_lists_b(
    const RefList& dpb, i32 curr_poc, u32 curr_pic_num, u32 max_pic_num, u32 num_ref_idx_l0_active,
    u32 num_ref_idx_l1_active, const std::vector<ListModOp>& mods_l0, const std::vector<ListModOp>& mods_l1);
/// Applies the modification entries to an initial list and cuts it; empty when an entry names no picture.
std::optional<RefList> modify_ref_list(const RefList& initial, u32 curr_pic_num, u32 max_pic_num,
                                       u32 num_ref_idx_active, const std::vector<ListModOp>& mods);

}  // namespace tovrane::h264
