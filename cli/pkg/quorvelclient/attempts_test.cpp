// Attempts of one call: which are tried again and after what wait, the time limit of each, and
// cancellation of a wait in progress.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

TEST_F(ClientTest, ABadGatewayPageIsANetworkErrorAfterThreeAttempts) {
  const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  server_.setDefault(Reply::text(502, page).header("Content-Type", "text/html"));
  Error e = errorOf(client().Do(ctx_, "GET", "/api/projects/"));
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Status, 502);
  EXPECT_EQ(e.Message, page);
  EXPECT_EQ(*e.Body, (json{{"detail", page}}));
  EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(ClientTest, RetriesAGetThreeTimesWithGrowingWaits) {
  std::vector<Clock::time_point> arrivals;
  std::mutex mu;
  server_.route("GET", "/api/projects/", [&](const RecordedRequest&) {
    std::lock_guard lock(mu);
    arrivals.push_back(Clock::now());
    return Reply::json(503, "");
  });
  auto start = Clock::now();
  Error e = errorOf(client().Do(ctx_, "GET", "/api/projects/"));
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Status, 503);
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_GE(arrivals[1] - arrivals[0], 200ms);
  EXPECT_GE(arrivals[2] - arrivals[1], 400ms);
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(ClientTest, FollowsRetryAfterThenSucceeds) {
  server_.enqueue(Reply::json(429, "").header("Retry-After", "1"));
  server_.enqueue(Reply::json(200, R"({"ok":true})"));
  auto start = Clock::now();
  auto body = client().Do(ctx_, "GET", "/api/projects/");
  auto elapsed = Clock::now() - start;
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(*body, R"({"ok":true})");
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 10s);
}

TEST_F(ClientTest, NeverRetriesWrites) {
  server_.setDefault(Reply::json(503, ""));
  for (std::string method : {"POST", "PATCH", "PUT", "DELETE"}) {
    Error e = errorOf(client().Do(ctx_, method, "/api/tasks/7/", {}, json::object()));
    EXPECT_EQ(e.Code, ErrorCode::Network);
    EXPECT_EQ(e.Status, 503);
  }
  EXPECT_EQ(server_.requestCount(), 4u);
  auto reqs = server_.requests();
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST_F(ClientTest, ARefusedConnectionIsARequestFailureWithoutStatus) {
  std::string closed;
  {
    ScriptedServer gone;
    closed = gone.url();
  }
  Client c(closed, kToken, {}, transport_);
  auto start = Clock::now();
  auto r = c.Do(ctx_, "GET", "/api/projects/");
  Error e = errorOf(r);
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Status, 0);
  EXPECT_EQ(e.Message, "request failed");
  EXPECT_EQ(e.Method, "GET");
  EXPECT_EQ(e.URL, closed + "/api/projects/");
  EXPECT_EQ(r.error().text(), "[network] request failed");
  ASSERT_TRUE(e.Cause.has_value());
  EXPECT_GE(Clock::now() - start, 600ms);  // three attempts, with both back-off waits
}

TEST_F(ClientTest, ARequestFailureKeepsItsMessageAndNamesItsCause) {
  std::string closed;
  {
    ScriptedServer gone;
    closed = gone.url();
  }
  server_.setDefault(Reply::json(200, "{}").after(30s));
  struct Case {
    std::string base;
    std::string cause;
  };
  const Case cases[] = {
      {closed, "Couldn't connect to server"},
      {"http://quorvel.invalid", "Could not resolve host: quorvel.invalid"},
      {server_.url(), "timed out"},
      // The token in a cause's text is replaced like anywhere else.
      {"http://" + kToken + ".invalid", "Could not resolve host: [redacted].invalid"},
  };
  for (const Case& c : cases) {
    Client cl(c.base, kToken, 300ms);
    auto r = cl.Do(ctx_, "POST", "/api/projects/");
    Error e = errorOf(r);
    EXPECT_EQ(r.error().text(), "[network] request failed") << c.base;
    EXPECT_EQ(e.Status, 0);
    EXPECT_NE(shownCause(e).find(c.cause), std::string::npos) << shownCause(e);
    EXPECT_EQ(shownCause(e).find(kToken), std::string::npos);
  }
}

// A backend that does not answer within the limit fails the attempt, and the attempt is not
// made again, not even for a GET: the request would otherwise hold its caller for three whole
// limits.
TEST_F(ClientTest, EachAttemptHasATimeLimitAndATimedOutOneIsNotSentAgain) {
  server_.setDefault(Reply::json(200, "{}").after(30s));
  Client c(server_.url(), kToken, 300ms);
  for (std::string method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    std::size_t before = server_.requestCount();
    auto start = Clock::now();
    Error e = errorOf(c.Do(ctx_, method, "/api/slow/"));
    EXPECT_EQ(e.Code, ErrorCode::Network);
    EXPECT_EQ(e.Message, "request failed");
    ASSERT_TRUE(e.Cause.has_value());
    EXPECT_NE(e.Cause->text().find("timed out"), std::string::npos) << e.Cause->text();
    EXPECT_NE(core::find<TimedOut>(*e.Cause), nullptr);  // what keeps a GET from being sent again
    EXPECT_LT(Clock::now() - start, 10s);                // the reply would have come after 30 s
    EXPECT_EQ(server_.requestCount() - before, 1u);
  }
}

// Every answer is `reply`, which keeps the client waiting 30 s (a back-off or a slow answer); the
// call is cancelled while it waits and must end at once, unretried. A back-off begins once the
// transport has told its observer of the answer; a slow answer is held from its arrival.
TEST_F(ClientTest, CancellingEndsTheWaitAtOnce) {
  struct Case {
    std::string name;
    Reply reply;
    bool onceAnswered;  // cancel once the answer is in, else once the request has arrived
  };
  for (const Case& c : {
           Case{"a back-off wait", Reply::json(503, "").header("Retry-After", "30"), true},
           Case{"a request in flight", Reply::json(200, "{}").after(30s), false},
       }) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.setDefault(c.reply);
    std::promise<void> answered;
    std::once_flag once;
    auto transport =
        NewTransport({.observer = [&](const core::result<HTTPResponse>&, Clock::duration) {
          std::call_once(once, [&] { answered.set_value(); });
        }});
    auto [ctx, cancel] = core::Context::withCancel(ctx_);
    std::thread canceller([&, cancel = cancel] {
      server.waitForRequests(1, 10s);
      // The canceller must be woken while the client runs straight on into its wait.
      if (c.onceAnswered) answered.get_future().wait_for(10s);
      cancel();
    });
    auto start = Clock::now();
    auto r = Client(server.url(), kToken, {}, transport).Do(ctx, "GET", "/api/projects/");
    auto elapsed = Clock::now() - start;
    canceller.join();
    Error e = errorOf(r);
    EXPECT_EQ(e.Code, ErrorCode::Network);
    EXPECT_EQ(e.Message, "request failed");
    EXPECT_EQ(e.Cause->text(), "context canceled");
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_LT(elapsed, 10s);  // the wait asked for was 30 s
  }
}

}  // namespace
}  // namespace quorvel::client
