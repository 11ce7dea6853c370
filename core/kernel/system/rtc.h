#pragma once
// System time and the real-time clock. Every clock the guest sees comes from the emulated clock, never
// from the host's: two runs of a game see the same times. The wall clock starts at 2008-01-01 00:00:00
// UTC, local time is UTC, and ticks count microseconds from 0001-01-01 in the proleptic Gregorian
// calendar.

#include "base/types.h"

namespace tovrane {

struct HleCtx;

namespace rtc {

/// Seconds from 1970-01-01 to 2008-01-01.
inline constexpr u32 UNIX_2008 = 1199145600;
/// Microseconds from 0001-01-01 to 2008-01-01.
inline constexpr u64 TICK_2008 = 63334742400000000;
inline constexpr u32 TICKS_PER_SECOND = 1'000'000;
/// Bytes of a guest date-time record.
inline constexpr u32 DATE_SIZE = 16;

/// A guest date-time record.
struct DateTime {
  u16 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  u32 microsecond = 0;
  bool operator==(const DateTime&) const = default;
};

/// Days from 1970-01-01 to (year, month, day); the day carries over, a month beyond 12 counts from March.
i64 days_from_civil(i64 year, i64 month, i64 day);
/// The date of a tick; the year keeps its low 16 bits.
DateTime date_of_tick(u64 tick);
/// The tick of a date whose month is 1..12; day, hour, minute and second carry over, unchecked.
u64 tick_of_date(const DateTime& d);
bool is_leap_year(u32 year);
/// 28 to 31; the month must be 1..12.
u32 days_in_month(u32 year, u32 month);
/// 0 when valid, else minus the number of the first bad field (year -1 ... microsecond -7).
i32 check_valid(const DateTime& d);

/// Also sceRtcGetAccumulativeTime and sceRtcGetAccumlativeTime.
void sceKernelGetSystemTimeWide(HleCtx& ctx);
/// Also sceKernelLibcClock.
void sceKernelGetSystemTimeLow(HleCtx& ctx);
void sceKernelGetSystemTime(HleCtx& ctx);
void sceKernelSysClock2USec(HleCtx& ctx);
void sceKernelSysClock2USecWide(HleCtx& ctx);
void sceKernelUSec2SysClock(HleCtx& ctx);
void sceKernelUSec2SysClockWide(HleCtx& ctx);

void sceKernelLibcTime(HleCtx& ctx);
void sceKernelLibcGettimeofday(HleCtx& ctx);

void sceRtcGetTickResolution(HleCtx& ctx);
void sceRtcGetCurrentTick(HleCtx& ctx);
void sceRtcGetCurrentClock(HleCtx& ctx);
void sceRtcGetCurrentClockLocalTime(HleCtx& ctx);
void sceRtcGetTick(HleCtx& ctx);
void sceRtcSetTick(HleCtx& ctx);
/// Also sceRtcConvertLocalTimeToUTC: local time is UTC.
void sceRtcConvertUtcToLocalTime(HleCtx& ctx);
void sceRtcIsLeapYear(HleCtx& ctx);
void sceRtcGetDaysInMonth(HleCtx& ctx);
void sceRtcGetDayOfWeek(HleCtx& ctx);
void sceRtcCheckValid(HleCtx& ctx);
void sceRtcTickAddMicroseconds(HleCtx& ctx);
void sceRtcTickAddSeconds(HleCtx& ctx);
void sceRtcTickAddDays(HleCtx& ctx);
void sceRtcCompareTick(HleCtx& ctx);

}  // namespace rtc
}  // namespace tovrane
