// Slice drivers: complete the pending runs, record the slice's deblocking settings, choose the calling
// thread or the slice pipeline, and keep the CABAC bits-per-macroblock average.

#include "h264/mb16/slice_drivers.h"

#include <cstdlib>
#include <limits>

#include "h264/mb16/pic_ctx.h"
#include "h264/pipeline.h"

namespace tovrane::h264 {

namespace {

std::optional<std::string_view> env(const char* name) {
  // An unset variable gives nullopt. A set but empty one reaches the parsers, which treat it as
  // Off or as the fallback.
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

EdcMode parse_edc_mt(std::optional<std::string_view> text) {
  // The match is exact, with no trimming or case folding, so "on", "01" or " 1" all give Off.
  if (!text) return EdcMode::Off;
  if (*text == "auto") return EdcMode::Auto;
  if (*text == "1") return EdcMode::On;
  return EdcMode::Off;
}

u64 parse_setting_u64(std::optional<std::string_view> text, u64 fallback) {
  if (!text) return fallback;
  std::string_view t = *text;
  // A single leading '+' is dropped, but "+" alone or "-1" gives the fallback.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return fallback;
  u64 value = 0;
  constexpr u64 MAX = std::numeric_limits<u64>::max();
  for (char ch : t) {
    if (ch < '0' || ch > '9') return fallback;
    const u64 digit = static_cast<u64>(ch - '0');
    // Overflow is rejected before it happens. "18446744073709551615" parses to the maximum, while
    // "18446744073709551616" fails at its last digit and gives the fallback.
    if (value > (MAX - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  return value;
}

// Function-local statics: initialised once, thread-safe, on first use.
EdcMode read_edc_mt() {
  // The variable is read once per process, so later changes to the environment have no effect.
  static const EdcMode value = parse_edc_mt(env("ZV_H264_EDC_MT"));
  return value;
}

u64 read_edc_bound() {
  // Unset or malformed gives 256.
  static const u64 value = parse_setting_u64(env("ZV_H264_EDC_BOUND"), 256);
  return value;
}

u64 read_frame_threads() {
  // Unset or malformed gives 0, which keeps the pipeline allowed.
  static const u64 value = parse_setting_u64(env("ZV_H264_FRAME_THREADS"), 0);
  return value;
}

}  // namespace tovrane::h264

namespace tovrane::mb16 {

namespace {

// In Auto mode, a CABAC slice is pipelined only above 38.4 average bits per macroblock and in
// pictures of at most 5000 macroblocks.
constexpr double AUTO_MIN_BITS_PER_MB = 38.4;
constexpr u64 AUTO_MAX_MBS = 5000;

// The arguments are bundled so that one void* callback can run either on the calling thread or
// through run_pipelined.
struct CavlcArgs {
  PicCtx* ctx;
  h264::BitReader* r;
  bool is_p;
  u64 first_mb;
};

struct CabacArgs {
  PicCtx* ctx;
  const u8* rbsp;
  u64 len;
  u64 data_offset;
  u8 slice_qp;
  u32 cabac_init_idc;
  bool is_i;
  bool is_p;
  u64 first_mb;
};

SliceOutcome cavlc_work(void* p) {
  auto& a = *static_cast<CavlcArgs*>(p);
  return decode_slice_cavlc(*a.ctx, *a.r, a.is_p, a.first_mb);
}

SliceOutcome cabac_work(void* p) {
  auto& a = *static_cast<CabacArgs*>(p);
  return decode_slice_cabac(*a.ctx, a.rbsp, a.len, a.data_offset, a.slice_qp, a.cabac_init_idc, a.is_i,
                            a.is_p, a.first_mb);
}

// A setting is read by the first slice that reaches its test: the mode only once the frame-thread count
// lets the pipeline run.
u64 frame_threads() {
  return h264::read_frame_threads();
}
h264::EdcMode edc_mode() {
  // With two or more frame threads, the mode is Off and ZV_H264_EDC_MT is never read.
  return h264::read_frame_threads() < 2 ? h264::read_edc_mt() : h264::EdcMode::Off;
}

void start_slice(PicCtx& ctx, u64 first_mb) {
  // Pending runs are written before the new slice, so a run never joins macroblocks across a slice
  // boundary.
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
  ctx.record_slice_start(first_mb);
}

}  // namespace

bool pipeline_cavlc(bool is_p, bool is_b_slice, u64 frame_threads, h264::EdcMode mode) {
  // Only On pipelines CAVLC slices. Auto keeps them on the calling thread.
  return (is_p || is_b_slice) && frame_threads < 2 && mode == h264::EdcMode::On;
}

bool pipeline_cabac(bool is_i, bool is_p, bool is_b_slice, u64 frame_threads, h264::EdcMode mode,
                    double bits_per_mb, u64 mb_count) {
  if (is_i || !(is_p || is_b_slice) || frame_threads >= 2 || mode == h264::EdcMode::Off) return false;
  // The negated test also rejects NaN. While the average is still 0, Auto keeps the slice on the
  // calling thread.
  if (mode == h264::EdcMode::Auto && (!(bits_per_mb > AUTO_MIN_BITS_PER_MB) || mb_count > AUTO_MAX_MBS)) {
    return false;
  }
  return true;
}

double next_cabac_average(double average, u64 data_bytes, u64 mbs) {
  const double x = 8.0 * static_cast<double>(data_bytes) / static_cast<double>(mbs);
  // An average of 0 counts as no history. With 1000 bytes over 100 macroblocks, x is 80, and a
  // later slice at 50 gives 0.75 * 80 + 0.25 * 50 = 72.5.
  return average == 0.0 ? x : 0.75 * average + 0.25 * x;
}

SliceOutcome run_slice_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb) {
  start_slice(ctx, first_mb);
  CavlcArgs args{&ctx, &r, is_p, first_mb};
  const bool piped =
      (is_p || ctx.is_b_slice) && pipeline_cavlc(is_p, ctx.is_b_slice, frame_threads(), edc_mode());
  return piped ? run_pipelined(ctx, cavlc_work, &args) : cavlc_work(&args);
}

SliceOutcome run_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                             u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb) {
  start_slice(ctx, first_mb);
  CabacArgs args{&ctx, rbsp, len, data_offset, slice_qp, cabac_init_idc, is_i, is_p, first_mb};
  const bool piped = !is_i && (is_p || ctx.is_b_slice) &&
                     pipeline_cabac(is_i, is_p, ctx.is_b_slice, frame_threads(), edc_mode(),
                                    ctx.cabac_bits_per_mb, ctx.mb_count());
  const SliceOutcome out = piped ? run_pipelined(ctx, cabac_work, &args) : cabac_work(&args);
  // The average is updated only for successful slices that decoded at least one macroblock, which
  // also keeps mbs nonzero. Slice data shorter than data_offset counts as 0 bytes.
  if (out.ok && out.next_mb > first_mb) {
    const u64 data_bytes = len > data_offset ? len - data_offset : 0;
    ctx.cabac_bits_per_mb = next_cabac_average(ctx.cabac_bits_per_mb, data_bytes, out.next_mb - first_mb);
  }
  return out;
}

}  // namespace tovrane::mb16
