// Stand-ins for the macroblock layer: until it lands, every slice's data is refused, and the pending work
// that only it creates never exists.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {
constexpr std::string_view kNotYet = "slice data not supported yet";
}

SliceOutcome decode_slice_cavlc(PicCtx&, h264::BitReader&, bool, u64) { return {false, 0, kNotYet}; }

SliceOutcome run_slice_cavlc(PicCtx& ctx, h264::BitReader& r, bool is_p, u64 first_mb) {
  if (ctx.skip_run_kind != 255) ctx.flush_skip_run();
  if (ctx.zero_run_kind != 2) ctx.flush_zero_run();
  return decode_slice_cavlc(ctx, r, is_p, first_mb);
}

SliceOutcome run_slice_cabac(PicCtx& ctx, const u8* rbsp, u64 len, u64 data_offset, u8 slice_qp,
                             u32 cabac_init_idc, bool is_i, bool is_p, u64 first_mb) {
  return decode_slice_cabac(ctx, rbsp, len, data_offset, slice_qp, cabac_init_idc, is_i, is_p, first_mb);
}

void PicCtx::deblock_rows(u64) {}

void PicCtx::end_row(u64 row) {
  if (rows_ended >= row) return;
  if (!jobs.empty()) run_pending_jobs();
  for (u64 r = rows_ended; r < row; ++r) deblock_rows(r);
  rows_ended = row;
}
void PicCtx::drain_jobs() {
  if (!jobs.empty()) run_pending_jobs();
}
void PicCtx::send_batch() {}

namespace {
constexpr std::string_view kInterNotYet = "inter macroblocks not supported yet";
}

std::optional<MbError> decode_p_skip_cabac(PicCtx&, const CabacMbPos&) { return MbError{kInterNotYet}; }
std::optional<MbError> decode_p_inter_cabac(CabacEngine&, PicCtx&, const CabacMbPos&, u32, bool&) {
  return MbError{kInterNotYet};
}
std::optional<MbError> decode_b_skip_cabac(PicCtx&, const CabacMbPos&) { return MbError{kInterNotYet}; }
std::optional<MbError> decode_b_inter_cabac(CabacEngine&, PicCtx&, const CabacMbPos&, u32, bool&) {
  return MbError{kInterNotYet};
}

}  // namespace tovrane::mb16
