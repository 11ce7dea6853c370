#pragma once
// The two-thread slice pipeline: the parse thread decodes a slice's syntax and queues the sample work, the
// reconstruction thread runs it and deblocks finished rows. They share nothing mutable: messages, and the
// sample planes inside the reconstruction context, move between them over first-in first-out channels.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

/// A first-in first-out channel between two threads, with one sending and one receiving side. A bounded
/// channel of capacity 0 is a rendezvous: a send returns once the receiver has taken the message.
template <typename T>
class Channel {
 public:
  /// An unbounded channel.
  Channel() = default;
  explicit Channel(u64 capacity) : bounded_(true), capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// Waits for room (or, at capacity 0, for the receiver to take the message); false when the receiving
  /// side is gone, the message then being dropped.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    const u64 room = capacity_ == 0 ? 1 : capacity_;
    cv_.wait(lock, [&] { return !receiver_open_ || !bounded_ || queue_.size() < room; });
    if (!receiver_open_) return false;
    queue_.push_back(std::move(value));
    const u64 ticket = ++pushed_;
    cv_.notify_all();
    if (!bounded_ || capacity_ != 0) return true;
    cv_.wait(lock, [&] { return popped_ >= ticket || !receiver_open_; });
    return popped_ >= ticket;
  }

  /// The oldest message; absent once the channel is empty and the sending side is gone.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || !sender_open_; });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++popped_;
    cv_.notify_all();
    return value;
  }

  /// The sending side is gone: the receiver takes what is queued, then gets nothing.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_open_ = false;
    cv_.notify_all();
  }
  /// The receiving side is gone: queued messages are dropped and sends fail.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      dropped.swap(queue_);
      cv_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool bounded_ = false;
  u64 capacity_ = 0;
  u64 pushed_ = 0;
  u64 popped_ = 0;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

/// One finished macroblock row's deblocking inputs (one entry per macroblock of the row).
struct RowInfo {
  std::vector<EdgeStrengths> strengths;
  std::vector<u8> qp;
  std::vector<u8> transform_8x8;
  std::vector<std::array<i8, 2>> filter_offsets;
  u64 row = 0;
};

/// A message on the job channel.
struct ReconMsg {
  enum class Kind : u8 { Jobs, RowReady, HandBack };
  Kind kind = Kind::Jobs;
  std::vector<Job> jobs;
  RowInfo row;
};

/// The parse thread's ends of a running pipeline, and the reconstruction context while the parse thread holds
/// it (its planes and saved rows then live in the picture context).
struct JobSender {
  Channel<ReconMsg>* job_tx = nullptr;
  Channel<ReconCtx>* ctx_rx = nullptr;
  Channel<ReconCtx>* ctx_tx = nullptr;
  std::optional<ReconCtx> held_ctx;
};

/// The job channel's capacity for a ZV_H264_EDC_BOUND value: above 65,536 counts as invalid, like any other
/// invalid text, so no setting can make the channel reserve a huge queue.
u64 job_channel_capacity(u64 setting);

/// The slice decoder call that a pipelined slice runs on the calling thread.
using SliceWork = SliceOutcome (*)(void* args);

/// Runs one slice with a reconstruction thread; returns the step's result. The job channel's capacity comes
/// from ZV_H264_EDC_BOUND.
SliceOutcome run_pipelined(PicCtx& ctx, SliceWork work, void* args);
/// The same with the job channel's capacity given.
SliceOutcome run_pipelined(PicCtx& ctx, SliceWork work, void* args, u64 capacity);

/// The reconstruction thread's body: handles every message in order until the job channel is closed and
/// empty, and returns the final context.
ReconCtx recon_thread_loop(ReconCtx ctx, Channel<ReconMsg>& jobs, Channel<ReconCtx>& to_parse,
                           Channel<ReconCtx>& to_worker);

/// Job kernels of the reconstruction thread; payloads are borrowed.
void recon_p_job(ReconCtx& ctx, u64 mb_x, u64 mb_y, i32 mvx, i32 mvy);
void recon_mb_job(ReconCtx& ctx, const InterResidualMb& job);
void recon_b_mb_job(ReconCtx& ctx, const BResidualMb& job);
void recon_b_block_job(ReconCtx& ctx, u64 mb_x, u64 mb_y, const PredJob* parts, u64 count);
void recon_skip_job(ReconCtx& ctx, const InterPredMb& job);
/// Releases every payload of a job list and the list's storage.
void drop_job_list(std::vector<Job>& jobs);

/// The pipelined forms of the row services (the picture context has a `job_sender`).
void end_row_pipelined(PicCtx& ctx, u64 row);
void drain_jobs_pipelined(PicCtx& ctx);
void send_batch_pipelined(PicCtx& ctx);
/// Sends `batch_jobs` as one message; nothing when it is empty.
void send_jobs(PicCtx& ctx);

}  // namespace tovrane::mb16
