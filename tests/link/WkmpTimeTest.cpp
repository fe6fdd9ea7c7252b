/*
 * Checks conversions into WkmpTime, a whole-second count plus a 32-bit binary fraction. Inputs
 * come from Unix seconds with round-half-to-even, from a day-count local date whose zone is taken
 * from TZ, and from the system clock. Negative, NaN and infinite input and moments before 1970 UTC
 * give {0, 0}. The zone tests change TZ through a fixture that restores it afterwards.
 */
#include "link/WkmpTime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace qmx;

constexpr double kTwo32 = 4294967296.0;
// Day 0.0 is 1899-12-30, so 25569 days later is 1970-01-01.
constexpr double kDay1970 = 25569.0;  // 1970-01-01 as a LocalDateTime
constexpr double kDay2024 = 45292.0;  // 2024-01-01

struct SecondsCase {
  const char* Name;
  double Seconds;
  WkmpTime Want;
};

TEST(WkmpTime, SecondsSplitAndRoundHalfToEven) {
  // Fractions count units of 2^-32 s. 1.5/2^32 s is 1.5 units, a tie, and rounds to the even 2. 2
  // - 1/2^34 s leaves 2^32 - 0.25 units past second 1, which rounds to 2^32 and carries into
  // Seconds. Seconds wrap modulo 2^32, so 2^32 + 3.5 gives 3.
  const SecondsCase cases[] = {
      {"negative", -1.5, {0, 0}},
      {"epoch", 0.0, {0, 0}},
      {"half", 0.5, {0, 0x80000000u}},
      {"quarter", 1.25, {1, 0x40000000u}},
      {"tie rounds down to even", 0.5 / kTwo32, {0, 0}},
      {"tie rounds up to even", 1.5 / kTwo32, {0, 2}},
      {"tie at two", 2.5 / kTwo32, {0, 2}},
      {"above tie", 0.75 / kTwo32, {0, 1}},
      {"rounds to a whole second: carried", 2.0 - 1.0 / (kTwo32 * 4.0), {2, 0}},
      {"2106 rolls over", kTwo32 + 3.5, {3, 0x80000000u}},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), {0, 0}},
      {"infinity", std::numeric_limits<double>::infinity(), {0, 0}},
  };
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const WkmpTime got = UnixSecondsToWkmpTime(c.Seconds);
    EXPECT_EQ(got.Seconds, c.Want.Seconds);
    EXPECT_EQ(got.Fraction, c.Want.Fraction);
  }
}

// Each test sets the zone it needs and restores the process's own afterwards.
class WkmpTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset TZ stays an empty optional, so TearDown removes TZ rather than setting it to an
    // empty string.
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it, later local-time conversions could keep the
    // zone of an earlier test.
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct DateCase {
  const char* Name;
  double Local;
  WkmpTime Want;
};

TEST_F(WkmpTimeZone, UtcDatesEncodeAtMillisecondResolution) {
  UseZone("UTC0");
  const DateCase cases[] = {
      {"1970-01-01 00:00", kDay1970, {0, 0}},
      {"1970-01-01 12:00", kDay1970 + 0.5, {43200, 0}},
      {"2024-01-01 00:00:00.500", kDay2024 + 0.5 / 86400.0, {1704067200, 0x80000000u}},
      {"2024-01-01 00:00:01.250", kDay2024 + 1.25 / 86400.0, {1704067201, 0x40000000u}},
      {"below a millisecond is dropped", kDay2024 + 0.0004 / 86400.0, {1704067200, 0}},
      {"before 1970", kDay1970 - 0.25, {0, 0}},
      {"1899-12-30", 0.0, {0, 0}},
      {"before 1899", -700.5, {0, 0}},
      {"beyond 9999", kLocalDateTimeEnd, {0, 0}},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), {0, 0}},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const WkmpTime got = DateTimeToWkmpTime(c.Local);
    EXPECT_EQ(got.Seconds, c.Want.Seconds);
    EXPECT_EQ(got.Fraction, c.Want.Fraction);
  }
}

TEST_F(WkmpTimeZone, LocalTimeFollowsTheZoneRulesOfItsDate) {
  // Central European rules: UTC+1 in winter, UTC+2 from the last Sunday of March.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const double jan15 = kDay2024 + 14.0;                             // 2024-01-15
  const double jul15 = kDay2024 + 196.0;                            // 2024-07-15
  // The offset used is the one in force on each date: noon on 15 January at UTC+1 and noon on 15
  // July at UTC+2.
  EXPECT_EQ(DateTimeToWkmpTime(jan15 + 0.5).Seconds, 1705316400u);  // 11:00 UTC
  EXPECT_EQ(DateTimeToWkmpTime(jul15 + 0.5).Seconds, 1721037600u);  // 10:00 UTC
}

TEST_F(WkmpTimeZone, ZoneOffsetDecidesWhetherAMomentIsBefore1970) {
  UseZone("WEST+10");  // ten hours behind UTC
  EXPECT_EQ(DateTimeToWkmpTime(kDay1970).Seconds, 36000u);
  // Local 10:00 at UTC+14 is 20:00 UTC the day before, so the result is zero; local 15:00 is 01:00
  // UTC, giving 3600 s.
  UseZone("EAST-14");  // fourteen hours ahead: local 1970-01-01 10:00 is 1969 in UTC
  EXPECT_EQ(DateTimeToWkmpTime(kDay1970 + 10.0 / 24.0), (WkmpTime{0, 0}));
  EXPECT_EQ(DateTimeToWkmpTime(kDay1970 + 15.0 / 24.0).Seconds, 3600u);
}

TEST(WkmpTime, NowLiesBetweenTwoReadingsOfTheClock) {
  using namespace std::chrono;
  const auto seconds = [] {
    // The clock is floored to whole seconds so that the two readings bracket Seconds of the call
    // in between.
    return static_cast<std::uint32_t>(
        floor<std::chrono::seconds>(system_clock::now()).time_since_epoch().count());
  };
  const std::uint32_t before = seconds();
  const WkmpTime now = WkmpTimeNow();
  const std::uint32_t after = seconds();
  EXPECT_GE(now.Seconds, before);
  EXPECT_LE(now.Seconds, after);
}

}  // namespace
