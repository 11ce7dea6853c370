// P_Skip macroblocks: the skipped motion (reference 0, zero or predicted vector), zero-motion runs and
// kind-0 jobs.

#include <algorithm>

#include "h264/mb16/mv_pred.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {

/// Extends the pending zero run by (mb_x, mb_y) when it ends just before it with the same kind, else
/// flushes it and starts a new one.
void extend_zero_run(PicCtx& ctx, u64 mb_x, u64 mb_y, u8 kind) {
  // A macroblock joins the pending run only when it is the next address in the same row and has
  // the same kind; for example, a run at column 3 with count 2 accepts mb_x 5 and becomes count 3.
  if (ctx.zero_run_kind == kind && ctx.zero_run_row == mb_y &&
      ctx.zero_run_col + ctx.zero_run_count == mb_x) {
    ++ctx.zero_run_count;
    return;
  }
  // Kind 2 means no run is pending, so there is nothing to flush before this macroblock starts a
  // new run.
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
  ctx.zero_run_row = mb_y;
  ctx.zero_run_col = mb_x;
  ctx.zero_run_count = 1;
  ctx.zero_run_kind = kind;
}

}  // namespace

std::optional<MbError> decode_p_skip(PicCtx& ctx, u64 mb_x, u64 mb_y) {
  ++ctx.skipped_count;
  if (ctx.ref_list0.empty()) return MbError{"P_Skip without reference"};
  if (mb_x >= ctx.width_mbs || mb_y >= ctx.height_mbs || ctx.blk_decoded.size() < 16 * ctx.mb_count() ||
      ctx.mb_motion_class.size() < ctx.mb_count()) {
    h264::fatal("P_Skip outside the picture");
  }
  const u64 addr = mb_y * ctx.width_mbs + mb_x;

  Mv mv;
  // At column 0, or right after a zero-motion P_Skip, no prediction is computed and mv stays (0,
  // 0).
  if (mb_x != 0 && ctx.next_zero_skip_mb != static_cast<i64>(addr)) {
    // Pending runs are closed first, so the side information that the neighbour lookup below reads
    // is already written.
    if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
    if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
    const Neighbours n = neighbour_motion_lx(ctx, 4 * mb_x, 4 * mb_y, 4, 0);
    const Neighbour& a = n.abc[0];
    const Neighbour& b = n.abc[1];
    // A zero vector is chosen when A or B is unavailable, or when either uses reference 0 with
    // vector (0, 0).
    const bool zero =
        !a.available || !b.available || (a.ref == 0 && a.mv == Mv{}) || (b.ref == 0 && b.mv == Mv{});
    if (!zero) mv = median_pred(n, 0);
  }

  // A median that comes out as (0, 0) also takes this zero path.
  if (mv == Mv{}) {
    ctx.next_zero_skip_mb = static_cast<i64>(addr + 1);
    // With a reconstruction thread the run is kind 0 and a job is queued. Without weights it is
    // kind 1, a copy from RefPicList0[0]. With weights it is kind 1 only when simple_refs is set.
    if (ctx.job_sender) {
      extend_zero_run(ctx, mb_x, mb_y, 0);
      ctx.queue_job(Job::skip(mb_x, mb_y, 0, 0));
    } else if (!ctx.weights) {
      extend_zero_run(ctx, mb_x, mb_y, 1);
    } else {
      const u8 kind = ctx.simple_refs ? 1 : 0;
      extend_zero_run(ctx, mb_x, mb_y, kind);
      if (kind == 0) ctx.queue_job(Job::skip(mb_x, mb_y, 0, 0));
    }
    return std::nullopt;
  }

  ctx.next_zero_skip_mb = -1;
  // A non-zero vector stores reference 0 over the whole 16x16 block, and sets intra mode 2 on its
  // 16 4x4 blocks.
  ctx.mb_motion_class[addr] = 1;
  ctx.store_motion_l0(mb_x, mb_y, 0, 0, 16, 16, mv, 0);
  const u64 w4 = 4 * ctx.width_mbs;
  for (u64 j = 0; j < 4; ++j) {
    const u64 b = (4 * mb_y + j) * w4 + 4 * mb_x;
    std::fill_n(ctx.blk_intra_mode.begin() + static_cast<i64>(b), 4, u8{2});
  }
  ctx.queue_job(Job::skip(mb_x, mb_y, mv.x, mv.y));
  return std::nullopt;
}

}  // namespace tovrane::mb16
