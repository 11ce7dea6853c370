#pragma once
// The bench run's bookkeeping and its report: per-frame times, the worst frames, percentiles, the
// frame-queue miss model and the text of every line it prints. No machine in here, so all of it is testable.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/types.h"

namespace tovrane::main {

/// Frames 1 to 60 are warm-up: timed, but left out of the percentiles and the queue model.
inline constexpr u32 WARMUP_FRAMES = 60;
/// The display period the frame queue is measured against, 1.001/60 s.
inline constexpr double QUEUE_PERIOD = 1.001 / 60.0;
/// Room reserved up front for frame times; longer runs grow the list as they go.
inline constexpr size_t MAX_RESERVED_TIMES = size_t{1} << 20;

/// An inclusive range of 1-based frame numbers; empty when first > last.
struct FrameRange {
  u32 first = 0;
  u32 last = 0;
};

/// TOVRANE_BENCH_WORST: a decimal u64 (one optional "+"); anything else, or unset (null), is 0.
u64 parse_worst_count(const char* value);
/// TOVRANE_BENCH_MIPS: "A-B" split at the first "-", each side a decimal u32; anything else is no range.
std::optional<FrameRange> parse_mips_range(const char* value);

/// Fixed-point text with `digits` after the point, ties to even; "NaN", "inf" and "-inf" for the rest.
std::string fixed(double v, int digits);
/// The image's name for the report: the file stem of the last path component, as lossy UTF-8.
std::string image_name(const std::filesystem::path& rom);

struct BenchFrame {
  u32 frame = 0;
  double secs = 0;
  u64 instructions = 0;
  u64 pixels = 0;
  u64 prims = 0;
};

struct QueueResult {
  u64 misses = 0;
  double slack = 0;  // seconds; the tightest deadline margin, negative when late
};

/// Frames worked back to back, frame k due at k*P and late after (k + depth)*P.
QueueResult queue_misses(std::span<const double> times, u32 depth);
/// The q-quantile of ascending `sorted` times in milliseconds; 0 for an empty list.
double percentile_ms(std::span<const double> sorted, double q);

/// What the timed loop keeps of each frame.
class BenchRecorder {
 public:
  BenchRecorder(u32 frames, u64 worst_count, std::optional<FrameRange> mips);

  /// Books frame number n (1-based) that took `secs` host seconds.
  void record(u32 n, double secs, u64 instructions, u64 pixels, u64 prims);

  const std::vector<double>& frame_times() const { return frame_times_; }
  double worst() const { return worst_; }
  double worst60() const { return worst60_; }
  /// The diagnostic lines for standard error: the range's rate (with the block-cache line when the cache is
  /// on) and the slowest frames.
  std::vector<std::string> diagnostics(bool block_cache, u64 blocks_built, u64 block_instructions,
                                       u64 executed) const;

 private:
  u64 worst_count_;
  std::optional<FrameRange> mips_;
  std::vector<double> frame_times_;
  std::vector<BenchFrame> frames_;
  double worst_ = 0;
  double worst60_ = 0;
  u64 range_instructions_ = 0;
  double range_secs_ = 0;
};

/// The one-line summary of a bench run.
struct BenchReport {
  std::string name;
  u32 frames = 0;
  double fps = 0;
  double speed = 0;
  double worst_ms = 0;
  double worst60_ms = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0;
  u64 misses_q1 = 0, misses_q2 = 0, misses_q3 = 0;
  double slack_q2_ms = 0;
  u64 hash = 0;

  /// Works out the figures from the booked frames, the elapsed seconds and the final picture's hash.
  static BenchReport make(const std::filesystem::path& rom, u32 frames, const BenchRecorder& rec,
                          double elapsed, u64 hash);
  /// The summary line, without its line break.
  std::string line() const;
};

/// Seconds between two monotonic readings in nanoseconds; 0 when the clock reads earlier.
double seconds_between(i64 earlier_ns, i64 later_ns);

}  // namespace tovrane::main
