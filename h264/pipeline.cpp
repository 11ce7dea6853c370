// The two-thread slice pipeline: one pipelined slice from start to join, the parse thread's row services
// that feed the reconstruction thread, and the hand-over of the reconstruction context around intra work.
//
// A fatal stop on either thread is reported on the calling thread after the join: the reconstruction thread's
// stop unwinds to its entry, which records the message and closes its channel ends; a stop on the parse
// thread closes the parse ends, joins, and then proceeds (with the reconstruction thread's message when that
// thread had stopped first, since the parse thread's failure then only follows from it).

#include "h264/pipeline.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "h264/mb16/slice_drivers.h"

namespace tovrane::mb16 {

namespace {

constexpr u64 MAX_JOB_CHANNEL = 65536;
constexpr u64 DEFAULT_JOB_CHANNEL = 256;

/// Carries a stop of the reconstruction thread to its entry.
struct WorkerStop {
  std::string message;
};

[[noreturn]] void throw_worker_stop(void*, std::string_view message) {
  throw WorkerStop{std::string(message)};
}

/// What both threads of one pipelined slice reach.
struct Running {
  PicCtx* pic = nullptr;
  Channel<ReconMsg>* jobs = nullptr;
  Channel<ReconCtx>* to_parse = nullptr;
  Channel<ReconCtx>* to_worker = nullptr;
  std::thread thread;
  std::optional<ReconCtx> final_ctx;
  std::mutex stop_mutex;
  std::optional<std::string> worker_stop;

  void close_parse_ends() {
    pic->job_sender = nullptr;
    jobs->close_sender();
    to_parse->close_receiver();
    to_worker->close_sender();
  }
  std::optional<std::string> stop_message() {
    std::lock_guard lock(stop_mutex);
    return worker_stop;
  }
  void abandon_picture() {
    if (pic->shared_picture) pic->shared_picture->abandon();
  }
};

void worker_main(Running& run, ReconCtx start) {
  const h264::FatalHook previous = h264::set_fatal_hook({throw_worker_stop, nullptr});
  try {
    run.final_ctx = recon_thread_loop(std::move(start), *run.jobs, *run.to_parse, *run.to_worker);
  } catch (WorkerStop& stop) {
    std::lock_guard lock(run.stop_mutex);
    run.worker_stop = std::move(stop.message);
  }
  h264::set_fatal_hook(previous);
  run.jobs->close_receiver();
  run.to_parse->close_sender();
  run.to_worker->close_receiver();
}

/// The parse thread's stop while the pipeline runs: no thread is left behind, no reader left waiting.
void parse_stop(void* p, std::string_view) {
  Running& run = *static_cast<Running*>(p);
  const std::optional<std::string> first = run.stop_message();
  run.close_parse_ends();
  if (run.thread.joinable()) run.thread.join();
  run.abandon_picture();
  if (first) h264::fatal(*first);
}

JobSender& sender(PicCtx& ctx) {
  if (!ctx.job_sender || !ctx.job_sender->job_tx || !ctx.job_sender->ctx_rx || !ctx.job_sender->ctx_tx) {
    h264::fatal("pipeline channel absent");
  }
  return *ctx.job_sender;
}

void send_msg(JobSender& s, ReconMsg msg) {
  if (!s.job_tx->send(std::move(msg))) h264::fatal("worker alive");
}

template <typename T>
std::vector<T> row_copy(const std::vector<T>& v, u64 at, u64 w) {
  if (v.size() < at + w) h264::fatal("row outside the picture");
  return std::vector<T>(v.begin() + static_cast<i64>(at), v.begin() + static_cast<i64>(at + w));
}

}  // namespace

u64 job_channel_capacity(u64 setting) {
  return setting > MAX_JOB_CHANNEL ? DEFAULT_JOB_CHANNEL : setting;
}

ReconCtx ReconCtx::from_pic_ctx(PicCtx& pic) {
  ReconCtx c;
  c.luma_plane = std::exchange(pic.luma_plane, {});
  c.cb_plane = std::exchange(pic.cb_plane, {});
  c.cr_plane = std::exchange(pic.cr_plane, {});
  c.saved_luma_row = std::exchange(pic.saved_luma_row, {});
  c.saved_cb_row = std::exchange(pic.saved_cb_row, {});
  c.saved_cr_row = std::exchange(pic.saved_cr_row, {});
  c.ref_list0 = pic.ref_list0;
  c.ref_list1 = pic.ref_list1;
  c.mb_qp = pic.mb_qp;
  c.mb_transform_8x8 = pic.mb_transform_8x8;
  c.mb_strengths = pic.mb_strengths;
  if (pic.mb_filter_offsets.size() < pic.mb_count()) pic.mb_filter_offsets.resize(pic.mb_count(), {0, 0});
  c.mb_filter_offsets = pic.mb_filter_offsets;
  c.weights = pic.weights;
  c.weights_identity = pic.weights_identity;
  c.luma_stride = pic.luma_stride;
  c.chroma_stride = pic.chroma_stride;
  c.width_mbs = pic.width_mbs;
  c.height_mbs = pic.height_mbs;
  c.rows_deblocked = pic.rows_deblocked;
  c.scaling_4x4_on = pic.scaling_4x4_on;
  c.scaling_8x8_on = pic.scaling_8x8_on;
  c.dequant = pic.dequant;
  c.chroma_qp_offset = pic.chroma_qp_offset;
  c.filter_offset_a = pic.filter_offset_a;
  c.filter_offset_b = pic.filter_offset_b;
  c.deblock_enabled = pic.deblock_enabled;
  c.qp = pic.qp;
  c.shared_picture = pic.shared_picture;
  return c;
}

void ReconCtx::into_pic_ctx(PicCtx& pic) && {
  pic.luma_plane = std::move(luma_plane);
  pic.cb_plane = std::move(cb_plane);
  pic.cr_plane = std::move(cr_plane);
  pic.saved_luma_row = std::move(saved_luma_row);
  pic.saved_cb_row = std::move(saved_cb_row);
  pic.saved_cr_row = std::move(saved_cr_row);
  pic.rows_deblocked = rows_deblocked;
}

void send_jobs(PicCtx& ctx) {
  JobSender& s = sender(ctx);
  if (ctx.batch_jobs.empty()) return;
  std::vector<Job> batch = std::exchange(ctx.batch_jobs, {});
  ctx.batch_jobs.reserve(std::max<u64>(batch.capacity(), ctx.width_mbs));
  ReconMsg msg;
  msg.kind = ReconMsg::Kind::Jobs;
  msg.jobs = std::move(batch);
  send_msg(s, std::move(msg));
}

void send_batch_pipelined(PicCtx& ctx) {
  JobSender& s = sender(ctx);
  if (!s.held_ctx) return;
  ReconCtx c = std::move(*s.held_ctx);
  s.held_ctx.reset();
  c.luma_plane = std::exchange(ctx.luma_plane, {});
  c.cb_plane = std::exchange(ctx.cb_plane, {});
  c.cr_plane = std::exchange(ctx.cr_plane, {});
  c.saved_luma_row = std::exchange(ctx.saved_luma_row, {});
  c.saved_cb_row = std::exchange(ctx.saved_cb_row, {});
  c.saved_cr_row = std::exchange(ctx.saved_cr_row, {});
  c.rows_deblocked = ctx.rows_deblocked;
  // A thread that has already ended loses the context; the join reports why.
  s.ctx_tx->send(std::move(c));
}

void drain_jobs_pipelined(PicCtx& ctx) {
  JobSender& s = sender(ctx);
  if (s.held_ctx) return;
  send_jobs(ctx);
  ReconMsg msg;
  msg.kind = ReconMsg::Kind::HandBack;
  send_msg(s, std::move(msg));
  std::optional<ReconCtx> c = s.ctx_rx->recv();
  if (!c) h264::fatal("worker ctx");
  ctx.luma_plane = std::exchange(c->luma_plane, {});
  ctx.cb_plane = std::exchange(c->cb_plane, {});
  ctx.cr_plane = std::exchange(c->cr_plane, {});
  ctx.saved_luma_row = std::exchange(c->saved_luma_row, {});
  ctx.saved_cb_row = std::exchange(c->saved_cb_row, {});
  ctx.saved_cr_row = std::exchange(c->saved_cr_row, {});
  ctx.rows_deblocked = c->rows_deblocked;
  s.held_ctx = std::move(c);
}

void end_row_pipelined(PicCtx& ctx, u64 row) {
  if (ctx.rows_ended >= row) return;
  JobSender& s = sender(ctx);
  send_batch_pipelined(ctx);
  const u64 w = ctx.width_mbs;
  const u64 end = std::min(row, ctx.height_mbs);
  if (ctx.mb_filter_offsets.size() < ctx.mb_count()) ctx.mb_filter_offsets.resize(ctx.mb_count(), {0, 0});
  for (u64 r = ctx.rows_ended; r < end; ++r) {
    ctx.deblock_rows(r);
    ctx.rows_ended = r + 1;
    send_jobs(ctx);
    ReconMsg msg;
    msg.kind = ReconMsg::Kind::RowReady;
    msg.row.strengths = row_copy(ctx.mb_strengths, r * w, w);
    msg.row.qp = row_copy(ctx.mb_qp, r * w, w);
    msg.row.transform_8x8 = row_copy(ctx.mb_transform_8x8, r * w, w);
    msg.row.filter_offsets = row_copy(ctx.mb_filter_offsets, r * w, w);
    msg.row.row = r;
    send_msg(s, std::move(msg));
  }
}

SliceOutcome run_pipelined(PicCtx& ctx, SliceWork work, void* args) {
  return run_pipelined(ctx, work, args, job_channel_capacity(h264::read_edc_bound()));
}

SliceOutcome run_pipelined(PicCtx& ctx, SliceWork work, void* args, u64 capacity) {
  if (ctx.job_sender) h264::fatal("pipeline already running");
  // Work queued for the calling thread writes the planes, which are about to move.
  if (!ctx.jobs.empty()) ctx.run_pending_jobs();
  Channel<ReconMsg> jobs(capacity);
  Channel<ReconCtx> to_parse;
  Channel<ReconCtx> to_worker;
  Running run;
  run.pic = &ctx;
  run.jobs = &jobs;
  run.to_parse = &to_parse;
  run.to_worker = &to_worker;
  try {
    run.thread = std::thread(worker_main, std::ref(run), ReconCtx::from_pic_ctx(ctx));
  } catch (const std::system_error&) {
    h264::fatal("reconstruction thread not started");
  }
  JobSender s{&jobs, &to_parse, &to_worker, {}};
  ctx.job_sender = &s;
  const h264::FatalHook previous = h264::set_fatal_hook({parse_stop, &run});

  const SliceOutcome out = work(args);
  send_jobs(ctx);
  send_batch_pipelined(ctx);
  run.close_parse_ends();
  run.thread.join();
  h264::set_fatal_hook(previous);

  if (const std::optional<std::string> stop = run.stop_message()) {
    run.abandon_picture();
    h264::fatal(*stop);
  }
  if (!run.final_ctx) h264::fatal("worker ctx");
  std::move(*run.final_ctx).into_pic_ctx(ctx);
  if (!out.ok) run.abandon_picture();
  return out;
}

}  // namespace tovrane::mb16
