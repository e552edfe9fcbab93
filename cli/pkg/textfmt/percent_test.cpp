#include "cli/pkg/textfmt/percent.h"

#include <gtest/gtest.h>

#include <optional>

namespace textfmt {
namespace {

// Each row reads one text the three ways callers read it: a URI (percentDecode, "+" kept), a
// lenient query string (sandbox: "+" a blank, a bad escape kept) and a strict one (the MCP
// endpoint's query: "+" a blank, a bad escape refuses the text).
TEST(PercentDecode, TheCallersDifferOnlyInPlusAndBadEscapes) {
  struct Case {
    std::string_view in;
    std::string_view uri;
    std::string_view query;
    std::optional<std::string_view> strictQuery;
  } cases[] = {
      {"", "", "", ""},
      {"plain-text_1.~", "plain-text_1.~", "plain-text_1.~", "plain-text_1.~"},
      {"a%2Fb", "a/b", "a/b", "a/b"},
      {"%2f%2F%41", "//A", "//A", "//A"},
      {"a+b", "a+b", "a b", "a b"},
      {"%2B+", "++", "+ ", "+ "},
      {"%E2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {std::string_view("%00x", 4), std::string_view("\0x", 2), std::string_view("\0x", 2),
       std::string_view("\0x", 2)},
      // A "%" that begins no escape: at the end, with one digit, with a letter beyond f.
      {"100%", "100%", "100%", std::nullopt},
      {"%4", "%4", "%4", std::nullopt},
      {"a%4+", "a%4+", "a%4 ", std::nullopt},
      {"%zz1", "%zz1", "%zz1", std::nullopt},
      {"%%41", "%A", "%A", std::nullopt},
      // An escape's result is never read again as the start of another.
      {"%2541", "%41", "%41", "%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentDecode(c.in), c.uri) << c.in;
    EXPECT_EQ(percentDecode(c.in, Plus::blank), c.query) << c.in;
    auto strict = percentDecodeStrict(c.in, Plus::blank);
    EXPECT_EQ(strict.has_value(), c.strictQuery.has_value()) << c.in;
    if (strict && c.strictQuery) {
      EXPECT_EQ(*strict, *c.strictQuery) << c.in;
    }
    // Strict and lenient agree wherever strict accepts, whatever "+" means.
    if (auto s = percentDecodeStrict(c.in)) {
      EXPECT_EQ(*s, percentDecode(c.in)) << c.in;
    }
  }
}

TEST(FormEncode, KeepsUnreservedWritesBlankAsPlusEscapesTheRest) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b&c=d/e?f%", "a%2Bb%26c%3Dd%2Fe%3Ff%25"},
      {"*!'()", "%2A%21%27%28%29"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {std::string_view("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formEncode(c.in), c.out) << c.in;
    EXPECT_EQ(percentDecode(formEncode(c.in), Plus::blank), c.in) << c.in;
  }
  std::string out = "k=";
  appendFormEncoded(out, "a b");
  EXPECT_EQ(out, "k=a+b");
}

}  // namespace
}  // namespace textfmt
