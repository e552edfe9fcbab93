#include "cli/pkg/quorvelclient/decode.h"

#include <gtest/gtest.h>

namespace quorvel::client {
namespace {

using nlohmann::json;

TEST(ParseJSON, NeverThrows) {
  auto bad = parseJSON("{\"a\":\"x\xFFy\"}");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ((*bad)["a"], "x\xEF\xBF\xBDy");
  EXPECT_FALSE(parseJSON("{").has_value());
  EXPECT_FALSE(parseJSON("").has_value());
  EXPECT_FALSE(parseJSON("[1] x").has_value());
}

TEST(ParseJSON, RefusesDeepNestingBeforeParsing) {
  auto nested = [](std::size_t depth) {
    return R"({"a":)" + std::string(depth - 1, '[') + R"("[{")" + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parseJSON(nested(kMaxJSONDepth)).has_value());
  auto deep = parseJSON(nested(kMaxJSONDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "JSON nested deeper than 128 levels");
  EXPECT_FALSE(parseJSON(std::string(1000000, '[') + std::string(1000000, ']')).has_value());
}

TEST(DecodeMember, MatchesCaseInsensitivelyAndChecksTypes) {
  json obj = json::parse(R"({"Base_URL":"b","base_url":"a","n":5,"big":18446744073709551615,
      "f":1.5,"flag":true,"nil":null,"Text":"t"})");
  std::string s = "keep";
  EXPECT_FALSE(decodeMember(obj, "base_url", s));
  EXPECT_EQ(s, "a");  // the exact name wins over a case-insensitive one
  EXPECT_FALSE(decodeMember(obj, "TEXT", s));
  EXPECT_EQ(s, "t");
  EXPECT_FALSE(decodeMember(obj, "nil", s));
  EXPECT_FALSE(decodeMember(obj, "absent", s));
  EXPECT_EQ(s, "t");
  auto wrong = decodeMember(obj, "n", s);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->text(), "cannot decode number into member \"n\" of type string");

  std::int64_t n = 0;
  EXPECT_FALSE(decodeMember(obj, "n", n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(decodeMember(obj, "f", n));
  EXPECT_TRUE(decodeMember(obj, "big", n));
  EXPECT_TRUE(decodeMember(obj, "flag", n));

  bool b = false;
  EXPECT_FALSE(decodeMember(obj, "FLAG", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(decodeMember(obj, "n", b));

  EXPECT_FALSE(expectObject(json()));
  EXPECT_FALSE(expectObject(json::object()));
  ASSERT_TRUE(expectObject(json::array()));
  EXPECT_EQ(expectObject(json::array())->text(), "cannot decode array into an object");
}

}  // namespace
}  // namespace quorvel::client
