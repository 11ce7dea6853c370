/*
 * Formats counts, durations, byte sizes and timestamps as short display strings. A timestamp is
 * turned into local calendar fields with localtime_r, then into a day number by days_from_civil,
 * so "today" and "yesterday" compare local dates rather than elapsed hours. pad2 and to_local are
 * helpers used only inside this file.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <string>

#include "veskel-ui/text.h"

namespace tovrane::text {
namespace {

// Two digits for values below 100: 7 gives "07" and 12 gives "12"; larger values are printed as
// they are.
std::string pad2(u64 v) {
  return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
i64 days_from_civil(i64 y, i64 m, i64 d) {
  // Moves January and February to the end of the previous year, so the year starts in March and a
  // leap day falls on its last day.
  y -= m <= 2;
  // Floor division, so negative years land in the right 400-year era.
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const i64 yoe = y - era * 400;
  // Day of a March-based year: March gives (153·0+2)/5 = 0, and January gives (153·10+2)/5 = 306.
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 traces to era 4, doe 135080 and 4·146097 + 135080 = 719468, so the offset makes
  // that date 0.
  return era * 146097 + doe - 719468;
}

struct LocalTime {
  i64 year;
  int month, day, hour, minute;  // month 1-12
  i64 day_number;                // days since 1970-01-01 of the local date
};

// Returns false when localtime_r fails, and format_when then shows "unknown".
bool to_local(i64 t, LocalTime& out) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return false;
  out.year = i64{tm.tm_year} + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.day_number = days_from_civil(out.year, out.month, out.day);
  return true;
}

}  // namespace

// Zero-pads to at least six digits, then puts a space before each group of three counted from the
// right: 1234 gives "001 234", and 1234567 gives "1 234 567".
std::string group_thousands(u64 n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

// Hours do not wrap at 24: 90000 s gives "25:00".
std::string format_hours_minutes(u64 seconds) {
  return std::to_string(seconds / 3600) + ":" + pad2(seconds / 60 % 60);
}

// The hour field appears only from one hour up: 3725 gives "1:02:05", and 125 gives "2:05".
std::string format_duration(u64 seconds) {
  const u64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (seconds >= 3600) return std::to_string(h) + ":" + pad2(m) + ":" + pad2(s);
  return std::to_string(m) + ":" + pad2(s);
}

std::string format_size(u64 bytes) {
  constexpr u64 kMiB = 1048576;
  // Below one MiB the value is rounded up to whole KiB, with at least 1: 0 gives "1 KB", and 1025
  // gives "2 KB".
  if (bytes < kMiB) return std::to_string(std::max<u64>(1, (bytes + 1023) / 1024)) + " KB";
  // Exact multiples have no decimal (2097152 gives "2 MB"); the rest get one (1572864 gives "1.5
  // MB").
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MB";
  // to_chars rounds the exact binary value, exact ties to even, and ignores the locale.
  char buf[64];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(bytes) / kMiB, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr) + " MB";
}

// Compares against the current wall-clock time in whole seconds.
std::string format_when(i64 time) {
  return format_when(time, std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
}

std::string format_when(i64 time, i64 now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  LocalTime t, today;
  if (!to_local(time, t) || !to_local(now, today)) return "unknown";
  const std::string clock = pad2(static_cast<u64>(t.hour)) + ":" + pad2(static_cast<u64>(t.minute));
  // Days are told apart by local dates, not by 24-hour distances.
  if (t.day_number == today.day_number) return "today " + clock;
  if (t.day_number == today.day_number - 1) return "yesterday " + clock;
  // to_local gives the month as 1 to 12, so the index is shifted down by one.
  std::string label = std::string(kMonths[t.month - 1]) + " " + std::to_string(t.day);
  // The year is shown only when it differs from the year of now. It is padded to four digits, with
  // a leading minus for negative years.
  if (t.year != today.year) {
    std::string digits = std::to_string(t.year < 0 ? -t.year : t.year);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    label += " " + std::string(t.year < 0 ? "-" : "") + digits;
  }
  return label + " " + clock;
}

}  // namespace tovrane::text
