#pragma once
// sceSuspendForUser: power locks, which need nothing, and the volatile memory area, which is always
// free: every lock succeeds at once and nobody waits.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace suspend {

inline constexpr u32 VOLATILE_ADDR = 0x08400000;
inline constexpr u32 VOLATILE_SIZE = 0x400000;

/// Also sceKernelVolatileMemTryLock.
void sceKernelVolatileMemLock(HleCtx& ctx);

}  // namespace suspend
}  // namespace tovrane
