// Stand-ins for the macroblock layer: until it lands, every slice's data is refused, and the pending work
// that only it creates never exists.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

namespace {
constexpr std::string_view kNotYet = "slice data not supported yet";
}

SliceOutcome decode_slice_cavlc(PicCtx&, h264::BitReader&, bool, u64) { return {false, 0, kNotYet}; }

}  // namespace tovrane::mb16
