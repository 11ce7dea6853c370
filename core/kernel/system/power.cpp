/*
 * Validates and stores the CPU and bus clocks in the kernel, answers the clock queries from those
 * stored values, and reports a battery that never drains.
 */
#include "core/kernel/system/power.h"

#include <algorithm>

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"

namespace tovrane::power {

namespace {

bool valid_cpu(u32 mhz) {
  return mhz >= 1 && mhz <= MAX_CPU_MHZ;
}
bool valid_bus(u32 mhz) {
  return mhz >= 1 && mhz <= MAX_BUS_MHZ;
}

}  // namespace

void set_cpu_mhz(Kernel& k, u32 mhz) {
  k.cpu_mhz = mhz;
  // Integer picoseconds per instruction: 333 MHz gives 3003 ps and 1 MHz gives 1,000,000. Callers
  // here pass only values that valid_cpu accepted, so the divisor is never zero.
  k.ps_per_insn = 1'000'000 / mhz;
}

void scePowerSetClockFrequency(HleCtx& ctx) {
  // a0, the PLL clock, is not used. Both clocks change, or neither.
  const u32 cpu = ctx.arg(1), bus = ctx.arg(2);
  if (!valid_cpu(cpu) || !valid_bus(bus)) return ctx.ret(ERR_INVALID_VALUE);
  set_cpu_mhz(ctx.kernel, cpu);
  ctx.kernel.bus_mhz = bus;
  ctx.ret(0);
}

void scePowerSetCpuClockFrequency(HleCtx& ctx) {
  if (!valid_cpu(ctx.arg(0))) return ctx.ret(ERR_INVALID_VALUE);
  set_cpu_mhz(ctx.kernel, ctx.arg(0));
  ctx.ret(0);
}

void scePowerSetBusClockFrequency(HleCtx& ctx) {
  if (!valid_bus(ctx.arg(0))) return ctx.ret(ERR_INVALID_VALUE);
  ctx.kernel.bus_mhz = ctx.arg(0);
  ctx.ret(0);
}

void scePowerGetCpuClockFrequency(HleCtx& ctx) {
  ctx.ret(ctx.kernel.cpu_mhz);
}
void scePowerGetBusClockFrequency(HleCtx& ctx) {
  ctx.ret(ctx.kernel.bus_mhz);
}
void scePowerGetPllClockFrequencyInt(HleCtx& ctx) {
  // The PLL answer is the larger of the CPU clock and twice the bus clock: 333/166 gives 333, and
  // 100/111 gives 222.
  ctx.ret(std::max(ctx.kernel.cpu_mhz, 2 * ctx.kernel.bus_mhz));
}
void scePowerGetBatteryLifePercent(HleCtx& ctx) {
  // The battery is always reported full.
  ctx.ret(100);
}
void scePowerGetBatteryLifeTime(HleCtx& ctx) {
  // The remaining battery time is a fixed value.
  ctx.ret(300);
}

}  // namespace tovrane::power
