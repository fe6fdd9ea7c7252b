#include "link/WkmpTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace qmx {

namespace {

constexpr double kFractionScale = 4294967296.0;  // 2^32
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kDaysFrom1899To1970 = 25569;

// Round to nearest, ties to even, whatever rounding mode the process has set.
double RoundHalfEven(double x) {
  const double down = std::floor(x);
  const double diff = x - down;
  if (diff > 0.5) return down + 1.0;
  if (diff < 0.5) return down;
  return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

}  // namespace

WkmpTime UnixSecondsToWkmpTime(double ASeconds) {
  if (!(ASeconds > 0.0) || !std::isfinite(ASeconds)) return {};
  double whole = std::floor(ASeconds);
  // Exact: whole and ASeconds lie within a factor of two of each other (or whole is 0).
  const double part = ASeconds - whole;
  double fraction = RoundHalfEven(part * kFractionScale);
  if (fraction >= kFractionScale) {
    fraction = 0.0;
    whole += 1.0;
  }
  return {static_cast<std::uint32_t>(std::fmod(whole, kFractionScale)),
          static_cast<std::uint32_t>(fraction)};
}

WkmpTime DateTimeToWkmpTime(LocalDateTime ALocal) {
  // Anything before 1899-12-30 local is before 1970 in every zone.
  if (!(ALocal >= 0.0) || !(ALocal < kLocalDateTimeEnd)) return {};
  const auto localMs = static_cast<std::int64_t>(RoundHalfEven(ALocal * kMsPerDay));
  const std::int64_t msOfDay = localMs % kMsPerDay;

  using namespace std::chrono;
  const year_month_day date{sys_days{days{localMs / kMsPerDay - kDaysFrom1899To1970}}};
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(msOfDay / 3'600'000);
  tm.tm_min = static_cast<int>(msOfDay / 60'000 % 60);
  tm.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
  tm.tm_isdst = -1;  // let the zone rules decide for that date
  const std::time_t utc = std::mktime(&tm);
  // -1 is either a failure or 1969-12-31 23:59:59 UTC; both encode as 0/0.
  if (utc < 0) return {};
  const std::int64_t utcMs = static_cast<std::int64_t>(utc) * 1000 + msOfDay % 1000;
  // Straight from the millisecond count: a detour through a day count would add
  // rounding noise of a few hundred fraction units.
  return UnixSecondsToWkmpTime(static_cast<double>(utcMs) / 1000.0);
}

WkmpTime WkmpTimeNow() {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(system_clock::now()).time_since_epoch().count();
  return UnixSecondsToWkmpTime(static_cast<double>(ms) / 1000.0);
}

}  // namespace qmx
