// The CABAC slice loop: slice set-up, the per-slice neighbour arrays, and the macroblock loop that hands each
// macroblock to its intra or inter path.

#include "h264/mb16/cabac_slice.h"

#include <algorithm>
#include <cstring>

namespace tovrane::mb16 {

namespace {

// Clearing first makes resize write `value` into every slot; a bare resize would keep the elements
// an earlier slice left behind and fill only the grown tail.
template <typename T>
void refill(std::vector<T>& v, u64 n, const T& value) {
  v.clear();
  v.resize(n, value);
}

// Swapping with an empty temporary frees the storage itself, which clear() would keep as capacity.
template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

/// The per-slice neighbour arrays: refilled when a slice starts so that nothing of an earlier slice shows;
/// kept for the next slice's reuse when the slice ends normally, released when it fails.
class SliceArrays {
 public:
  SliceArrays(PicCtx& ctx, bool b_slice) : ctx_(ctx), b_slice_(b_slice) {
    const u64 n = ctx.mb_count();
    refill<u8>(ctx.cabac_mb_class, n, 255);
    refill<u8>(ctx.cabac_cbp, n, 0);
    refill<u32>(ctx.cabac_chroma_mode, n, 0xFFFFFFFF);
    refill<std::array<u8, 24>>(ctx.cabac_coeff_counts, n, {});
    refill<u16>(ctx.cabac_dc_flags, n, 0);
    refill<u8>(ctx.cabac_skip, n, 0);
    // Each of a macroblock's 16 4x4 reference slots starts at -1 rather than 0.
    std::array<i8, 16> no_ref;
    no_ref.fill(-1);
    refill(ctx.cabac_ref_l0, n, no_ref);
    refill<std::array<Mvd, 16>>(ctx.cabac_mvd_l0, n, {});
    if (b_slice) {
      refill(ctx.cabac_ref_l1, n, no_ref);
      refill<std::array<Mvd, 16>>(ctx.cabac_mvd_l1, n, {});
      refill<u8>(ctx.cabac_direct, n, 0);
    }
  }
  SliceArrays(const SliceArrays&) = delete;
  SliceArrays& operator=(const SliceArrays&) = delete;
  // Runs on every return from decode_slice_cabac, including the early failures, so a failed slice
  // leaves the arrays empty. b_slice_ makes it release the same set the constructor refilled.
  ~SliceArrays() {
    if (kept_) return;
    release(ctx_.cabac_mb_class);
    release(ctx_.cabac_cbp);
    release(ctx_.cabac_chroma_mode);
    release(ctx_.cabac_coeff_counts);
    release(ctx_.cabac_dc_flags);
    release(ctx_.cabac_skip);
    release(ctx_.cabac_ref_l0);
    release(ctx_.cabac_mvd_l0);
    if (b_slice_) {
      release(ctx_.cabac_ref_l1);
      release(ctx_.cabac_mvd_l1);
      release(ctx_.cabac_direct);
    }
  }
  // Called only once the macroblock loop has finished without error.
  void keep() { kept_ = true; }

 private:
  PicCtx& ctx_;
  bool b_slice_;
  bool kept_ = false;
};

// Flushes a pending skip run and zero run. A skip kind of 255 or a zero kind of 2 flushes nothing.
void flush_runs(PicCtx& ctx) {
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
}

/// Whether the arithmetic decoder has taken bits from beyond the slice data into its offset register (the
/// window's look-ahead below the register does not count): the data ran out.
bool ran_out(const CabacEngine& e) {
  // Both sides are in bits. With len 100 and bits_left 5, the test is 8 * pos > 805, which is true
  // once pos reaches 101.
  return 8 * e.pos > 8 * e.len + static_cast<u64>(e.bits_left);
}

// A failed outcome reports zero decoded macroblocks and carries the error's message.
SliceOutcome failure(const MbError& err) {
  return {false, 0, err.message};
}

constexpr std::string_view kNoReference = "inter without reference";

/// The macroblock's list-0 motion from the per-4x4 arrays, indices clamped to 0..15, for a P job.
template <typename Payload>
void copy_l0_motion(const PicCtx& ctx, const CabacMbPos& p, Payload& job) {
  // w4 is the picture width in 4x4 blocks, and i walks the macroblock's blocks in raster order.
  // For macroblock (2, 1) in a 10-macroblock-wide picture, w4 = 40 and i = 5 gives b = 5 * 40 + 9
  // = 209.
  const u64 w4 = 4 * ctx.width_mbs;
  for (u32 i = 0; i < 16; ++i) {
    const u64 b = (4 * p.y + i / 4) * w4 + 4 * p.x + i % 4;
    job.mv[i] = ctx.blk_mv[b];
    // An unused -1 becomes 0 instead of wrapping to 255 in the u8 field.
    job.ref_idx[i] = static_cast<u8>(std::clamp(ctx.blk_ref[b], 0, 15));
  }
  job.mb_x = p.x;
  job.mb_y = p.y;
}

/// The B macroblock's prediction buffers into the picture, with no residual.
void store_prediction(PicCtx& ctx, const CabacMbPos& p, const MbPredBuffers& pred) {
  // The luma origin is 16 rows and 16 columns per macroblock, and the chroma origin 8 of each.
  // pred.chroma holds Cb in bytes 0..63 and Cr in bytes 64..127.
  u8* y = ctx.luma_plane.data() + 16 * p.y * ctx.luma_stride + 16 * p.x;
  for (u64 j = 0; j < 16; ++j) std::memcpy(y + j * ctx.luma_stride, pred.luma.data() + 16 * j, 16);
  u8* cb = ctx.cb_plane.data() + 8 * p.y * ctx.chroma_stride + 8 * p.x;
  u8* cr = ctx.cr_plane.data() + 8 * p.y * ctx.chroma_stride + 8 * p.x;
  for (u64 j = 0; j < 8; ++j) {
    std::memcpy(cb + j * ctx.chroma_stride, pred.chroma.data() + 8 * j, 8);
    std::memcpy(cr + j * ctx.chroma_stride, pred.chroma.data() + 64 + 8 * j, 8);
  }
  // Records zero coefficients for all 16 of the macroblock's 4x4 blocks, since nothing is added to
  // the prediction.
  const u64 w4 = 4 * ctx.width_mbs;
  for (u64 j = 0; j < 4; ++j)
    std::fill_n(ctx.blk_total_coeff.begin() + static_cast<i64>((4 * p.y + j) * w4 + 4 * p.x), 4, u8{0});
}

/// coded_block_pattern, transform_size_8x8_flag, mb_qp_delta and the residual of an inter macroblock, then
/// its hand-off: a P job, or the B prediction with its residual (added now or queued for the worker).
std::optional<MbError> decode_inter_residual(CabacEngine& e, PicCtx& ctx, const CabacMbPos& p, bool is_b,
                                             bool transform_8x8_allowed, i32& prev_qp_delta,
                                             MbPredBuffers& pred) {
  // An unavailable neighbour is passed as absent with a cbp of 0. The result is stored at p.addr
  // so later macroblocks' cbp contexts can read it.
  const u8 cbp = e.decode_cbp(p.n.top, p.n.top ? ctx.cabac_cbp[p.n.top_addr] : u8{0}, p.n.left,
                              p.n.left ? ctx.cabac_cbp[p.n.left_addr] : u8{0});
  ctx.cabac_cbp[p.addr] = cbp;
  // Low nibble: one bit per luma 8x8. High bits: chroma 0..2. For example, cbp 35 gives luma 3 and
  // chroma 2.
  const u32 cbp_luma = cbp & 15, chroma = cbp >> 4;
  // The decision is decoded last in the chain, so no bin is consumed unless the 8x8 mode, coded
  // luma and the partitioning all allow the flag.
  const bool t8 = ctx.transform_8x8_mode != 0 && cbp_luma != 0 && transform_8x8_allowed &&
                  e.decode_decision(399 + transform_8x8_ctx_inc(ctx, p.n)) != 0;
  ctx.mb_transform_8x8[p.addr] = t8 ? 1 : 0;
  // The flag accumulates across the picture; it is only ever ORed here.
  ctx.any_transform_8x8 = static_cast<u8>(ctx.any_transform_8x8 | (t8 ? 1 : 0));

  // With no cbp, no mb_qp_delta is coded. The previous delta resets to 0, QP carries over, and the
  // DC flags and counts are cleared so neighbours' contexts see nothing coded.
  if (cbp == 0) {
    prev_qp_delta = 0;
    ctx.mb_qp[p.addr] = ctx.qp;
    ctx.cabac_dc_flags[p.addr] = 0;
    ctx.cabac_coeff_counts[p.addr] = {};
    if (!is_b) {
      if (ctx.ref_list0.empty()) return MbError{kNoReference};
      std::unique_ptr<InterPredMb> job = ctx.take_pred_box();
      copy_l0_motion(ctx, p, *job);
      job->transform_8x8 = t8 ? 1 : 0;
      if (ctx.job_sender) {
        ctx.send_batch();
        ctx.store_coeff_counts(p.x, p.y, t8, {}, 0);
      }
      ctx.queue_job(Job::inter_pred(std::move(job)));
      return std::nullopt;
    }
    // Moving from an optional leaves it engaged with a moved-from vector, so reset() is needed to
    // make it empty for the next macroblock.
    std::optional<std::vector<PredJob>> parts = std::move(ctx.pred_jobs);
    ctx.pred_jobs.reset();
    if (parts) {
      ctx.send_batch();
      ctx.store_coeff_counts(p.x, p.y, false, {}, 0);
      ctx.batch_jobs.push_back(Job::b_pred(std::move(*parts), p.x, p.y));
    } else {
      // Without prediction requests, the samples in `pred` are the finished macroblock.
      store_prediction(ctx, p, pred);
    }
    return std::nullopt;
  }

  // Levels go straight into a pooled job payload; B macroblocks give it back once the residual is added.
  std::unique_ptr<InterResidualMb> job = ctx.take_residual_box();
  job->coeff_counts.fill(0);
  CountCache cache;
  fill_count_cache(cache, p.n.top ? &ctx.cabac_coeff_counts[p.n.top_addr] : nullptr,
                   p.n.left ? &ctx.cabac_coeff_counts[p.n.left_addr] : nullptr);
  const u64 neighbour_dc = pack_dc_flags(p.n.top, p.n.top ? ctx.cabac_dc_flags[p.n.top_addr] : u16{0},
                                         p.n.left, p.n.left ? ctx.cabac_dc_flags[p.n.left_addr] : u16{0});
  // apply_qp_delta wraps into 0..51. For example, QP 50 with +5 gives 3, and QP 1 with -3 gives
  // (-2 % 52 + 52) % 52 = 50.
  ctx.qp = apply_qp_delta(ctx.qp, e.decode_mb_qp_delta(prev_qp_delta));
  ++ctx.qp_delta_count;
  // The refusal comes after the delta is counted and QP updated.
  if (ctx.qp == 0 && ctx.lossless_allowed != 0) return MbError{"transform-bypass (lossless) macroblock"};
  u16 dc_flags = 0;
  decode_residual_cabac(
      e, cache, dc_flags, neighbour_dc, cbp_luma, chroma, t8,
      ResidualBuffers{job->luma_coeffs.data(), job->luma_coeffs_8x8.data(), job->chroma_dc.data(),
                      job->chroma_ac.data(), job->coeff_counts.data()});
  ctx.mb_qp[p.addr] = ctx.qp;
  ctx.cabac_dc_flags[p.addr] = dc_flags;
  ctx.cabac_coeff_counts[p.addr] = count_record(job->coeff_counts.data());
  job->qp = ctx.qp;
  job->chroma_cbp = static_cast<i32>(chroma);
  job->transform_8x8 = t8 ? 1 : 0;

  if (!is_b) {
    if (ctx.ref_list0.empty()) return MbError{kNoReference};
    copy_l0_motion(ctx, p, *job);
    if (ctx.job_sender) {
      ctx.send_batch();
      ctx.store_coeff_counts(p.x, p.y, t8, job->coeff_counts, chroma);
    }
    ctx.queue_job(Job::inter_residual(std::move(job)));
    return std::nullopt;
  }
  // B levels are copied into a separate job. Luma copies only the layout in use: 8x8 levels with
  // the transform, 4x4 levels when any luma is coded. Chroma AC is copied only when chroma is 2.
  std::optional<std::vector<PredJob>> parts = std::move(ctx.pred_jobs);
  ctx.pred_jobs.reset();
  if (parts) {
    ctx.send_batch();
    ctx.store_coeff_counts(p.x, p.y, t8, job->coeff_counts, chroma);
    auto b = std::make_unique<BResidualMb>();
    b->parts = std::move(*parts);
    b->mb_x = p.x;
    b->mb_y = p.y;
    b->chroma_dc = job->chroma_dc;
    b->coeff_counts = job->coeff_counts;
    if (t8) {
      b->luma_coeffs_8x8 = job->luma_coeffs_8x8;
    } else if (cbp_luma != 0) {
      b->luma_coeffs = job->luma_coeffs;
    }
    if (chroma == 2) b->chroma_ac = job->chroma_ac;
    b->chroma_cbp = static_cast<i32>(chroma);
    b->qp = ctx.qp;
    ctx.batch_jobs.push_back(Job::b_residual_mb(std::move(b)));
  } else {
    // Without prediction requests, the residual is added at once to the prediction in `pred`.
    ctx.reconstruct_residual(
        p.x, p.y, pred.luma, pred.chroma, job->luma_coeffs, t8 ? &job->luma_coeffs_8x8 : nullptr,
        job->chroma_dc, chroma == 2 ? &job->chroma_ac : nullptr, static_cast<u8>(chroma), job->coeff_counts);
  }
  // Both B branches are done with the payload, so it goes back to the pool. P payloads travel with
  // their queued job instead.
  ctx.job_pool.push_back(Box<InterResidualMb>(std::move(job)));
  return std::nullopt;
}

}  // namespace

SliceOutcome decode_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                                u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb) {
  const bool is_b = !is_i && !is_p;
  ctx.queue_jobs = 1;
  CabacEngine e;
  e.init_contexts(slice_qp, is_i ? 0 : std::min<u32>(cabac_init_idc, 2) + 1);
  e.start(rbsp, len, data_offset);
  // Built before any return below, so every failure, including a bad first_mb, releases the
  // arrays.
  SliceArrays arrays(ctx, is_b);
  ctx.slice_first_mb = first_mb;
  i32 prev_qp_delta = 0;
  flush_runs(ctx);
  // A zero width is raised to 1 so the modulo and division below cannot divide by zero.
  const u64 width = std::max<u64>(ctx.width_mbs, 1);
  CabacMbPos p;
  // For example, with width 11 and first_mb 25, the start is x = 3, y = 2.
  p.x = first_mb % width;
  p.y = first_mb / width;
  // Pending jobs are run before a B slice decodes its first macroblock.
  if (is_b && !ctx.jobs.empty()) ctx.run_pending_jobs();
  const u64 count = ctx.mb_count();
  // A start address past the picture fails with a default error.
  if (first_mb >= count) return failure(MbError{});
  MbPredBuffers pred;

  // The first pass keeps the x and y set above. Later passes step x and wrap to the next row: at
  // width 11, x = 10 becomes x = 0 with y + 1.
  for (p.addr = first_mb;; ++p.addr) {
    if (p.addr != first_mb && ++p.x == width) {
      p.x = 0;
      ++p.y;
    }
    if (p.y > ctx.rows_ended) ctx.end_row(p.y);
    // first_mb bounds the neighbours, so macroblocks before the slice count as unavailable.
    p.n = mb_neighbours(p.addr, width, first_mb);

    std::optional<MbError> err;
    if (is_i) {
      err = decode_intra_mb_cabac(e, ctx, p, e.decode_mb_type_i(mb_type_i_ctx_inc(ctx, p.n)), prev_qp_delta);
    } else if (is_p) {
      // The skip flag uses contexts from 11 in P slices and from 24 in B slices.
      if (e.decode_decision(11 + mb_skip_ctx_inc(ctx, p.n)) != 0) {
        ctx.cabac_skip[p.addr] = 1;
        prev_qp_delta = 0;
        err = decode_p_skip_cabac(ctx, p);
        if (!err) ctx.mb_qp[p.addr] = ctx.qp;
      } else {
        const u32 mb_type = e.decode_mb_type_p();
        // Only non-skipped macroblocks flush the runs here.
        flush_runs(ctx);
        // P mb_type 5 and above are intra; subtracting 5 gives the I-slice numbering, so 5 is
        // I_NxN and 30 is I_PCM.
        if (mb_type >= 5) {
          err = decode_intra_mb_cabac(e, ctx, p, mb_type - 5, prev_qp_delta);
        } else {
          bool transform_8x8_allowed = false;
          err = decode_p_inter_cabac(e, ctx, p, mb_type, transform_8x8_allowed);
          if (!err) err = decode_inter_residual(e, ctx, p, false, transform_8x8_allowed, prev_qp_delta, pred);
        }
      }
    } else {
      // Worker slices collect each B macroblock's prediction requests instead of samples.
      if (ctx.job_sender) {
        ctx.pred_jobs.emplace();
        ctx.pred_jobs->reserve(8);
      } else {
        ctx.pred_jobs.reset();
      }
      if (e.decode_decision(24 + mb_skip_ctx_inc(ctx, p.n)) != 0) {
        ctx.cabac_skip[p.addr] = 1;
        // B_Skip is recorded as both skipped and direct for later macroblocks' contexts.
        ctx.cabac_direct[p.addr] = 1;
        prev_qp_delta = 0;
        err = decode_b_skip_cabac(ctx, p);
        if (!err) ctx.mb_qp[p.addr] = ctx.qp;
      } else {
        flush_runs(ctx);
        const u32 mb_type = e.decode_mb_type_b(mb_type_b_ctx_inc(ctx, p.n));
        // B mb_type 23 and above are intra, renumbered the same way: 23 becomes 0.
        if (mb_type >= 23) {
          err = decode_intra_mb_cabac(e, ctx, p, mb_type - 23, prev_qp_delta);
        } else {
          bool transform_8x8_allowed = false;
          err = decode_b_inter_cabac(e, ctx, p, mb_type, transform_8x8_allowed, pred);
          if (!err) err = decode_inter_residual(e, ctx, p, true, transform_8x8_allowed, prev_qp_delta, pred);
        }
      }
    }
    if (err) return failure(*err);

    // The terminate bin is decoded after every macroblock, and the data check follows it so the
    // bits that bin consumed are counted.
    const bool end_of_slice = e.decode_terminate() != 0;
    // A slice whose data ended before its last macroblock is truncated, not complete.
    if (ran_out(e)) return failure(MbError{});
    // The loop also stops at the picture's last macroblock even without an end flag.
    if (end_of_slice || p.addr + 1 >= count) break;
  }
  // Jobs still queued are run before success is reported.
  if (!ctx.jobs.empty()) ctx.run_pending_jobs();
  arrays.keep();
  // The count is the address after the last decoded macroblock; a slice from 0 that ends at 98
  // reports 99.
  return {true, p.addr + 1, {}};
}

}  // namespace tovrane::mb16
