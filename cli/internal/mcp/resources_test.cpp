/*
 * Tests the resources by sending JSON-RPC messages to a server whose backend is scripted, then
 * checking both the answer and the requests the backend received. The Resources fixture supplies
 * read for the whole answer and body for the parsed content of a successful one. Most cases build
 * a fresh fixture, so that request counts and targets belong to one read. Two tests also call
 * functions directly: resourceID for its parsing, and recentDiary to show that a cursor from the
 * resource works there too.
 */
#include "cli/internal/mcp/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/cursor.h"
#include "cli/internal/mcp/tools_diary.h"
#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The resources over a scripted backend, on a clock fixed at 2024-05-15 10:00 UTC.
struct Resources : DatedHarness {
  // The harness gets registerResources itself as its registrar, so the tests run against the real
  // templates and their order.
  Resources() : DatedHarness(registerResources) {}

  // The whole answer to resources/read of `uri`.
  json read(const std::string& uri) {
    json msg = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/read"}, {"params", {{"uri", uri}}}};
    auto out = server->handle(core::Context::background(), msg, {});
    // No answer becomes a null JSON value, so a test then fails on its comparison instead of
    // dereferencing an empty optional.
    return out ? *out : json();
  }

  // The JSON text of a successful read, parsed; the content's uri and type are checked.
  json body(const std::string& uri) {
    json answer = read(uri);
    // On an error answer there is no "result"; indexing a non-const json then inserts null, whose
    // size is 0, and the check below reports the full answer.
    const json& contents = answer["result"]["contents"];
    EXPECT_EQ(contents.size(), 1u) << answer;
    // The ASSERT macros need a function returning void, so the helper returns null by hand before
    // contents[0] would be read.
    if (contents.size() != 1) return json();
    EXPECT_EQ(contents[0]["uri"], uri);
    EXPECT_EQ(contents[0]["mimeType"], "application/json");
    return json::parse(contents[0]["text"].get<std::string>());
  }
};

// The complete error object, so comparisons also pin the code and the URI echoed in `data`.
json notFound(const std::string& uri) {
  return {{"code", -32002}, {"message", "Resource not found"}, {"data", {{"uri", uri}}}};
}

// Joins four fields of each template into one string, so a single ElementsAre checks both their
// values and their order. The MIME type is included because registerResources sets it in its loop,
// not in the template list.
TEST(ResourcesTest, ThreeTemplatesInOrder) {
  Resources h;
  json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/templates/list"}};
  json listed = (*h.server->handle(core::Context::background(), msg, {}))["result"];
  std::vector<std::string> rows;
  for (const json& t : listed["resourceTemplates"]) {
    rows.push_back(t["uriTemplate"].get<std::string>() + " " + t["name"].get<std::string>() + " " +
                   t["title"].get<std::string>() + " " + t["mimeType"].get<std::string>());
  }
  EXPECT_THAT(rows, ElementsAre("quorvel://clients/{id} client Client application/json",
                                "quorvel://projects/{id} project Project application/json",
                                "quorvel://diary/recent{?days,cursor} diary-recent Recent diary "
                                "entries application/json"));
}

TEST(ResourcesTest, RecordIdsThatAreNotPositiveAreNotFoundWithoutARequest) {
  // Each URI fails for its own reason: 0 and -4 parse but are not positive, "abc" has no digits,
  // "12x" has text left over, and the twenty-digit number does not fit in 64 bits.
  for (std::string uri : {"quorvel://clients/0", "quorvel://clients/abc", "quorvel://clients/-4",
                          "quorvel://projects/12x", "quorvel://clients/99999999999999999999"}) {
    Resources h;
    EXPECT_EQ(h.read(uri)["error"], notFound(uri)) << uri;
    // A count of zero shows that the id was refused before the backend was contacted. The fixture
    // is new for each URI, so no earlier read can add to it.
    EXPECT_EQ(h.backend.requestCount(), 0u) << uri;
  }
}

// Covers the edges of the path: a trailing slash, doubled slashes with a query and fragment, a URI
// with a host but no path, and a text with no scheme at all.
TEST(ResourcesTest, ResourceIDReadsThePathBetweenSlashes) {
  EXPECT_EQ(*resourceID("quorvel://clients/42"), 42);
  EXPECT_EQ(*resourceID("quorvel://clients/42/"), 42);
  EXPECT_EQ(*resourceID("quorvel://clients//42?x=1#f"), 42);
  EXPECT_FALSE(resourceID("quorvel://clients"));
  EXPECT_FALSE(resourceID("clients/42"));
}

// The `tags` member shows that the record passes through whole, not reduced to a fixed set of
// fields.
TEST(ResourcesTest, AClientIsTheBackendsRecordAsDecoded) {
  Resources h;
  h.backend.route("GET", "/api/clients/42/",
                  Reply::json(200, R"({"id":42,"name":"Northwind","tags":["vip"]})"));
  EXPECT_EQ(h.body("quorvel://clients/42"),
            json::parse(R"({"id":42,"name":"Northwind","tags":["vip"]})"));
  EXPECT_EQ(h.only().target, "/api/clients/42/");
}

// Two failures of the same request part ways in resourceError: the 404 turns into the
// resource-not-found error for the URI, while the 500 keeps its own text and has code 0.
TEST(ResourcesTest, BackendFailuresOfARecord) {
  Resources h;
  h.backend.route("GET", "/api/clients/7/", Reply::json(404, R"({"detail":"Not found."})"));
  h.backend.route("GET", "/api/clients/8/", Reply::json(500, R"({"detail":"boom"})"));
  EXPECT_EQ(h.read("quorvel://clients/7")["error"], notFound("quorvel://clients/7"));
  json failed = h.read("quorvel://clients/8")["error"];
  EXPECT_EQ(failed["code"], 0);
  EXPECT_THAT(failed["message"].get<std::string>(), HasSubstr("(HTTP 500)"));
  EXPECT_THAT(failed["message"].get<std::string>(), HasSubstr("boom"));
}

TEST(ResourcesTest, AProjectWithTheFirst200QuoteItemsAndOpenTasks) {
  Resources h;
  h.backend.route("GET", "/api/projects/3/", Reply::json(200, R"({"id":3,"name":"Roof"})"));
  h.backend.route("GET", "/api/quote-items/",
                  Reply::json(200, R"({"count":1,"results":[{"id":5,"name":"Survey"}]})"));
  json tasks = json::array();
  // Exactly one full page. The reply's count of 250 and its `next` link announce more, yet the
  // resource must stop at 200 tasks, ask for no second page and offer no cursor.
  for (int i = 1; i <= 200; ++i) tasks.push_back({{"id", i}});
  h.backend.route(
      "GET", "/api/tasks/",
      Reply::json(200, mcpserver::toText(json{
                           {"count", 250}, {"next", "/api/tasks/?page=2"}, {"results", tasks}})));
  json out = h.body("quorvel://projects/3");
  EXPECT_EQ(out["project"], json::parse(R"({"id":3,"name":"Roof"})"));
  EXPECT_EQ(out["quote_items"], json::parse(R"([{"id":5,"name":"Survey"}])"));
  EXPECT_EQ(out["tasks"].size(), 200u);
  EXPECT_FALSE(out.contains("next_cursor"));
  // Pins the order of the requests and their queries: both lists carry the project filter
  // ("%5B%5D" is "[]") and 200 rows, but only the quote items are ordered by id.
  EXPECT_THAT(h.targets(),
              ElementsAre("GET /api/projects/3/",
                          "GET /api/quote-items/?ordering=id&project-ids%5B%5D=3&rows=200",
                          "GET /api/tasks/?project-ids%5B%5D=3&rows=200"));

  // A failing list is the API error, not "not found".
  h.backend.route("GET", "/api/tasks/", Reply::json(404, R"({"detail":"Not found."})"));
  EXPECT_EQ(h.read("quorvel://projects/3")["error"]["code"], 0);
}

// Counting back from 2024-05-15, the default of 7 days starts on 05-08, and "abc" falls back to
// the same. A request for 120 is cut to 90, which reaches 02-15 across the leap day, and 2 days
// give 05-13 with the unknown parameter ignored.
TEST(ResourcesTest, TheRecentDiaryWindowComesFromTheQuery) {
  struct {
    std::string uri, from;
  } cases[] = {
      {"quorvel://diary/recent", "2024-05-08"},
      {"quorvel://diary/recent?days=abc", "2024-05-08"},
      {"quorvel://diary/recent?days=120", "2024-02-15"},
      {"quorvel://diary/recent?days=2&other=1", "2024-05-13"},
  };
  for (const auto& c : cases) {
    Resources h;
    EXPECT_EQ(h.body(c.uri), json::parse(R"({"entries":[]})")) << c.uri;
    EXPECT_EQ(h.only().target, "/api/diary/?date%5Bfrom%5D=" + c.from +
                                   "&date%5Bto%5D=2024-05-15&ordering=-start&"
                                   "project-detail=true&rows=200")
        << c.uri;
  }
}

TEST(ResourcesTest, TheDiaryCursorPagesTheResourceAndFitsTheToolWithTheSameArguments) {
  Resources h;
  // Answers by the query, not by the order of calls: the first page has a `next` link and the
  // second has none, so paging ends there.
  h.backend.route("GET", "/api/diary/", [](const RecordedRequest& r) {
    bool page2 = r.query.find("page=2") != std::string::npos;
    return Reply::json(200, page2 ? R"({"count":2,"results":[{"id":2,"start":"x"}]})"
                                  : R"({"count":2,"next":"/api/diary/?page=2",
                                       "results":[{"id":1,"start":"y"}]})");
  });
  json first = h.body("quorvel://diary/recent?days=3");
  std::string next = first["next_cursor"];
  json second = h.body("quorvel://diary/recent?days=3&cursor=" + next);
  EXPECT_EQ(second["entries"][0]["id"], 2);
  // The last page must not offer a cursor, or a reader following it would never stop.
  EXPECT_FALSE(second.contains("next_cursor"));
  EXPECT_THAT(h.targets().back(), HasSubstr("page=2"));

  // Another window makes another query.
  json other = h.read("quorvel://diary/recent?days=4&cursor=" + next)["error"];
  EXPECT_EQ(other["code"], 0);
  EXPECT_THAT(other["message"].get<std::string>(),
              HasSubstr("cursor belongs to a different query"));

  // The tool takes it with the resource's page size and window, and nothing else.
  core::FakeSystem sys;
  // The cursor is tied to the query it came from, and the dates are part of that query. Both
  // clocks must give the same day for the window to match.
  sys.clock = h.sys.clock;
  client::Client c(h.backend.url(), "tok");
  auto ctx = core::Context::background();
  // The limit has to equal the page size the resource uses, 200. With 50 the query differs and the
  // cursor is refused, even though the window is the same.
  diaryRecentInput same{.Days = 3, .Limit = 200, .Cursor = next};
  EXPECT_TRUE(recentDiary(ctx, c, same, civil::today(sys)));
  diaryRecentInput otherLimit{.Days = 3, .Limit = 50, .Cursor = next};
  EXPECT_FALSE(recentDiary(ctx, c, otherLimit, civil::today(sys)));
}

}  // namespace
}  // namespace quorvel::mcp
