// The Transport on its own: connection reuse, its observer, sharing across threads, and
// exchanges begun together that end by answer, cancellation or the Transport's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

TEST(Transport, ReusesConnectionsUnlessToldNot) {
  ScriptedServer server;
  server.setDefault(Reply::json(200, "{}"));
  HTTPRequest req{"GET", server.url() + "/api/x/", {}, std::nullopt};
  auto ctx = core::Context::background();
  for (bool reuse : {true, false}) {
    Transport t(TransportOptions{.reuseConnections = reuse});
    auto first = t.exchange(ctx, req);
    auto second = t.exchange(ctx, req);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->newConnections, 1);
    EXPECT_EQ(second->newConnections, reuse ? 0 : 1) << "reuse " << reuse;
  }
}

// The observer sees each exchange once, redirects included in it, with what the caller got; a
// request refused before sending is no exchange.
TEST(Transport, TellsItsObserverOfEveryExchange) {
  ScriptedServer server;
  server.route("GET", "/api/moved/", Reply::json(302, "").header("Location", "/api/x/"));
  server.route("GET", "/api/x/", Reply::json(200, "{}"));
  std::mutex mu;
  std::vector<int> seen;  // the status, or -1 for a failure
  Transport t({.observer = [&](const core::result<HTTPResponse>& r,
                               std::chrono::steady_clock::duration elapsed) {
    std::lock_guard lock(mu);
    EXPECT_GE(elapsed.count(), 0);
    seen.push_back(r ? r->status : -1);
  }});
  auto ctx = core::Context::background();
  auto get = [](std::string url) { return HTTPRequest{"GET", std::move(url), {}, std::nullopt}; };
  EXPECT_TRUE(t.exchange(ctx, get(server.url() + "/api/moved/")));
  EXPECT_TRUE(t.exchange(ctx, get(server.url() + "/api/none/")));
  EXPECT_FALSE(t.exchange(ctx, get("http://127.0.0.1:1/api/x/")));
  HTTPRequest bad = get(server.url() + "/api/x/");
  bad.headers.add("X-Bad", "a\r\nb");
  EXPECT_FALSE(t.exchange(ctx, bad));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<int>{200, 404, -1}));
}

TEST(Transport, SharedAcrossThreads) {
  ScriptedServer server;
  server.setDefault(Reply::json(200, "{\"ok\":1}"));
  auto transport = NewTransport();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Client c(server.url(), kToken, {}, transport);
      for (int j = 0; j < 10; ++j) {
        if (c.Do(core::Context::background(), "GET", "/api/t" + std::to_string(i) + "/")) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(server.requestCount(), 40u);
}

// Exchanges begun together on one Transport, most of them on a backend that takes the
// connection and never answers: a healthy one among them is served, one cancelled while it
// waits for its answer ends at once with its context's error, and ending the Transport ends
// every one still waiting.
TEST(Transport, StartedExchangesEndByAnswerCancelOrClose) {
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 128), 0);  // connections complete in the backlog, unread
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  HTTPRequest hang{"GET",
                   "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/x/",
                   {},
                   std::nullopt};
  ScriptedServer backend;
  backend.setDefault(Reply::json(200, "{}"));
  backend.route("GET", "/api/slow/", Reply::json(200, "{}").after(30s));

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> ended;  // what each exchange came to: "ok" or its error
  auto record = [&](std::string name) {
    return [&, name](core::result<HTTPResponse> r) {
      std::lock_guard lock(mu);
      ended[name] = r ? "ok" : r.error().text();
      cv.notify_all();
    };
  };
  auto outcome = [&](const std::string& name) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended.contains(name); });
    return ended[name];
  };

  constexpr int kHanging = 40;
  auto transport = NewTransport();
  auto bg = core::Context::background();
  for (int i = 0; i < kHanging; ++i) {
    transport->start(bg, hang, 30s, record("hanging " + std::to_string(i)));
  }
  transport->start(bg, {"GET", backend.url() + "/api/x/", {}, std::nullopt}, 30s,
                   record("healthy"));
  EXPECT_EQ(outcome("healthy"), "ok");
  auto [ctx, cancel] = core::Context::withCancel(bg);
  transport->start(ctx, {"GET", backend.url() + "/api/slow/", {}, std::nullopt}, 30s,
                   record("cancelled"));
  ASSERT_TRUE(backend.waitForRequests(2, 10s));  // sent, and waiting for its answer
  cancel();
  EXPECT_EQ(outcome("cancelled"), "context canceled");  // not the time-out 30 s on

  transport.reset();
  std::lock_guard lock(mu);
  EXPECT_EQ(ended.size(), kHanging + 2u);
  for (int i = 0; i < kHanging; ++i) {
    EXPECT_EQ(ended["hanging " + std::to_string(i)], "the transport is closing") << i;
  }
  ::close(silent);
}

}  // namespace
}  // namespace quorvel::client
