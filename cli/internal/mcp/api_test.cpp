/*
 * Checks the limits on the page size and the exact query text that the helpers build, with no
 * client or backend involved.
 */
#include "cli/internal/mcp/api.h"

#include <gtest/gtest.h>

namespace quorvel::mcp {
namespace {

TEST(PagingTest, EffectiveRows) {
  struct Case {
    std::int64_t given, sent;
  } cases[] = {{0, 20}, {-3, 20}, {1, 1}, {199, 199}, {200, 200}, {201, 200}, {500, 200}};
  for (const auto& c : cases) EXPECT_EQ(paging{.Rows = c.given}.rows(), c.sent) << c.given;
}

TEST(QueryHelpersTest, AppendWithoutSortingOrDeduplicating) {
  client::Query q = scope{.OrgID = 7}.query();
  EXPECT_EQ(scope{.OrgID = 0}.query(), client::Query{});
  EXPECT_EQ(scope{.OrgID = -2}.query(), client::Query{});
  // The value already under the key must stay in front, since setList adds to a key and does not
  // replace it.
  q["ids[]"] = {"1"};
  setList(q, "ids[]", std::vector<std::int64_t>{5, 3, 5, 0, -1});
  setList(q, "none[]", std::vector<std::int64_t>{});
  setStrings(q, "tags[]", std::vector<std::string>{"", "vip", "a b"});
  setString(q, "search", "");
  setString(q, "ordering", "-id");
  setBool(q, "off", false);
  setBool(q, "on", true);
  // Keys come out in order of name, while the values of one key keep the order they were added in,
  // with the second 5 kept. Empty texts and a false flag leave no trace.
  EXPECT_EQ(client::encodeQuery(q),
            "ids%5B%5D=1&ids%5B%5D=5&ids%5B%5D=3&ids%5B%5D=5&ids%5B%5D=0&ids%5B%5D=-1&on=true&"
            "ordering=-id&org-id=7&tags%5B%5D=vip&tags%5B%5D=a+b");
  EXPECT_FALSE(q.contains("none[]"));
}

}  // namespace
}  // namespace quorvel::mcp
