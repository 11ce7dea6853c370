#pragma once
// The picture in decoding, shared by the stream layer and the macroblock layer, and the reusable storage
// that passes from one picture to the next.

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "h264/mb16/deblock.h"
#include "h264/mb16/jobs.h"
#include "h264/mb16/recon.h"
#include "h264/outcome.h"
#include "h264/params.h"
#include "h264/ref_pic.h"
#include "h264/slice.h"

namespace tovrane::mb16 {

/// Deblocking strengths of one macroblock: four vertical edges, then four horizontal, four bytes each.
using EdgeStrengths = std::array<u8, 32>;

/// A motion vector difference as CABAC decodes it (x, then y).
struct Mvd {
  i16 x = 0;
  i16 y = 0;
  bool operator==(const Mvd&) const = default;
};

inline constexpr i32 NO_POC = std::numeric_limits<i32>::min();

}  // namespace tovrane::mb16

namespace tovrane::h264 {

/// Per-picture vectors kept between pictures so that a picture of the same size reuses their storage.
struct PicArrays {
  // One entry per macroblock.
  std::vector<u8> mb_qp;
  std::vector<u8> mb_transform_8x8;
  std::vector<mb16::EdgeStrengths> mb_strengths;
  std::vector<u8> mb_motion_class;
  std::vector<u8> mb_zero_direct;
  // One entry per luma 4x4 block, raster order over the picture.
  std::vector<u8> blk_intra_mode;
  std::vector<Mv> blk_mv;
  std::vector<i32> blk_ref;
  std::vector<Mv> blk_mv_l1;
  std::vector<i32> blk_ref_l1;
  std::vector<u8> blk_total_coeff;
  std::vector<u8> blk_decoded;
  std::vector<u8> blk_inter;
  std::vector<u8> blk_coeff_deblock;
  /// POC selected by each block's reference index through its own slice's lists (kept motion only).
  std::vector<i32> blk_ref_poc_l0;
  std::vector<i32> blk_ref_poc_l1;
  // Four chroma 4x4 blocks per macroblock and plane.
  std::vector<u8> cb_coeff_count;
  std::vector<u8> cr_coeff_count;
  // Unfiltered bottom rows of the latest macroblock row filtered in place.
  std::vector<u8> saved_luma_row;
  std::vector<u8> saved_cb_row;
  std::vector<u8> saved_cr_row;
  std::vector<i32> ref_pocs0;
  std::vector<i32> ref_pocs1;
  std::vector<mb16::Job> jobs;
  std::vector<mb16::Job> batch_jobs;
  /// Spare payload boxes for reuse by later jobs.
  std::vector<mb16::Box<mb16::InterResidualMb>> job_pool;
  std::vector<mb16::Box<mb16::InterPredMb>> pred_job_pool;
  /// Carried from picture to picture.
  double cabac_bits_per_mb = 0.0;
};

}  // namespace tovrane::h264

namespace tovrane::mb16 {

/// The picture in decoding: planes without margins, per-picture arrays (inherited from the recycled
/// storage) and the settings of the current slice.
struct PicCtx : h264::PicArrays {
  u64 width_mbs = 0;
  u64 height_mbs = 0;
  u64 luma_stride = 0;
  u64 luma_height = 0;
  u64 chroma_stride = 0;
  u64 chroma_height = 0;
  std::vector<u8> luma_plane;
  std::vector<u8> cb_plane;
  std::vector<u8> cr_plane;

  u8 slice_qp = 0;
  u8 qp = 0;
  i32 chroma_qp_offset = 0;
  u8 constrained_intra_pred = 0;
  u8 transform_8x8_mode = 0;
  u8 keep_motion = 0;
  u8 lossless_allowed = 0;

  RefList ref_list0;
  RefList ref_list1;
  u64 num_ref_idx_l0_active = 0;
  u64 num_ref_idx_l1_active = 0;
  u8 is_b_slice = 0;
  u8 direct_spatial = 0;
  u8 direct_8x8_inference = 0;
  i32 cur_poc = 0;
  u8 weighted_bipred_idc = 0;
  u8 col_fast = 0;
  u64 col_motion_width = 0;
  /// Weights of the pair (0, 0), computed at most once per B slice; use 2 until then.
  ImplicitWeights pair00_cache;
  std::optional<h264::PredWeightTable> weights;
  u8 weights_identity = 0;
  u8 simple_refs = 0;

  u8 scaling_4x4_on = 0;
  u8 scaling_8x8_on = 0;
  std::optional<h264::DequantTables> dequant;

  u8 deblock_enabled = 0;
  i32 filter_offset_a = 0;
  i32 filter_offset_b = 0;
  u8 slice_limits_filter = 0;
  u64 rows_ended = 0;
  u64 rows_deblocked = 0;

  /// Coefficient-count caches of one macroblock (5 x 5 luma, 3 x 3 per chroma plane).
  std::array<u8, 25> coeff_cache_luma{};
  std::array<u8, 9> coeff_cache_cb{};
  std::array<u8, 9> coeff_cache_cr{};

  // Pending runs: none when a picture starts.
  u64 zero_run_row = 0;
  u64 zero_run_col = 0;
  u64 zero_run_count = 0;
  /// 0 side information only, 1 also a copy from RefPicList0[0], 2 none pending.
  u8 zero_run_kind = 2;
  u64 skip_run_row = 0;
  u64 skip_run_col = 0;
  u64 skip_run_count = 0;
  RunMotion skip_run_motion;
  /// The kind of `skip_run_motion`; 255 none pending.
  u8 skip_run_kind = 255;
  /// The address after the last zero-motion P_Skip, -1 when none.
  i64 next_zero_skip_mb = -1;

  u32 skipped_count = 0;
  i32 qp_delta_count = 0;

  // CABAC neighbour data of the current slice, one entry per macroblock, refilled at every slice start.
  std::vector<u8> cabac_mb_class;
  std::vector<u8> cabac_cbp;
  std::vector<u32> cabac_chroma_mode;
  std::vector<std::array<u8, 24>> cabac_coeff_counts;
  std::vector<u16> cabac_dc_flags;
  std::vector<u8> cabac_skip;
  std::vector<std::array<i8, 16>> cabac_ref_l0;
  std::vector<std::array<Mvd, 16>> cabac_mvd_l0;
  std::vector<std::array<i8, 16>> cabac_ref_l1;
  std::vector<std::array<Mvd, 16>> cabac_mvd_l1;
  std::vector<u8> cabac_direct;
  /// Writes a macroblock's luma counts (luma4x4BlkIdx order; entry 4i for 8x8 block i with the 8x8
  /// transform) into `blk_total_coeff` and, with chroma value 2, its AC counts into the chroma arrays.
  void store_coeff_counts(u64 mb_x, u64 mb_y, bool transform_8x8, const std::array<u8, 24>& counts,
                          u32 cbp_chroma);

  u64 mb_count() const { return width_mbs * height_mbs; }

  /// A slice that continues the picture: its QP and list 0; no weights, not a B slice.
  void begin_slice(u8 slice_qp_value, RefList list0, u64 num_l0_active);
  /// The B-slice settings of the current slice.
  void set_list1(RefList list1, u64 num_l1_active, bool direct_spatial_mv_pred_flag, i32 poc,
                 u8 weighted_bipred_idc_value, bool direct_8x8_inference_flag);
  /// Implicit weights of RefPicList0[i0] and RefPicList1[i1] (indices already clamped to the lists).
  ImplicitWeights implicit_weights(i32 i0, i32 i1) const;
  /// The weights of the pair (0, 0), computed on first use after `pair00_cache` was reset.
  ImplicitWeights pair00_weights();
  /// Stores a slice's explicit weights with their two identity flags.
  void check_simple_refs(h264::PredWeightTable table);
  /// The deblocking settings of the current slice.
  void set_deblocking(bool enabled, i32 offset_a, i32 offset_b, bool across_slices_off);
  /// Refreshes `ref_pocs0` and `ref_pocs1` from the lists, keeping their capacity.
  void cache_ref_pocs();
  /// Records, for the blocks of macroblocks [first_mb, end_mb), the POC each reference index selects in the
  /// current slice's lists.
  void record_ref_pocs(u64 first_mb, u64 end_mb);

  /// Completes the pending runs and queued jobs.
  void flush_pending();
  /// As flush_pending, then deblocks the rows not filtered yet.
  void finish_picture(i32 offset_a, i32 offset_b);
  /// Turns the context into the cropped output and gives its reusable storage back.
  std::pair<h264::Picture, h264::PicArrays> take_picture(u32 crop_left, u32 crop_right, u32 crop_top,
                                                         u32 crop_bottom) &&;

  /// Puts one macroblock into the skip run, flushing the pending run first when it cannot join.
  void add_to_skip_run(u64 mb_x, u64 mb_y, RunMotion motion);
  /// Closes the pending skip run: its side information and samples.
  void flush_skip_run();
  /// Copies the samples of a one-list run from entry ref_idx of list `list` displaced by full samples.
  void copy_skip_run(u64 row, u64 col, u64 count, u32 list, u32 ref_idx, i32 mv_x, i32 mv_y);
  /// Closes the pending zero run: its side information and, for kind 1, its samples.
  void flush_zero_run();
  /// Copies the co-located samples of count macroblocks from RefPicList0[0].
  void copy_zero_run(u64 col, u64 row, u64 count);
  /// Runs and empties `jobs`.
  void run_pending_jobs();
  /// Job handlers: kind 0, kind 1 and kind 4.
  void predict_single(u64 mb_x, u64 mb_y, i32 mvx, i32 mvy);
  void recon_inter_job(const InterResidualMb& job);
  void recon_skip_job(const InterPredMb& job);
  /// predict_rect_l0 with the list and sizes of this context.
  void predict_rect_l0(u64 mb_x, u64 mb_y, u64 bx, u64 by, u64 bw, u64 bh, Mv mv, u32 ref,
                       std::span<u8, 256> luma, std::span<u8, 128> chroma) const;
  /// A payload box for a producer, from the pool when it holds one.
  std::unique_ptr<InterResidualMb> take_residual_box();
  std::unique_ptr<InterPredMb> take_pred_box();
  /// Appends a job for the reconstruction thread when there is one, else to `jobs`.
  void queue_job(Job job);
  /// Tests only: every fast path takes the general one instead.
  u8 force_general_path = 0;
  void deblock_rows(u64 row);

  // Residual reconstruction and intra prediction.
  /// Address of the current slice's first macroblock; neighbours below it belong to earlier slices.
  u64 slice_first_mb = 0;
  /// The scaling record of a 4x4 block for a QP and weight list (0..5).
  DequantFactors dequant_4x4(u8 qp_value, u32 list) const;
  /// Adds the residual of an inter macroblock (QP in `qp`) to its prediction and writes luma, Cb, Cr.
  void reconstruct_residual(u64 mb_x, u64 mb_y, std::span<const u8, 256> luma_pred,
                            std::span<const u8, 128> chroma_pred, const LumaLevels4x4& luma4x4,
                            const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc,
                            const ChromaAc* chroma_ac, u8 chroma_cbp, const CoeffCounts& counts);
  void recon_intra_4x4_block(u64 x4, u64 y4, u8 mode, bool top, bool left, const BlockPlan& plan,
                             const LumaLevels4x4& levels, const DequantFactors& scale);
  void recon_intra_8x8_block(u64 x4, u64 y4, u8 mode, bool top, bool left, const std::array<i32, 64>* levels,
                             u8 qp_value);
  /// `ac` and `dc` are indexed by the block's raster position in the macroblock.
  void recon_intra_16x16_mb(u64 mb_x, u64 mb_y, u8 mode, bool top, bool left, const std::array<i32, 256>* ac,
                            u16 ac_mask, const std::array<i32, 16>& dc, u8 qp_value);
  void recon_intra_chroma_mb(u64 mb_x, u64 mb_y, u8 mode, bool top, bool left, const ChromaAc* ac,
                             u16 ac_mask, const ChromaDc& dc, u8 qpc);
  void recon_intra_chroma_cabac(u64 mb_x, u64 mb_y, u8 mode, const ChromaDc& dc_levels, const ChromaAc* ac,
                                std::span<const u8, 8> ac_counts, u8 chroma_cbp, bool top, bool left);
  /// The 8 unfiltered luma samples of row y - 1 from column x.
  std::array<u8, 8> row_above_8(u64 y, u64 x) const;

  // Inter prediction.
  /// Requests of the B macroblock being collected for the reconstruction thread; absent otherwise.
  std::optional<std::vector<PredJob>> pred_jobs;
  /// Predicts the w x h block at (x, y) of macroblock (mb_x, mb_y) from one or two lists (a negative index
  /// leaves its list unused) into the macroblock's luma (16 x 16) and chroma (Cb 8 x 8, Cr 8 x 8) buffers.
  void motion_compensate(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1,
                         std::span<u8, 256> luma, std::span<u8, 128> chroma) const;
  /// The chroma part alone, with indices already clamped and the pair's weights; chroma_pic_height bounds
  /// the rows read.
  void motion_compensate_chroma(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1,
                                Mv mv1, std::span<u8, 128> chroma, ImplicitWeights weights,
                                u64 chroma_pic_height) const;
  /// motion_compensate, or a queued PredJob while `pred_jobs` is present.
  void predict_or_queue(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, i32 ref0, Mv mv0, i32 ref1, Mv mv1,
                        std::span<u8, 256> luma, std::span<u8, 128> chroma);
  // Direct prediction and the B_Skip copy paths.
  /// Direct prediction of the region (x, y, w, h in luma samples of the macroblock) by the slice's mode:
  /// predicted into the buffers (or queued) and stored. Both lists must be non-empty.
  void predict_direct(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, std::span<u8, 256> luma,
                      std::span<u8, 128> chroma);
  /// A skip run may copy or average this macroblock's motion: whole chroma samples, displaced blocks inside
  /// the padded planes.
  bool run_copy_allowed(u64 mb_x, u64 mb_y, bool use0, i32 ref0, bool use1, i32 ref1, Mv mv0, Mv mv1) const;
  /// Predicts the macroblock straight into the picture with full-sample luma; false when a displaced luma
  /// block leaves the padded plane (nothing written then).
  bool predict_full_sample_mb(u64 mb_x, u64 mb_y, bool use0, i32 ref0, bool use1, i32 ref1, Mv mv0, Mv mv1);
  // Motion-vector prediction.
  /// Writes both lists' motion of a partition (x, y, width, height in luma samples within the macroblock) and
  /// marks its blocks decoded and inter; a list with a negative index gets the vector (0, 0).
  void store_motion(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 width, u64 height, i32 ref_l0, Mv mv_l0, i32 ref_l1,
                    Mv mv_l1);
  /// As store_motion for list 0 only; the list-1 entries and intra modes are left as they are.
  void store_motion_l0(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 width, u64 height, Mv mv, i8 ref);
  // CAVLC coefficient-count prediction.
  /// Fills the neighbour cells of `coeff_cache_luma` for macroblock (x, y).
  void coeff_count_pred(u64 x, u64 y);
  /// Fills the neighbour cells of `coeff_cache_cb` and `coeff_cache_cr` for macroblock (x, y).
  void coeff_count_pred_chroma(u64 x, u64 y);
  /// Some macroblock of the picture so far has transform_size_8x8_flag 1.
  u8 any_transform_8x8 = 0;
  // Slice loops and the hand-off of finished work.
  u8 queue_jobs = 0;
  /// Present while the slice runs with a reconstruction thread.
  JobSender* job_sender = nullptr;
  template <typename T>
  using Scratch = Box<T>;
  /// Level buffers lent to one macroblock at a time; allocated zeroed on first use, released after an error.
  Scratch<LumaLevels4x4> coeff_buf_4x4;
  Scratch<std::array<std::array<i32, 64>, 4>> coeff_buf_8x8;
  Scratch<ChromaAc> coeff_buf_chroma_ac;
  // Deblocking and the row services of the slice loops (deblock.cpp).
  std::vector<DeblockMbInfo> deblock_row_current;
  std::vector<DeblockMbInfo> deblock_row_above;
  /// One record per slice of the picture in decoding order.
  std::vector<SliceStart> slice_starts;
  u8 any_slice_limits_filter = 0;
  /// The current slice's disable_deblocking_filter_idc is not 1.
  u8 slice_filter_on = 1;
  /// FilterOffsetA and FilterOffsetB of each macroblock's slice, written with its strengths.
  std::vector<std::array<i8, 2>> mb_filter_offsets;
  /// Records the current slice's deblocking settings and reference POCs for its macroblocks.
  void record_slice_start(u64 first_mb);
  /// Finishes macroblock rows up to row - 1: jobs, strengths, in-place filtering with saved rows.
  void end_row(u64 row);
  /// Runs every queued reconstruction job.
  void drain_jobs();
  /// Hands the pending batch to the reconstruction thread; nothing to do without one.
  void send_batch();
  /// The edge filter's view of this picture.
  FilterPlanes filter_planes();
  /// The picture in decoding as other threads may wait on it, when one does; the slice pipeline tells it of
  /// filtered rows and abandons it when its slice fails.
  h264::RefPicPtr shared_picture;
};

/// Result of a slice decoder: the address after the last decoded macroblock, or an error with an optional
/// static message.
struct SliceOutcome {
  bool ok = false;
  u64 next_mb = 0;
  std::string_view message;
};

/// Slice-data decoders of the macroblock layer.
SliceOutcome decode_slice_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb);
SliceOutcome decode_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                                u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb);

/// Slice drivers: run one slice's data on the calling thread.
SliceOutcome run_slice_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb);
SliceOutcome run_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                             u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb);

/// The reconstruction thread's context of one pipelined slice.
struct ReconCtx {
  std::vector<u8> luma_plane;
  std::vector<u8> cb_plane;
  std::vector<u8> cr_plane;
  std::vector<u8> saved_luma_row;
  std::vector<u8> saved_cb_row;
  std::vector<u8> saved_cr_row;
  RefList ref_list0;
  RefList ref_list1;
  std::vector<u8> mb_qp;
  std::vector<u8> mb_transform_8x8;
  std::vector<EdgeStrengths> mb_strengths;
  std::optional<h264::PredWeightTable> weights;
  u8 weights_identity = 0;
  u64 luma_stride = 0;
  u64 chroma_stride = 0;
  u64 width_mbs = 0;
  u64 height_mbs = 0;
  u64 rows_deblocked = 0;
  u8 scaling_4x4_on = 0;
  u8 scaling_8x8_on = 0;
  std::optional<h264::DequantTables> dequant;
  i32 chroma_qp_offset = 0;
  i32 filter_offset_a = 0;
  i32 filter_offset_b = 0;
  u8 deblock_enabled = 0;
  u8 qp = 0;
  /// FilterOffsetA and FilterOffsetB of each macroblock's slice, as the picture context keeps them.
  std::vector<std::array<i8, 2>> mb_filter_offsets;
  /// The picture in decoding as other threads may wait on it; told of every row filtered here.
  h264::RefPicPtr shared_picture;

  /// Takes the planes, saved rows and `rows_deblocked` over from the picture context (which keeps empty
  /// vectors), shares the lists and copies the rest.
  static ReconCtx from_pic_ctx(PicCtx& pic);
  /// Gives the planes, saved rows and `rows_deblocked` back to the picture context.
  void into_pic_ctx(PicCtx& pic) &&;
  /// Explicit weighting of the 4x4 luma block at (x, y) of the working buffer and its two 2x2 chroma blocks
  /// with list-0 entry ref; nothing without a weight table.
  void apply_weights(std::span<u8, 256> luma, std::span<u8, 128> chroma, u32 ref, u64 x, u64 y) const;
  /// Predicts one B block (indices as decoded, clamped here) into the working buffers.
  void predict_b(u64 mb_x, u64 mb_y, const PredJob& part, std::span<u8, 256> luma,
                 std::span<u8, 128> chroma) const;
  /// Adds a residual (QP in `qp`) to the prediction and writes the macroblock; absent 4x4 levels are zero.
  void add_residual(u64 mb_x, u64 mb_y, std::span<const u8, 256> luma, std::span<const u8, 128> chroma,
                    const LumaLevels4x4* luma4x4, const LumaLevels8x8* luma8x8, const ChromaDc& chroma_dc,
                    const ChromaAc* chroma_ac, u8 chroma_cbp, const CoeffCounts& counts);
  /// Saves row r's unfiltered bottom lines and filters the rows from `rows_deblocked` to r in place.
  void filter_row(u64 row);
};

}  // namespace tovrane::mb16
