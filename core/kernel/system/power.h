#pragma once
// scePower: the clock frequencies and the battery of an always-powered console with a full battery.
// The CPU clock is the one answer with an effect: it sets the emulated time each instruction takes.

#include "base/types.h"

namespace tovrane {

struct HleCtx;
struct Kernel;

namespace power {

inline constexpr u32 MAX_CPU_MHZ = 333;
inline constexpr u32 MAX_BUS_MHZ = 166;

/// The CPU clock in MHz (1..333) and with it the picoseconds each emulated instruction takes.
void set_cpu_mhz(Kernel& k, u32 mhz);

/// Also scePower_EBD177D6.
void scePowerSetClockFrequency(HleCtx& ctx);
void scePowerSetCpuClockFrequency(HleCtx& ctx);
void scePowerSetBusClockFrequency(HleCtx& ctx);
/// Also scePowerGetCpuClockFrequencyInt.
void scePowerGetCpuClockFrequency(HleCtx& ctx);
/// Also scePowerGetBusClockFrequencyInt.
void scePowerGetBusClockFrequency(HleCtx& ctx);
void scePowerGetPllClockFrequencyInt(HleCtx& ctx);
void scePowerGetBatteryLifePercent(HleCtx& ctx);
void scePowerGetBatteryLifeTime(HleCtx& ctx);

}  // namespace power
}  // namespace tovrane
