/*
 * Exercises UriTemplate through its public calls: a template is parsed, then matched against URIs
 * or expanded, and the outcome compared with an exact value. One test feeds an expanded URI back
 * into match(), another guards the cost of backtracking. The tests share no state.
 */
#include "cli/pkg/mcpserver/uri_template.h"

#include <gtest/gtest.h>

namespace mcpserver {
namespace {

TEST(UriTemplate, Matches) {
  struct Case {
    const char* tmpl;
    const char* uri;
    std::optional<UriVars> want;
  };
  // An empty UriVars means the URI matched with no variable set, while nullopt means it did not
  // match: "recent" without a query gives the first, "recently" the second.
  Case cases[] = {
      {"quorvel://clients/{id}", "quorvel://clients/42", UriVars{{"id", "42"}}},
      {"quorvel://clients/{id}", "quorvel://clients/abc", UriVars{{"id", "abc"}}},
      {"quorvel://clients/{id}", "quorvel://clients/a%20b", UriVars{{"id", "a b"}}},
      {"quorvel://clients/{id}", "quorvel://clients/", std::nullopt},
      {"quorvel://clients/{id}", "quorvel://clients/4/2", std::nullopt},
      {"quorvel://clients/{id}", "quorvel://projects/4", std::nullopt},
      {"quorvel://clients/{id}", "quorvel://clients/4?x=1", std::nullopt},
      {"a/{x}/b/{y}", "a/1/b/2", UriVars{{"x", "1"}, {"y", "2"}}},
      {"file:///{+path}", "file:///a/b/c.txt", UriVars{{"path", "a/b/c.txt"}}},
      {"quorvel://diary/recent{?days,cursor}", "quorvel://diary/recent", UriVars{}},
      {"quorvel://diary/recent{?days,cursor}", "quorvel://diary/recent?days=3",
       UriVars{{"days", "3"}}},
      {"quorvel://diary/recent{?days,cursor}", "quorvel://diary/recent?cursor=e%3D&days=abc&x=1",
       UriVars{{"days", "abc"}, {"cursor", "e="}}},
      {"quorvel://diary/recent{?days,cursor}", "quorvel://diary/recently", std::nullopt},
      {"x://{id}{?a}", "x://7?a=1", UriVars{{"id", "7"}, {"a", "1"}}},
      {"x://s{?a}{&b}", "x://s?b=2&a=1", UriVars{{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& c : cases) {
    auto t = UriTemplate::parse(c.tmpl);
    // Must stop the test here, since the next line dereferences the parsed template.
    ASSERT_TRUE(t) << c.tmpl << ": " << t.error().text();
    EXPECT_EQ(t->match(c.uri), c.want) << c.tmpl << " ~ " << c.uri;
  }
}

TEST(UriTemplate, ExpandsAndMatchesBack) {
  auto t = UriTemplate::parse("quorvel://items/{id}/{+rest}{?days,cursor}");
  ASSERT_TRUE(t);
  // The slash in `id` has to become %2F, or {id} would end at it on the way back; the one in
  // `rest` stays as it is. Likewise "&" in `cursor` must be escaped so as not to start another
  // parameter.
  UriVars vars{{"id", "a b/c"}, {"rest", "x/y"}, {"days", "7"}, {"cursor", "q=&"}};
  std::string uri = t->expand(vars);
  EXPECT_EQ(uri, "quorvel://items/a%20b%2Fc/x/y?days=7&cursor=q%3D%26");
  EXPECT_EQ(t->match(uri), vars);
  EXPECT_EQ(t->expand({{"id", "1"}, {"rest", "r"}}), "quorvel://items/1/r");
}

TEST(UriTemplate, ManyExpressionsMatchInBoundedTime) {
  // Every way of splitting the URI among the expressions fails at the last literal; tried one
  // by one they are too many to finish.
  std::string tmpl = "x://";
  // Builds twenty adjacent expressions, {+a}{b} up to {t}, with no literal between them to fix
  // where one value ends.
  for (char c = 'a'; c <= 't'; ++c) tmpl += std::string(c == 'a' ? "{+" : "{") + c + "}";
  tmpl += "!";
  auto t = UriTemplate::parse(tmpl);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->match("x://" + std::string(200, 'v') + "?"), std::nullopt);
  // {+a} takes as little as it can, one "v"; {b} then takes eleven, leaving one for each of the
  // other eighteen.
  auto vars = t->match("x://" + std::string(30, 'v') + "!");
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->at("a"), "v");
}

TEST(UriTemplate, RefusesWhatItCannotServe) {
  const char* cases[] = {
      "quorvel://clients/{id", "quorvel://clients/id}", "x://{}",       "x://{a,b}",
      "x://{#frag}",           "x://{/path}",           "x://{id*}",    "x://{id:3}",
      "x://{?a}/tail",         "x://{?a}{b}",           "x://a b/{id}", "x://{a-b}",
  };
  for (const char* c : cases) EXPECT_FALSE(UriTemplate::parse(c)) << c;
}

}  // namespace
}  // namespace mcpserver
