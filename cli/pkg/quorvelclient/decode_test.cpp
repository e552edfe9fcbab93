#include "cli/pkg/quorvelclient/decode.h"

#include <gtest/gtest.h>

namespace quorvel::client {
namespace {

using nlohmann::json;

TEST(ValidUTF8, ReplacesEachBadByteAndKeepsGoodText) {
  struct Case {
    std::string in, want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", R},
      {"a\xC3", "a" + R},                   // truncated sequence
      {"\xC0\xAF", R + R},                  // overlong slash
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82x", R + R + "x"},           // broken middle
  };
  for (const Case& c : cases) EXPECT_EQ(validUTF8(c.in), c.want);
}

TEST(ParseJSON, NeverThrows) {
  EXPECT_TRUE(parseJSON("{\"a\":\"\xFF\"}").has_value());
  EXPECT_FALSE(parseJSON("{").has_value());
  EXPECT_FALSE(parseJSON("").has_value());
  EXPECT_FALSE(parseJSON("[1] x").has_value());
  EXPECT_EQ(dumpJSON(json("\xFF")), "\"\xEF\xBF\xBD\"");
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
