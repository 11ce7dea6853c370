#include "kernel/system/suspend.h"

#include "kernel/hle.h"
#include "mem.h"

namespace tovrane::suspend {

void sceKernelVolatileMemLock(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(1), VOLATILE_ADDR);
  ctx.mem.write_u32_opt(ctx.arg(2), VOLATILE_SIZE);
  ctx.ret(0);
}

}  // namespace tovrane::suspend
