/*
 * Checks conversions between Unix milliseconds, UTC dates and text, then clock readings and
 * measured spans. Fixed instants cover exact results, while values taken from the running clock
 * are checked only for length and form.
 */
#include "calendar/calendar.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace quillmere::calendar {
namespace {

using namespace std::chrono_literals;

TEST(Calendar, DatesAroundTheEpochLeapDaysAndTheLimits) {
  struct Case {
    int64_t ms;
    std::optional<Date> date;
  };
  const Case cases[] = {
      {0, Date{1970, 1, 1}},
      {-1, Date{1969, 12, 31}},  // rounds towards negative infinity
      {951'782'400'000, Date{2000, 2, 29}},
      {4'107'542'400'000, Date{2100, 3, 1}},  // 2100 is not a leap year
      {INT64_MIN, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    // The start-of-day check below uses a remainder that is never negative: for -1 it is
    // 86,399,999, which gives -86,400,000, the start of 1969-12-31.
    EXPECT_EQ(utc_date(c.ms), c.date);
    if (c.date)
      EXPECT_EQ(start_of_day_ms(*c.date), c.ms - ((c.ms % kMsPerDay) + kMsPerDay) % kMsPerDay);
  }
  EXPECT_FALSE(start_of_day_ms({kMaxYear + 1, 1, 1}));
  EXPECT_EQ(format_date(951'782'400'000), "2000-02-29");
  EXPECT_EQ(format_date(INT64_MIN), "");
  // The trailing 999 ms are dropped, not rounded up to the next second.
  EXPECT_EQ(format_rfc3339_seconds(1'714'552'200'999), "2024-05-01T08:30:00Z");
}

TEST(Calendar, OneClockReadingGivesEveryTimeOfTheSameInstant) {
  const auto instant = std::chrono::system_clock::time_point(1'714'552'200'123ms);
  const auto reading = ClockReading::at(instant);
  EXPECT_EQ(reading.unix_ms(), 1'714'552'200'123);
  // The text depends on the machine's time zone, so only its length is fixed.
  EXPECT_EQ(reading.local_text().size(), 19u);
  EXPECT_EQ(reading.format("%Y"), std::to_string(reading.local.tm_year + 1900));
}

TEST(Calendar, MeasuredSpansAreWholeAndSaturate) {
  // A start one hour in the future gives zero instead of a negative span or a wrapped count.
  EXPECT_EQ(milliseconds_since(std::chrono::steady_clock::now() + 1h).count(), 0u);
  EXPECT_EQ(saturated_count(Milliseconds(42)), 42u);
  // The cast comes before the multiplication, so the product is formed in 128 bits and really
  // exceeds the 64-bit result.
  EXPECT_EQ(saturated_count(Milliseconds(static_cast<unsigned __int128>(UINT64_MAX) * 4)),
            UINT64_MAX);
  const auto stamp = now_rfc3339();
  // Four characters longer than the whole-second form, and asserted first so that back() has a
  // character to read.
  ASSERT_EQ(stamp.size(), 24u);
  EXPECT_EQ(stamp.back(), 'Z');
}

}  // namespace
}  // namespace quillmere::calendar
