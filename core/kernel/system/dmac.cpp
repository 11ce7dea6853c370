#include "core/kernel/system/dmac.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/mem.h"

namespace tovrane::dmac {

namespace {

// Whether len bytes from `addr` lie within one guest memory region.
bool fits(const Memory& mem, u32 addr, u32 len) {
  const auto region = mem.slice(addr);
  return region && region->size() >= len;
}

}  // namespace

void sceDmacMemcpy(HleCtx& ctx) {
  const u32 dst = ctx.arg(0), src = ctx.arg(1), len = ctx.arg(2);
  if (len == 0 || !fits(ctx.mem, src, len) || !fits(ctx.mem, dst, len)) return ctx.ret(ERR_INVALID_POINTER);
  // The source is read whole before anything is written: overlapping ranges copy as a move does.
  // The write counts a code write when it overwrites pre-decoded code.
  ctx.mem.write_bytes(dst, ctx.mem.read_bytes(src, len));
  ctx.ret(0);
}

}  // namespace tovrane::dmac
