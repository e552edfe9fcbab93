// Tests of the query string helper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/sandbox/query.h"

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The first two pairs spell the same key with and without escapes and must end up under one name.
// The doubled "&" must add no pair, and "flag" must count as present with an empty value.
TEST(Query, DecodesKeysAndValuesAndKeepsRepeats) {
  Query q = Query::parse(
      "client-ids%5B%5D=3&client-ids[]=5&search=roof+survey&date%5Bfrom%5D="
      "2024-01-01&flag&bad=%zz&&empty=");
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
  EXPECT_THAT(q.with("page", "4").pairs(),
              ElementsAre(Pair("page", "4"), Pair("rows", "20"), Pair("search", "a&b")));
  EXPECT_EQ(q.with("page", std::nullopt).encode(), "rows=20&search=a%26b");
  // A key that is absent goes to the end. Above, page stood first and third, and the new value
  // takes the first place.
  EXPECT_EQ(Query::parse("x=1").with("page", "2").encode(), "x=1&page=2");
  EXPECT_EQ(Query::parse("date[to]=a b").encode(), "date%5Bto%5D=a+b");
}

}  // namespace
}  // namespace quorvel::sandbox
