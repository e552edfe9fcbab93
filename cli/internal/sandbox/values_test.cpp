// Tests of the small value helpers: calendar dates, exact decimals and the query string.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/sandbox/calendar.h"
#include "cli/internal/sandbox/decimal.h"
#include "cli/internal/sandbox/query.h"

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(Calendar, DatesParseStrictlyAndRoundTrip) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c :
       {Case{"2024-02-29", true}, Case{"2023-02-29", false}, Case{"2024-2-29", false},
        Case{"2024-02-29T10:00", false}, Case{"", false}, Case{"2024-13-01", false}}) {
    auto d = parseDate(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    // The round trip can only hold because parsing is strict: a text such as 2024-2-29, if
    // accepted, would come back padded as 2024-02-29.
    if (d) {
      EXPECT_EQ(formatDate(*d), c.text);
    }
  }
  EXPECT_EQ(formatDate(*parseDatePrefix("2024-03-05T10:00:00Z")), "2024-03-05");
}

TEST(Calendar, TimestampsAreNormalisedToUTC) {
  struct Case {
    const char* text;
    const char* utc;  // empty: refused
  };
  // The third case subtracts its +01:00 offset, so 09:30 becomes 08:30, and drops the .250; the
  // fourth adds two hours and crosses into 2 May.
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

TEST(Decimal, ParsesPlainDecimalsOnly) {
  for (const char* bad : {"", "-", ".", "1.", "1e3", "1/3", "12a", " 1", "0x10"}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
  // mpq equality compares numerators and denominators, so both sides must be in lowest terms:
  // -12.50 is -1250/100, which reduces to -25/2.
  EXPECT_EQ(*parseDecimal("-12.50"), mpq_class(-25, 2));
  EXPECT_EQ(*parseDecimal(".5"), mpq_class(1, 2));
}

TEST(Decimal, FormatsWithHalvesAwayFromZero) {
  struct Case {
    const char* in;
    const char* out;
  };
  // 1.005 is an exact tie here, since it is held as the fraction 201/200; a binary double would
  // lie slightly below it and round to 1.00. The case -0.001 rounds to zero and must lose its
  // sign.
  for (const Case& c :
       {Case{"1.005", "1.01"}, Case{"-1.005", "-1.01"}, Case{"2.344", "2.34"}, Case{"0", "0.00"},
        Case{"-0.001", "0.00"}, Case{"1234.5", "1234.50"}, Case{"0.05", "0.05"}}) {
    EXPECT_EQ(formatDecimal(*parseDecimal(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(formatDecimal(mpq_class(1, 3) * 3), "1.00");
  EXPECT_EQ(formatDecimal(mpq_class(7, 2), 0), "4");
}

TEST(Query, DecodesKeysAndValuesAndKeepsRepeats) {
  Query q = Query::parse(
      "client-ids%5B%5D=3&client-ids[]=5&search=roof+survey&date%5Bfrom%5D="
      "2024-01-01&flag&bad=%zz&&empty=");
  // %5B%5D and [] decode to the same key, so both ids land under one name in query order.
  EXPECT_THAT(q.values("client-ids[]"), ElementsAre("3", "5"));
  EXPECT_EQ(q.first("search"), "roof survey");
  EXPECT_EQ(q.first("date[from]"), "2024-01-01");
  EXPECT_EQ(q.first("flag"), "");
  EXPECT_EQ(q.first("bad"), "%zz");
  EXPECT_EQ(q.first("empty"), "");
  EXPECT_FALSE(q.has("missing"));
}

TEST(Query, WithReplacesInPlaceAndEncodes) {
  Query q = Query::parse("page=2&rows=20&page=3&search=a%26b");
  // The new value takes the place of the first page pair and the later one goes, so one page
  // remains.
  EXPECT_THAT(q.with("page", "4").pairs(),
              ElementsAre(Pair("page", "4"), Pair("rows", "20"), Pair("search", "a&b")));
  // nullopt removes each pair of that key. The & inside the search value must be encoded again, or
  // it would split the pair.
  EXPECT_EQ(q.with("page", std::nullopt).encode(), "rows=20&search=a%26b");
  EXPECT_EQ(Query::parse("x=1").with("page", "2").encode(), "x=1&page=2");
  EXPECT_EQ(Query::parse("date[to]=a b").encode(), "date%5Bto%5D=a+b");
}

}  // namespace
}  // namespace quorvel::sandbox
