/*
 * Tests the text formatting helpers: grouped counters, hour and duration clocks, rounded file
 * sizes and date labels relative to a given current time. The FormatWhen fixture sets the process
 * time zone through TZ and tzset before each test and restores the earlier setting afterwards, so
 * format_when results do not depend on the machine running the tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "veskel-ui/text.h"

namespace tovrane::text {
namespace {

TEST(Format, NumbersDurationsAndSizes) {
  // Numbers are zero-padded to at least six digits and grouped by threes with spaces.
  EXPECT_EQ(group_thousands(0), "000 000");
  EXPECT_EQ(group_thousands(42), "000 042");
  EXPECT_EQ(group_thousands(123456), "123 456");
  EXPECT_EQ(group_thousands(1234567), "1 234 567");
  EXPECT_EQ(group_thousands(std::numeric_limits<u64>::max()), "18 446 744 073 709 551 615");

  // Seconds are cut, not rounded, so 59 s still shows 0:00.
  EXPECT_EQ(format_hours_minutes(59), "0:00");
  EXPECT_EQ(format_hours_minutes(3661), "1:01");
  EXPECT_EQ(format_hours_minutes(360000), "100:00");

  EXPECT_EQ(format_duration(0), "0:00");
  EXPECT_EQ(format_duration(59), "0:59");
  EXPECT_EQ(format_duration(3599), "59:59");
  EXPECT_EQ(format_duration(3600), "1:00:00");
  EXPECT_EQ(format_duration(90061), "25:01:01");

  // Below 1 MiB, sizes round up to whole KB, at least 1. From there they show MB with one decimal
  // unless it is .0.
  EXPECT_EQ(format_size(0), "1 KB");
  EXPECT_EQ(format_size(1025), "2 KB");
  EXPECT_EQ(format_size(1048575), "1024 KB");
  EXPECT_EQ(format_size(1048576), "1 MB");
  EXPECT_EQ(format_size(1310720), "1.2 MB");  // 1.25: a tie goes to even
  EXPECT_EQ(format_size(1363149), "1.3 MB");  // just above 1.3
  EXPECT_EQ(format_size(1572864), "1.5 MB");
  EXPECT_EQ(format_size(2684354560), "2560 MB");
}

// Local time is Japan's (UTC+9, no daylight saving) for these cases; now is 2024-06-15 12:00 there.
class FormatWhen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "JST-9", 1);
    tzset();
  }
  // Unsets TZ if it was absent, and calls tzset again so later tests see the original zone.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::optional<std::string> saved_;
};

TEST_F(FormatWhen, LabelsRelativeToTheLocalDate) {
  const i64 now = 1718420400;  // 2024-06-15 12:00
  struct Case {
    i64 time;
    const char* label;
  };
  // A label says today for the same local date and yesterday for the one before. Other dates omit
  // the year when it is the current one and include it otherwise.
  const Case cases[] = {
      {1718409900, "today 09:05"},        {1718377140, "yesterday 23:59"}, {1709615220, "Mar 5 14:07"},
      {1677992820, "Mar 5 2023 14:07"},   {1735081200, "Dec 25 08:00"},  // later this year
      {-86400 * 365, "Jan 1 1969 09:00"},
  };
  for (const Case& k : cases) EXPECT_EQ(format_when(k.time, now), k.label) << k.time;
}

TEST_F(FormatWhen, MidnightSeparatesDaysNotTwentyFourHours) {
  EXPECT_EQ(format_when(1718376900, 1718377800), "yesterday 23:55");  // 23:55 seen at 00:10
  EXPECT_EQ(format_when(1718377200, 1718377800), "today 00:00");
  EXPECT_EQ(format_when(1704034500, 1704035400), "yesterday 23:55");  // across New Year
}

TEST_F(FormatWhen, TimesLocalTimeCannotHoldAreUnknown) {
  const i64 now = 1718420400;
  EXPECT_EQ(format_when(std::numeric_limits<i64>::max(), now), "unknown");
  EXPECT_EQ(format_when(std::numeric_limits<i64>::min(), now), "unknown");
}

}  // namespace
}  // namespace tovrane::text
