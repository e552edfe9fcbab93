#include "cli/internal/mcp/tools_intent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

using ::testing::ElementsAre;

// A harness with the search family only.
struct IntentHarness : ToolHarness {
  explicit IntentHarness(const std::string& basePath = "")
      : ToolHarness(familyTools({toolFamily::search}), basePath) {}

  // Answers every search with `body`.
  void answer(std::string body, const std::string& path = "/api/search/") {
    backend.route("GET", path, Reply::json(200, std::move(body)));
  }
};

// A search answer of one group per size, values numbered from 1 across the groups.
std::string groupsOf(std::initializer_list<int> sizes) {
  json groups = json::array();
  int id = 0;
  for (int n : sizes) {
    json values = json::array();
    for (int i = 0; i < n; ++i) {
      ++id;
      values.push_back({{"type", "project"}, {"id", id}, {"name", "P-" + std::to_string(id)}});
    }
    groups.push_back({{"group", "Projects"}, {"values", values}});
  }
  return mcpserver::toText(groups);
}

std::vector<std::int64_t> ids(const json& results) {
  std::vector<std::int64_t> out;
  for (const auto& r : results) out.push_back(r["id"]);
  return out;
}

// The family's names and order come from the registry; its annotations are checked over every
// tool in registry_test.cpp.
TEST(IntentToolsTest, Titles) {
  std::vector<std::string> titles;
  for (const auto& t : IntentHarness().tools()) titles.push_back(t["title"]);
  EXPECT_THAT(titles, ElementsAre("Search Quorvel", "Search Quorvel (ChatGPT compatibility)",
                                  "Fetch a Quorvel record (ChatGPT compatibility)"));
}

TEST(IntentToolsTest, SearchOutputSchema) {
  json out = mcpserver::schemaOf<searchOutput>().value();
  EXPECT_EQ(out["required"], json({"results", "truncated"}));
  const json& rows = out["properties"]["results"]["anyOf"][1]["items"];
  EXPECT_EQ(rows["required"], json({"entity_type", "id", "name", "url"}));
  EXPECT_EQ(rows["properties"]["name"]["description"],
            "Human-readable label, for example 'P-1042 · Roof survey'");
}

TEST(IntentToolsTest, QueryTooShortIsRefusedBeforeAnyClient) {
  for (const char* query : {"", "ab", "é"}) {  // "é" is two bytes
    IntentHarness h;
    EXPECT_EQ(errorText(h.call("quorvel_search", {{"query", query}})),
              R"({"error":{"code":"validation","message":"query must be at least 3 characters"}})")
        << query;
    EXPECT_EQ(h.clientsMade, 0);
    EXPECT_EQ(h.backend.requestCount(), 0u);
  }
}

TEST(IntentToolsTest, RequestsSent) {
  struct Case {
    json args;
    std::string query;
  } cases[] = {
      {{{"query", "roof survey"}}, "query=roof+survey"},
      {{{"query", " ab"}}, "query=+ab"},  // three bytes, sent as given
      {{{"query", "éa"}}, "query=%C3%A9a"},
      {{{"query", "elm"}, {"org_id", 7}, {"limit", 5}}, "org-id=7&query=elm"},
      {{{"query", "elm"}, {"org_id", -1}}, "query=elm"},
  };
  for (const auto& c : cases) {
    IntentHarness h;
    h.answer("[]");
    json r = h.call("quorvel_search", c.args);
    EXPECT_EQ(r["structuredContent"], json({{"results", json::array()}, {"truncated", false}}))
        << c.args;
    auto req = h.only();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/api/search/");
    EXPECT_EQ(req.query, c.query) << c.args;
  }
}

TEST(IntentToolsTest, LimitBoundsTheResultsAcrossGroups) {
  struct Case {
    std::string body;
    int limit;
    std::vector<std::int64_t> want;
    bool truncated;
  } cases[] = {
      {groupsOf({1, 2}), 2, {1, 2}, true},     {groupsOf({1, 1}), 2, {1, 2}, false},
      {groupsOf({2}), 2, {1, 2}, false},       {groupsOf({0, 3}), 1, {1}, true},
      {groupsOf({1, 0, 1}), 5, {1, 2}, false},
  };
  for (const auto& c : cases) {
    IntentHarness h;
    h.answer(c.body);
    json r = h.call("quorvel_search", {{"query", "roof"}, {"limit", c.limit}});
    EXPECT_EQ(ids(r["structuredContent"]["results"]), c.want) << c.body;
    EXPECT_EQ(r["structuredContent"]["truncated"], c.truncated) << c.body;
  }

  struct Bound {
    json limit;
    std::size_t want;
  } bounds[] = {{json(), 20}, {0, 20}, {-4, 20}, {1, 1}, {100, 100}, {250, 100}};
  IntentHarness h;
  h.answer(groupsOf({60, 90}));
  for (const auto& b : bounds) {
    json args = {{"query", "roof"}};
    if (!b.limit.is_null()) args["limit"] = b.limit;
    json out = h.call("quorvel_search", args)["structuredContent"];
    EXPECT_EQ(out["results"].size(), b.want) << b.limit;
    EXPECT_EQ(out["truncated"], true) << b.limit;
  }
  h.answer(groupsOf({60, 40}));
  EXPECT_EQ(h.call("quorvel_search",
                   {{"query", "roof"}, {"limit", 250}})["structuredContent"]["truncated"],
            false);
}

// `text` parsed, with every "URL" in it replaced by `url`.
json withURL(std::string text, const std::string& url) {
  for (std::size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, url);
  return json::parse(text);
}

TEST(IntentToolsTest, ResultsCarryTypesAndWebAppLinks) {
  IntentHarness h("/tenant");
  h.answer(R"([{"group":"Quotes","values":[{"type":"quote","id":7,"name":"P-1007 · Elm"}]},
               {"group":"Suppliers","values":[{"type":"supplier","id":3,"name":"Skyview"}]},
               {"group":"Staff","values":[{"type":"user","id":2,"name":"Priya Shah"}]}])",
           "/tenant/api/search/");
  json r = h.call("quorvel_search", {{"query", "elm"}});
  EXPECT_EQ(r["structuredContent"], withURL(R"({"results":[
      {"entity_type":"quote","id":7,"name":"P-1007 · Elm","url":"URL/quotes/7/"},
      {"entity_type":"supplier","id":3,"name":"Skyview","url":""},
      {"entity_type":"user","id":2,"name":"Priya Shah","url":"URL/users/2/"}],
      "truncated":false})",
                                            h.backend.url()));
}

TEST(IntentToolsTest, FrontendURL) {
  struct Case {
    std::string base, type;
    std::int64_t id;
    std::string want;
  } cases[] = {
      {"https://acme.example/tenant", "quote", 7, "https://acme.example/quotes/7/"},
      {"https://acme.example/tenant/?x=1#top", "project", 1042,
       "https://acme.example/projects/1042/"},
      {"HTTP://acme.example:8443", "client", 42, "http://acme.example:8443/clients/42/"},
      {"http://[::1]:8080/", "contact", 3, "http://[::1]:8080/contacts/3/"},
      {"https://user:secret@acme.example/", "user", 2, "https://acme.example/users/2/"},
      {"https://acme.example", "supplier", 5, ""},
      {"https://acme.example", "Project", 5, ""},
      {"acme.example", "project", 5, ""},
      {"https://acme.example:x/", "project", 5, ""},
      {"", "project", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frontendURL(c.base, c.type, c.id), c.want) << c.base << " " << c.type;
  }
}

TEST(IntentToolsTest, AnAnswerThatIsNotTheGroupArrayIsADecodeError) {
  const char* bad[] = {
      R"({"results":[]})",
      R"("text")",
      R"([1])",
      R"([{"group":3,"values":[]}])",
      R"([{"values":{"type":"project"}}])",
      R"([{"values":[{"type":"project","id":"7","name":"x"}]}])",
      R"([{"values":[{"type":"project","id":7.5,"name":"x"}]}])",
      R"([{"values":[{"type":"project","id":18446744073709551615,"name":"x"}]}])",
      R"([{"values":[{"type":["project"],"id":7,"name":"x"}]}])",
      R"([{"values":[{"type":"project","id":7,"name":{"a":1}}]}])",
      R"([{"values":[1,2]}])",
      // A bad value after the limit still fails the answer: it is decoded whole first.
      R"([{"values":[{"type":"project","id":1},{"type":"project","id":"2"}]}])",
      "[{\"values\":[",
  };
  for (const char* body : bad) {
    IntentHarness h;
    h.answer(body);
    EXPECT_EQ(errorText(h.call("quorvel_search", {{"query", "roof"}, {"limit", 1}})),
              R"({"error":{"code":"error","message":"decode search response"}})")
        << body;
  }
}

TEST(IntentToolsTest, NullsInTheAnswerStandForNothing) {
  struct Case {
    const char* body;
    const char* results;
  } cases[] = {
      {"null", "[]"},
      {R"([null,{"group":null,"values":null},{"group":"P"}])", "[]"},
      {R"([{"values":[{"type":"client","id":4,"name":null,"extra":[1]}]}])",
       R"([{"entity_type":"client","id":4,"name":"","url":"URL/clients/4/"}])"},
      {R"([{"VALUES":[{"Type":"client","ID":4,"Name":"Acme"}]}])",
       R"([{"entity_type":"client","id":4,"name":"Acme","url":"URL/clients/4/"}])"},
  };
  for (const auto& c : cases) {
    IntentHarness h;
    h.answer(c.body);
    json r = h.call("quorvel_search", {{"query", "acme"}});
    EXPECT_EQ(r["structuredContent"]["results"], withURL(c.results, h.backend.url())) << c.body;
  }
}

// A backend's refusal and a failing client factory are checked over every tool in
// registry_test.cpp.

}  // namespace
}  // namespace quorvel::mcp
