// Stand-ins for parts of the macroblock layer that have not landed yet.

#include "h264/mb16/cabac_slice.h"
#include "h264/mb16/cavlc_inter.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {

// Stand-ins for direct prediction and B_Skip (declared in cavlc_inter.h): B_Skip is refused, direct regions
// are left unpredicted.
std::optional<MbError> decode_b_skip_direct(PicCtx& ctx, u64, u64) {
  ++ctx.skipped_count;
  return MbError{"direct prediction not supported yet"};
}
void predict_direct(PicCtx&, u64, u64, u64, u64, u64, u64, std::span<u8, 256>, std::span<u8, 128>) {}
void predict_direct_spatial(PicCtx&, u64, u64, u64, u64, u64, u64, std::span<u8, 256>, std::span<u8, 128>,
                            const Neighbours&) {}
void apply_spatial_direct(PicCtx&, u64, u64, u64, u64, u64, u64, std::span<u8, 256>, std::span<u8, 128>,
                          const DirectPred&) {}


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
