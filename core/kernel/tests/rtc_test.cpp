/*
 * Tests the emulated real-time-clock and system-time calls through the HLE fixture. Each test
 * writes dates or 64-bit ticks into guest memory at fixed addresses, invokes a call by name, and
 * checks the returned register or the memory written back. Ticks are microseconds from 0001-01-01
 * 00:00, and a reference table drives round trips between dates and ticks. Further tests cover
 * field validation, unchecked month and day carries, leap years, and the clock at power-on and as
 * the emulated clock advances. The rest cover system-clock conversions and wrapping tick
 * arithmetic.
 */
#include "core/kernel/system/rtc.h"

#include <gtest/gtest.h>

#include "core/kernel/errors.h"
#include "core/tests/support/hle_fixture.h"

namespace tovrane {
namespace {

using rtc::DateTime;

// Scratch areas 0x100 apart, so a 16-byte date and the 8-byte ticks never overlap.
constexpr u32 DATE = 0x08100000;
constexpr u32 TICK = 0x08100100;
constexpr u32 TICK2 = 0x08100200;
constexpr u32 OUT = 0x08100300;

class RtcTest : public test::HleTest {
 protected:
  // Guest date layout: six u16 fields, year to second, at offsets 0 to 10, then the u32
  // microsecond at offset 12; date_at reads the same layout, so the two must change together.
  void put_date(u32 addr, const DateTime& d) {
    const u16 f[] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
    for (u32 i = 0; i < 6; ++i) mem.write_u16(addr + 2 * i, f[i]);
    mem.write_u32(addr + 12, d.microsecond);
  }
  DateTime date_at(u32 addr) {
    return {mem.read_u16(addr),     mem.read_u16(addr + 2),  mem.read_u16(addr + 4), mem.read_u16(addr + 6),
            mem.read_u16(addr + 8), mem.read_u16(addr + 10), mem.read_u32(addr + 12)};
  }
  // Joins the result registers into one 64-bit value, V0 as the low word and V1 as the high, as
  // the wide calls return.
  u64 v0v1() { return cpu.gpr[reg::V0] | (u64{cpu.gpr[reg::V1]} << 32); }
};

// Ticks and weekdays from Python's datetime: (d - datetime(1,1,1)) // timedelta(microseconds=1) and
// d.isoweekday() % 7, across leap days, century years and both ends of the valid range.
struct Calendar {
  DateTime date;
  // Microseconds since 0001-01-01 00:00:00; the first row pins that origin at tick 0.
  u64 tick;
  u32 weekday;  ///< 0 = Sunday
};
constexpr Calendar CALENDAR[] = {
    {{1, 1, 1, 0, 0, 0, 0}, 0u, 1},
    {{1, 1, 1, 0, 0, 0, 1}, 1u, 1},
    {{1, 2, 28, 23, 59, 59, 999999}, 5097599999999u, 3},
    {{1, 3, 1, 0, 0, 0, 0}, 5097600000000u, 4},
    {{4, 2, 29, 12, 0, 0, 0}, 99748800000000u, 0},
    {{100, 2, 28, 0, 0, 0, 0}, 3129148800000000u, 0},
    {{100, 3, 1, 0, 0, 0, 0}, 3129235200000000u, 1},
    {{400, 2, 29, 0, 0, 0, 0}, 12596256000000000u, 2},
    {{1582, 10, 4, 1, 2, 3, 4}, 49915357323000004u, 1},
    {{1582, 10, 15, 0, 0, 0, 0}, 49916304000000000u, 5},
    {{1600, 2, 29, 6, 30, 0, 0}, 50464621800000000u, 2},
    {{1700, 3, 1, 0, 0, 0, 0}, 53620358400000000u, 1},
    {{1899, 12, 31, 23, 59, 59, 0}, 59926607999000000u, 0},
    {{1900, 2, 28, 0, 0, 0, 0}, 59931619200000000u, 3},
    {{1900, 3, 1, 0, 0, 0, 0}, 59931705600000000u, 4},
    {{1969, 12, 31, 23, 59, 59, 999999}, 62135596799999999u, 3},
    {{1970, 1, 1, 0, 0, 0, 0}, 62135596800000000u, 4},
    {{1999, 12, 31, 23, 59, 59, 0}, 63082281599000000u, 5},
    {{2000, 2, 29, 13, 14, 15, 161718}, 63087426855161718u, 2},
    {{2000, 12, 31, 0, 0, 0, 0}, 63113817600000000u, 0},
    {{2004, 2, 29, 0, 0, 0, 0}, 63213609600000000u, 0},
    {{2007, 12, 31, 23, 0, 0, 0}, 63334738800000000u, 1},
    {{2008, 1, 1, 0, 0, 0, 0}, 63334742400000000u, 2},
    {{2008, 2, 29, 23, 59, 59, 999999}, 63339926399999999u, 5},
    {{2008, 12, 31, 12, 0, 0, 0}, 63366321600000000u, 3},
    {{2038, 1, 19, 3, 14, 8, 0}, 64283080448000000u, 2},
    {{2100, 2, 28, 0, 0, 0, 0}, 66243052800000000u, 0},
    {{2100, 3, 1, 0, 0, 0, 0}, 66243139200000000u, 1},
    {{2400, 2, 29, 0, 0, 0, 0}, 75710160000000000u, 2},
    {{9999, 12, 31, 23, 59, 59, 999999}, 315537897599999999u, 5},
};

// Each row must round-trip: SetTick turns the tick into a date, GetTick turns that date back into
// the same tick, and the date passes CheckValid.
TEST_F(RtcTest, DatesAndTicksAgreeWithAnIndependentCalendar) {
  for (const auto& c : CALENDAR) {
    SCOPED_TRACE(::testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
    mem.write_u64(TICK, c.tick);
    EXPECT_EQ(call("sceRtcSetTick", {DATE, TICK}), 0u);
    EXPECT_EQ(date_at(DATE), c.date);
    // Zeroed first, so a GetTick that writes nothing cannot pass on the value left by SetTick.
    mem.write_u64(TICK2, 0);
    EXPECT_EQ(call("sceRtcGetTick", {DATE, TICK2}), 0u);
    EXPECT_EQ(mem.read_u64(TICK2), c.tick);
    EXPECT_EQ(call("sceRtcGetDayOfWeek", {c.date.year, c.date.month, c.date.day}), c.weekday);
    EXPECT_EQ(call("sceRtcCheckValid", {DATE}), 0u);
  }
}

TEST_F(RtcTest, TheLargestTickKeepsTheLowSixteenBitsOfItsYear) {
  // 2^64 - 1 µs: 1461 whole 400-year cycles after the date Python gives for the remaining 56265 days.
  mem.write_u64(TICK, ~u64{0});
  call("sceRtcSetTick", {DATE, TICK});
  // The year 584555 does not fit in u16, so the field keeps 584555 − 8 × 65536 = 60267.
  EXPECT_EQ(date_at(DATE), (DateTime{static_cast<u16>(584555), 1, 19, 8, 1, 49, 551615}));
}

// GetTick refuses only a month outside 1..12 or a day of 0 and leaves the tick unwritten; any
// other overflow carries into the next unit, so January 32 becomes February 1.
TEST_F(RtcTest, GetTickChecksOnlyDayAndMonthAndCarriesTheRest) {
  struct Case {
    DateTime date;
    u32 result;
    u64 tick;  ///< from Python's datetime; the marker when nothing is written
  };
  // A distinct pattern, so a refused call that writes nothing differs from one that writes zero.
  constexpr u64 UNTOUCHED = 0x1111222233334444;
  const Case cases[] = {
      {{2008, 0, 1, 0, 0, 0, 0}, ERR_INVALID_VALUE, UNTOUCHED},
      {{2008, 13, 1, 0, 0, 0, 0}, ERR_INVALID_VALUE, UNTOUCHED},
      {{2008, 1, 0, 0, 0, 0, 0}, ERR_INVALID_VALUE, UNTOUCHED},
      {{2008, 1, 32, 0, 0, 0, 0}, 0, 63337420800000000u},     // 2008-02-01
      {{2008, 1, 31, 25, 0, 0, 0}, 0, 63337424400000000u},    // 2008-02-01 01:00
      {{2008, 12, 32, 0, 0, 0, 0}, 0, 63366364800000000u},    // 2009-01-01
      {{2008, 2, 29, 23, 59, 61, 0}, 0, 63339926401000000u},  // 2008-03-01 00:00:01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.date.month << "-" << c.date.day << " " << c.date.hour);
    put_date(DATE, c.date);
    mem.write_u64(TICK, UNTOUCHED);
    EXPECT_EQ(call("sceRtcGetTick", {DATE, TICK}), c.result);
    EXPECT_EQ(mem.read_u64(TICK), c.tick);
  }
}

// The codes −1 to −7 name the first bad field in the order year, month, day, hour, minute, second,
// microsecond; each i32 is compared as u32, so −1 is 0xFFFFFFFF. Years run 1..9999, and the day
// check follows the leap rule, so 1900-02-29 fails.
TEST_F(RtcTest, CheckValidNamesTheFirstBadField) {
  struct Case {
    DateTime date;
    i32 result;
  };
  const Case cases[] = {
      {{2008, 2, 29, 23, 59, 59, 999999}, 0},
      {{9999, 12, 31, 23, 59, 59, 999999}, 0},
      {{1, 1, 1, 0, 0, 0, 0}, 0},
      {{0, 1, 1, 0, 0, 0, 0}, -1},
      {{10000, 1, 1, 0, 0, 0, 0}, -1},
      {{0, 13, 0, 24, 60, 60, 1000000}, -1},  // every field bad: the year is named
      {{2008, 0, 1, 0, 0, 0, 0}, -2},
      {{2008, 13, 0, 24, 0, 0, 0}, -2},
      {{2009, 2, 29, 0, 0, 0, 0}, -3},
      {{1900, 2, 29, 0, 0, 0, 0}, -3},
      {{2008, 4, 31, 0, 0, 0, 0}, -3},
      {{2008, 1, 0, 0, 0, 0, 0}, -3},
      {{2008, 1, 1, 24, 60, 0, 0}, -4},
      {{2008, 1, 1, 23, 60, 60, 0}, -5},
      {{2008, 1, 1, 23, 59, 60, 1000000}, -6},
      {{2008, 1, 1, 23, 59, 59, 1000000}, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
    put_date(DATE, c.date);
    EXPECT_EQ(call("sceRtcCheckValid", {DATE}), static_cast<u32>(c.result));
  }
}

// Arguments go in unvalidated: month 0 and day 0 count backwards, so 2000-00-00 is 1999-11-30, and
// month 13 of 2008 is 2009-01-01, a Thursday (4).
TEST_F(RtcTest, DayOfWeekTakesUncheckedMonthsAndDays) {
  // The month counts from March in steps of (153 m + 2) / 5 days, not as whole years; the dates by hand,
  // weekdays from Python's date.isoweekday() % 7.
  struct Case {
    u32 year, month, day, weekday;
  };
  const Case cases[] = {
      {2000, 573, 0, 0},        // 2047-12-01
      {2000, 4587, 2458, 0},    // 2390-12-09
      {2001, 4587, 2458, 1},    // 2391-12-09
      {2008, 13, 1, 4},         // 2009-01-01
      {2000, 0, 0, 2},          // 1999-11-30
      {2000, 1, 2458, 6},       // 2006-09-23
      {166970016, 1024, 0, 3},  // a year far past 16 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("sceRtcGetDayOfWeek", {c.year, c.month, c.day}), c.weekday) << c.year << "-" << c.month;
}

// A year is leap when divisible by 4, except centuries not divisible by 400: 1900 and 2100 are
// not, 2000 and 2400 are. Months 0 and 13 are refused for every year.
TEST_F(RtcTest, LeapYearsAndMonthLengths) {
  // From Python's calendar.isleap and calendar.monthrange.
  struct Case {
    u32 year;
    bool leap;
  };
  const Case cases[] = {{1, false},   {4, true},     {100, false},  {400, true},  {1900, false}, {2000, true},
                        {2008, true}, {2009, false}, {2100, false}, {2400, true}, {9999, false}};
  const u32 lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(call("sceRtcIsLeapYear", {c.year}), c.leap ? 1u : 0u);
    for (u32 m = 1; m <= 12; ++m)
      EXPECT_EQ(call("sceRtcGetDaysInMonth", {c.year, m}), m == 2 && c.leap ? 29u : lengths[m - 1]) << m;
    EXPECT_EQ(call("sceRtcGetDaysInMonth", {c.year, 0}), ERR_INVALID_VALUE);
    EXPECT_EQ(call("sceRtcGetDaysInMonth", {c.year, 13}), ERR_INVALID_VALUE);
  }
  // One million per second, matching microsecond ticks.
  EXPECT_EQ(call("sceRtcGetTickResolution"), 1'000'000u);
}

// With the emulated clock at zero the time is 2008-01-01 00:00 UTC, a Tuesday.
TEST_F(RtcTest, ClocksAtPowerOn) {
  mem.write_u32(OUT, 0xAAAA);
  // (63334742400000000 − 62135596800000000) / 10^6 = 1199145600 seconds since 1970, using the
  // table's ticks; the value is both returned and stored through the pointer.
  EXPECT_EQ(call("sceKernelLibcTime", {OUT}), 1199145600u);
  EXPECT_EQ(mem.read_u32(OUT), 1199145600u);
  EXPECT_EQ(call("sceRtcGetCurrentTick", {TICK}), 0u);
  EXPECT_EQ(mem.read_u64(TICK), 63334742400000000u);
  EXPECT_EQ(call("sceRtcGetCurrentClock", {DATE, 0}), 0u);
  EXPECT_EQ(date_at(DATE), (DateTime{2008, 1, 1, 0, 0, 0, 0}));
  // The second argument is a minute offset: −60 moves the clock back one hour, across the year
  // boundary.
  EXPECT_EQ(call("sceRtcGetCurrentClock", {DATE, static_cast<u32>(-60)}), 0u);
  EXPECT_EQ(date_at(DATE), (DateTime{2007, 12, 31, 23, 0, 0, 0}));
  EXPECT_EQ(call("sceRtcGetDayOfWeek", {2008, 1, 1}), 2u);
}

// clock_ps counts picoseconds; the microsecond calls drop the last 789012 ps.
TEST_F(RtcTest, ClocksFollowTheEmulatedClock) {
  // 5,000,000.123456 s after power-on; the dates from Python: datetime(2008,1,1) + that time.
  k.clock_ps = 5'000'000'123'456'789'012;
  const u64 us = 5'000'000'123'456;
  // The low word of the microsecond count: 5,000,000,123,456 − 1164 × 2^32 = 658,190,912, and 1164
  // is the high word the wide call puts in V1.
  EXPECT_EQ(call("sceKernelGetSystemTimeLow"), 658190912u);
  EXPECT_EQ(call("sceKernelLibcClock"), 658190912u);
  call("sceKernelGetSystemTimeWide");
  EXPECT_EQ(v0v1(), us);
  EXPECT_EQ(cpu.gpr[reg::V1], 1164u);
  call("sceRtcGetAccumulativeTime");
  EXPECT_EQ(v0v1(), us);
  // Both spellings are callable and must read the same count.
  call("sceRtcGetAccumlativeTime");
  EXPECT_EQ(v0v1(), us);
  EXPECT_EQ(call("sceKernelGetSystemTime", {OUT}), 0u);
  EXPECT_EQ(mem.read_u64(OUT), us);

  // A null pointer still returns the seconds, 5,000,000 past power-on.
  EXPECT_EQ(call("sceKernelLibcTime", {0}), 1199145600u + 5'000'000);
  EXPECT_EQ(call("sceKernelLibcGettimeofday", {OUT, 0}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 1199145600u + 5'000'000);
  EXPECT_EQ(mem.read_u32(OUT + 4), 123456u);
  mem.write_u64(OUT, 0);
  // With a null first pointer, memory at the second pointer stays zero.
  EXPECT_EQ(call("sceKernelLibcGettimeofday", {0, OUT}), 0u);
  EXPECT_EQ(mem.read_u64(OUT), 0u);

  call("sceRtcGetCurrentTick", {TICK});
  EXPECT_EQ(mem.read_u64(TICK), 63334742400000000u + us);
  // Local time equals UTC here: 5,000,000 s is 57 days 20:53:20, and day 58 of 2008 is February
  // 27.
  call("sceRtcGetCurrentClockLocalTime", {DATE});
  EXPECT_EQ(date_at(DATE), (DateTime{2008, 2, 27, 20, 53, 20, 123456}));
  call("sceRtcGetCurrentClock", {DATE, static_cast<u32>(-60)});
  EXPECT_EQ(date_at(DATE), (DateTime{2008, 2, 27, 19, 53, 20, 123456}));
  // +90 minutes gives 22:23:20.
  call("sceRtcGetCurrentClock", {DATE, 90});
  EXPECT_EQ(date_at(DATE), (DateTime{2008, 2, 27, 22, 23, 20, 123456}));
}

// A 64-bit microsecond count splits into whole seconds and the remainder: 3,500,000 becomes 3 and
// 500000.
TEST_F(RtcTest, SystemClockValues) {
  mem.write_u64(TICK, 3'500'000);
  EXPECT_EQ(call("sceKernelSysClock2USec", {TICK, OUT, OUT + 4}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 3u);
  EXPECT_EQ(mem.read_u32(OUT + 4), 500000u);
  // 0x1_0000_0005 µs = 4294.967301 s; a zero pointer skips its word.
  mem.write_u64(OUT, 0);
  // The count arrives as two words, low then high: {5, 1} is 2^32 + 5 µs, and the null seconds
  // pointer leaves OUT at zero.
  EXPECT_EQ(call("sceKernelSysClock2USecWide", {5, 1, 0, OUT + 4}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 0u);
  EXPECT_EQ(mem.read_u32(OUT + 4), 967301u);
  EXPECT_EQ(call("sceKernelSysClock2USecWide", {5, 1, OUT, 0}), 0u);
  EXPECT_EQ(mem.read_u32(OUT), 4294u);

  mem.write_u64(OUT, ~u64{0});
  // The 32-bit value is widened, so the preset all-ones high word is cleared.
  EXPECT_EQ(call("sceKernelUSec2SysClock", {0x89ABCDEF, OUT}), 0u);
  EXPECT_EQ(mem.read_u64(OUT), 0x89ABCDEFu);
  // V1 is preset so the check shows the wide form clears the high word.
  cpu.gpr[reg::V1] = 7;
  call("sceKernelUSec2SysClockWide", {0x89ABCDEF});
  EXPECT_EQ(v0v1(), 0x89ABCDEFu);
}

// The add calls take destination, source and a 64-bit amount split into low and high words;
// negative amounts are two's complement, so 5 + (2^64 − 1) wraps to 4. Sixty days from 2008-01-01
// land on March 1 because 2008 is leap (31 + 29).
TEST_F(RtcTest, TickArithmeticWrapsAndComparesUnsigned) {
  struct Case {
    const char* fn;
    u64 source;
    u64 amount;
    u64 result;
  };
  const Case cases[] = {
      {"sceRtcTickAddMicroseconds", 63334742400000000u, 1, 63334742400000001u},
      {"sceRtcTickAddMicroseconds", 5, ~u64{0}, 4},  // minus one
      {"sceRtcTickAddSeconds", 63334742400000000u, 3600, 63334746000000000u},
      {"sceRtcTickAddSeconds", 63334742400000000u, static_cast<u64>(-3600), 63334738800000000u},
      {"sceRtcTickAddDays", 63334742400000000u, 60, 63339926400000000u},  // 2008-03-01
      {"sceRtcTickAddDays", 0, static_cast<u64>(-1), static_cast<u64>(-86'400'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    mem.write_u64(TICK, c.source);
    EXPECT_EQ(call(c.fn, {TICK2, TICK, static_cast<u32>(c.amount), static_cast<u32>(c.amount >> 32)}), 0u);
    EXPECT_EQ(mem.read_u64(TICK2), c.result);
  }

  struct Compare {
    u64 a, b;
    u32 result;
  };
  // The comparison is unsigned over all 64 bits: 2^63 is greater than 1, and 0x100000000 beats
  // 0xFFFFFFFF on its high word; less returns 0xFFFFFFFF.
  const Compare compares[] = {
      {1, 2, 0xFFFFFFFF}, {2, 1, 1}, {7, 7, 0}, {1ull << 63, 1, 1}, {0x100000000, 0xFFFFFFFF, 1}};
  for (const auto& c : compares) {
    mem.write_u64(TICK, c.a);
    mem.write_u64(TICK2, c.b);
    EXPECT_EQ(call("sceRtcCompareTick", {TICK, TICK2}), c.result) << c.a << " " << c.b;
  }

  mem.write_u64(TICK, 0x0123456789ABCDEF);
  // Both conversions copy the tick unchanged, since local time equals UTC here.
  for (const char* fn : {"sceRtcConvertUtcToLocalTime", "sceRtcConvertLocalTimeToUTC"}) {
    mem.write_u64(TICK2, 0);
    EXPECT_EQ(call(fn, {TICK, TICK2}), 0u);
    EXPECT_EQ(mem.read_u64(TICK2), 0x0123456789ABCDEFu) << fn;
  }
}

}  // namespace
}  // namespace tovrane
