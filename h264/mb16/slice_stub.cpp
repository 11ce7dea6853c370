// Stand-ins for the macroblock layer: until it lands, every slice's data is refused, and the pending work
// that only it creates never exists.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {
constexpr std::string_view kNotYet = "slice data not supported yet";
}

SliceOutcome decode_slice_cavlc(PicCtx&, h264::BitReader&, bool, u64) { return {false, 0, kNotYet}; }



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
