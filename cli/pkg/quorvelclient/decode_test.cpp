/*
 * Checks the tolerant parsers and the member decoders from outside, with literal JSON going in and
 * values or error words coming out. The plain parser is tried on damaged text, deep nesting and
 * lone surrogates, and the ordered parser is then held to the plain one by comparing their written
 * output. Several messages are compared word for word, so rewording them in the decoder fails a
 * test here.
 */
#include "cli/pkg/quorvelclient/decode.h"

#include <gtest/gtest.h>

#include "cli/pkg/textfmt/json.h"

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
  // The brackets balance, so depth is the only ground for refusing this text.
  std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  auto refused = parseJSON(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "JSON nested deeper than 128 levels");
  auto object = parseJSON(R"({"a":)" + deep + "}");
  EXPECT_FALSE(object);

  // Exactly the limit is still accepted; the bound is inclusive.
  std::string limit =
      std::string(textfmt::kMaxJSONDepth, '[') + std::string(textfmt::kMaxJSONDepth, ']');
  auto accepted = parseJSON(limit);
  ASSERT_TRUE(accepted);
  json copy = *accepted;  // walks of what was accepted stay within the limit
  EXPECT_EQ(copy, *accepted);
}

TEST(ParseJSON, LoneSurrogatesReadAsReplacementCharacters) {
  // In a raw string the escapes reach the parser undecoded. The pair d83d de00 joins into one
  // character, while the lone halves are replaced, in a member name as well as in a value.
  auto v = parseJSON(R"([{"name":"\ud800z"},{"name":"ok \ud83d\ude00"},{"\udc00":1}])");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ((*v)[0]["name"], "\xEF\xBF\xBDz");
  EXPECT_EQ((*v)[1]["name"], "ok \xF0\x9F\x98\x80");
  EXPECT_TRUE((*v)[2].contains("\xEF\xBF\xBD"));
}

// The ordered parse holds what parseJSON holds, in the order parseJSON's objects keep: written
// out, the two are the same text, and a text one refuses the other refuses with the same words.
TEST(ParseOrderedJSON, HoldsWhatParseJSONHoldsInItsOrder) {
  // In the second case the last "k" wins, giving j before k. In the third, names sort by their
  // UTF-8 bytes: empty, Z, z, then C3 A0 before C3 A9.
  const char* cases[] = {
      R"({"b":1,"a":{"d":[3,{"z":null,"y":true}],"c":"x"},"B":2.5,"_":-7})",
      R"({"k":1,"k":2,"j":{"k":3},"k":{"last":"wins"}})",
      R"({"\u00e9":1,"z":2,"\u00e0":3,"Z":4,"":5})",
      R"([{},[],"",0,-0.0,1e400,18446744073709551615,-9223372036854775808,"\ud800"])",
      "\xEF\xBB\xBF {\"bom\":\"x\xFFy\"}",
      "  [1, 2]  ",
      "{",
      "",
      "[1] x",
      R"({"a":tru})",
      R"({"a" 1})",
  };
  for (const char* text : cases) {
    auto plain = parseJSON(text);
    auto ordered = parseOrderedJSON(text);
    // Once both agree, testing plain alone is enough before either result is dereferenced.
    ASSERT_EQ(plain.has_value(), ordered.has_value()) << text;
    if (!plain) {
      EXPECT_EQ(plain.error().text(), ordered.error().text()) << text;
      continue;
    }
    EXPECT_EQ(textfmt::toJSON(*plain), textfmt::toJSON(*ordered)) << text;
  }
  std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  EXPECT_FALSE(parseOrderedJSON(deep));
}

TEST(DecodeMember, MatchesCaseInsensitivelyAndChecksTypes) {
  // "Base_URL" sorts before "base_url", so a scan that only ignored case would find "b" first.
  json obj = json::parse(R"({"Base_URL":"b","base_url":"a","n":5,"big":18446744073709551615,
      "f":1.5,"flag":true,"nil":null,"Text":"t"})");
  std::string s = "keep";
  EXPECT_TRUE(decodeMember(obj, "base_url", s));
  EXPECT_EQ(s, "a");  // the exact name wins over a case-insensitive one
  EXPECT_TRUE(decodeMember(obj, "TEXT", s));
  EXPECT_EQ(s, "t");
  // Null and absent members both succeed without writing, so s still holds the "t" decoded just
  // above.
  EXPECT_TRUE(decodeMember(obj, "nil", s));
  EXPECT_TRUE(decodeMember(obj, "absent", s));
  EXPECT_EQ(s, "t");
  auto wrong = decodeMember(obj, "n", s);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "cannot decode number into member \"n\" of type string");

  std::int64_t n = 0;
  EXPECT_TRUE(decodeMember(obj, "n", n));
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(decodeMember(obj, "f", n));
  // The value exceeds INT64_MAX and is refused instead of wrapping to -1.
  EXPECT_FALSE(decodeMember(obj, "big", n));
  EXPECT_FALSE(decodeMember(obj, "flag", n));

  bool b = false;
  EXPECT_TRUE(decodeMember(obj, "FLAG", b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(decodeMember(obj, "n", b));

  EXPECT_TRUE(expectObject(json()));
  EXPECT_TRUE(expectObject(json::object()));
  ASSERT_FALSE(expectObject(json::array()));
  EXPECT_EQ(expectObject(json::array()).error().text(), "cannot decode array into an object");
}

}  // namespace
}  // namespace quorvel::client
