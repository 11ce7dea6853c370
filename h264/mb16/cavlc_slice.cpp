// The CAVLC slice data loop: mb_skip_run with its bulk zero-motion P_Skip path and the zero-direct B_Skip
// shortcut, then each coded macroblock handed to the intra or inter decoders.

#include <algorithm>

#include "h264/bit_reader.h"
#include "h264/mb16/cavlc.h"
#include "h264/mb16/cavlc_inter.h"
#include "h264/mb16/direct.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {

SliceOutcome failure(const MbError& e) {
  return {false, 0, e.message};
}

void flush_runs(PicCtx& ctx) {
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
}

/// Takes `count` zero-motion P_Skip macroblocks of row y from column x: one run extension, their QP bytes
/// and, when the slice's weights need it, one kind-0 job each.
void bulk_zero_skips(PicCtx& ctx, u64 x, u64 y, u64 count) {
  const u8 kind = !ctx.weights || ctx.simple_refs ? 1 : 0;
  if (ctx.zero_run_kind == kind && ctx.zero_run_row == y && ctx.zero_run_col + ctx.zero_run_count == x) {
    ctx.zero_run_count += count;
  } else {
    if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
    ctx.zero_run_row = y;
    ctx.zero_run_col = x;
    ctx.zero_run_count = count;
    ctx.zero_run_kind = kind;
  }
  ctx.skipped_count += static_cast<u32>(count);
  const u64 addr = y * ctx.width_mbs + x;
  std::fill_n(ctx.mb_qp.begin() + static_cast<i64>(addr), count, ctx.qp);
  if (kind == 0) {
    for (u64 i = 0; i < count; ++i) ctx.jobs.push_back(Job::skip(x + i, y, 0, 0));
  }
}

/// The zero-direct B_Skip shortcut: the macroblock joins a kind-0 run without any direct derivation when
/// its left, upper and upper-right neighbours were zero-direct and the pair (0, 0) is not weighted.
bool b_skip_shortcut(PicCtx& ctx, u64 x, u64 y, u64 addr) {
  const u64 w = ctx.width_mbs;
  if (!ctx.direct_spatial || ctx.job_sender || x == 0 || y == 0 || x + 1 >= w ||
      addr - w < ctx.slice_first_mb || !ctx.mb_zero_direct[addr - 1] || !ctx.mb_zero_direct[addr - w] ||
      !ctx.mb_zero_direct[addr - w + 1]) {
    return false;
  }
  // Marks of an earlier slice must not let a slice without references skip its refusal.
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return false;
  const ImplicitWeights wt = ctx.pair00_weights();
  if (wt.use != 0 && !(wt.w0 == 32 && wt.w1 == 32)) return false;
  ++ctx.skipped_count;
  ctx.add_to_skip_run(x, y, RunMotion{0});
  ctx.mb_zero_direct[addr] = 1;
  return true;
}

}  // namespace

SliceOutcome decode_slice_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb) {
  const bool is_b = !is_p && ctx.is_b_slice;
  const u64 total = ctx.mb_count(), w = ctx.width_mbs;
  ctx.slice_first_mb = first_mb;
  ctx.queue_jobs = 1;
  if (first_mb >= total) return failure(MbError{});
  if (ctx.mb_qp.size() < total || ctx.mb_zero_direct.size() < total) h264::fatal("slice arrays not sized");

  u64 addr = first_mb, x = addr % w, y = addr / w;
  for (;;) {
    if (x == w) {
      x = 0;
      ++y;
    }
    if (y > ctx.rows_ended) ctx.end_row(y);
    if (is_p || is_b) {
      const auto run = r.ue();
      if (!run || *run > total - addr) return failure(MbError{});
      u64 left = *run;
      if (left > 0) {
        while (left > 0) {
          if (x == w) {
            x = 0;
            ++y;
          }
          if (is_p) {
            if (auto e = decode_p_skip(ctx, x, y)) return failure(*e);
          } else if (!b_skip_shortcut(ctx, x, y, addr)) {
            if (auto e = decode_b_skip_direct(ctx, x, y)) return failure(*e);
          }
          ctx.mb_qp[addr] = ctx.qp;
          ++addr;
          ++x;
          --left;
          // After a zero-motion P_Skip every later P_Skip of the run has zero motion as well: its left
          // neighbour is such a P_Skip, and a macroblock that starts a row has none.
          while (is_p && left > 0 && ctx.next_zero_skip_mb == static_cast<i64>(addr) && !ctx.job_sender) {
            if (x == w) {
              x = 0;
              ++y;
            }
            const u64 n = std::min(w - x, left);
            bulk_zero_skips(ctx, x, y, n);
            addr += n;
            x += n;
            left -= n;
            ctx.next_zero_skip_mb = static_cast<i64>(addr);
          }
        }
        if (addr >= total || !r.more_rbsp_data()) break;
      } else if (addr >= total) {
        break;
      }
    }
    if (x == w) {
      x = 0;
      ++y;
    }

    if (is_b) ctx.drain_jobs();
    flush_runs(ctx);
    const auto mb_type = r.ue();
    if (!mb_type) return failure(MbError{});
    std::optional<MbError> err;
    // mb_type of I_PCM in each slice type.
    const bool pcm = *mb_type == (is_p ? 30u : is_b ? 48u : 25u);
    if (!is_p && !is_b) {
      ctx.drain_jobs();
      err = decode_intra_mb_cavlc(ctx, r, x, y, *mb_type);
    } else if (is_p) {
      if (*mb_type >= 5) {
        ctx.drain_jobs();
        err = decode_intra_mb_cavlc(ctx, r, x, y, *mb_type - 5);
      } else {
        err = decode_p_inter_cavlc(ctx, r, x, y, *mb_type);
      }
    } else if (*mb_type >= 23) {
      err = decode_intra_mb_cavlc(ctx, r, x, y, *mb_type - 23);
    } else {
      err = decode_b_inter_cavlc(ctx, r, x, y, *mb_type);
    }
    if (err) return failure(*err);
    // I_PCM is deblocked with qP 0; the running QPY still predicts the next mb_qp_delta.
    ctx.mb_qp[addr] = pcm ? 0 : ctx.qp;
    ++addr;
    if (!r.more_rbsp_data()) break;
    ++x;
    if (addr >= total) break;
  }
  if (!ctx.jobs.empty()) ctx.run_pending_jobs();
  return {true, addr, {}};
}

}  // namespace tovrane::mb16
