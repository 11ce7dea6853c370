// Stand-ins for parts of the macroblock layer that have not landed yet.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/cavlc_inter.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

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
