/*
 * Reports the fixed volatile area through a1 and a2 and always succeeds.
 */
#include "core/kernel/system/suspend.h"

#include "core/kernel/hle.h"
#include "core/mem.h"

namespace tovrane::suspend {

void sceKernelVolatileMemLock(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(1), VOLATILE_ADDR);
  ctx.mem.write_u32_opt(ctx.arg(2), VOLATILE_SIZE);
  ctx.ret(0);
}

}  // namespace tovrane::suspend
