/*
 * Drives a ScriptedServer over real loopback connections and checks both what the client receives
 * and what the server recorded. Each test builds its own server, scripts its answers, then sends
 * requests through roundTrip, or through a TestConn where the test must watch or end the
 * connection itself. Answers come from the queue first, then from a matching route, then from the
 * default, so a queued reply must be used up before a route can show.
 */
#include "cli/pkg/httpserver/scripted.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/httpserver/test_client.h"

namespace httpserver {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

int portOf(const ScriptedServer& s) { return std::stoi(s.url().substr(s.url().rfind(':') + 1)); }

TEST(ScriptedServer, UrlIsLoopbackWithItsPort) {
  ScriptedServer s;
  EXPECT_THAT(s.url(), MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_GT(portOf(s), 0);
}

TEST(ScriptedServer, AnswersQueueThenRoutesThenDefault) {
  ScriptedServer s;
  s.route("GET", "/api/me/", Reply::json(200, R"({"id":1})"));
  s.route("", "/any/", Reply::text(202, "any method"));
  s.route("GET", "/fn/", [](const RecordedRequest& r) { return Reply::text(200, r.query); });
  s.enqueue(Reply::json(500, "first").header("Retry-After", "1"));
  s.enqueue(Reply::json(429, "second"));

  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // Row order matters, because every row shares one server. The first two rows use up the queue
  // although "/api/me/" has a route; the third reaches that route, its "?x=1" playing no part in
  // the match. POST misses the GET route and gets the default 404, while the route with an empty
  // method answers DELETE.
  for (const Case& c : {
           Case{"GET", "/api/me/", 500, "first"},
           Case{"GET", "/api/me/", 429, "second"},
           Case{"GET", "/api/me/?x=1", 200, R"({"id":1})"},
           Case{"POST", "/api/me/", 404, R"({"detail":"Not found."})"},
           Case{"DELETE", "/any/", 202, "any method"},
           Case{"GET", "/fn/?a=b", 200, "a=b"},
           Case{"GET", "/nowhere", 404, R"({"detail":"Not found."})"},
       }) {
    auto res = roundTrip(portOf(s), c.method, c.target);
    ASSERT_TRUE(res) << c.method << " " << c.target;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res->body, c.body) << c.method << " " << c.target;
  }
  // Replaces the default on a running server: "/nowhere" got 404 in the table above and now gets
  // 418.
  s.setDefault(Reply::text(418, "teapot"));
  auto res = roundTrip(portOf(s), "GET", "/nowhere");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 418);
  EXPECT_EQ(res->headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(ScriptedServer, QueuedReplyCarriesItsHeaders) {
  ScriptedServer s;
  s.enqueue(Reply::json(503, "{}").header("Retry-After", "7"));
  auto res = roundTrip(portOf(s), "GET", "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->headers.get("Retry-After"), "7");
  EXPECT_EQ(res->headers.get("Content-Type"), "application/json");
}

TEST(ScriptedServer, RecordsEveryRequest) {
  ScriptedServer s;
  ASSERT_TRUE(roundTrip(portOf(s), "GET", "/api/projects/?page_size=20", "",
                        "Authorization: Bearer t\r\n"));
  ASSERT_TRUE(roundTrip(portOf(s), "PATCH", "/api/tasks/7/", R"({"done":true})"));
  auto got = s.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(s.requestCount(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/api/projects/?page_size=20");
  EXPECT_EQ(got[0].path, "/api/projects/");
  EXPECT_EQ(got[0].query, "page_size=20");
  // Sent as "Authorization", so this also checks that lookup ignores case.
  EXPECT_EQ(got[0].headers.get("authorization"), "Bearer t");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[1].method, "PATCH");
  EXPECT_EQ(got[1].body, R"({"done":true})");
}

TEST(ScriptedServer, HangsUpWithoutAnswering) {
  ScriptedServer s;
  s.enqueue(Reply::closeConnection());
  TestConn conn("127.0.0.1", portOf(s));
  conn.send(requestText("GET", "/"));
  EXPECT_FALSE(conn.receive());
  EXPECT_TRUE(conn.closedByPeer());
  // A request counts as recorded even when it is never answered.
  EXPECT_EQ(s.requestCount(), 1u);
}

TEST(ScriptedServer, DelaysAReply) {
  ScriptedServer s;
  s.enqueue(Reply::text(200, "late").after(20ms));
  auto res = roundTrip(portOf(s), "GET", "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
}

TEST(ScriptedServer, DelayEndsWhenTheClientLeaves) {
  // A client that gives up must not leave the server waiting out the delay: the next
  // request is answered, and destruction does not wait an hour.
  ScriptedServer s;
  s.enqueue(Reply::text(200, "never").after(1h));
  {
    TestConn conn("127.0.0.1", portOf(s));
    conn.send(requestText("GET", "/slow"));
    // Leaving before the server has the request could let the next one take the delayed reply. The
    // connection closes at the end of this block.
    ASSERT_TRUE(s.waitForRequests(1, 30s));
  }
  auto res = roundTrip(portOf(s), "GET", "/");
  ASSERT_TRUE(res);
  // The default 404 shows that the abandoned request used up the queued reply.
  EXPECT_EQ(res->status, 404);
}

TEST(ScriptedServer, WaitForRequestsTimesOutWhenNoneCome) {
  ScriptedServer s;
  EXPECT_FALSE(s.waitForRequests(1, 1ms));
  ASSERT_TRUE(roundTrip(portOf(s), "GET", "/"));
  // The completed round trip has already been recorded, so a zero wait suffices.
  EXPECT_TRUE(s.waitForRequests(1, 0ms));
}

}  // namespace
}  // namespace httpserver
