/*
 * Checks the URL helpers against literal inputs and expected texts, so a table row states one rule
 * of joining, stripping or escaping. The join and next-link tests run their rows through a loop
 * that prints the inputs of a failing row, while the query and URL-part tests compare single
 * calls. The result of nextLinkPath is meant to be passed to joinURL with the same base, and one
 * check runs the two in that order.
 */
#include "cli/pkg/quorvelclient/url.h"

#include <gtest/gtest.h>

namespace quorvel::client {
namespace {

TEST(JoinURL, JoinsPathsAndMovesTheQuery) {
  struct Case {
    std::string base, path, want;
  };
  // Slashes collapse only at the seam: "//tenant//" with "//api/x/" gives "//tenant/api/x/", its
  // leading pair kept. The base's query survives only when the path brings none, so keep=1 stays
  // but drop=1 gives way to page=2. A fragment is dropped from the base and from a path without a
  // query; once a query has begun, "#" is data and becomes %23. A "%" that starts no valid escape
  // becomes %25.
  const Case cases[] = {
      {"https://q.example", "/api/projects/", "https://q.example/api/projects/"},
      {"https://q.example/", "api/projects/", "https://q.example/api/projects/"},
      {"https://q.example/tenant/", "/api/clients/?page=2",
       "https://q.example/tenant/api/clients/?page=2"},
      {"https://q.example//tenant//", "//api/x/", "https://q.example//tenant/api/x/"},
      {"HTTPS://u:p@q.example:8443", "/api/x/", "https://u:p@q.example:8443/api/x/"},
      {"http://[::1]:9000", "/api/x/", "http://[::1]:9000/api/x/"},
      {"https://q.example?keep=1", "/api/x/", "https://q.example/api/x/?keep=1"},
      {"https://q.example?drop=1", "/api/x/?page=2", "https://q.example/api/x/?page=2"},
      {"https://q.example#frag", "/api/x/#section", "https://q.example/api/x/"},
      {"https://q.example", "/api/x/?a=1#b", "https://q.example/api/x/?a=1%23b"},
      {"https://q.example", "/api/projects/a%2Fb/", "https://q.example/api/projects/a%2Fb/"},
      {"https://q.example", "/api/projects/a b/", "https://q.example/api/projects/a%20b/"},
      {"https://q.example", "/api/x/100%/", "https://q.example/api/x/100%25/"},
      {"https://q.example", "/api/x/caf\xC3\xA9/", "https://q.example/api/x/caf%C3%A9/"},
      {"https://q.example", "/api/x/<\"{|}>/", "https://q.example/api/x/%3C%22%7B%7C%7D%3E/"},
      {"https://q.example", "/api/x/!$&'()*+,;=:@/", "https://q.example/api/x/!$&'()*+,;=:@/"},
      {"ftp://q.example", "/api/x/", "ftp://q.example/api/x/"},  // refused later, at send
      {"q.example", "/api/x/", "q.example/api/x/"},
  };
  for (const Case& c : cases) {
    auto got = joinURL(c.base, c.path);
    // An ASSERT, because the next line dereferences the result, which holds no value after a
    // failure; it ends the test, so later rows do not run.
    ASSERT_TRUE(got.has_value()) << c.base << " " << c.path << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.base << " + " << c.path;
  }
}

TEST(JoinURL, RefusesBaseURLsThatDoNotParse) {
  // A base with no scheme at all, such as "q.example", still joins, but an empty scheme before
  // "://" does not. A port takes digits only, so a percent-escape in it is refused too.
  for (std::string bad : {"https://q.example\n/", "https://q.example:80x", "https://[::1",
                          "://q.example", "https://q example", "https://q.example:8%41"}) {
    EXPECT_FALSE(joinURL(bad, "/api/x/").has_value()) << bad;
  }
}

TEST(NextLinkPath, KeepsTheBasePathOnceAndTheInstanceAlways) {
  struct Case {
    std::string base, link, want;
  };
  // The base path is matched by whole segments and by case: "/tenants/..." and a base of "/Tenant"
  // leave the link alone. One copy is removed, so "/tenant/tenant/api/x/" keeps its second, and a
  // bare "/tenant" with nothing after it stays.
  const Case cases[] = {
      {"http://h", "/api/projects/?page=2", "/api/projects/?page=2"},
      {"http://h", "http://h/api/projects/?page=2", "/api/projects/?page=2"},
      {"http://h", "https://elsewhere.example/api/x/?page=2#top", "/api/x/?page=2"},
      {"http://h", "http://h?page=2", "?page=2"},
      // a link that already holds the base URL's path loses it, so joinURL adds it once
      {"http://h/tenant", "/tenant/api/projects/?page=2", "/api/projects/?page=2"},
      {"http://h/tenant/", "/tenant/api/projects/?page=2", "/api/projects/?page=2"},
      {"http://h/a/b", "https://h/a/b/api/x/?page=3", "/api/x/?page=3"},
      {"http://h/tenant", "/tenant/tenant/api/x/", "/tenant/api/x/"},
      // a relative link without it is joined as it is
      {"http://h/tenant", "/api/projects/?page=2", "/api/projects/?page=2"},
      {"http://h/tenant", "/tenants/api/x/", "/tenants/api/x/"},
      {"http://h/tenant", "/tenant", "/tenant"},
      {"http://h/tenant", "api/x/?page=2", "api/x/?page=2"},
      {"http://h/Tenant", "/tenant/api/x/", "/tenant/api/x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextLinkPath(c.base, c.link), c.want) << c.base << " " << c.link;
  }
  // Without the stripping, this join would give "/tenant/tenant/api/projects/".
  auto followed =
      joinURL("http://h/tenant", nextLinkPath("http://h/tenant", "/tenant/api/projects/?page=2"));
  EXPECT_EQ(*followed, "http://h/tenant/api/projects/?page=2");
}

TEST(EncodeQuery, SortsKeysKeepsValueOrderAndFormEscapes) {
  EXPECT_EQ(encodeQuery({{"b", {"2"}}, {"a", {"1", "3"}}}), "a=1&a=3&b=2");
  // Escaping works on bytes, so the two UTF-8 bytes of "é" give %C3%A9.
  EXPECT_EQ(encodeQuery({{"client-ids[]", {"1"}}, {"q", {"a b&c=d/é~"}}}),
            "client-ids%5B%5D=1&q=a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(encodeQuery({}), "");
  // A key with an empty list writes nothing, while a key holding one empty value writes "blank=".
  EXPECT_EQ(encodeQuery({{"empty", {}}}), "");
  EXPECT_EQ(encodeQuery({{"blank", {""}}}), "blank=");

  EXPECT_EQ(withQuery("https://h/x/", {{"page_size", {"50"}}}), "https://h/x/?page_size=50");
  EXPECT_EQ(withQuery("https://h/x/?page=2", {{"page_size", {"50"}}}),
            "https://h/x/?page=2&page_size=50");
  EXPECT_EQ(withQuery("https://h/x/", {}), "https://h/x/");
}

TEST(URLParts, SchemeHostAndRedaction) {
  EXPECT_EQ(urlScheme("HTTPS://h/x"), "https");
  EXPECT_EQ(urlScheme("h/x"), "");
  EXPECT_EQ(urlHost("https://u:p@h:8/x"), "h:8");
  EXPECT_EQ(urlHost("https:///x"), "");
  EXPECT_EQ(redactURL("https://user:secret@h/x?q=1"), "https://user:xxxxx@h/x?q=1");
  EXPECT_EQ(redactURL("https://user@h/x"), "https://user@h/x");
  // The ":" and "@" here belong to the query, not to user information, so nothing may be masked.
  EXPECT_EQ(redactURL("https://h/x?a=b:c@d"), "https://h/x?a=b:c@d");
}

}  // namespace
}  // namespace quorvel::client
