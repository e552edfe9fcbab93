// The Transport on its own: connection reuse, its observer, sharing across threads, and
// exchanges begun together that end by answer, cancellation or the Transport's end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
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

// A burst of exchanges begun at once opens a connection each; once they end, the transport
// keeps at most 8 of them open for reuse, as each pooled handle does, and closes the rest.
TEST(Transport, StartedExchangesKeepFewConnectionsIdle) {
  constexpr std::size_t kBurst = 32;
  ScriptedServer backend;
  // Each request is answered only once all have arrived, so that none can reuse another's
  // connection.
  backend.route("GET", "/api/x/", [&backend](const RecordedRequest&) {
    backend.waitForRequests(kBurst, 10s);
    return Reply::json(200, "{}");
  });
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ended;
  auto transport = NewTransport();
  for (std::size_t i = 0; i < kBurst; ++i) {
    transport->start(core::Context::background(),
                     {"GET", backend.url() + "/api/x/", {}, std::nullopt}, 20s,
                     [&](core::result<HTTPResponse> r) {
                       std::lock_guard lock(mu);
                       ended.push_back(r ? std::to_string(r->status) : r.error().text());
                       cv.notify_all();
                     });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return ended.size() == kBurst; }));
  EXPECT_EQ(ended, std::vector<std::string>(kBurst, "200"));
  EXPECT_GE(backend.requestCount(), kBurst);
  EXPECT_LE(connectionsTo(portOf(backend.url())), 8u);
}

// The number of this process's open descriptors.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Descriptors run out just as the first exchange is begun (a burst of connections at start-up,
// under a lowered limit): that exchange fails at once, and so does canStart, but not for good:
// once descriptors are free again, a transport whose back-off has passed comes up at the next
// exchange, while one still within its back-off keeps its error without trying again. Run in a
// child process of its own, whose descriptor limit it lowers.
TEST(TransportDeathTest, ComesBackAfterDescriptorsRanOut) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime opens a pipe to tell whether memory can be read before it reports
  // on an object, so with no descriptor left it reports every object as broken.
  GTEST_SKIP() << "needs descriptors the sanitizers' runtime would take";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    ScriptedServer backend;
    backend.setDefault(Reply::json(200, "{}"));
    HTTPRequest req{"GET", backend.url() + "/api/x/", {}, std::nullopt};
    auto patient = NewTransport({.restartBackoff = std::chrono::hours(1)});
    auto eager = NewTransport({.restartBackoff = 0ms});
    auto startAndWait = [&](const Transport& t) {
      std::promise<std::string> ended;
      t.start(core::Context::background(), req, 10s, [&](core::result<HTTPResponse> r) {
        ended.set_value(r ? std::to_string(r->status) : r.error().text());
      });
      return ended.get_future().get();
    };

    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = openDescriptors() + 16;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);

    for (const Transport* t : {patient.get(), eager.get()}) {
      std::string first = startAndWait(*t);
      if (!first.starts_with("cannot set up an HTTP transfer: ") ||
          first.find("Too many open files") == std::string::npos) {
        std::fprintf(stderr, "first exchange: %s\n", first.c_str());
        _exit(11);
      }
      if (t->canStart()) _exit(12);
    }
    for (int fd : filler) ::close(fd);

    if (patient->canStart()) _exit(13);  // within its back-off: no new attempt yet
    if (std::string again = startAndWait(*eager); again != "200") {
      std::fprintf(stderr, "after the descriptors came back: %s\n", again.c_str());
      _exit(14);
    }
    if (!eager->canStart()) _exit(15);
    std::fprintf(stderr, "recovered\n");
    _exit(0);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "recovered");
}

}  // namespace
}  // namespace quorvel::client
