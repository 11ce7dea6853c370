// The CABAC slice loop: slice set-up, the per-slice neighbour arrays, and the macroblock loop that hands each
// macroblock to its intra or inter path.

#include <algorithm>

#include "h264/mb16/cabac_slice.h"

namespace tovrane::mb16 {

namespace {

template <typename T>
void refill(std::vector<T>& v, u64 n, const T& value) {
  v.clear();
  v.resize(n, value);
}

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
  void keep() { kept_ = true; }

 private:
  PicCtx& ctx_;
  bool b_slice_;
  bool kept_ = false;
};

void flush_runs(PicCtx& ctx) {
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
}

/// Whether the arithmetic decoder has taken bits from beyond the slice data into its offset register (the
/// window's look-ahead below the register does not count): the data ran out.
bool ran_out(const CabacEngine& e) {
  return 8 * e.pos > 8 * e.len + static_cast<u64>(e.bits_left);
}

SliceOutcome failure(const MbError& err) { return {false, 0, err.message}; }

}  // namespace

SliceOutcome decode_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                                u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb) {
  const bool is_b = !is_i && !is_p;
  ctx.queue_jobs = 1;
  CabacEngine e;
  e.init_contexts(slice_qp, is_i ? 0 : std::min<u32>(cabac_init_idc, 2) + 1);
  e.start(rbsp, len, data_offset);
  SliceArrays arrays(ctx, is_b);
  ctx.slice_first_mb = first_mb;
  i32 prev_qp_delta = 0;
  flush_runs(ctx);
  const u64 width = std::max<u64>(ctx.width_mbs, 1);
  CabacMbPos p;
  p.x = first_mb % width;
  p.y = first_mb / width;
  if (is_b && !ctx.jobs.empty()) ctx.run_pending_jobs();
  const u64 count = ctx.mb_count();
  if (first_mb >= count) return failure(MbError{});

  for (p.addr = first_mb;; ++p.addr) {
    if (p.addr != first_mb && ++p.x == width) {
      p.x = 0;
      ++p.y;
    }
    if (p.y > ctx.rows_ended) ctx.end_row(p.y);
    p.n = mb_neighbours(p.addr, width, first_mb);

    std::optional<MbError> err;
    if (is_i) {
      err = decode_intra_mb_cabac(e, ctx, p, e.decode_mb_type_i(mb_type_i_ctx_inc(ctx, p.n)), prev_qp_delta);
    } else if (is_p) {
      if (e.decode_decision(11 + mb_skip_ctx_inc(ctx, p.n)) != 0) {
        ctx.cabac_skip[p.addr] = 1;
        prev_qp_delta = 0;
        err = decode_p_skip_cabac(ctx, p);
        if (!err) ctx.mb_qp[p.addr] = ctx.qp;
      } else {
        const u32 mb_type = e.decode_mb_type_p();
        flush_runs(ctx);
        if (mb_type >= 5) {
          err = decode_intra_mb_cabac(e, ctx, p, mb_type - 5, prev_qp_delta);
        } else {
          bool transform_8x8_allowed = false;
          err = decode_p_inter_cabac(e, ctx, p, mb_type, transform_8x8_allowed);
          // The inter residual tail comes here: coded_block_pattern, transform_size_8x8_flag, mb_qp_delta and
          // the residual, then the macroblock's reconstruction job.
        }
      }
    } else {
      if (e.decode_decision(24 + mb_skip_ctx_inc(ctx, p.n)) != 0) {
        ctx.cabac_skip[p.addr] = 1;
        ctx.cabac_direct[p.addr] = 1;
        prev_qp_delta = 0;
        err = decode_b_skip_cabac(ctx, p);
        if (!err) ctx.mb_qp[p.addr] = ctx.qp;
      } else {
        flush_runs(ctx);
        const u32 mb_type = e.decode_mb_type_b(mb_type_b_ctx_inc(ctx, p.n));
        if (mb_type >= 23) {
          err = decode_intra_mb_cabac(e, ctx, p, mb_type - 23, prev_qp_delta);
        } else {
          bool transform_8x8_allowed = false;
          err = decode_b_inter_cabac(e, ctx, p, mb_type, transform_8x8_allowed);
          // The inter residual tail comes here, as in P slices, with the B residual job or direct addition.
        }
      }
    }
    if (err) return failure(*err);

    const bool end_of_slice = e.decode_terminate() != 0;
    // A slice whose data ended before its last macroblock is truncated, not complete.
    if (ran_out(e)) return failure(MbError{});
    if (end_of_slice || p.addr + 1 >= count) break;
  }
  if (!ctx.jobs.empty()) ctx.run_pending_jobs();
  arrays.keep();
  return {true, p.addr + 1, {}};
}

}  // namespace tovrane::mb16
