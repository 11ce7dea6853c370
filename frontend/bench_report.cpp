/*
 * Turns the bench loop's per-frame timings into diagnostic lines and a one-line report.
 * BenchRecorder is fed once per frame with 1-based frame numbers. It keeps post-warm-up times for
 * the percentiles and the queue model, every frame's details only when slowest frames were asked
 * for, and sums for the optional MIPS range. BenchReport::make then sorts a copy of the times and
 * derives fps, percentiles and queue misses, and line() formats them through fixed. The
 * environment parsers turn unset or malformed values into 0 or no range rather than failing.
 */
#include "frontend/bench_report.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace tovrane::main {

namespace {

// Digits with one optional leading "+", no blanks and no sign "-", within the type's range.
template <typename T>
std::optional<T> parse_decimal(std::string_view s) {
  // A lone "+" leaves an empty string and is refused below, and "-5" fails the digit check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports values beyond T as out of range, e.g. 4294967296 for u32.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Doubles in their total order (negative NaN first, positive NaN last), as one signed key.
i64 total_order_key(double d) {
  i64 bits = std::bit_cast<i64>(d);
  // For a negative double the arithmetic shift gives all ones, and the unsigned shift keeps every
  // bit but the sign, so the XOR reverses the magnitude order: -2.0 then gets a smaller key than
  // -1.0. Non-negative doubles keep their bits, which already order as integers.
  return bits ^ static_cast<i64>(static_cast<u64>(bits >> 63) >> 1);
}

}  // namespace

u64 parse_worst_count(const char* value) {
  if (value == nullptr) return 0;
  return parse_decimal<u64>(value).value_or(0);
}

std::optional<FrameRange> parse_mips_range(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view s(value);
  // "100-200" gives 100 to 200. "1-2-3" fails because "2-3" is not all digits, and "-5" fails on
  // its empty first side.
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parse_decimal<u32>(s.substr(0, dash));
  const auto last = parse_decimal<u32>(s.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return FrameRange{*first, *last};
}

std::string fixed(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // printf works from the exact binary value and breaks exact ties to even.
  const int n = std::snprintf(nullptr, 0, "%.*f", digits, v);
  std::string s(static_cast<size_t>(n), '\0');
  // The extra byte lets snprintf write its terminating NUL into the string's own terminator slot.
  std::snprintf(s.data(), s.size() + 1, "%.*f", digits, v);
  return s;
}

std::string image_name(const std::filesystem::path& rom) {
  const std::string& p = rom.native();
  // The last component, where "." and empty components between separators do not count.
  std::string_view last;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const std::string_view comp(p.data() + start, end - start);
    // A trailing "/" or "/." still yields the name before it: "games/cube.pbp/" gives "cube.pbp".
    if (!comp.empty() && comp != ".") last = comp;
    start = end + 1;
  }
  // ".." names no file, so it gives an empty name, as does a path made only of separators.
  if (last.empty() || last == "..") return {};
  const size_t dot = last.rfind('.');
  // Only the last extension is dropped and a leading dot is kept: "a.tar.gz" gives "a.tar" and
  // ".hidden" stays ".hidden".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
  return utf8::from_lossy({reinterpret_cast<const u8*>(stem.data()), stem.size()});
}

QueueResult queue_misses(std::span<const double> times, u32 depth) {
  if (times.empty()) return {0, 0.0};
  double done = 0;
  // Slack starts at infinity so the first frame's margin replaces it.
  QueueResult r{0, INFINITY};
  for (size_t k = 0; k < times.size(); ++k) {
    // Frame k starts neither before it is due nor before frame k-1 is done. Take depth 1 and times
    // 0.020 and 0.010 s. Frame 0 ends at 0.020, past its 0.01668 deadline: a miss with slack
    // -0.00332. Frame 1 starts at 0.020 and ends at 0.030, before 0.03337. Result: 1 miss, slack
    // -0.00332.
    const double due = static_cast<double>(k) * QUEUE_PERIOD;
    done = std::max(done, due) + times[k];
    const double deadline = static_cast<double>(k + depth) * QUEUE_PERIOD;
    if (done > deadline) ++r.misses;
    r.slack = std::min(r.slack, deadline - done);
  }
  return r;
}

double percentile_ms(std::span<const double> sorted, double q) {
  const size_t m = sorted.size();
  if (m == 0) return 0;
  // Nearest rank: with 10 times, q 0.9 gives rank 9 (index 8) and q 0.99 gives rank 10 (index 9).
  const double c_real = std::ceil(q * static_cast<double>(m));
  // Saturating conversion: NaN and negatives give 0.
  u64 c = 0;
  if (c_real >= 18446744073709551616.0) {
    c = UINT64_MAX;
  } else if (c_real > 0) {
    c = static_cast<u64>(c_real);
  }
  // Rank 0 maps to the first element, and ranks past the end are clamped to the last.
  const size_t i = c == 0 ? 0 : static_cast<size_t>(std::min<u64>(c, m) - 1);
  return sorted[i] * 1000;
}

// frames only sizes the reservation; record does not check frame numbers against it.
BenchRecorder::BenchRecorder(u32 frames, u64 worst_count, std::optional<FrameRange> mips)
    : worst_count_(worst_count), mips_(mips) {
  // A huge count must not ask for all its memory before the first frame.
  frame_times_.reserve(std::min<size_t>(frames, MAX_RESERVED_TIMES));
}

void BenchRecorder::record(u32 n, double secs, u64 instructions, u64 pixels, u64 prims) {
  // The range is inclusive at both ends and counts warm-up frames too.
  if (mips_ && mips_->first <= n && n <= mips_->last) {
    range_instructions_ += instructions;
    range_secs_ += secs;
  }
  // Per-frame details are kept only when some slowest frames are to be shown.
  if (worst_count_ > 0) frames_.push_back({n, secs, instructions, pixels, prims});
  worst_ = std::max(worst_, secs);
  // worst covers every frame, while worst60 and the percentile times start at frame 61.
  if (n > WARMUP_FRAMES) {
    frame_times_.push_back(secs);
    worst60_ = std::max(worst60_, secs);
  }
}

std::vector<std::string> BenchRecorder::diagnostics(bool block_cache, u64 blocks_built,
                                                    u64 block_instructions, u64 executed) const {
  std::vector<std::string> lines;
  if (mips_) {
    // With no frame in the range both sums are 0, and fixed prints the quotient as "NaN".
    const double rate = static_cast<double>(range_instructions_) / range_secs_ / 1000000.0;
    lines.push_back("frames " + std::to_string(mips_->first) + "-" + std::to_string(mips_->last) + ": " +
                    fixed(rate, 1) + " MIPS (" + std::to_string(range_instructions_) + " instructions in " +
                    fixed(range_secs_ * 1000, 1) + "ms)");
    if (block_cache) {
      // The max with 1 keeps a run with no executed instructions from dividing by zero.
      const double share =
          static_cast<double>(block_instructions) * 100.0 / static_cast<double>(std::max<u64>(executed, 1));
      lines.push_back("cached interpreter: " + std::to_string(blocks_built) + " blocks built, " +
                      fixed(share, 1) + " % of all instructions in blocks");
    }
  }
  std::vector<BenchFrame> slowest = frames_;
  // Slowest first; stable_sort keeps equal times in frame order.
  std::stable_sort(slowest.begin(), slowest.end(), [](const BenchFrame& a, const BenchFrame& b) {
    return total_order_key(a.secs) > total_order_key(b.secs);
  });
  // When fewer frames were booked than asked for, all of them are shown.
  const size_t shown = static_cast<size_t>(std::min<u64>(worst_count_, slowest.size()));
  for (size_t i = 0; i < shown; ++i) {
    const BenchFrame& f = slowest[i];
    lines.push_back("frame " + std::to_string(f.frame) + ": " + fixed(f.secs * 1000, 2) +
                    "ms instructions=" + std::to_string(f.instructions) +
                    " pixels=" + std::to_string(f.pixels) + " prims=" + std::to_string(f.prims));
  }
  return lines;
}

BenchReport BenchReport::make(const std::filesystem::path& rom, u32 frames, const BenchRecorder& rec,
                              double elapsed, u64 hash) {
  std::vector<double> sorted = rec.frame_times();
  // Sorted in the same total order, so NaN times sit at the ends rather than upsetting the
  // comparison.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  BenchReport r;
  r.name = image_name(rom);
  r.frames = frames;
  // fps counts every frame over the whole elapsed time, warm-up included; speed is relative to 60
  // fps.
  r.fps = static_cast<double>(frames) / elapsed;
  r.speed = r.fps / 60.0;
  r.worst_ms = rec.worst() * 1000;
  r.worst60_ms = rec.worst60() * 1000;
  r.p50 = percentile_ms(sorted, 0.5);
  r.p90 = percentile_ms(sorted, 0.9);
  r.p99 = percentile_ms(sorted, 0.99);
  r.p999 = percentile_ms(sorted, 0.999);
  // Queue depths 1 to 3 are modelled, but only depth 2's slack is reported.
  r.misses_q1 = queue_misses(rec.frame_times(), 1).misses;
  const QueueResult q2 = queue_misses(rec.frame_times(), 2);
  r.misses_q2 = q2.misses;
  r.misses_q3 = queue_misses(rec.frame_times(), 3).misses;
  r.slack_q2_ms = q2.slack * 1000;
  r.hash = hash;
  return r;
}

std::string BenchReport::line() const {
  char hash_text[17];
  // 16 hex digits, zero-padded; 17 bytes leave room for the NUL.
  std::snprintf(hash_text, sizeof hash_text, "%016" PRIx64, hash);
  auto ms = [](double v) { return fixed(v, 2) + "ms"; };
  return "bench " + name + " frames=" + std::to_string(frames) + " fps=" + fixed(fps, 1) +
         " speed=" + fixed(speed, 2) + "x worst=" + ms(worst_ms) + " worst60=" + ms(worst60_ms) +
         " p50=" + ms(p50) + " p90=" + ms(p90) + " p99=" + ms(p99) + " p999=" + ms(p999) +
         " misses_q1=" + std::to_string(misses_q1) + " misses_q2=" + std::to_string(misses_q2) +
         " misses_q3=" + std::to_string(misses_q3) + " slack_q2=" + ms(slack_q2_ms) + " hash=" + hash_text;
}

double seconds_between(i64 earlier_ns, i64 later_ns) {
  if (later_ns < earlier_ns) return 0;
  const u64 d = static_cast<u64>(later_ns - earlier_ns);
  // Whole seconds and the remainder are converted separately, so large spans keep nanosecond
  // detail: 1500000000 ns gives 1 + 0.5.
  return static_cast<double>(d / 1000000000) + static_cast<double>(d % 1000000000) / 1e9;
}

}  // namespace tovrane::main
