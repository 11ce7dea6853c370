/*
 * Turns the kernel's picosecond clock into microsecond system time, Unix wall seconds and RTC
 * ticks. It converts between ticks and 16-byte guest date records, which hold six u16 fields and
 * then a u32 microsecond, and implements the kernel and RTC time calls on top of these. Date
 * arithmetic works in signed day counts from 1970-01-01. Ticks are turned into that base by moving
 * DAYS_TO_1970 days.
 */
#include "core/kernel/system/rtc.h"

#include "core/kernel/errors.h"
#include "core/kernel/hle.h"
#include "core/kernel/kernel.h"
#include "core/mem.h"

namespace tovrane::rtc {

namespace {

constexpr i64 SECONDS_PER_DAY = 86400;
// Days from 0001-01-01 to 1970-01-01.
constexpr i64 DAYS_TO_1970 = 719162;
constexpr u64 US_PER_DAY = 86'400'000'000;

// Rounds toward minus infinity, while C++ division truncates: floor_div(-1, 7) is -1, where -1 / 7
// is 0. Dates before 1970 and the weekday need this.
i64 floor_div(i64 a, i64 b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The (year, month, day) of a day count from 1970-01-01: 400-year eras of 146097 days, with years
// counted from March so that the leap day falls at a year's end.
void civil_from_days(i64 z, i64& year, u32& month, u32& day) {
  // Moves the base from 1970-01-01 to 0000-03-01, so every era and every year starts on a March.
  z += 719468;
  const i64 era = floor_div(z, 146097);
  const i64 doe = z - era * 146097;
  // The year of the era, 0..399. The three corrections remove the leap days at the 4-, 100- and
  // 400-year boundaries, so that the last day of a leap year does not spill into the next year.
  const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March, 0..11. Each 5 months span 153 days.
  const i64 mp = (5 * doy + 2) / 153;
  day = static_cast<u32>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<u32>(mp < 10 ? mp + 3 : mp - 9);
  // January and February (mp 10 and 11) belong to the next civil year.
  year = yoe + era * 400 + (month <= 2);
}

u64 system_us(const Kernel& k) {
  // System time starts at 0 with the emulated clock and counts whole microseconds.
  return k.clock_ps / 1'000'000;
}
u64 current_tick(const Kernel& k) {
  // When the emulated clock reads 0, the current tick is 2008-01-01 00:00:00.
  return system_us(k) + TICK_2008;
}
u32 wall_seconds(const Kernel& k) {
  // Whole emulated seconds plus the 2008 epoch, kept to 32 bits.
  return static_cast<u32>(k.clock_ps / 1'000'000'000'000 + UNIX_2008);
}

DateTime read_date(Memory& mem, u32 addr) {
  return {mem.read_u16(addr),     mem.read_u16(addr + 2),  mem.read_u16(addr + 4), mem.read_u16(addr + 6),
          mem.read_u16(addr + 8), mem.read_u16(addr + 10), mem.read_u32(addr + 12)};
}

void write_date(Memory& mem, u32 addr, const DateTime& d) {
  mem.write_u16(addr, d.year);
  mem.write_u16(addr + 2, d.month);
  mem.write_u16(addr + 4, d.day);
  mem.write_u16(addr + 6, d.hour);
  mem.write_u16(addr + 8, d.minute);
  mem.write_u16(addr + 10, d.second);
  mem.write_u32(addr + 12, d.microsecond);
}

void ret64(HleCtx& ctx, u64 v) {
  // A 64-bit result returns its low word in v0 and its high word in v1.
  ctx.cpu.gpr[reg::V0] = static_cast<u32>(v);
  ctx.cpu.gpr[reg::V1] = static_cast<u32>(v >> 32);
}

// Example: 2,500,000 µs is written as 2 seconds and 500,000 µs.
void split_us(HleCtx& ctx, u64 value, u32 seconds_addr, u32 us_addr) {
  ctx.mem.write_u32_opt(seconds_addr, static_cast<u32>(value / 1'000'000));
  ctx.mem.write_u32_opt(us_addr, static_cast<u32>(value % 1'000'000));
  ctx.ret(0);
}

// destination = source + amount * unit, wrapping; the amount is the 64-bit a2 (low), a3 (high).
void tick_add(HleCtx& ctx, u64 unit) {
  const u64 amount = ctx.arg(2) | (u64{ctx.arg(3)} << 32);
  // The addition and the multiplication both wrap modulo 2^64.
  ctx.mem.write_u64(ctx.arg(0), ctx.mem.read_u64(ctx.arg(1)) + amount * unit);
  ctx.ret(0);
}

}  // namespace

// A month beyond 12 is not folded into years: it counts 30.6 days a step from March, so month 573 of
// 2000 lands in 2047-12, where the console's own weekday lookup lands too.
i64 days_from_civil(i64 year, i64 month, i64 day) {
  // January and February count as months 11 and 12 of the previous year.
  year -= month <= 2;
  const i64 era = floor_div(year, 400);
  const i64 yoe = year - era * 400;
  // The day of a year that starts in March: month 13 of 2000 gives 306, which is 2001-01-01.
  const i64 doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves the era-based count back to the 1970 base.
  return era * 146097 + doe - 719468;
}

DateTime date_of_tick(u64 tick) {
  // Negative for ticks before 1970. floor_div then keeps the second of the day (sod) in 0..86399.
  const i64 seconds = static_cast<i64>(tick / 1'000'000) - DAYS_TO_1970 * SECONDS_PER_DAY;
  const i64 days = floor_div(seconds, SECONDS_PER_DAY);
  const i64 sod = seconds - days * SECONDS_PER_DAY;
  i64 year = 0;
  u32 month = 0, day = 0;
  civil_from_days(days, year, month, day);
  return {static_cast<u16>(year),
          static_cast<u16>(month),
          static_cast<u16>(day),
          static_cast<u16>(sod / 3600),
          static_cast<u16>(sod / 60 % 60),
          static_cast<u16>(sod % 60),
          static_cast<u32>(tick % 1'000'000)};
}

u64 tick_of_date(const DateTime& d) {
  // The 1970 base is moved to the tick base of 0001-01-01.
  const i64 days = days_from_civil(d.year, d.month, d.day) + DAYS_TO_1970;
  const u64 seconds =
      static_cast<u64>(days * SECONDS_PER_DAY) + u64{d.hour} * 3600 + u64{d.minute} * 60 + d.second;
  return seconds * 1'000'000 + d.microsecond;
}

bool is_leap_year(u32 year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

u32 days_in_month(u32 year, u32 month) {
  constexpr u32 DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed with month-1, so the month must be 1..12: 2000-02 gives 29 and 1900-02
  // gives 28.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

i32 check_valid(const DateTime& d) {
  if (d.year < 1 || d.year > 9999) return -1;
  if (d.month < 1 || d.month > 12) return -2;
  // The month is checked first, so days_in_month is only called with a valid index.
  if (d.day == 0 || d.day > days_in_month(d.year, d.month)) return -3;
  if (d.hour > 23) return -4;
  if (d.minute >= 60) return -5;
  if (d.second >= 60) return -6;
  if (d.microsecond >= 1'000'000) return -7;
  return 0;
}

void sceKernelGetSystemTimeWide(HleCtx& ctx) {
  ret64(ctx, system_us(ctx.kernel));
}

void sceKernelGetSystemTimeLow(HleCtx& ctx) {
  ctx.ret(static_cast<u32>(system_us(ctx.kernel)));
}

void sceKernelGetSystemTime(HleCtx& ctx) {
  ctx.mem.write_u64(ctx.arg(0), system_us(ctx.kernel));
  ctx.ret(0);
}

// System clock values and microseconds are the same unit, so the value is only split.
void sceKernelSysClock2USec(HleCtx& ctx) {
  split_us(ctx, ctx.mem.read_u64(ctx.arg(0)), ctx.arg(1), ctx.arg(2));
}

void sceKernelSysClock2USecWide(HleCtx& ctx) {
  split_us(ctx, ctx.arg(0) | (u64{ctx.arg(1)} << 32), ctx.arg(2), ctx.arg(3));
}

void sceKernelUSec2SysClock(HleCtx& ctx) {
  // The 32-bit microsecond count is stored as a 64-bit clock value unchanged.
  ctx.mem.write_u64(ctx.arg(1), ctx.arg(0));
  ctx.ret(0);
}

void sceKernelUSec2SysClockWide(HleCtx& ctx) {
  ret64(ctx, ctx.arg(0));
}

void sceKernelLibcTime(HleCtx& ctx) {
  const u32 s = wall_seconds(ctx.kernel);
  ctx.mem.write_u32_opt(ctx.arg(0), s);
  ctx.ret(s);
}

void sceKernelLibcGettimeofday(HleCtx& ctx) {
  if (const u32 tv = ctx.arg(0); tv != 0) {
    ctx.mem.write_u32(tv, wall_seconds(ctx.kernel));
    // The microsecond fraction and the wall seconds come from the same emulated clock, and
    // UNIX_2008 is a whole number of seconds, so the two fields agree.
    ctx.mem.write_u32(tv + 4, static_cast<u32>(system_us(ctx.kernel) % 1'000'000));
  }
  ctx.ret(0);
}

void sceRtcGetTickResolution(HleCtx& ctx) {
  ctx.ret(TICKS_PER_SECOND);
}

void sceRtcGetCurrentTick(HleCtx& ctx) {
  ctx.mem.write_u64(ctx.arg(0), current_tick(ctx.kernel));
  ctx.ret(0);
}

void sceRtcGetCurrentClock(HleCtx& ctx) {
  // a1 is a signed minute offset: -60 subtracts 3,600,000,000 µs, and the addition wraps.
  const i64 minutes = static_cast<i32>(ctx.arg(1));
  const u64 tick = current_tick(ctx.kernel) + static_cast<u64>(minutes * 60'000'000);
  write_date(ctx.mem, ctx.arg(0), date_of_tick(tick));
  ctx.ret(0);
}

void sceRtcGetCurrentClockLocalTime(HleCtx& ctx) {
  write_date(ctx.mem, ctx.arg(0), date_of_tick(current_tick(ctx.kernel)));
  ctx.ret(0);
}

void sceRtcGetTick(HleCtx& ctx) {
  const DateTime d = read_date(ctx.mem, ctx.arg(0));
  // Only the day and the month are checked. Other fields carry over as they are, and month 1..12
  // is what tick_of_date needs.
  if (d.day == 0 || d.month < 1 || d.month > 12) return ctx.ret(ERR_INVALID_VALUE);
  ctx.mem.write_u64(ctx.arg(1), tick_of_date(d));
  ctx.ret(0);
}

void sceRtcSetTick(HleCtx& ctx) {
  write_date(ctx.mem, ctx.arg(0), date_of_tick(ctx.mem.read_u64(ctx.arg(1))));
  ctx.ret(0);
}

void sceRtcConvertUtcToLocalTime(HleCtx& ctx) {
  ctx.mem.write_u64(ctx.arg(1), ctx.mem.read_u64(ctx.arg(0)));
  ctx.ret(0);
}

void sceRtcIsLeapYear(HleCtx& ctx) {
  ctx.ret(is_leap_year(ctx.arg(0)) ? 1 : 0);
}

void sceRtcGetDaysInMonth(HleCtx& ctx) {
  const u32 month = ctx.arg(1);
  if (month < 1 || month > 12) return ctx.ret(ERR_INVALID_VALUE);
  ctx.ret(days_in_month(ctx.arg(0), month));
}

void sceRtcGetDayOfWeek(HleCtx& ctx) {
  const i64 days = days_from_civil(ctx.arg(0), ctx.arg(1), ctx.arg(2));
  // 1970-01-01 was a Thursday (4), and 0 is Sunday. The floored modulo keeps the result in 0..6
  // for earlier dates: day -1 gives 3.
  ctx.ret(static_cast<u32>(days + 4 - 7 * floor_div(days + 4, 7)));
}

void sceRtcCheckValid(HleCtx& ctx) {
  ctx.ret(static_cast<u32>(check_valid(read_date(ctx.mem, ctx.arg(0)))));
}

void sceRtcTickAddMicroseconds(HleCtx& ctx) {
  tick_add(ctx, 1);
}
void sceRtcTickAddSeconds(HleCtx& ctx) {
  tick_add(ctx, TICKS_PER_SECOND);
}
void sceRtcTickAddDays(HleCtx& ctx) {
  tick_add(ctx, US_PER_DAY);
}

void sceRtcCompareTick(HleCtx& ctx) {
  const u64 a = ctx.mem.read_u64(ctx.arg(0)), b = ctx.mem.read_u64(ctx.arg(1));
  // A lesser first tick returns -1 as 0xFFFFFFFF.
  ctx.ret(a > b ? 1 : a < b ? 0xFFFFFFFF : 0);
}

}  // namespace tovrane::rtc
