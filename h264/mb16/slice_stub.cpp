// Stand-ins for the macroblock layer: until it lands, every slice's data is refused, and the pending work
// that only it creates never exists.

#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {
constexpr std::string_view kNotYet = "slice data not supported yet";
}

SliceOutcome decode_slice_cavlc(PicCtx&, h264::BitReader&, bool, u64) { return {false, 0, kNotYet}; }

SliceOutcome decode_slice_cabac(PicCtx&, const u8*, u64, u64, u8, u32, bool, bool, u64) {
  return {false, 0, kNotYet};
}

void PicCtx::flush_skip_run() { skip_run_kind = 255; }
void PicCtx::flush_zero_run() { zero_run_kind = 2; }
void PicCtx::run_pending_jobs() { jobs.clear(); }

}  // namespace tovrane::mb16
