/*
 * Each call writes fixed values to the two guest addresses it is given and returns 0; no state is
 * read or kept.
 */
#include "core/kernel/system/impose.h"

#include "core/kernel/hle.h"
#include "core/mem.h"

namespace tovrane::impose {

void sceImposeGetLanguageMode(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(0), 1);  // language
  ctx.mem.write_u32_opt(ctx.arg(1), 1);  // button assignment
  ctx.ret(0);
}

void sceImposeGetBatteryIconStatus(HleCtx& ctx) {
  ctx.mem.write_u32_opt(ctx.arg(0), 0);  // not charging
  ctx.mem.write_u32_opt(ctx.arg(1), 3);  // full
  ctx.ret(0);
}

}  // namespace tovrane::impose
