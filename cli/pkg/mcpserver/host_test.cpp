/*
 * Checks the Host header helpers with tables of literal values; there is no fixture and no state
 * shared between tests. The first tests cover which values are well formed, how a value splits
 * into host and port, and which hosts count as loopback. The pattern tests then cover the parser's
 * normalized output and its errors, and feed that output to hostMatches, so parsing and matching
 * are checked together.
 */
#include "cli/pkg/mcpserver/host.h"

#include <gtest/gtest.h>

namespace mcpserver {
namespace {

TEST(HostHeader, WellFormedValuesAreHostsWithAnOptionalPort) {
  // "host:" passes with an empty port, although parseHostPatterns refuses the same text as a
  // pattern.
  for (const char* ok :
       {"localhost", "localhost:8080", "acme.quorvel.app", "a-b_c~d.example:443", "127.0.0.1",
        "127.0.0.1:1", "[::1]", "[::1]:8080", "[2001:db8::1]:443", "host:", "x!$&'()*+,;=y"}) {
    EXPECT_TRUE(validHostHeader(ok)) << ok;
  }
}

TEST(HostHeader, ValuesThatCouldChangeAURLAreRefused) {
  // "host:123456" has six port digits, one more than the grammar takes; the length alone refuses
  // it.
  for (const char* bad :
       {"",        "evil.com/path", "user@evil.com", "a b",        "a\tb",      "a\x01",
        "a\x7f",   "evil.com?x",    "evil.com#x",    "evil%2ecom", "h\xc3\xa9", "host:80:80",
        "host:8o", "host:123456",   "[::1",          "[::1]x",     "[::1]:8o",  "[]",
        "[a b]",   ":8080",         "\"quoted\"",    "a\\b",       "a\r\nb"}) {
    EXPECT_FALSE(validHostHeader(bad)) << bad;
  }
}

TEST(HostHeader, HostPartDropsThePortAndBrackets) {
  EXPECT_EQ(hostPart("localhost:8080"), "localhost");
  EXPECT_EQ(hostPart("[::1]:8080"), "::1");
  EXPECT_EQ(hostPart("[::1]"), "[::1]");  // no port: answered whole
  EXPECT_EQ(hostPart("example.com"), "example.com");
  // Several colons without brackets leave no clear port, so the address comes back whole.
  EXPECT_EQ(hostPart("::1"), "::1");
}

TEST(HostHeader, LoopbackHosts) {
  struct Case {
    const char* value;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"localhost:8080", true},
      {"LOCALHOST", false},
      {"127.0.0.1", true},
      {"127.9.8.7:1", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"0.0.0.0", false},
      {"10.0.0.1:80", false},
      {"example.com", false},
      {"localhost.example", false},
      {"", false},
      {"[::2]", false},
      {"128.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.value), c.loopback) << c.value;
}

TEST(HostPatterns, ParseExactNamesSuffixesAddressesAndPorts) {
  // Ten comma-separated pieces give nine patterns in their original order: the blank piece
  // disappears, "::2" gains brackets and port 0443 becomes 443.
  auto p = parseHostPatterns(
      " Acme.Example , *.Quorvel.app,,127.0.0.1, [::1], ::2, a.example:8443, *.b.example:*, "
      "[::1]:0443, localhost:* ");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, (std::vector<std::string>{"acme.example", "*.quorvel.app", "127.0.0.1", "[::1]",
                                          "[::2]", "a.example:8443", "*.b.example:*", "[::1]:443",
                                          "localhost:*"}));
  // An empty list is a success holding no patterns, not an error.
  EXPECT_EQ(parseHostPatterns("")->size(), 0u);
  for (const char* bad :
       {"*", "*.", "a*.example", "*.*.example", "a/b", "[nope]", "user@host", "host:", "host:80:80",
        "host:65536", "host:8o", ":80", "*:80", "host:**", "[::1]:", "[::1]x"}) {
    auto r = parseHostPatterns(bad);
    EXPECT_FALSE(r) << bad;
  }
  // One bad entry fails the whole list, even after a good one, and the error quotes that entry
  // without its leading blank.
  EXPECT_EQ(parseHostPatterns("ok, a b").error().text(), "invalid host pattern \"a b\"");
}

// A pattern without a port admits only a Host without one, so that naming a host never opens
// its other ports (its admin listener, say) to callers; a port is admitted where a pattern names
// it, or names any with "*".
TEST(HostPatterns, APortIsAdmittedOnlyWhereAPatternNamesIt) {
  auto parsed = parseHostPatterns(
      "acme.example, *.quorvel.app, ::1, api.example:8443, *.dev.example:*, [::2]:8080");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const auto& p = *parsed;
  // Near misses matter here: "evilquorvel.app" lacks the dot before the suffix, and port 18443
  // merely ends in 8443. Port 08443 does match, since ports compare without leading zeros.
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"acme.example", true},        {"ACME.example", true},
      {"acme.example:", true},  // an empty port is the default one
      {"acme.example:8443", false},  {"acme.example:443", false},
      {"t1.quorvel.app", true},      {"a.b.quorvel.app:443", false},
      {"quorvel.app", false},        {"evilquorvel.app", false},
      {"acme.example.evil", false},  {"[::1]", true},
      {"[::1]:8080", false},         {"api.example:8443", true},
      {"API.example:08443", true},   {"api.example", false},
      {"api.example:8444", false},   {"api.example:18443", false},
      {"x.dev.example", true},       {"x.dev.example:1", true},
      {"x.dev.example:65535", true}, {"dev.example:1", false},
      {"[::2]:8080", true},          {"[::2]", false},
      {"other.example", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostMatches(p, c.host), c.allowed) << c.host;
}

}  // namespace
}  // namespace mcpserver
