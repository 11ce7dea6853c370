// CABAC context initialisation.

#include "h264/mb16/cabac.h"

#include <algorithm>

namespace tovrane::mb16 {

void CabacEngine::init_contexts(u8 slice_qp, u32 init_type) {
  if (init_type > 3) h264::fatal("CABAC init type out of range");
  const i32 qp = std::min<i32>(slice_qp, 51);
  for (u32 i = 0; i < CABAC_INIT_MN.size(); ++i) {
    const i32 m = CABAC_INIT_MN[i][2 * init_type];
    const i32 n = CABAC_INIT_MN[i][2 * init_type + 1];
    // An arithmetic shift: negative products round towards minus infinity.
    const i32 pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
    states[i] = static_cast<u8>(pre <= 63 ? 2 * (63 - pre) : 2 * (pre - 64) + 1);
  }
  std::fill(states.begin() + CABAC_INIT_MN.size(), states.end(), u8{0});
}

}  // namespace tovrane::mb16
