/*
 * Drives the search and fetch tools through a scripted backend and tests two of their helpers, the
 * id parser and the title builder, directly. CompatHarness registers both tools, so a test can
 * check the answer as well as the requests that went out. The typed ids tie the tools together:
 * search answers ids such as client:41, and fetch parses that form to pick a collection path, a
 * link and a fallback title. Refused input is checked twice, by its error text and by clientsMade
 * staying at 0.
 */
#include "cli/internal/mcp/tools_compat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

// A harness with the search and fetch pair only.
struct CompatHarness : ToolHarness {
  // ToolHarness hands its callback a System as well, but neither of these registrations takes one,
  // so the parameter stays unnamed.
  CompatHarness()
      : ToolHarness([](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
          registerCompatSearchTool(b, f);
          registerFetchTool(b, f);
        }) {}
};

TEST(CompatToolsTest, OutputSchemas) {
  json fetched = mcpserver::schemaOf<compatFetchOutput>().value();
  // JSON arrays compare element by element, so this pins the order of the required names as well
  // as the set.
  EXPECT_EQ(fetched["required"], json({"id", "title", "text", "url", "metadata"}));
  EXPECT_EQ(fetched["properties"]["metadata"],
            json({{"type", "object"}, {"additionalProperties", true}}));
  json found = mcpserver::schemaOf<compatSearchOutput>().value();
  EXPECT_EQ(found["required"], json({"results"}));
  // The schema of results is an anyOf whose second branch describes the array, hence index 1 on
  // the way to the row's own required list.
  EXPECT_EQ(found["properties"]["results"]["anyOf"][1]["items"]["required"],
            json({"id", "title", "url"}));
}

TEST(CompatToolsTest, SearchAnswersTypedIdsForTheDefaultOrganisation) {
  CompatHarness h;
  json values = json::array();
  // Gives ids 41 to 65, which is five rows more than the answer may hold. Row 1 then gets a name,
  // and row 2 is replaced by a supplier.
  for (int i = 1; i <= 25; ++i) values.push_back({{"type", "client"}, {"id", 40 + i}});
  values[1]["name"] = "Acme Ltd";
  values[2] = {{"type", "supplier"}, {"id", 5}, {"name", "Skyview"}};
  h.backend.route(
      "GET", "/api/search/",
      Reply::json(200, mcpserver::toText(json::array({{{"group", "C"}, {"values", values}}}))));
  json r = h.call("search", {{"query", " acme "}});
  ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
  const json& results = r["structuredContent"]["results"];
  ASSERT_EQ(results.size(), 20u);  // at most 20, the rest dropped without a word
  // A row without a name still appears, with an empty title, and its link is built from the type
  // and the number.
  EXPECT_EQ(results[0],
            json({{"id", "client:41"}, {"title", ""}, {"url", h.backend.url() + "/clients/41/"}}));
  EXPECT_EQ(results[1]["id"], "client:42");
  EXPECT_EQ(results[1]["title"], "Acme Ltd");
  // A supplier is listed with an empty url. Its id is not one to pass on: fetch refuses the type
  // supplier as unknown.
  EXPECT_EQ(results[2], json({{"id", "supplier:5"}, {"title", "Skyview"}, {"url", ""}}));
  // The text goes out untrimmed and without org-id.
  EXPECT_EQ(h.only().query, "query=+acme+");
}

TEST(CompatToolsTest, SearchRefusesTwoLettersBetweenWhiteSpace) {
  // The minimum of 3 counts what is left after trimming: " ab " has four characters but counts as
  // two. The no-break and ideographic spaces show that trimming covers Unicode white space and not
  // just ASCII.
  for (const char* query : {" ab ", "\tab\n", "\u00a0ab\u3000", "   "}) {
    CompatHarness h;
    EXPECT_EQ(errorText(h.call("search", {{"query", query}})),
              R"({"error":{"code":"validation","message":"query must be at least 3 characters"}})")
        << query;
    // The length check runs before the client factory, so a refused query costs no client.
    EXPECT_EQ(h.clientsMade, 0);
  }
}

TEST(CompatToolsTest, ParseCompatID) {
  struct Good {
    const char* id;
    const char* type;
    std::int64_t number;
  } good[] = {
      {"project:1042", "project", 1042},
      {" quote:7\n", "quote", 7},
      {"client:+42", "client", 42},
      {"contact:007", "contact", 7},
      {"user:9223372036854775807", "user", INT64_MAX},
  };
  // White space around the whole id and a plus sign before the number are accepted, leading zeros
  // carry no meaning (007 is 7), and INT64_MAX is the largest number that fits.
  for (const auto& g : good) {
    auto id = parseCompatID(g.id);
    // ASSERT rather than EXPECT, because the lines below dereference id, which holds no value
    // after a failure.
    ASSERT_TRUE(id) << g.id << ": " << id.error().text();
    EXPECT_EQ(id->Type, g.type);
    EXPECT_EQ(id->Number, g.number);
  }

  // The message quotes the argument as it was passed, untrimmed and with control characters and
  // quotes escaped, so the tab and newline in the last of these rows show up as \t and \n.
  const char* form = "id must be of the form type:number as returned by search, got ";
  // The rows fall into two groups. A missing colon or a bad number gives the form message: a minus
  // sign is refused even for -0, white space after the colon is refused, and 9223372036854775808
  // is one above INT64_MAX. A well-formed number after a type outside the list gives the unknown
  // type message; types are case-sensitive, and " :5" trims to an empty type.
  struct Bad {
    const char* id;
    std::string message;
  } bad[] = {
      {"project:abc", std::string(form) + R"("project:abc")"},
      {"project:0", std::string(form) + R"("project:0")"},
      {"project:-3", std::string(form) + R"("project:-3")"},
      {"project:-0", std::string(form) + R"("project:-0")"},
      {"project: 5", std::string(form) + R"("project: 5")"},
      {"project:5 x", std::string(form) + R"("project:5 x")"},
      {"project:", std::string(form) + R"("project:")"},
      {"project:+", std::string(form) + R"("project:+")"},
      {"project:+-5", std::string(form) + R"("project:+-5")"},
      {"project:5.0", std::string(form) + R"("project:5.0")"},
      {"project:9223372036854775808", std::string(form) + R"("project:9223372036854775808")"},
      {"project:1:2", std::string(form) + R"("project:1:2")"},
      {"42", std::string(form) + R"("42")"},
      {"", std::string(form) + R"("")"},
      {"\tproj\"ect\n", std::string(form) + R"("\tproj\"ect\n")"},
      {"Project:5", R"(unknown type "Project"; one of client, contact, project, quote, user)"},
      {"supplier:5", R"(unknown type "supplier"; one of client, contact, project, quote, user)"},
      {" :5", R"(unknown type ""; one of client, contact, project, quote, user)"},
      {"pro\x01ject:5",
       R"(unknown type "pro\x01ject"; one of client, contact, project, quote, user)"},
  };
  for (const auto& b : bad) {
    CompatHarness h;
    // The expected text is built with toText so that quotes and backslashes inside the message get
    // the same JSON escaping as in the tool's answer.
    EXPECT_EQ(errorText(h.call("fetch", {{"id", b.id}})),
              mcpserver::toText(json({{"error", {{"code", "usage"}, {"message", b.message}}}})))
        << b.id;
    EXPECT_EQ(h.clientsMade, 0);
    EXPECT_EQ(h.backend.requestCount(), 0u);
  }
}

TEST(CompatToolsTest, FetchRequestsTheCollectionOfTheType) {
  // The path read and the page linked can differ: quote:7 is read from /api/projects/7/ but links
  // to /quotes/7/.
  struct Case {
    const char* id;
    std::string path;
    std::string link;
  } cases[] = {
      {"project:1042", "/api/projects/1042/", "/projects/1042/"},
      {"quote:7", "/api/projects/7/", "/quotes/7/"},
      {"client:42", "/api/clients/42/", "/clients/42/"},
      {"contact:3", "/api/contacts/3/", "/contacts/3/"},
      {"user:2", "/api/users/2/", "/users/2/"},
  };
  for (const auto& c : cases) {
    CompatHarness h;
    // The default reply answers whatever path is asked for, so a wrong path shows up in the check
    // of req.path and not as a failed call.
    h.backend.setDefault(Reply::json(200, R"({"id":1})"));
    json r = h.call("fetch", {{"id", c.id}});
    ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
    auto req = h.only();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, "");  // never an org-id
    EXPECT_EQ(r["structuredContent"]["url"], h.backend.url() + c.link);
  }
}

TEST(CompatToolsTest, FetchAnswersTheRecordWithTitleAndMetadata) {
  CompatHarness h;
  // The members arrive unsorted on purpose. The expected text has them in ascending order at both
  // levels, keeps price as the string "12.50" and leaves <, & and > unescaped.
  h.backend.route(
      "GET", "/api/projects/1042/",
      Reply::json(
          200,
          R"({"reference":"P-1042","name":"Roof survey","price":"12.50","id":1042,"client":{"name":"<A&B>","id":3},"hours":1.5})"));
  // The leading space is accepted by the parser and echoed in the answer's id, while metadata
  // carries the parsed number 1042.
  json r = h.call("fetch", {{"id", " project:1042"}});
  ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
  EXPECT_EQ(
      r["structuredContent"],
      json(
          {{"id", " project:1042"},
           {"title", "P-1042 Roof survey"},
           {"text",
            R"({"client":{"id":3,"name":"<A&B>"},"hours":1.5,"id":1042,"name":"Roof survey","price":"12.50","reference":"P-1042"})"},
           {"url", h.backend.url() + "/projects/1042/"},
           {"metadata", {{"entity_type", "project"}, {"id", 1042}}}}));
}

TEST(CompatToolsTest, CompatTitle) {
  // The name decides: without a non-empty string under exactly "name", the title falls back to
  // type and number, even when a reference is present. A reference is put in front only if it is a
  // string, so 7 is left out.
  struct Case {
    const char* record;
    const char* want;
  } cases[] = {
      {R"({"reference":"P-1042","name":"Roof survey"})", "P-1042 Roof survey"},
      {R"({"name":"Roof survey"})", "Roof survey"},
      {R"({"name":"Roof survey","reference":7})", "Roof survey"},
      {R"({"reference":"P-1042"})", "project 1042"},
      {R"({"reference":"P-1042","name":""})", "project 1042"},
      {R"({"name":["Roof"],"reference":{"a":1}})", "project 1042"},
      {R"({"Name":"Roof survey"})", "project 1042"},
      {"{}", "project 1042"},
      {"null", "project 1042"},
      {"[1]", "project 1042"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compatTitle("project", 1042, nlohmann::json::parse(c.record)), c.want) << c.record;
  }
}

TEST(CompatToolsTest, FetchFailuresAreToolErrors) {
  CompatHarness h;
  // The backend's detail becomes the message, and the whole body is kept under details.
  EXPECT_EQ(
      h.errorWhen("/api/clients/5/", Reply::json(404, R"({"detail":"Not found."})"), "fetch",
                  {{"id", "client:5"}}),
      R"({"error":{"code":"not_found","message":"Not found.","status":404,"details":{"detail":"Not found."}}})");
  // Status 200 is not enough: a record has to be an object or null, so an array fails to decode.
  EXPECT_EQ(h.errorWhen("/api/clients/6/", Reply::json(200, R"([{"id":6}])"), "fetch",
                        {{"id", "client:6"}}),
            R"({"error":{"code":"error","message":"decode response"}})");

  // A null record is no failure: it has no name, and its text is null.
  h.backend.route("GET", "/api/clients/7/", Reply::json(200, "null"));
  json r = h.call("fetch", {{"id", "client:7"}});
  EXPECT_EQ(r["structuredContent"]["title"], "client 7");
  EXPECT_EQ(r["structuredContent"]["text"], "null");
}

TEST(CompatToolsTest, ADeeplyNestedRecordIsRefusedBeforeAnythingWalksIt) {
  CompatHarness h;
  // The brackets balance, so this is well-formed JSON and its depth is the only ground for
  // refusal. Code that recurses once per level could run out of stack on 100,000 of them.
  std::string deep = R"({"id":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  h.backend.route("GET", "/api/clients/1/", Reply::json(200, deep));
  EXPECT_EQ(errorText(h.call("fetch", {{"id", "client:1"}})),
            R"({"error":{"code":"error","message":"decode response"}})");
  // Search decodes through a path with its own message, so the depth limit is checked there
  // separately.
  h.backend.route("GET", "/api/search/", Reply::json(200, "[" + deep + "]"));
  EXPECT_EQ(errorText(h.call("search", {{"query", "acme"}})),
            R"({"error":{"code":"error","message":"decode search response"}})");
}

}  // namespace
}  // namespace quorvel::mcp
