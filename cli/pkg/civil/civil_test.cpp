/*
 * Checks the date and timestamp readers against tables of accepted and refused texts, then the
 * clock's date and the day counts. Texts accepted in the parsing tables are formatted again, so
 * the reader and the writer are checked against each other. The clock test pairs a fake system
 * with a changed process time zone to show that local time plays no part.
 */
#include "cli/pkg/civil/civil.h"

#include <gtest/gtest.h>

#include <ctime>

#include "cli/pkg/civil/timezone_test.h"

namespace civil {
namespace {

using namespace std::chrono;

TEST(Dates, ParseStrictlyAndRoundTrip) {
  struct Case {
    const char* text;
    const char* problem;  // nullptr: a date
  };
  // 2024-00-10 consists of digits and so fails at the month, while 2024-O2-01 has a capital letter
  // O and fails at the form.
  for (const Case& c :
       {Case{"2024-02-29", nullptr}, Case{"2023-02-29", "day out of range"},
        Case{"2024-13-01", "month out of range"}, Case{"2024-00-10", "month out of range"},
        Case{"2024-2-29", "\"2024-2-29\" is not in the form YYYY-MM-DD"},
        Case{"2024-02-29T10:00", "\"2024-02-29T10:00\" is not in the form YYYY-MM-DD"},
        Case{"", "\"\" is not in the form YYYY-MM-DD"},
        Case{"2024-O2-01", "\"2024-O2-01\" is not in the form YYYY-MM-DD"}}) {
    auto d = parseDate(c.text);
    EXPECT_EQ(d.has_value(), c.problem == nullptr) << c.text;
    // Both sides turn "no problem" into an empty string, as comparing a std::string with a null
    // char pointer is undefined.
    EXPECT_EQ(dateProblem(c.text).value_or(""), c.problem ? c.problem : "") << c.text;
    if (d) {
      EXPECT_EQ(formatDate(*d), c.text);
    }
  }
}

TEST(Dates, PrefixReadsTheFirstTenBytes) {
  EXPECT_EQ(formatDate(*parseDatePrefix("2024-03-05T10:00:00Z")), "2024-03-05");
  // The cut removes the offset before parsing, so the date is the one written, with no shift to
  // UTC.
  EXPECT_EQ(formatDate(*parseDatePrefix("2024-02-29T23:59:59+05:00")), "2024-02-29");
  EXPECT_FALSE(parseDatePrefix("2024-02-30").has_value());
  EXPECT_FALSE(parseDatePrefix("2024-3-5").has_value());
  EXPECT_FALSE(parseDatePrefix("").has_value());
}

TEST(Timestamps, AreNormalisedToUTC) {
  struct Case {
    const char* text;
    const char* utc;  // empty: refused
  };
  for (const Case& c : {
           Case{"2024-05-01T09:30:00Z", "2024-05-01T09:30:00Z"},
           Case{"2024-05-01T09:30", "2024-05-01T09:30:00Z"},
           Case{"2024-05-01 09:30:15.250+01:00", "2024-05-01T08:30:15Z"},
           Case{"2024-05-01T23:30:00-02:00", "2024-05-02T01:30:00Z"},
           Case{"2024-05-01T24:00:00Z", ""},
           Case{"2024-05-01", ""},
           Case{"2024-05-01T09:30:00+0100", ""},
       }) {
    auto t = parseTimestamp(c.text);
    if (*c.utc == '\0') {
      EXPECT_FALSE(t.has_value()) << c.text;
    } else {
      ASSERT_TRUE(t.has_value()) << c.text;
      EXPECT_EQ(formatTimestamp(*t), c.utc) << c.text;
    }
  }
}

TEST(Today, IsTheUTCDateOfTheClockWestOfUTC) {
  ScopedTimeZone west("America/Los_Angeles");
  core::FakeSystem sys;
  // 03:00 UTC on 5 March is still 4 March in Los Angeles.
  sys.clock = sys_days{2024y / March / 5} + hours{3};
  std::time_t t = system_clock::to_time_t(sys.clock);
  std::tm local{};
  localtime_r(&t, &local);
  // Shows that the zone took effect: 03:00 UTC is 19:00 the day before at UTC-8. With an unknown
  // zone, local time could match UTC and the check below would prove nothing.
  ASSERT_EQ(local.tm_mday, 4) << "the zone database does not know America/Los_Angeles";
  EXPECT_EQ(formatDate(today(sys)), "2024-03-05");
  sys.clock = sys_days{2024y / March / 5} - seconds{1};
  EXPECT_EQ(formatDate(today(sys)), "2024-03-04");
}

TEST(DaysBetween, TruncatesTowardZero) {
  Day d = sys_days{2024y / May / 10};
  EXPECT_EQ(daysBetween(d - days{1}, d), 1);
  EXPECT_EQ(daysBetween(d, d - days{3}), -3);
  EXPECT_EQ(daysBetween(d, d + hours{47}), 1);
  // -47 hours is -1 day here; rounding down would give -2.
  EXPECT_EQ(daysBetween(d, d - hours{47}), -1);
  EXPECT_EQ(daysBetween(sys_days{2024y / February / 28}, sys_days{2024y / March / 1}), 2);
}

// Any two instants the readers accept are at most ten thousand years apart, beyond the
// nanosecond clock's range of 292 years either side of 1970.
TEST(DaysBetween, CountsAcrossEveryReadableDate) {
  struct Case {
    const char* from;
    const char* to;
    std::int64_t days;
  };
  for (const Case& c : {
           // The fourth case starts 23:59 earlier and ends 47:58 later than the third, 71:57 more
           // in all, which adds two whole days to 3652424.
           Case{"1876-01-01T00:00Z", "2206-12-31T00:00Z", 120894},
           Case{"1700-01-01T00:00Z", "2024-05-15T10:00Z", 118473},
           Case{"0000-01-01T00:00Z", "9999-12-31T00:00Z", 3652424},
           Case{"0000-01-01T00:00+23:59", "9999-12-31T23:59-23:59", 3652426},
           Case{"0000-02-29T00:00Z", "0000-03-01T00:00Z", 1},
       }) {
    auto from = parseTimestamp(c.from), to = parseTimestamp(c.to);
    ASSERT_TRUE(from && to) << c.from << " " << c.to;
    EXPECT_EQ(daysBetween(*from, *to), c.days) << c.from << " " << c.to;
    EXPECT_EQ(daysBetween(*to, *from), -c.days) << c.from << " " << c.to;
  }
}

}  // namespace
}  // namespace civil
