// Stand-ins for the macroblock layer: until it lands, every slice's data is refused, and the pending work
// that only it creates never exists.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {
constexpr std::string_view kNotYet = "slice data not supported yet";
}

SliceOutcome decode_slice_cavlc(PicCtx&, h264::BitReader&, bool, u64) { return {false, 0, kNotYet}; }



// Stand-ins for direct prediction until it lands: every direct region is predicted from reference index 0 of
// both lists with zero vectors, and B_Skip is refused.
namespace {
constexpr std::string_view kDirectNotYet = "direct prediction not supported yet";
}

void PicCtx::predict_direct(u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, std::span<u8, 256> luma,
                            std::span<u8, 128> chroma) {
  store_motion(mb_x, mb_y, x, y, w, h, 0, Mv{}, 0, Mv{});
  predict_or_queue(mb_x, mb_y, x, y, w, h, 0, Mv{}, 0, Mv{}, luma, chroma);
}

void apply_spatial_direct(PicCtx& ctx, u64 mb_x, u64 mb_y, u64 x, u64 y, u64 w, u64 h, std::span<u8, 256> luma,
                          std::span<u8, 128> chroma, const DirectPred& d) {
  ctx.store_motion(mb_x, mb_y, x, y, w, h, d.ref_l0, d.mv_l0, d.ref_l1, d.mv_l1);
  ctx.predict_or_queue(mb_x, mb_y, x, y, w, h, d.ref_l0, d.mv_l0, d.ref_l1, d.mv_l1, luma, chroma);
}

std::optional<MbError> decode_b_skip_direct(PicCtx& ctx, u64, u64) {
  ++ctx.skipped_count;
  if (ctx.ref_list0.empty() || ctx.ref_list1.empty()) return MbError{"B without references"};
  return MbError{kDirectNotYet};
}

}  // namespace tovrane::mb16
