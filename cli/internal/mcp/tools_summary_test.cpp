/*
 * Runs both tools through an MCP server whose client talks to a scripted HTTP backend, then checks
 * the structured output and the requests that reached the backend. The Summaries fixture fixes the
 * clock, registers the tools and offers helpers to call them; ProjectSummary adds the answers for
 * a project. A test usually loads a full set of answers with scriptClient or scriptProject and
 * then replaces single routes to reach an edge case, so the replacement has to come after the
 * script. The request log grows over all calls of one test, so tests with several calls compare
 * against an earlier count or look at the last request.
 */
#include "cli/internal/mcp/tools_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/civil/timezone_test.h"
#include "cli/pkg/httpserver/scripted.h"

namespace quorvel::mcp {
namespace {

using json = mcpserver::Json;
using httpserver::RecordedRequest;
using httpserver::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two summary tools over a scripted backend, on a clock fixed at 2024-05-15 10:00 UTC.
class Summaries : public ::testing::Test {
 protected:
  // The tools get the fixture's own clock and a client for the backend's address, so neither the
  // real date nor a real service can affect a result.
  Summaries() {
    sys.clock = std::chrono::sys_days{std::chrono::year{2024} / 5 / 15} + std::chrono::hours{10};
    std::string url = backend.url();
    // The address is captured by value because the factory is used for calls made long after this
    // constructor and its local variable are gone.
    ClientFactory factory = [url](const core::Context&,
                                  const mcpserver::Request&) -> core::result<client::Client> {
      return client::Client(url, "tok");
    };
    mcpserver::ServerBuilder b({.name = "t", .version = "1"});
    registerClientSummaryTool(b, factory, sys);
    registerProjectSummaryTool(b, factory, sys);
    auto s = b.build();
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    server = *s;
    // Paths that a test does not script answer with an empty page, which the summaries treat as
    // having no rows.
    backend.setDefault(Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
  }

  // Sends one JSON-RPC message straight to the server object and returns the whole reply, or null
  // when the server gives none.
  json send(const std::string& method, json params) {
    json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto out = server->handle(core::Context::background(), msg, {});
    return out ? *out : json();
  }

  // The structured output of a successful call; null (and a test failure) otherwise.
  json ok(const std::string& tool, json args) {
    // A tool's failure arrives inside a normal result marked isError, so that flag is checked and
    // not a JSON-RPC error.
    json r = send("tools/call", {{"name", tool}, {"arguments", std::move(args)}})["result"];
    EXPECT_NE(r.value("isError", false), true) << r.dump();
    return r.value("structuredContent", json());
  }

  // The {"error":{…}} text of a failed call, parsed.
  json failed(const std::string& tool, json args) {
    // The error travels as JSON text in the first content item, so it has to be parsed a second
    // time before its members can be compared.
    json r = send("tools/call", {{"name", tool}, {"arguments", std::move(args)}})["result"];
    EXPECT_EQ(r.value("isError", false), true) << r.dump();
    if (!r.contains("content")) return json();
    return json::parse(r["content"][0].value("text", "{}"))["error"];
  }

  // Method, path and query in the order received, so comparing this list checks the sequence of
  // requests and their parameters together.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Answers `selection` requests of the quotes list with one body and the others with another.
  void routeQuotes(std::string selection, std::string newest) {
    // One client summary asks this path twice, once for the project ids and once for the newest
    // ten. The selection parameter tells the two apart.
    backend.route("GET", "/api/quotes/", [=](const RecordedRequest& r) {
      bool isSelection = r.query.find("selection=true") != std::string::npos;
      return Reply::json(200, isSelection ? selection : newest);
    });
  }

  // Answers the open-task list with one body and the list with closed tasks with another.
  void routeTasks(std::string open, std::string withClosed) {
    // A project summary asks for tasks twice and a client summary once, without include-closed.
    // That is why client tests can pass an empty object as the second body.
    backend.route("GET", "/api/tasks/", [=](const RecordedRequest& r) {
      bool closed = r.query.find("include-closed=true") != std::string::npos;
      return Reply::json(200, closed ? withClosed : open);
    });
  }

  // Loads the answers for a complete summary of client 5. Calling it again restores them after a
  // test has replaced some.
  void scriptClient() {
    backend.route("GET", "/api/clients/5/", Reply::json(200, R"({"id":5,"name":"Northwind Ltd",
        "inactive":null,"category":{"id":1,"name":"Commercial"},"manager":{"id":2,"name":"Priya"}})"));
    // Names organisation 1 as the caller's own, which is needed just when a call gives no org_id.
    backend.route("GET", "/api/users/me/", Reply::json(200, R"({"id":1,"org":{"id":1}})"));
    backend.route("GET", "/api/company/", Reply::json(200, R"([{"id":1,"currency_code":"GBP"}])"));
    // The first row is a different client with a similar name, so taking the first search result
    // would show 9.00 in place of 1234.50.
    backend.route("GET", "/api/clients/", Reply::json(200, R"({"count":2,"results":[
        {"id":6,"name":"Northwind Two","accepted_value":"9.00","unpaid_value":"1.00"},
        {"id":5,"name":"Northwind Ltd","projects_count":3,"accepted_value":"1234.50",
         "unpaid_value":"400.00"}]})"));
    // The count of 2 differs from the single row returned, so the result shows which of the two is
    // used for open projects.
    backend.route("GET", "/api/projects/",
                  Reply::json(200, R"({"count":2,"results":[{"id":1,"name":"Roof"}]})"));
    // The ids 1 and 9 from the first body go into the task and diary requests, while the second
    // body supplies the recent projects.
    routeQuotes(R"({"count":2,"results":[{"id":1},{"id":9}]})", R"({"count":2,"results":[
        {"id":9,"reference":"P-1009","name":"Elm Court","phase":"quote","accepted":null,
         "deadline":"2024-06-12"},
        {"id":1,"reference":"P-1001","name":"Roof","phase":"surveyed","accepted":"2024-04-01",
         "deadline":null}]})");
    // Two of these rows are overdue on 2024-05-15, those ending on the 14th and the 10th. The one
    // ending that day, the null and the unreadable text do not count. The count of 250 is far
    // above the five rows, so the open total must come from it.
    routeTasks(R"({"count":250,"results":[{"id":1,"end":"2024-05-14"},{"id":2,"end":"2024-05-15"},
        {"id":3,"end":null},{"id":4,"end":"2024-05-10T12:00:00Z"},{"id":5,"end":"soon"}]})",
               "{}");
    // The row names client 99, while the summary is expected to show client 5. The tab in the
    // details is expected to become a space in the summary text.
    backend.route("GET", "/api/diary/", Reply::json(200, R"({"count":1,"results":[
        {"id":11,"start":"2024-05-14T09:00:00Z","hours":"7.50","details":"On\tsite",
         "user":{"id":3,"name":"Tom"},"task":{"id":2,"name":"Survey"},
         "project":{"id":1,"name":"Roof","client":{"id":99,"name":"Other"}}}]})"));
  }

  httpserver::ScriptedServer backend;
  // Declared before the server, so it is destroyed after it; the tools registered there read the
  // time from this object.
  core::FakeSystem sys;
  std::shared_ptr<const mcpserver::Server> server;
};

// The titles come back in the order in which the constructor registered the tools.
TEST_F(Summaries, Titles) {
  std::vector<std::string> titles;
  const json tools = send("tools/list", json::object())["result"]["tools"];
  for (const json& t : tools) titles.push_back(t["title"]);
  EXPECT_THAT(titles, ElementsAre("Client summary", "Project summary"));
}

// Checks that the names, order and descriptions given in the fields functions reach the published
// schema, since a client knows the tools by nothing else.
TEST_F(Summaries, ToolsAreDescribedFromTheirRecords) {
  json tools = send("tools/list", json::object())["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "quorvel_client_summary");
  EXPECT_EQ(tools[0]["title"], "Client summary");
  // Compared as a whole object, so an added or missing hint fails the test too.
  EXPECT_EQ(tools[0]["annotations"],
            json({{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}}));
  std::vector<std::string> out, metrics;
  for (auto& [k, v] : tools[0]["outputSchema"]["properties"].items()) out.push_back(k);
  for (auto& [k, v] : tools[0]["outputSchema"]["properties"]["metrics"]["properties"].items()) {
    metrics.push_back(k);
  }
  // The matcher is sensitive to order, and the expected order is that of the struct, not the
  // alphabet.
  EXPECT_THAT(out, ElementsAre("client", "metrics", "recent_projects", "recent_diary"));
  EXPECT_THAT(metrics, ElementsAre("open_projects", "open_tasks", "overdue_tasks", "accepted_value",
                                   "invoiced_outstanding"));
  const json& accepted =
      tools[0]["outputSchema"]["properties"]["metrics"]["properties"]["accepted_value"];
  // An optional amount is published as either null or an object, which tells a client to expect
  // null for amounts it may not see.
  EXPECT_EQ(accepted["anyOf"][0], json({{"type", "null"}}));
  EXPECT_EQ(accepted["anyOf"][1]["type"], "object");
  EXPECT_EQ(accepted["anyOf"][1]["properties"]["amount"]["description"],
            "Decimal string, for example 1234.50");

  EXPECT_EQ(tools[1]["name"], "quorvel_project_summary");
  EXPECT_EQ(
      tools[1]["outputSchema"]["properties"]["tasks"]["properties"]["next_due"]["description"],
      "Up to 10 open tasks, soonest end date first");
}

// Follows one full client summary from arguments to output, and then the requests behind it.
TEST_F(Summaries, ClientSummaryCombinesNineRequests) {
  scriptClient();
  json out = ok("quorvel_client_summary", {{"client_id", 5}});
  // The whole output is compared, so an extra or missing member fails. The values show the choices
  // made: 250 tasks from the count, 2 overdue from the rows, and client 5 on the diary entry.
  EXPECT_EQ(out, json::parse(R"({
      "client":{"id":5,"name":"Northwind Ltd","inactive":false,"category":"Commercial",
                "manager":{"id":2,"name":"Priya"}},
      "metrics":{"open_projects":2,"open_tasks":250,"overdue_tasks":2,
                 "accepted_value":{"amount":"1234.50","currency":"GBP"},
                 "invoiced_outstanding":{"amount":"400.00","currency":"GBP"}},
      "recent_projects":[
        {"id":9,"reference":"P-1009","name":"Elm Court","phase":"quote","accepted":null,
         "deadline":"2024-06-12"},
        {"id":1,"reference":"P-1001","name":"Roof","phase":"surveyed","accepted":"2024-04-01",
         "deadline":null}],
      "recent_diary":[
        {"id":11,"start":"2024-05-14T09:00:00Z","hours":"7.50","author":{"id":3,"name":"Tom"},
         "client":{"id":5,"name":"Northwind Ltd"},"project":{"id":1,"name":"Roof"},
         "task":{"id":2,"name":"Survey"},"summary":"On site"}]})"));
  // The order is part of the check, because later requests use earlier answers: the search text
  // comes from the first reply and the project ids from the sixth. The diary window runs 30 days
  // back from 2024-05-15 to 2024-04-15.
  EXPECT_THAT(
      targets(),
      ElementsAre(
          "GET /api/clients/5/", "GET /api/users/me/", "GET /api/company/",
          "GET /api/clients/?rows=50&search=Northwind+Ltd&status=all",
          "GET /api/projects/?client-ids%5B%5D=5&phase=open&rows=1",
          "GET /api/quotes/?client-ids%5B%5D=5&include-completed=true&selection=true&"
          "with-abandoned=true&with-invoiced=true",
          "GET /api/tasks/?project-ids%5B%5D=1&project-ids%5B%5D=9&rows=200",
          "GET /api/quotes/?client-ids%5B%5D=5&ordering=-id&rows=10",
          "GET /api/diary/?date%5Bfrom%5D=2024-04-15&date%5Bto%5D=2024-05-15&ordering=-start&"
          "project-detail=true&project-ids%5B%5D=1&project-ids%5B%5D=9&rows=10"));
}

// With org_id given there is no need to ask who the caller is, so the nine requests become eight.
TEST_F(Summaries, WithAnOrganisationEveryRequestButTheCompanyListCarriesIt) {
  scriptClient();
  // Company 7 uses another currency than the scripted company 1, so EUR in the output shows that
  // the given organisation was used.
  backend.route("GET", "/api/company/", Reply::json(200, R"([{"id":7,"currency_code":"EUR"}])"));
  json out = ok("quorvel_client_summary", {{"client_id", 5}, {"org_id", 7}});
  EXPECT_EQ(out["metrics"]["accepted_value"]["currency"], "EUR");
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 8u);
  for (const auto& r : reqs) {
    EXPECT_NE(r.path, "/api/users/me/");
    bool scoped = r.query.find("org-id=7") != std::string::npos;
    // The comparison works in both directions: the parameter must be present on the other paths
    // and absent on the company list.
    EXPECT_EQ(scoped, r.path != "/api/company/") << r.target;
  }
}

// Both bodies of the quotes list are emptied, one to remove the project ids and the other to
// remove the recent projects.
TEST_F(Summaries, ClientWithoutProjectsMakesNoTaskOrDiaryRequest) {
  scriptClient();
  routeQuotes(R"({"count":0,"results":[]})", R"({"count":0,"results":[]})");
  json out = ok("quorvel_client_summary", {{"client_id", 5}});
  EXPECT_EQ(out["metrics"]["open_tasks"], 0);
  EXPECT_EQ(out["metrics"]["overdue_tasks"], 0);
  // Null here but an empty list on the next line, because one member is optional and the other is
  // a plain vector.
  EXPECT_EQ(out["recent_projects"], json());
  EXPECT_EQ(out["recent_diary"], json::array());
  for (const auto& r : backend.requests()) {
    EXPECT_NE(r.path, "/api/tasks/");
    EXPECT_NE(r.path, "/api/diary/");
  }
  // The usual nine requests without the task list and the diary.
  EXPECT_EQ(backend.requestCount(), 7u);
}

// Each case pairs a client record with a client list and gives the expected client and amounts, to
// cover values that are missing, empty or of the wrong type.
TEST_F(Summaries, ClientRecordAndMoneyEdges) {
  struct Case {
    const char* record;
    const char* clients;
    const char* client;   // expected "client" member
    const char* metrics;  // expected money members
  };
  // The manager ids cover 0 and the text "2", which give no manager, and 4.7, which is cut to 4.
  // The timestamp 23:59:59-08:00 on the 15th is already the 16th in UTC, yet the client is
  // inactive on the 15th because the written date decides.
  for (
      const Case& c : {
          // Inactive from today; a client list that does not hold the client.
          Case{
              R"({"name":"A","inactive":"2024-05-15","category":"x","manager":{"id":0,"name":"z"}})",
              R"({"results":[{"id":6,"accepted_value":"1.00"}]})",
              R"({"id":5,"name":"A","inactive":true,"category":null,"manager":null})",
              R"({"accepted_value":null,"invoiced_outstanding":null})"},
          // Inactive from tomorrow; an empty value; a null one.
          Case{R"({"name":"A","inactive":"2024-05-16","manager":{"id":"2","name":"z"}})",
               R"({"results":[{"id":5,"accepted_value":"","unpaid_value":null}]})",
               R"({"id":5,"name":"A","inactive":false,"category":null,"manager":null})",
               R"({"accepted_value":{"amount":"0","currency":"GBP"},"invoiced_outstanding":null})"},
          // A timestamp counts by its date; values of the wrong type are left out.
          Case{R"({"id":99,"name":42,"inactive":"2024-05-15T23:59:59-08:00",
                    "category":{"name":3},"manager":{"id":4.7,"name":null}})",
               R"({"results":[]})",
               R"({"id":5,"name":"","inactive":true,"category":null,
                    "manager":{"id":4,"name":""}})",
               R"({"accepted_value":null,"invoiced_outstanding":null})"},
          Case{"null", R"([])",
               R"({"id":5,"name":"","inactive":false,"category":null,"manager":null})",
               R"({"accepted_value":null,"invoiced_outstanding":null})"},
      }) {
    // Restores the full script in each round, then replaces the two answers under test, so no case
    // depends on the one before.
    scriptClient();
    backend.route("GET", "/api/clients/5/", Reply::json(200, c.record));
    backend.route("GET", "/api/clients/", Reply::json(200, c.clients));
    json out = ok("quorvel_client_summary", {{"client_id", 5}});
    EXPECT_EQ(out["client"], json::parse(c.client)) << c.record;
    // Picks out just the two amounts, as the counts are the same in all cases.
    json values = {{"accepted_value", out["metrics"]["accepted_value"]},
                   {"invoiced_outstanding", out["metrics"]["invoiced_outstanding"]}};
    EXPECT_EQ(values, json::parse(c.metrics)) << c.clients;
  }
}

// An omitted value and -5 both give 30 days. One day starts the window on 2024-05-14, and 365 is
// cut to 180, which starts it on 2023-11-17.
TEST_F(Summaries, RecentDaysSetsTheDiaryWindow) {
  struct Case {
    json args;
    const char* from;
  };
  for (const Case& c : {Case{{{"client_id", 5}}, "2024-04-15"},
                        Case{{{"client_id", 5}, {"recent_days", -5}}, "2024-04-15"},
                        Case{{{"client_id", 5}, {"recent_days", 1}}, "2024-05-14"},
                        Case{{{"client_id", 5}, {"recent_days", 365}}, "2023-11-17"}}) {
    scriptClient();
    // The log still holds the requests of earlier rounds, so the check below makes sure that the
    // last request belongs to this call.
    std::size_t before = backend.requestCount();
    ok("quorvel_client_summary", c.args);
    auto reqs = backend.requests();
    ASSERT_GT(reqs.size(), before);
    // The diary is the last request of a client summary, which is why the window can be read from
    // the end of the log.
    EXPECT_EQ(reqs.back().path, "/api/diary/");
    EXPECT_THAT(reqs.back().query, HasSubstr(std::string("date%5Bfrom%5D=") + c.from))
        << c.args.dump();
  }
}

// Fails the call at different points and checks the error as well as where the requests stopped.
TEST_F(Summaries, TheFirstFailureEndsTheCall) {
  scriptClient();
  backend.route("GET", "/api/clients/5/", Reply::json(404, R"({"detail":"Not found."})"));
  EXPECT_EQ(failed("quorvel_client_summary", {{"client_id", 5}}),
            json::parse(R"({"code":"not_found","message":"Not found.","status":404,
                            "details":{"detail":"Not found."}})"));
  // Nothing follows the failed client record.
  EXPECT_EQ(backend.requestCount(), 1u);

  scriptClient();
  // A 400 reply with messages per field is reported under the code validation.
  backend.route("GET", "/api/projects/", Reply::json(400, R"({"phase":["Bad phase."]})"));
  EXPECT_EQ(failed("quorvel_client_summary", {{"client_id", 5}})["code"], "validation");
  EXPECT_EQ(backend.requests().back().path, "/api/projects/");

  scriptClient();
  // The end date is a number where text is expected, so the row cannot be decoded although the
  // reply itself succeeded.
  routeTasks(R"({"count":1,"results":[{"id":1,"end":20240501}]})", "{}");
  std::size_t before = backend.requestCount();
  json decode = failed("quorvel_client_summary", {{"client_id", 5}});
  EXPECT_EQ(decode, json::parse(R"({"code":"error","message":"decode row"})"));
  // The seven are the client, the user, the company, the client list, the projects, the project
  // ids and the tasks. The recent projects and the diary are not asked for.
  EXPECT_EQ(backend.requestCount() - before, 7u);

  scriptClient();
  // An empty currency code ends the call with an error, so amounts are not shown without a
  // currency.
  backend.route("GET", "/api/company/", Reply::json(200, R"([{"id":1,"currency_code":""}])"));
  EXPECT_EQ(failed("quorvel_client_summary", {{"client_id", 5}})["message"],
            "the API did not return an ISO currency code for the organisation");
}

// Guards against taking today from the local time zone, which would shift the overdue count and
// the diary window by a day.
TEST_F(Summaries, TodayIsTheUTCDateWestOfUTC) {
  // Changes the local zone for the length of this test, so a date taken from local time would give
  // the 14th.
  civil::ScopedTimeZone west("America/Los_Angeles");
  // 03:00 UTC on the 15th is the evening of the 14th in Los Angeles.
  sys.clock = std::chrono::sys_days{std::chrono::year{2024} / 5 / 15} + std::chrono::hours{3};
  scriptClient();
  json out = ok("quorvel_client_summary", {{"client_id", 5}, {"recent_days", 7}});
  // The task ending on the 14th is overdue on the 15th; the one ending on the 15th is not.
  EXPECT_EQ(out["metrics"]["overdue_tasks"], 2);
  // Seven days back from the 15th is the 8th; a local date would give the 7th to the 14th.
  EXPECT_THAT(backend.requests().back().query,
              HasSubstr("date%5Bfrom%5D=2024-05-08&date%5Bto%5D=2024-05-15"));
}

// ---- project summary -----------------------------------------------------------------------

class ProjectSummary : public Summaries {
 protected:
  // Loads a complete set of answers for project 3. A test may pass its own project record and keep
  // the other lists. The default has a manager with id 0, expected as null, and a price given as a
  // number.
  void scriptProject(const char* project = R"({"id":3,"reference":"P-1003","name":"Roof",
        "phase":"surveyed","client":{"id":5,"name":"Northwind"},"managed_by":{"id":0,"name":""},
        "accepted":"2024-04-01","deadline":"2024-06-01","delivered":null,"price":1234.5,
        "currency":"GBP"})") {
    backend.route("GET", "/api/projects/3/", Reply::json(200, project));
    // One item has both price and quantity, one lacks the quantity and one lacks the price, which
    // gives 37.50, 0 and null.
    backend.route("GET", "/api/quote-items/", Reply::json(200, R"({"count":3,"results":[
        {"id":1,"name":"Survey","billable":true,"accepted":"2024-04-01","price":"12.50",
         "quantity_total":"3"},
        {"id":2,"name":"Drone","billable":false,"price":"12.50","quantity_total":null},
        {"id":3,"name":"Report","billable":true,"price":null,"quantity_total":"1"}]})"));
    // The count of 4 differs from the five rows, to show which one becomes the open total. Tasks
    // 10 and 13 end on the same day to test ties, and task 11 has no end. In the second list, the
    // closing dates lie on and just outside both edges of the 30-day window.
    routeTasks(R"({"count":4,"results":[
        {"id":10,"name":"A","end":"2024-05-03","users":[{"id":3,"name":"Tom"},{"id":4,"name":"Jo"}]},
        {"id":11,"name":"B","end":null,"users":[{"id":3,"name":"Tom"}]},
        {"id":12,"name":"C","end":"2024-05-01T17:00:00Z","users":[]},
        {"id":13,"name":"D","end":"2024-05-03","users":[{"id":0,"name":""}]},
        {"id":14,"name":"E","end":"2024-05-20"}]})",
               R"({"count":5,"results":[
        {"id":20,"closed":"2024-05-15"},{"id":21,"closed":"2024-04-15"},
        {"id":22,"closed":"2024-04-14"},{"id":23,"closed":"2024-05-16"},{"id":24,"closed":null}]})");
    // The entry's own client is 77, but the output is expected to show the project's client, 5.
    backend.route("GET", "/api/diary/", Reply::json(200, R"({"count":1,"results":[
        {"id":30,"start":"2024-05-14T09:00:00Z","hours":"2.00",
         "project":{"id":3,"name":"Roof","client":{"id":77,"name":"Elsewhere"}}}]})"));
  }
};

// Needs no currency or user request, as the project record carries its currency.
TEST_F(ProjectSummary, CombinesFiveRequests) {
  scriptProject();
  json out = ok("quorvel_project_summary", {{"project_id", 3}});
  // Next due starts with task 12 of 1 May, then 10 and 13 in the backend's order, then 14; task 11
  // has no end and is left out. Three of them are overdue. Tasks 20 and 21, closed on the last and
  // first day of the window, make up the completed count of 2.
  EXPECT_EQ(out, json::parse(R"({
      "project":{"id":3,"reference":"P-1003","name":"Roof","phase":"surveyed",
                 "client":{"id":5,"name":"Northwind"},"manager":null,"accepted":"2024-04-01",
                 "deadline":"2024-06-01","delivered":null,
                 "price":{"amount":"1234.50","currency":"GBP"}},
      "quote_items":[
        {"id":1,"name":"Survey","billable":true,"accepted":"2024-04-01",
         "value":{"amount":"37.50","currency":"GBP"}},
        {"id":2,"name":"Drone","billable":false,"accepted":null,
         "value":{"amount":"0","currency":"GBP"}},
        {"id":3,"name":"Report","billable":true,"accepted":null,"value":null}],
      "tasks":{"open":4,"overdue":3,"completed_in_window":2,"next_due":[
        {"id":12,"name":"C","end":"2024-05-01T17:00:00Z","assignee":null},
        {"id":10,"name":"A","end":"2024-05-03","assignee":{"id":3,"name":"Tom"}},
        {"id":13,"name":"D","end":"2024-05-03","assignee":null},
        {"id":14,"name":"E","end":"2024-05-20","assignee":null}]},
      "recent_diary":[
        {"id":30,"start":"2024-05-14T09:00:00Z","hours":"2.00","author":null,
         "client":{"id":5,"name":"Northwind"},"project":{"id":3,"name":"Roof"},"task":null,
         "summary":""}]})"));
  // The two task requests differ just in include-closed, and both precede the diary.
  EXPECT_THAT(targets(),
              ElementsAre("GET /api/projects/3/",
                          "GET /api/quote-items/?ordering=id&project-ids%5B%5D=3&rows=50",
                          "GET /api/tasks/?project-ids%5B%5D=3&rows=200",
                          "GET /api/tasks/?include-closed=true&project-ids%5B%5D=3&rows=200",
                          "GET /api/diary/?date%5Bfrom%5D=2024-04-15&date%5Bto%5D=2024-05-15&"
                          "ordering=-start&project-detail=true&project-ids%5B%5D=3&rows=10"));

  // A second call on the same log, this time with an organisation.
  ok("quorvel_project_summary", {{"project_id", 3}, {"org_id", 4}});
  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 10u);
  // The first five entries belong to the call without org_id, so the check starts after them.
  for (std::size_t i = 5; i < reqs.size(); ++i) {
    EXPECT_THAT(reqs[i].query, HasSubstr("org-id=4")) << reqs[i].target;
  }
}

// A number is shown with two decimals, text keeps the decimals it came with, and empty text or a
// value of another type gives 0. Just null means no price. The records have no currency, so it is
// expected as empty text.
TEST_F(ProjectSummary, PriceForms) {
  struct Case {
    const char* price;
    json want;
  };
  for (const Case& c : {Case{"1234.5", {{"amount", "1234.50"}, {"currency", ""}}},
                        Case{R"("1234.5")", {{"amount", "1234.5"}, {"currency", ""}}},
                        Case{R"("")", {{"amount", "0"}, {"currency", ""}}},
                        Case{"true", {{"amount", "0"}, {"currency", ""}}}, Case{"null", json()}}) {
    // The price is inserted as raw JSON, so one case list can hold numbers, text, true and null.
    scriptProject((std::string(R"({"id":3,"price":)") + c.price + "}").c_str());
    json out = ok("quorvel_project_summary", {{"project_id", 3}});
    EXPECT_EQ(out["project"]["price"], c.want) << c.price;
  }
  // A record without the member gives the same null as an explicit one.
  scriptProject(R"({"id":3})");
  EXPECT_EQ(ok("quorvel_project_summary", {{"project_id", 3}})["project"]["price"], json());
}

// The rows arrive latest date first, the reverse of the order wanted, so keeping the first ten as
// received would pick the wrong tasks.
TEST_F(ProjectSummary, NextDueHoldsTheTenMostOverdue) {
  scriptProject();
  json rows = json::array();
  for (int i = 0; i < 14; ++i) {
    // Backend order runs from today back to 13 days ago.
    civil::Day end = civil::today(sys) - std::chrono::days{i};
    // Ids rise as dates go back: 100 ends today and 113 ended 13 days ago.
    rows.push_back({{"id", 100 + i}, {"name", "t"}, {"end", civil::formatDate(end)}});
  }
  routeTasks(json({{"count", 14}, {"results", rows}}).dump(), "{}");
  json tasks = ok("quorvel_project_summary", {{"project_id", 3}})["tasks"];
  EXPECT_EQ(tasks["overdue"], 13);  // the fourteenth ends today
  ASSERT_EQ(tasks["next_due"].size(), 10u);
  // The ten earliest run from 113 down to 104. The other three overdue tasks, 103 to 101, are not
  // listed but still count among the 13.
  EXPECT_EQ(tasks["next_due"][0]["id"], 113);
  EXPECT_EQ(tasks["next_due"][9]["id"], 104);
}

// Covers lists that come back as a bare array, and diary entries when the project itself has no
// client to show on them.
TEST_F(ProjectSummary, EmptyListsAndAProjectWithoutAClient) {
  scriptProject(R"({"id":3,"name":"Lonely","client":null})");
  backend.route("GET", "/api/quote-items/", Reply::json(200, "[]"));
  // One open task without an end date: it counts as open, but next due stays null.
  routeTasks(R"({"count":1,"results":[{"id":1,"end":null}]})", "[]");
  // With no client on the project, the entry's own is used. An id of 0 or a missing project leaves
  // it null.
  backend.route("GET", "/api/diary/", Reply::json(200, R"([
      {"id":1,"start":"s","project":{"id":3,"name":"Lonely","client":{"id":8,"name":"Own"}}},
      {"id":2,"start":"s","project":{"id":3,"name":"Lonely","client":{"id":0,"name":""}}},
      {"id":3,"start":"s"}])"));
  json out = ok("quorvel_project_summary", {{"project_id", 3}});
  EXPECT_EQ(out["quote_items"], json());
  EXPECT_EQ(out["tasks"],
            json::parse(R"({"open":1,"overdue":0,"completed_in_window":0,"next_due":null})"));
  EXPECT_EQ(out["recent_diary"][0]["client"], json({{"id", 8}, {"name", "Own"}}));
  EXPECT_EQ(out["recent_diary"][1]["client"], json());
  EXPECT_EQ(out["recent_diary"][2]["client"], json());

  // With no tasks at all the count is 0 and next due is still null, while the diary is an empty
  // list.
  routeTasks("[]", "[]");
  backend.route("GET", "/api/diary/", Reply::json(200, "[]"));
  out = ok("quorvel_project_summary", {{"project_id", 3}});
  EXPECT_EQ(out["tasks"]["open"], 0);
  EXPECT_EQ(out["tasks"]["next_due"], json());
  EXPECT_EQ(out["recent_diary"], json::array());
}

// Covers a bad project record, a bad row in a list and a missing project.
TEST_F(ProjectSummary, FailuresEndTheCall) {
  scriptProject(R"({"id":3,"name":["not","text"]})");
  json bad = failed("quorvel_project_summary", {{"project_id", 3}});
  EXPECT_EQ(bad["code"], "error");
  // The message tells the two decoding failures apart: decode response is for the project record,
  // decode row for a list entry.
  EXPECT_EQ(bad["message"], "decode response");
  EXPECT_EQ(backend.requestCount(), 1u);

  scriptProject();
  // A number is refused as the price of a quote item, which is read as text, although the
  // project's own price may be a number.
  backend.route("GET", "/api/quote-items/",
                Reply::json(200, R"({"results":[{"id":1,"price":12.5}]})"));
  EXPECT_EQ(failed("quorvel_project_summary", {{"project_id", 3}})["message"], "decode row");
  EXPECT_EQ(backend.requests().back().path, "/api/quote-items/");

  // Replaces the project route after the earlier calls, so this call fails at its first request
  // with the backend's status passed through.
  backend.route("GET", "/api/projects/3/", Reply::json(404, R"({"detail":"Not found."})"));
  json missing = failed("quorvel_project_summary", {{"project_id", 3}});
  EXPECT_EQ(missing["code"], "not_found");
  EXPECT_EQ(missing["status"], 404);
}

}  // namespace
}  // namespace quorvel::mcp
