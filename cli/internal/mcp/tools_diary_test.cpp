/*
 * Runs the diary tool against scripted replies and compares both its answer and the exact requests
 * it sent. The clock is part of the input, because the date window, and with it the validity of a
 * cursor, follows from today's date. Tests that filter by client also script the quotes route,
 * where the client's projects are looked up before the diary is read.
 */
#include "cli/internal/mcp/tools_diary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// quorvel_diary_recent over a scripted backend, on a clock fixed at 2024-05-15 10:00 UTC.
struct Diary : DatedHarness {
  Diary() : DatedHarness(registerDiaryRecentTool) {}

  // Scripts the lookup that turns a client_id into project ids; the ids in its results become the
  // project-ids[] of the diary request.
  void quotes(const char* body) { backend.route("GET", "/api/quotes/", Reply::json(200, body)); }
};

// The first entry has every related record, the second lacks user, task and client, so one page
// covers both the filled and the null members. The non-null next is what makes the tool answer a
// cursor.
constexpr const char* kTwoEntries = R"({"count":3,"next":"/api/diary/?page=2","results":[
    {"id":11,"start":"2024-05-14T09:00:00Z","hours":"7.50","details":"On\tsite\n",
     "user":{"id":3,"name":"Tom"},"task":{"id":2,"name":"Survey"},
     "project":{"id":1,"name":"Roof","client":{"id":99,"name":"Other"}}},
    {"id":12,"start":"2024-05-13T09:00:00Z","hours":"1.00","project":{"id":0,"name":""}}]})";

TEST(DiaryRecentTest, Title) { EXPECT_EQ(Diary().tools()[0]["title"], "Recent diary entries"); }

TEST(DiaryRecentTest, WithoutArgumentsTheLastWeekAndTodayNewestFirst) {
  Diary h;
  h.backend.route("GET", "/api/diary/", Reply::json(200, kTwoEntries));
  json out = h.ok("quorvel_diary_recent");
  ASSERT_TRUE(out.contains("next_cursor"));
  // The cursor is opaque, so its presence is checked and it is then removed to let the rest be
  // compared exactly.
  out.erase("next_cursor");
  // White space in details is collapsed and trimmed, "On\tsite\n" becoming "On site". A missing
  // user, client or task answers null, whereas a project with id 0 and no name is kept as it came.
  EXPECT_EQ(out, json::parse(R"({"entries":[
      {"id":11,"start":"2024-05-14T09:00:00Z","hours":"7.50","author":{"id":3,"name":"Tom"},
       "client":{"id":99,"name":"Other"},"project":{"id":1,"name":"Roof"},
       "task":{"id":2,"name":"Survey"},"summary":"On site"},
      {"id":12,"start":"2024-05-13T09:00:00Z","hours":"1.00","author":null,"client":null,
       "project":{"id":0,"name":""},"task":null,"summary":""}]})"));
  // The default of 7 is subtracted from today: 15 May less 7 days is 8 May, and both end dates are
  // sent.
  EXPECT_THAT(h.targets(), ElementsAre("GET /api/diary/?date%5Bfrom%5D=2024-05-08&"
                                       "date%5Bto%5D=2024-05-15&ordering=-start&"
                                       "project-detail=true&rows=50"));
}

TEST(DiaryRecentTest, WindowAndPageSizeAreBounded) {
  struct {
    json args;
    std::string from, rows;
  } cases[] = {
      {{{"days", 0}}, "2024-05-08", "50"},  {{{"days", -1}}, "2024-05-08", "50"},
      {{{"days", 1}}, "2024-05-14", "50"},  {{{"days", 91}}, "2024-02-15", "50"},
      {{{"limit", 0}}, "2024-05-08", "50"}, {{{"limit", 1000}}, "2024-05-08", "200"},
      {{{"limit", 3}}, "2024-05-08", "3"},
  };
  // Out-of-range values are adjusted, not refused. For 91 days the window is cut to 90, and 90
  // days before 2024-05-15 is 2024-02-15, counting the leap day.
  for (const auto& c : cases) {
    Diary h;
    h.ok("quorvel_diary_recent", c.args);
    auto r = h.only();
    EXPECT_THAT(r.query, HasSubstr("date%5Bfrom%5D=" + c.from + "&")) << c.args;
    EXPECT_THAT(r.query, HasSubstr("&rows=" + c.rows)) << c.args;
  }
}

TEST(DiaryRecentTest, AProjectFilterWinsAndEntriesKeepTheirProjectsClient) {
  Diary h;
  h.backend.route("GET", "/api/diary/", Reply::json(200, kTwoEntries));
  // With both ids given, project_id alone takes effect: there is no lookup of client 5, and the
  // entry keeps client 99 from its own project.
  json out = h.ok("quorvel_diary_recent", {{"project_id", 1}, {"client_id", 5}, {"user_id", 3}});
  EXPECT_EQ(out["entries"][0]["client"], json({{"id", 99}, {"name", "Other"}}));
  EXPECT_THAT(h.targets(), ElementsAre("GET /api/diary/?date%5Bfrom%5D=2024-05-08&"
                                       "date%5Bto%5D=2024-05-15&ordering=-start&"
                                       "project-detail=true&project-ids%5B%5D=1&rows=50&"
                                       "user-ids%5B%5D=3"));
}

TEST(DiaryRecentTest, AClientWithoutProjectsAnswersNothingAfterOneRequest) {
  Diary h;
  h.quotes(R"({"count":0,"results":[]})");
  EXPECT_EQ(h.ok("quorvel_diary_recent", {{"client_id", 5}}), json::parse(R"({"entries":[]})"));
  // The one request is the project lookup; the diary itself is not read.
  EXPECT_EQ(h.backend.requestCount(), 1u);
}

TEST(DiaryRecentTest, AClientFilterNamesEveryEntrysClient) {
  struct {
    const char* name;
    const char* diary;
    Reply client;
    std::string want;
  } cases[] = {
      {"named", kTwoEntries, Reply::json(200, R"({"id":5,"name":"Northwind"})"), "Northwind"},
      {"name request fails", kTwoEntries, Reply::json(404, R"({"detail":"Not found."})"), ""},
      {"empty page", R"({"count":0,"results":[]})", Reply::json(200, R"({"name":"N"})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Diary h;
    h.quotes(R"({"count":2,"results":[{"id":1},{"id":4}]})");
    h.backend.route("GET", "/api/diary/", Reply::json(200, c.diary));
    h.backend.route("GET", "/api/clients/5/", c.client);
    json out = h.ok("quorvel_diary_recent", {{"client_id", 5}});
    for (const json& e : out["entries"]) {
      EXPECT_EQ(e["client"], json({{"id", 5}, {"name", c.want}}));
    }
    auto targets = h.targets();
    // The order is fixed: projects of the client, diary page, client name. The name is requested
    // even when the page is empty, and a 404 on it leaves the name blank without failing the call.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_THAT(targets[1], HasSubstr("project-ids%5B%5D=1&project-ids%5B%5D=4&"));
    EXPECT_EQ(targets[2], "GET /api/clients/5/");
  }
}

TEST(DiaryRecentTest, ACursorFromBeforeMidnightIsRefusedAfterIt) {
  Diary h;
  // One minute before midnight the cursor still works, since the dates in the query are unchanged.
  // At 00:01 the window has moved by a day, so the same arguments make a different query.
  h.sys.clock = kToday + std::chrono::hours{23} + std::chrono::minutes{59};
  h.backend.route("GET", "/api/diary/", Reply::json(200, kTwoEntries));
  json first = h.ok("quorvel_diary_recent");
  ASSERT_TRUE(first.contains("next_cursor"));
  EXPECT_NE(
      h.call("quorvel_diary_recent", {{"cursor", first["next_cursor"]}}).value("isError", false),
      true);

  h.sys.clock = kToday + std::chrono::days{1} + std::chrono::minutes{1};
  EXPECT_THAT(errorText(h.call("quorvel_diary_recent", {{"cursor", first["next_cursor"]}})),
              HasSubstr("cursor belongs to a different query; repeat the call with the same "
                        "filters"));
}

TEST(DiaryRecentTest, LongDetailsAreSummarisedTo500Characters) {
  Diary h;
  json row = {{"id", 1}, {"start", "2024-05-14T09:00:00Z"}, {"details", std::string(600, 'x')}};
  h.backend.route("GET", "/api/diary/",
                  Reply::json(200, mcpserver::toText(json{{"results", json::array({row})}})));
  json out = h.ok("quorvel_diary_recent");
  // The limit includes the ellipsis: 499 letters and one character for the cut make 500, although
  // the ellipsis takes three bytes in UTF-8.
  EXPECT_EQ(out["entries"][0]["summary"], std::string(499, 'x') + "…");
}

}  // namespace
}  // namespace quorvel::mcp
