#include "cli/internal/mcp/tools_overdue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/cursor.h"
#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// quorvel_tasks_overdue over a scripted backend, on a clock fixed at 2024-05-15 10:00 UTC.
struct Overdue : DatedHarness {
  Overdue() : DatedHarness(registerTasksOverdueTool) {}

  // Answers the task list: `first` for page 1, `second` for page 2.
  void tasks(std::string first, std::string second = R"({"count":0,"results":[]})") {
    backend.route("GET", "/api/tasks/", [=](const RecordedRequest& r) {
      bool page2 = r.query.find("page=2") != std::string::npos;
      return Reply::json(200, page2 ? second : first);
    });
  }

  std::vector<std::int64_t> ids(const json& out) {
    std::vector<std::int64_t> got;
    for (const json& t : out["tasks"]) got.push_back(t["id"]);
    return got;
  }
};

// A task row ending `daysAgo` days before today.
json task(int id, int daysAgo) {
  return {{"id", id},
          {"name", "T" + std::to_string(id)},
          {"end", civil::formatDate(kToday - std::chrono::days{daysAgo})}};
}

// A page of the task list holding `rows`; `more` says a further page exists.
std::string page(const json& rows, bool more = false) {
  return mcpserver::toText(json{{"count", rows.size()},
                                {"next", more ? json("/api/tasks/?page=2") : json()},
                                {"results", rows}});
}

// Tasks 1..n, task i ending n + 1 - i days ago (so task 1 is the most overdue), listed by the
// backend in the opposite order.
json batch(int n) {
  json rows = json::array();
  for (int i = n; i >= 1; --i) rows.push_back(task(i, n + 1 - i));
  return rows;
}

std::vector<std::int64_t> range(int from, int to) {
  std::vector<std::int64_t> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// The query a cursor of the unfiltered tool is made for on `day`.
client::Query taskQuery(civil::Day day) {
  return {{"end-to", {civil::formatDate(day - std::chrono::days{1})}}, {"rows", {"200"}}};
}

TEST(OverdueTasksTest, Title) { EXPECT_EQ(Overdue().tools()[0]["title"], "Overdue tasks"); }

TEST(OverdueTasksTest, PagesThroughOneBatchThenHandsOnTheNextBackendPage) {
  Overdue h;
  h.tasks(page(batch(60), true), page(json::array({task(100, 3)})));

  json first = h.ok("quorvel_tasks_overdue", {{"limit", 25}});
  EXPECT_EQ(h.ids(first), range(1, 25));
  EXPECT_EQ(first["total_overdue"], 60);
  EXPECT_EQ(first["tasks"][0]["days_overdue"], 60);
  auto c1 = decodeCursor(first["next_cursor"].get<std::string>());
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->Page, 1);
  EXPECT_EQ(c1->Offset, 25);
  EXPECT_EQ(c1->Query, queryFingerprint(taskQuery(kToday)));

  json second = h.ok("quorvel_tasks_overdue", {{"limit", 25}, {"cursor", first["next_cursor"]}});
  EXPECT_EQ(h.ids(second), range(26, 50));
  EXPECT_EQ(second["total_overdue"], 60);
  EXPECT_EQ(decodeCursor(second["next_cursor"].get<std::string>())->Offset, 50);

  json third = h.ok("quorvel_tasks_overdue", {{"limit", 25}, {"cursor", second["next_cursor"]}});
  EXPECT_EQ(h.ids(third), range(51, 60));
  auto c3 = decodeCursor(third["next_cursor"].get<std::string>());
  ASSERT_TRUE(c3);
  EXPECT_EQ(c3->Page, 2);
  EXPECT_EQ(c3->Offset, 0);

  json fourth = h.ok("quorvel_tasks_overdue", {{"limit", 25}, {"cursor", third["next_cursor"]}});
  EXPECT_EQ(h.ids(fourth), std::vector<std::int64_t>{100});
  EXPECT_FALSE(fourth.contains("next_cursor"));

  // Every call fetches its backend page again; none needs a project lookup.
  EXPECT_THAT(h.targets(), ElementsAre("GET /api/tasks/?end-to=2024-05-14&rows=200",
                                       "GET /api/tasks/?end-to=2024-05-14&rows=200",
                                       "GET /api/tasks/?end-to=2024-05-14&rows=200",
                                       "GET /api/tasks/?end-to=2024-05-14&page=2&rows=200"));
}

TEST(OverdueTasksTest, LimitIsBoundedAndDefaults) {
  struct {
    json limit;
    std::size_t want;
  } cases[] = {{json(), 25}, {0, 25}, {-3, 25}, {7, 7}, {500, 100}};
  for (const auto& c : cases) {
    Overdue h;
    h.tasks(page(batch(150)));
    json args = json::object();
    if (!c.limit.is_null()) args["limit"] = c.limit;
    json out = h.ok("quorvel_tasks_overdue", args);
    EXPECT_EQ(out["tasks"].size(), c.want) << c.limit;
    EXPECT_EQ(out["total_overdue"], 150);
  }
}

TEST(OverdueTasksTest, KeepsTasksEndedBeforeTodaySortedWithTiesInBackendOrder) {
  Overdue h;
  h.tasks(page(json::parse(R"([
      {"id":1,"name":"Yesterday","end":"2024-05-14","users":[]},
      {"id":2,"name":"Today","end":"2024-05-15"},
      {"id":3,"name":"No end","end":null},
      {"id":4,"name":"Unreadable","end":"soon"},
      {"id":5,"name":"Timed","end":"2024-05-10T12:00:00Z",
       "project":{"id":8,"name":"Roof","reference":"P-8"},
       "users":[{"id":3,"name":"Tom"},{"id":4,"name":"Jane"}]},
      {"id":6,"name":"Same day","end":"2024-05-10","project":{"id":9,"name":"Hall"},
       "users":[{"id":0,"name":"nobody"}]},
      {"id":7,"name":"Absent"},
      {"id":8,"name":"Founding","end":"1700-01-01"}])")));
  h.backend.route("GET", "/api/quotes/", Reply::json(200, R"({"count":1,"results":[
      {"id":8,"name":"Roof","client":{"id":2,"name":"Bramble"}}]})"));

  json out = h.ok("quorvel_tasks_overdue");
  EXPECT_EQ(out, json::parse(R"({"tasks":[
      {"id":8,"name":"Founding","end":"1700-01-01","days_overdue":118473,
       "project":null,"client":null,"assignee":null},
      {"id":5,"name":"Timed","end":"2024-05-10T12:00:00Z","days_overdue":5,
       "project":{"id":8,"name":"Roof"},"client":{"id":2,"name":"Bramble"},
       "assignee":{"id":3,"name":"Tom"}},
      {"id":6,"name":"Same day","end":"2024-05-10","days_overdue":5,
       "project":{"id":9,"name":"Hall"},"client":null,"assignee":null},
      {"id":1,"name":"Yesterday","end":"2024-05-14","days_overdue":1,
       "project":null,"client":null,"assignee":null}],
      "total_overdue":4})"));
  EXPECT_THAT(h.targets(), ElementsAre("GET /api/tasks/?end-to=2024-05-14&rows=200",
                                       "GET /api/quotes/?clients=true&ids%5B%5D=8&ids%5B%5D=9&"
                                       "include-completed=true&selection=true&with-abandoned=true&"
                                       "with-invoiced=true"));
}

TEST(OverdueTasksTest, FiltersGoOutInTheQuery) {
  const std::string quotesOfClient2 =
      "GET /api/quotes/?client-ids%5B%5D=2&include-completed=true&selection=true&"
      "with-abandoned=true&with-invoiced=true";
  struct {
    const char* name;
    json args;
    std::vector<std::string> want;
  } cases[] = {
      {"project wins over client",
       {{"project_id", 8}, {"client_id", 2}, {"assignee_id", 3}, {"org_id", 7}},
       {"GET /api/tasks/?end-to=2024-05-14&org-id=7&project-ids%5B%5D=8&rows=200&"
        "user-ids%5B%5D=3"}},
      {"client's projects",
       {{"client_id", 2}},
       {quotesOfClient2,
        "GET /api/tasks/?end-to=2024-05-14&project-ids%5B%5D=8&project-ids%5B%5D=9&rows=200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Overdue h;
    h.backend.route("GET", "/api/quotes/",
                    Reply::json(200, R"({"count":2,"results":[{"id":8},{"id":9}]})"));
    json out = h.ok("quorvel_tasks_overdue", c.args);
    EXPECT_EQ(out, json::parse(R"({"tasks":[],"total_overdue":0})"));
    EXPECT_EQ(h.targets(), c.want);
  }
}

TEST(OverdueTasksTest, AClientWithoutProjectsAnswersNothingAfterOneRequest) {
  Overdue h;
  h.backend.route("GET", "/api/quotes/", Reply::json(200, R"({"count":0,"results":[]})"));
  json out = h.ok("quorvel_tasks_overdue", {{"client_id", 2}});
  EXPECT_EQ(out, json::parse(R"({"tasks":[],"total_overdue":0})"));
  EXPECT_EQ(h.backend.requestCount(), 1u);
}

TEST(OverdueTasksTest, AClientFilterNamesEveryTasksClientAndSurvivesTheNameRequestFailing) {
  for (bool nameFails : {false, true}) {
    SCOPED_TRACE(nameFails ? "client request fails" : "client request succeeds");
    Overdue h;
    h.backend.route("GET", "/api/quotes/", Reply::json(200, R"({"count":1,"results":[{"id":8}]})"));
    json rows = json::array({task(1, 2), task(2, 1)});
    rows[0]["project"] = {{"id", 8}, {"name", "Roof"}};
    h.tasks(page(rows));
    h.backend.route("GET", "/api/clients/2/",
                    nameFails ? Reply::json(500, R"({"detail":"boom"})")
                              : Reply::json(200, R"({"id":2,"name":"Bramble"})"));
    json out = h.ok("quorvel_tasks_overdue", {{"client_id", 2}});
    ASSERT_EQ(out["tasks"].size(), 2u);
    json want = {{"id", 2}, {"name", nameFails ? "" : "Bramble"}};
    for (const json& t : out["tasks"]) EXPECT_EQ(t["client"], want);
    EXPECT_EQ(h.targets().back().rfind("GET /api/clients/2/", 0), 0u);
  }
}

TEST(OverdueTasksTest, APositionPastAShrunkenBatchIsRefused) {
  Overdue h;
  h.tasks(page(batch(40)));
  std::string at50 = encodeCursorPosition(1, 50, taskQuery(kToday));
  EXPECT_THAT(errorText(h.call("quorvel_tasks_overdue", {{"cursor", at50}})),
              HasSubstr("the task page has changed; restart without a cursor"));

  // The very end of the batch is a position like any other: it selects nothing.
  std::string at40 = encodeCursorPosition(1, 40, taskQuery(kToday));
  json out = h.ok("quorvel_tasks_overdue", {{"cursor", at40}});
  EXPECT_EQ(out, json::parse(R"({"tasks":[],"total_overdue":40})"));
}

TEST(OverdueTasksTest, ACursorFromBeforeMidnightIsRefusedAfterIt) {
  Overdue h;
  h.sys.clock = kToday + std::chrono::hours{23} + std::chrono::minutes{59};
  h.tasks(page(batch(30)));
  json first = h.ok("quorvel_tasks_overdue");
  ASSERT_TRUE(first.contains("next_cursor"));

  h.sys.clock = kToday + std::chrono::days{1} + std::chrono::minutes{1};
  EXPECT_THAT(errorText(h.call("quorvel_tasks_overdue", {{"cursor", first["next_cursor"]}})),
              HasSubstr("cursor belongs to a different query; repeat the call with the same "
                        "filters"));
}

}  // namespace
}  // namespace quorvel::mcp
