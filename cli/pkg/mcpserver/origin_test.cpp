/*
 * Checks how origins and origin patterns are read and compared. Values go through parseOrigin,
 * lists through parseOriginPatterns, and originMatches then joins the two, relying on both sides
 * having been reduced to the same spelling of scheme, host and port. The tests are independent of
 * each other.
 */
#include "cli/pkg/mcpserver/origin.h"

#include <gtest/gtest.h>

namespace mcpserver {
namespace {

TEST(Origin, OneSpellingPerOrigin) {
  struct Case {
    const char* value;
    Origin want;
  } cases[] = {
      {"https://app.example", {"https", "app.example", ""}},
      {"HTTPS://App.Example:443", {"https", "app.example", ""}},
      {"http://localhost:0080", {"http", "localhost", ""}},
      {"http://localhost:8080", {"http", "localhost", "8080"}},
      {"https://app.example:80", {"https", "app.example", "80"}},
      {"http://[::1]:3000", {"http", "[::1]", "3000"}},
      {"chrome-extension://abcdef", {"chrome-extension", "abcdef", ""}},
  };
  for (const auto& c : cases) {
    auto o = parseOrigin(c.value);
    // Must stop here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(*o, c.want) << c.value;
  }
}

TEST(Origin, ValuesThatAreNoOrigin) {
  for (const char* bad :
       {"", "null", "app.example", "https://", "https://app.example/", "https://app.example/x",
        "https://user@app.example", "https://app.example:8o", "https://app example",
        "1http://app.example", "ht tp://app.example", "https://*.example", "https://app.example?x",
        "https:/app.example"}) {
    EXPECT_FALSE(parseOrigin(bad)) << bad;
  }
}

TEST(OriginPatterns, MatchBySchemeHostAndPort) {
  auto patterns = parseOriginPatterns(
      " https://app.example , ,https://*.tenant.example:8443,*.assistant.example, [::1], "
      "HTTP://Upper.Example");
  ASSERT_TRUE(patterns) << patterns.error().text();
  // Six pieces lie between the commas; the blank one is dropped, leaving five.
  ASSERT_EQ(patterns->size(), 5u);
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"https://app.example", true},
      {"https://app.example:443", true},
      {"http://app.example", false},
      {"https://app.example:8443", false},
      {"https://sub.app.example", false},
      {"https://app.example.evil", false},
      {"https://a.tenant.example:8443", true},
      {"https://a.b.tenant.example:8443", true},
      {"https://tenant.example:8443", false},
      {"https://a.tenant.example", false},
      {"http://a.tenant.example:8443", false},
      {"http://x.assistant.example:3000", true},
      {"https://x.assistant.example", true},
      {"https://assistant.example", false},
      {"https://evilassistant.example", false},
      {"http://[::1]:9", true},
      {"http://upper.example", true},
      {"https://upper.example", false},
  };
  for (const auto& c : cases) {
    auto o = parseOrigin(c.origin);
    ASSERT_TRUE(o) << c.origin;
    EXPECT_EQ(originMatches(*patterns, *o), c.allowed) << c.origin;
  }
  // An empty list admits no origin.
  EXPECT_FALSE(originMatches({}, *parseOrigin("https://app.example")));
}

TEST(OriginPatterns, EntriesThatAreNeitherOriginsNorHostPatterns) {
  for (const char* bad :
       {"*", "https://*", "https://a.*.example", "https://app.example/", "https://app.example/path",
        "https://", "://app.example", "app.example:80:80", "a b", "https://app.example:8o"}) {
    // The valid first entry shows that one bad entry fails the whole list, with no partial result.
    auto r = parseOriginPatterns(std::string("https://ok.example,") + bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text().find("invalid origin pattern"), std::string::npos) << bad;
  }
  // A list of blanks is a success with no patterns, not an error.
  auto empty = parseOriginPatterns(" , ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace mcpserver
