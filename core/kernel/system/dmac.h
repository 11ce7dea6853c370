#pragma once
// sceDmac: DMA memory copies, done at once and taking no emulated time.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace dmac {

/// Also sceDmacTryMemcpy.
void sceDmacMemcpy(HleCtx& ctx);

}  // namespace dmac
}  // namespace tovrane
