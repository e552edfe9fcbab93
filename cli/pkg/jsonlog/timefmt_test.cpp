/*
 * Checks formatTime() against exact texts and localOffset() against the C library's own answer for
 * the current time.
 */
#include "cli/pkg/jsonlog/timefmt.h"

#include <gtest/gtest.h>

namespace jsonlog {
namespace {

using namespace std::chrono;

TEST(FormatTime, Rfc3339WithTrimmedFractionAndZone) {
  // 2024-02-29T23:59:58 UTC, a leap day.
  const sys_seconds base = sys_days(2024y / February / 29) + 23h + 59min + 58s;
  struct Case {
    nanoseconds frac;
    seconds offset;
    std::string want;
  };
  // Two hours east moves the leap day's evening to March 1, so the date must follow the offset. A
  // single nanosecond needs all nine digits, leading zeros included.
  for (const Case& c : {
           Case{0ns, 0s, "2024-02-29T23:59:58Z"},
           Case{123456789ns, 0s, "2024-02-29T23:59:58.123456789Z"},
           Case{120000000ns, 0s, "2024-02-29T23:59:58.12Z"},
           Case{1ns, 0s, "2024-02-29T23:59:58.000000001Z"},
           Case{500ms, 2h, "2024-03-01T01:59:58.5+02:00"},
           Case{0ns, -(5h + 30min), "2024-02-29T18:29:58-05:30"},
           Case{0ns, 5h + 45min, "2024-03-01T05:44:58+05:45"},
       }) {
    // Converts to the clock's own resolution, which may be coarser than the nanoseconds in the
    // table.
    auto t = time_point_cast<system_clock::duration>(base + c.frac);
    EXPECT_EQ(formatTime(t, c.offset), c.want);
  }
}

TEST(FormatTime, BeforeTheEpoch) {
  // Half a second before the epoch belongs to the previous day and year.
  EXPECT_EQ(formatTime(system_clock::time_point(-500ms), 0s), "1969-12-31T23:59:59.5Z");
}

TEST(LocalOffset, MatchesTheProcessZone) {
  // Whatever the zone, local time minus the offset is UTC again.
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  EXPECT_EQ(localOffset(now).count(), tm.tm_gmtoff);
}

}  // namespace
}  // namespace jsonlog
