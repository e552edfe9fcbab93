/*
 * Checks how `retryAfter` turns a Retry-After header into a wait. Each case pairs a header text
 * with the instant taken as now, so the expected wait is exact and does not depend on when the
 * test runs. Unusable values must give zero, and long waits are capped at 30 seconds.
 */
#include "cli/pkg/quorvelclient/retry.h"

#include <gtest/gtest.h>

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;

core::Headers headersWith(std::string name, std::string value) {
  core::Headers h;
  h.add(std::move(name), std::move(value));
  return h;
}

TEST(RetryAfter, IntegerSecondsAndHTTPDates) {
  using namespace std::chrono;
  // 1994-11-06 08:49:37 UTC, a Sunday.
  const system_clock::time_point date = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  struct Case {
    std::string value;
    system_clock::time_point now;
    milliseconds want;
  };
  const auto t = system_clock::now();
  // The 23-digit number does not fit 64 bits: it saturates while parsing and is then cut to 30 s.
  // For dates, `now` is set just before the date, so `date - 12s` must give 12 s. 31 Nov has the
  // right shape but is rejected as no real day.
  const Case cases[] = {
      {"", t, 0ms},
      {"7", t, 7s},
      {"0", t, 0ms},
      {"120", t, 30s},
      {"99999999999999999999999", t, 30s},
      {"-5", t, 0ms},
      {"soon", t, 0ms},
      {"7.5", t, 0ms},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - 12s, 12s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", date - 3s, 3s},
      {"Sun Nov  6 08:49:37 1994", date - 5s, 5s},
      {"Sun Nov 06 08:49:37 1994", date - 5s, 5s},
      {"sun, 06 nov 1994 08:49:37 GMT", date - 1s, 1s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - 10min, 30s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date + 1s, 0ms},  // in the past
      {"Sun, 06 Nov 1994 08:49:37 UTC", date - 5s, 0ms},
      {"Sun, 31 Nov 1994 08:49:37 GMT", date - 5s, 0ms},
      {"Sun, 06 Nov 1994 24:49:37 GMT", date - 5s, 0ms},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", date - 5s, 0ms},
      {"Sunday, 06-Nov-94 08:49:37", date - 5s, 0ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryAfter(headersWith("Retry-After", c.value), c.now), c.want) << c.value;
  }
  // RFC 850's two-digit years: 69 and later are 19xx, earlier ones 20xx.
  const system_clock::time_point y2030 = sys_days{2030y / January / 1};
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Tuesday, 01-Jan-30 00:00:00 GMT"), y2030 - 2s),
            2s);
  // No header at all reads as an empty value, which means no wait.
  EXPECT_EQ(retryAfter({}, t), 0ms);
}

TEST(RetryAfter, DatesOutsideTheClocksRange) {
  using namespace std::chrono;
  // The system clock counts nanoseconds, about 292 years either side of 1970; a backend's date
  // may lie far beyond that and must not overflow the subtraction.
  const system_clock::time_point now = sys_days{2025y / June / 1};
  // The first two dates lie thousands of years ahead and are clamped to 30 s; year 1 gives a
  // negative wait, clamped to zero.
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"), now), 30s);
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Wed, 21 Oct 4982 07:28:00 GMT"), now), 30s);
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"), now), 0ms);
}

}  // namespace
}  // namespace quorvel::client
