#pragma once
// The device's timestamp: whole seconds since 1970-01-01 00:00 UTC and the part
// of the second in units of 2^-32 s.

#include <cstdint>

namespace qmx {

struct WkmpTime {
  std::uint32_t Seconds = 0;
  std::uint32_t Fraction = 0;
  friend bool operator==(const WkmpTime&, const WkmpTime&) = default;
};

// A local date-time: days since 1899-12-30 00:00 local time, the time of day in
// the fractional part (non-negative values only, as every date after 1899 has).
using LocalDateTime = double;

// The last day a LocalDateTime covers is 9999-12-31.
inline constexpr LocalDateTime kLocalDateTimeEnd = 2958466.0;

// Converts at millisecond resolution with the zone rules in effect for the
// process (TZ), daylight saving taken as it applies on that date. Moments before
// 1970 encode as 0/0; so do values outside 1899-12-30 .. 9999-12-31 and NaN.
WkmpTime DateTimeToWkmpTime(LocalDateTime ALocal);

// Seconds since 1970 UTC. Negative values give 0/0. The fraction is rounded to the
// nearest 2^-32 s with ties to even; a fraction that rounds up to a whole second
// carries into Seconds rather than wrapping to 0, which would move the moment
// back by nearly a second. Seconds beyond 2^32 - 1 roll over modulo 2^32.
WkmpTime UnixSecondsToWkmpTime(double ASeconds);

// The current moment at millisecond resolution. Read from the UTC clock, not via
// local time: a local time in the hour repeated when daylight saving ends names
// two moments.
WkmpTime WkmpTimeNow();

}  // namespace qmx
