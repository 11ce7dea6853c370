#pragma once
// sceDmac: DMA memory copies, done at once and taking no emulated time.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace dmac {

inline constexpr u32 ERR_ILLEGAL_ARGUMENT = 0x80000103;

/// Also sceDmacTryMemcpy.
void sceDmacMemcpy(HleCtx& ctx);

}  // namespace dmac
}  // namespace tovrane
