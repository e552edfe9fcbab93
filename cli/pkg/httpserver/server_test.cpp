#include "cli/pkg/httpserver/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/httpserver/test_client.h"

namespace httpserver {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// A latch with a safety limit, so a fault fails the test instead of hanging it.
class Latch {
 public:
  explicit Latch(int n = 1) : count_(n) {}
  void arrive() {
    std::lock_guard lock(mu_);
    if (count_ > 0) --count_;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return count_ == 0; });
  }
  bool arriveAndWait() {
    arrive();
    return wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_;
};

// A server on a free loopback port, shut down when the test ends.
struct Running {
  explicit Running(Handler h, Options o = {}) : server(std::move(h), o) {
    auto ok = server.start("127.0.0.1:0");
    EXPECT_TRUE(ok) << ok.error().text();
  }
  int port() const { return server.port(); }
  Server server;
};

Response ok(std::string body = "ok") { return Response::text(200, std::move(body)); }

// True once the server's one I/O thread has done what it had queued before this call: a round
// trip on a fresh connection is answered only after the completions queued ahead of its accept.
bool ioCaughtUp(int port) {
  auto res = roundTrip(port, "GET", "/");
  return res && res->status == 200;
}

// Returns once one `readHeaderTimeout` of the server's has passed since the call: a witness
// connection that sends half a request is closed by the server's own timer, so the test waits
// on that event rather than guessing a duration. False when the witness is not closed in time.
bool headerLimitPassed(int port) {
  TestConn witness("127.0.0.1", port);
  witness.send("GET / HTTP/1.1\r\nHost: a\r\n");
  return witness.closedByPeer();
}

// The bodies of the next `n` responses on `conn`, in order; the list ends at the first that does
// not come.
std::vector<std::string> bodies(TestConn& conn, int n) {
  std::vector<std::string> out;
  for (; n > 0; --n) {
    auto res = conn.receive();
    if (!res) break;
    out.push_back(res->body);
  }
  return out;
}

// A handler that sleeps on its request's context for up to 30 s: it tells when it has a request,
// whether the context ended its sleep, and when it has returned.
struct Sleeper {
  Latch entered, finished;
  std::atomic<bool> cancelled = false;

  Handler handler() {
    return [this](const Request& r) {
      entered.arrive();
      cancelled = !r.ctx.sleepFor(30s);
      finished.arrive();
      return ok();
    };
  }

  // Sends a request on `conn` and waits until the handler has it.
  bool busyWith(TestConn& conn) {
    conn.send(requestText("GET", "/"));
    return entered.wait();
  }
};

TEST(Server, HandsTheRequestOverWhole) {
  std::mutex mu;
  Request seen;
  Running srv([&](const Request& r) {
    std::lock_guard lock(mu);
    seen = r;
    Response res;
    res.status = 201;
    res.headers.add("X-Out", "a");
    res.body = "created";
    return res;
  });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(
      "POST /a/b?x=1&y=%20 HTTP/1.1\r\nHost: h\r\nX-Custom: v1\r\nx-custom: v2\r\n"
      "Content-Length: 5\r\n\r\nhello");
  auto res = conn.receive();
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "created");
  EXPECT_EQ(res->headers.get("X-Out"), "a");
  EXPECT_EQ(res->headers.get("Content-Length"), "7");
  EXPECT_TRUE(res->headers.has("Date"));

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/a/b?x=1&y=%20");
  EXPECT_EQ(seen.path, "/a/b");
  EXPECT_EQ(seen.query, "x=1&y=%20");
  EXPECT_EQ(seen.version, 11);
  EXPECT_THAT(seen.headers.entries(),
              ElementsAre(Pair("Host", "h"), Pair("X-Custom", "v1"), Pair("x-custom", "v2"),
                          Pair("Content-Length", "5")));
  EXPECT_EQ(seen.body, "hello");
  EXPECT_THAT(seen.remoteAddr, StartsWith("127.0.0.1:"));
  EXPECT_TRUE(seen.remoteLoopback);
  EXPECT_EQ(seen.localAddr, srv.server.address());
  EXPECT_TRUE(seen.localLoopback);
}

TEST(Server, SplitsTargets) {
  struct Case {
    std::string method, target, path, query;
  };
  std::mutex mu;
  Request seen;
  Running srv([&](const Request& r) {
    std::lock_guard lock(mu);
    seen = r;
    return ok();
  });
  for (const Case& c :
       {Case{"GET", "/p", "/p", ""}, Case{"GET", "/p?", "/p", ""},
        Case{"GET", "/p?a?b=c", "/p", "a?b=c"}, Case{"GET", "//x/../y", "//x/../y", ""},
        Case{"GET", "http://host:1/x?y=1", "/x", "y=1"}, Case{"GET", "http://host?y", "/", "y"},
        Case{"OPTIONS", "*", "*", ""}}) {
    auto res = roundTrip(srv.port(), c.method, c.target);
    ASSERT_TRUE(res) << c.target << ": " << res.error().text();
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.path, c.path) << c.target;
    EXPECT_EQ(seen.query, c.query) << c.target;
  }
}

TEST(Server, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  Running srv([](const Request& r) { return ok(r.path); });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/one"));
  auto first = conn.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "/one");
  EXPECT_FALSE(first->headers.has("Connection"));
  conn.send(requestText("GET", "/two") + requestText("POST", "/three", "xyz"));
  EXPECT_THAT(bodies(conn, 2), ElementsAre("/two", "/three"));
}

// Answers larger than the socket takes at once, pipelined and then one more on the kept-alive
// connection: each arrives whole and in order although the connection lets go of the last one.
TEST(Server, AnswersLargePipelinedRequestsWholeOnAKeptAliveConnection) {
  auto bodyFor = [](std::string_view path) {
    std::string body;
    for (int i = 0; body.size() < 300000; ++i) body += fmt::format("{}:{};", path, i);
    return body;
  };
  Running srv([&](const Request& r) { return ok(bodyFor(r.path)); });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/a") + requestText("GET", "/b") + requestText("GET", "/c"));
  for (std::string path : {"/a", "/b", "/c"}) {
    auto res = conn.receive();
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->body, bodyFor(path)) << path;
  }
  ASSERT_TRUE(ioCaughtUp(srv.port()));  // "/c" written and let go, the connection waits again
  conn.send(requestText("GET", "/d"));
  auto last = conn.receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, bodyFor("/d"));
}

TEST(Server, KeepsTheNextRequestThatArrivesWhileAHandlerRuns) {
  Latch entered, release;
  Running srv([&](const Request& r) {
    if (r.path == "/slow") {
      entered.arrive();
      release.wait();
    }
    return ok(r.path);
  });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/slow"));
  ASSERT_TRUE(entered.wait());
  conn.send(requestText("GET", "/next"));
  release.arrive();
  EXPECT_THAT(bodies(conn, 2), ElementsAre("/slow", "/next"));
}

TEST(Server, ClosesWhenAskedTo) {
  struct Case {
    std::string name, request;
    bool handlerCloses;
  };
  for (const Case& c : {
           Case{"client close", requestText("GET", "/", "", "Connection: close\r\n"), false},
           Case{"http/1.0", "GET / HTTP/1.0\r\n\r\n", false},
           Case{"handler close", requestText("GET", "/"), true},
       }) {
    Running srv([&](const Request&) {
      Response r = ok();
      if (c.handlerCloses) r.headers.add("Connection", "close");
      return r;
    });
    TestConn conn("127.0.0.1", srv.port());
    conn.send(c.request);
    auto res = conn.receive();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
  }
}

TEST(Server, Http10KeepAlive) {
  Running srv([](const Request& r) { return ok(std::to_string(r.version)); });
  TestConn conn("127.0.0.1", srv.port());
  conn.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto res = conn.receive();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "10");
  EXPECT_EQ(res->headers.get("Connection"), "keep-alive");
  conn.send("GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(conn.receive());
  EXPECT_TRUE(conn.closedByPeer());
}

TEST(Server, HeadSendsLengthButNoBody) {
  Running srv([](const Request&) { return ok("twelve bytes"); });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("HEAD", "/"));
  auto head = conn.receive(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.get("Content-Length"), "12");
  EXPECT_EQ(head->body, "");
  conn.send(requestText("GET", "/"));  // a stray body would be read as this response
  auto get = conn.receive();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "twelve bytes");
}

TEST(Server, RefusesMalformedRequestsAndCloses) {
  struct Case {
    std::string name, bytes;
    int status;
  };
  std::atomic<int> handled = 0;
  std::mutex mu;
  std::vector<int> told;  // by the refusal hook
  Options o;
  o.bodyLimit = 16;
  o.headerLimit = 512;
  o.onRefuse = [&](int status) {
    std::lock_guard lock(mu);
    told.push_back(status);
  };
  std::vector<int> statuses;
  Running srv(
      [&](const Request&) {
        ++handled;
        return ok();
      },
      o);
  for (const Case& c : {
           Case{"garbage", "GARBAGE\r\n\r\n", 400},
           Case{"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
           Case{"no host", "GET / HTTP/1.1\r\n\r\n", 400},
           Case{"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
           Case{"bad length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
           Case{"bad chunk",
                "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
           Case{"long body", requestText("POST", "/", std::string(17, 'b')), 413},
           Case{"long chunked body",
                "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
                413},
           Case{"long headers",
                requestText("GET", "/", "", "X-Big: " + std::string(600, 'h') + "\r\n"), 431},
       }) {
    TestConn conn("127.0.0.1", srv.port());
    conn.send(c.bytes);
    auto res = conn.receive();
    ASSERT_TRUE(res) << c.name << ": " << res.error().text();
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->headers.get("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
    statuses.push_back(c.status);
  }
  EXPECT_EQ(handled, 0);
  // A body exactly at the limit is fine, and the server is still serving.
  auto res = roundTrip(srv.port(), "POST", "/", std::string(16, 'b'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::lock_guard lock(mu);
  EXPECT_EQ(told, statuses);  // each refusal once, and nothing of the handler's answers
}

// A body is read only as the one framing the server implements (a final, single "chunked", or
// one decimal Content-Length); a request framed any other way is refused and its connection
// closed, so a body that is itself a request, which a server in front might have framed
// differently, is never answered.
TEST(Server, RefusesEveryOtherFramingSoNoBodyIsReadAsARequest) {
  const std::string inner = requestText("GET", "/smuggled");
  const std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", inner.size(), inner);
  const std::string n = std::to_string(inner.size());
  struct Case {
    std::string framing, body;
    int status;
    std::string version = "1.1";
  };
  std::mutex mu;
  std::vector<std::string> seen;  // path and body of every request handled
  Running srv([&](const Request& r) {
    std::lock_guard lock(mu);
    seen.push_back(r.path + " " + r.body);
    return ok();
  });
  for (const Case& c : {
           Case{"Transfer-Encoding: gzip\r\n", inner, 501},
           Case{"Transfer-Encoding: identity\r\n", inner, 501},
           Case{"Transfer-Encoding: xchunked\r\n", inner, 501},
           Case{"Transfer-Encoding: gzip, chunked\r\n", chunked, 501},
           Case{"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked, 501},
           Case{"Transfer-Encoding: chunked;x=1\r\n", chunked, 501},
           Case{"Transfer-Encoding: chunked, chunked\r\n", inner, 400},
           Case{"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
           Case{"Transfer-Encoding: chunked, gzip\r\n", inner, 400},
           Case{"Transfer-Encoding: \r\n", inner, 400},
           Case{"Transfer-Encoding: chunked,\r\n", chunked, 400},
           Case{"Transfer-Encoding: gzip chunked\r\n", inner, 400},
           Case{"Transfer-Encoding: \"chunked\"\r\n", chunked, 400},
           Case{"Transfer-Encoding : chunked\r\n", chunked, 400},
           Case{"Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n", chunked, 400},
           Case{"Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
           Case{"Transfer-Encoding: gzip\r\nContent-Length: " + n + "\r\n", inner, 400},
           Case{"Transfer-Encoding: chunked\r\n", chunked, 400, "1.0"},
           Case{"Transfer-Encoding: gzip\r\n", inner, 400, "1.0"},
           Case{"Content-Length: " + n + ", " + n + "\r\n", inner, 400},
           Case{"Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n", inner, 400},
           Case{"Content-Length: 0\r\nContent-Length: " + n + "\r\n", inner, 400},
           Case{"Content-Length: +" + n + "\r\n", inner, 400},
       }) {
    SCOPED_TRACE("HTTP/" + c.version + " " + c.framing);
    TestConn conn("127.0.0.1", srv.port());
    conn.send(fmt::format("POST / HTTP/{}\r\nHost: a\r\n{}\r\n{}", c.version, c.framing, c.body));
    auto res = conn.receive();
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->headers.get("Connection"), "close");
    EXPECT_FALSE(conn.receive()) << "a second answer";
    EXPECT_TRUE(conn.closedByPeer());
  }
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(seen, ElementsAre());
  }
  // The framings implemented carry the same bytes as a body, and the connection goes on.
  for (std::string framing : {"Transfer-Encoding: chunked", "Transfer-Encoding: CHUNKED"}) {
    TestConn conn("127.0.0.1", srv.port());
    conn.send("POST / HTTP/1.1\r\nHost: a\r\n" + framing + "\r\n\r\n" + chunked);
    conn.send(requestText("POST", "/next", inner));
    EXPECT_THAT(bodies(conn, 2), ElementsAre("ok", "ok")) << framing;
  }
  std::lock_guard lock(mu);
  EXPECT_THAT(seen, ElementsAre("/ " + inner, "/next " + inner, "/ " + inner, "/next " + inner));
}

// The request line and headers are limited in all, whatever their shape, and refused as soon as
// the limit is passed: neither a finished header section nor a time limit is waited for.
TEST(Server, RefusesHeadersOverTheLimitAtOnceWhateverTheirShape) {
  Options o;
  o.readHeaderTimeout = 60s;  // longer than the client waits: only an answer at once passes
  std::atomic<int> handled = 0;
  Running srv(
      [&](const Request&) {
        ++handled;
        return ok();
      },
      o);
  std::string manyLines;
  for (int i = 0; manyLines.size() <= 66 * 1024; ++i) {
    manyLines += fmt::format("X-Line-{}: {}\r\n", i, std::string(40, 'v'));
  }
  const std::string longLine = "X-Big: " + std::string(70 * 1024, 'h') + "\r\n";
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"one 70 KiB line", requestText("GET", "/", "", longLine)},
           {"one 70 KiB line, unfinished", head + longLine.substr(0, longLine.size() - 2)},
           {"many short lines", requestText("GET", "/", "", manyLines)},
           {"many short lines, unfinished", head + manyLines},
           {"a 70 KiB target", requestText("GET", "/" + std::string(70 * 1024, 't'))},
       }) {
    TestConn conn("127.0.0.1", srv.port());
    conn.send(bytes);
    auto res = conn.receive();
    if (!res) {
      ADD_FAILURE() << name << ": " << res.error().text();
      continue;
    }
    EXPECT_EQ(res->status, 431) << name;
    EXPECT_TRUE(conn.closedByPeer()) << name;
  }
  EXPECT_EQ(handled, 0);
  // Headers just under the limit are served.
  auto res =
      roundTrip(srv.port(), "GET", "/", "", "X-Big: " + std::string(60 * 1024, 'h') + "\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Options whose read and idle time limits are 100 ms, for connections that stall.
Options stallLimits() {
  Options o;
  o.readHeaderTimeout = 100ms;
  o.readBodyTimeout = 100ms;
  o.idleTimeout = 100ms;
  return o;
}

TEST(Server, SurvivesRandomBytes) {
  Running srv([](const Request& r) { return ok(r.body); }, stallLimits());
  std::mt19937 rng(7);
  const std::string starts[] = {"", "GET / HTTP/1.1\r\nHost: a\r\n",
                                "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"};
  for (int i = 0; i < 30; ++i) {
    std::string bytes = starts[i % 3];
    for (int n = static_cast<int>(rng() % 300); n > 0; --n)
      bytes.push_back(static_cast<char>(rng()));
    TestConn conn("127.0.0.1", srv.port());
    conn.send(bytes);
    EXPECT_TRUE(conn.closedByPeer()) << i;  // answered or not, the connection always ends
  }
  auto res = roundTrip(srv.port(), "POST", "/", "still here");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "still here");
}

TEST(Server, AnswersExpectContinueBeforeReadingTheBody) {
  Running srv([](const Request& r) { return ok(r.body); });
  TestConn conn("127.0.0.1", srv.port());
  conn.send("PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(conn.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  conn.send("data");
  auto res = conn.receive();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "data");
}

TEST(Server, HandlerFailuresBecomeResponses) {
  Running srv([](const Request& r) -> Response {
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/abort") {
      Response hangUp;
      hangUp.abort = true;
      return hangUp;
    }
    return ok();
  });
  auto thrown = roundTrip(srv.port(), "GET", "/throw");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->status, 500);

  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/abort"));
  EXPECT_FALSE(conn.receive());
  EXPECT_TRUE(conn.closedByPeer());

  auto after = roundTrip(srv.port(), "GET", "/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST(Server, TimesOutSlowAndIdleConnections) {
  Running srv([](const Request&) { return ok(); }, stallLimits());

  TestConn silent("127.0.0.1", srv.port());
  EXPECT_TRUE(silent.closedByPeer());

  TestConn partialHeader("127.0.0.1", srv.port());
  partialHeader.send("GET / HTTP/1.1\r\nHost: a\r\n");
  EXPECT_TRUE(partialHeader.closedByPeer());

  TestConn partialBody("127.0.0.1", srv.port());
  partialBody.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(partialBody.closedByPeer());

  TestConn idle("127.0.0.1", srv.port());
  idle.send(requestText("GET", "/"));
  ASSERT_TRUE(idle.receive());
  EXPECT_TRUE(idle.closedByPeer());
}

TEST(Server, ClosesAConnectionThatStopsReadingItsAnswer) {
  Options o;
  o.writeTimeout = 200ms;
  o.readHeaderTimeout = 2 * o.writeTimeout;  // the witness's limit: past the write's
  o.idleTimeout = 30s;
  const std::string big(32 * 1024 * 1024, 'x');  // more than the socket buffers hold
  Running srv([&](const Request&) { return ok(big); }, o);
  TestConn reader("127.0.0.1", srv.port());
  reader.send(requestText("GET", "/"));
  // The head has arrived, so the write and its time limit have begun; then the reader reads
  // nothing while the server writes, until twice the write limit has passed.
  ASSERT_THAT(reader.readUntil("\r\n\r\n"), StartsWith("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(headerLimitPassed(srv.port()));
  auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader.closedByPeer());
  // Had the write not been given up, the rest of the answer would arrive and the connection would
  // then wait out the idle limit.
  EXPECT_LT(std::chrono::steady_clock::now() - resumed, 10s);
}

// Each phase of a kept-alive connection has its own limit, whether it is shorter or longer than
// the one before it.
TEST(Server, TimeLimitsFollowEachPhaseOfAKeptAliveConnection) {
  Options o;
  o.readHeaderTimeout = 200ms;
  o.idleTimeout = 30s;
  Running srv([](const Request&) { return ok(); }, o);

  // Idle past the header limit of its first request: still open, and the next request served.
  TestConn patient("127.0.0.1", srv.port());
  patient.send(requestText("GET", "/"));
  ASSERT_TRUE(patient.receive());
  ASSERT_TRUE(headerLimitPassed(srv.port()));
  patient.send(requestText("GET", "/"));
  auto again = patient.receive();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->status, 200);

  // A request begun after a long idle stretch gets the short header limit, not what is left of
  // the idle one.
  TestConn stalled("127.0.0.1", srv.port());
  stalled.send(requestText("GET", "/"));
  ASSERT_TRUE(stalled.receive());
  ASSERT_TRUE(headerLimitPassed(srv.port()));
  stalled.send("GET / HTTP/1.1\r\nHost: a\r\n");
  auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(stalled.closedByPeer());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);  // far below the idle limit
}

TEST(Server, IdleConnectionsHoldNoWorker) {
  Options o;
  o.maxWorkers = 1;
  Running srv([](const Request&) { return ok(); }, o);
  std::vector<std::unique_ptr<TestConn>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<TestConn>("127.0.0.1", srv.port()));
    idle.back()->send(requestText("GET", "/"));
    ASSERT_TRUE(idle.back()->receive());
  }
  // Three kept-alive connections sit idle; the single worker still serves a fourth.
  auto res = roundTrip(srv.port(), "GET", "/");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
}

TEST(Server, RunsBlockingHandlersConcurrently) {
  // Each handler waits until all have entered: the requests complete only if every handler runs
  // at the same time as the others.
  constexpr int kRequests = 200;
  Latch all(kRequests);
  Running srv([&](const Request&) { return all.arriveAndWait() ? ok() : Response::text(500, ""); });
  std::vector<std::future<int>> results;
  for (int i = 0; i < kRequests; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      auto res = roundTrip(srv.port(), "GET", "/");
      return res ? res->status : 0;
    }));
  }
  int served = 0;
  for (auto& f : results) served += f.get() == 200;
  EXPECT_EQ(served, kRequests);
}

TEST(Server, CancelsTheContextWhenTheClientLeaves) {
  Sleeper sleeper;
  Running srv(sleeper.handler());
  TestConn conn("127.0.0.1", srv.port());
  ASSERT_TRUE(sleeper.busyWith(conn));
  conn.close();
  ASSERT_TRUE(sleeper.finished.wait());
  EXPECT_TRUE(sleeper.cancelled);
}

TEST(Server, ServerContextOutlivesTheClientButNotTheDeadline) {
  Latch entered, clientGone, finished;
  std::atomic<bool> liveAfterClient = false, cancelled = false;
  Running srv([&](const Request& r) {
    entered.arrive();
    (void)r.ctx.sleepFor(30s);  // until the client leaves
    liveAfterClient = !r.serverCtx.done();
    clientGone.arrive();
    cancelled = !r.serverCtx.sleepFor(30s);
    finished.arrive();
    return ok();
  });
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/"));
  ASSERT_TRUE(entered.wait());
  conn.close();
  ASSERT_TRUE(clientGone.wait());
  EXPECT_TRUE(liveAfterClient);
  EXPECT_FALSE(srv.server.shutdown(50ms));
  ASSERT_TRUE(finished.wait());
  EXPECT_TRUE(cancelled);
}

TEST(Server, ContextIsLiveWhileTheClientWaits) {
  Running srv([](const Request& r) { return ok(r.ctx.done() ? "done" : "live"); });
  auto res = roundTrip(srv.port(), "GET", "/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "live");
}

TEST(Server, ReportsAddressInUse) {
  Running first([](const Request&) { return ok(); });
  Server second([](const Request&) { return ok(); });
  auto res = second.start(first.server.address());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "bind " + first.server.address() + ": address already in use");
  second.wait();  // never started: returns at once
}

TEST(Server, StartsOnlyOnce) {
  Running srv([](const Request&) { return ok(); });
  EXPECT_FALSE(srv.server.start("127.0.0.1:0"));
}

TEST(Server, ServesIpv6Loopback) {
  Server srv([](const Request& r) { return ok(r.remoteAddr); });
  auto started = srv.start("[::1]:0");
  if (!started) GTEST_SKIP() << "no IPv6 loopback: " << started.error().text();
  EXPECT_EQ(srv.address(), "[::1]:" + std::to_string(srv.port()));
  TestConn conn("::1", srv.port());
  ASSERT_TRUE(conn.connected());
  conn.send(requestText("GET", "/"));
  auto res = conn.receive();
  ASSERT_TRUE(res);
  EXPECT_THAT(res->body, StartsWith("[::1]:"));
}

TEST(Server, ShutdownClosesIdleConnections) {
  Running srv([](const Request&) { return ok(); });
  TestConn idle("127.0.0.1", srv.port());
  idle.send(requestText("GET", "/"));
  ASSERT_TRUE(idle.receive());
  TestConn fresh("127.0.0.1", srv.port());  // connected, nothing sent
  ASSERT_TRUE(fresh.connected());

  auto waited = std::async(std::launch::async, [&] { srv.server.wait(); });
  EXPECT_TRUE(srv.server.shutdown(30s));
  waited.get();
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(fresh.closedByPeer());
  EXPECT_FALSE(TestConn("127.0.0.1", srv.port()).connected());
  EXPECT_TRUE(srv.server.shutdown(30s));  // again: nothing to do
}

TEST(Server, ShutdownLetsRunningHandlersFinish) {
  Latch entered, release;
  std::atomic<bool> cancelled = false;
  Running srv([&](const Request& r) {
    if (r.path == "/idle") return ok();
    entered.arrive();
    release.wait();
    cancelled = r.ctx.done();
    return ok("finished");
  });
  TestConn idle("127.0.0.1", srv.port());  // kept alive: closed by shutdown once it has begun
  idle.send(requestText("GET", "/idle"));
  ASSERT_TRUE(idle.receive());
  TestConn conn("127.0.0.1", srv.port());
  conn.send(requestText("GET", "/"));
  ASSERT_TRUE(entered.wait());

  auto stopped = std::async(std::launch::async, [&] { return srv.server.shutdown(30s); });
  // On the one I/O thread, shutdown closes the listener before the idle connections.
  ASSERT_TRUE(idle.closedByPeer());
  EXPECT_FALSE(TestConn("127.0.0.1", srv.port()).connected());
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);  // still waiting for the handler
  release.arrive();
  auto res = conn.receive();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "finished");
  EXPECT_EQ(res->headers.get("Connection"), "close");
  EXPECT_TRUE(stopped.get());
  EXPECT_FALSE(cancelled);
}

TEST(Server, ShutdownPastItsDeadlineAnswersCancelsAndFails) {
  Sleeper sleeper;
  Running srv(sleeper.handler());
  TestConn conn("127.0.0.1", srv.port());
  ASSERT_TRUE(sleeper.busyWith(conn));
  auto res = srv.server.shutdown(50ms);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().text(), HasSubstr("deadline exceeded"));
  // The request still running was answered before its connection closed.
  auto answer = conn.receive();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->headers.get("Connection"), "close");
  ASSERT_TRUE(sleeper.finished.wait());
  EXPECT_TRUE(sleeper.cancelled);
  EXPECT_TRUE(conn.closedByPeer());
}

TEST(Server, CancelsARequestPastItsTimeLimitAndStillAnswersIt) {
  Sleeper sleeper;
  Options o;
  o.requestTimeout = 50ms;
  Running srv(sleeper.handler(), o);
  auto res = roundTrip(srv.port(), "GET", "/");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  ASSERT_TRUE(sleeper.finished.wait());
  EXPECT_TRUE(sleeper.cancelled);
}

TEST(Server, RefusesARequestBeyondTheQueueAtOnce) {
  Sleeper sleeper;
  Options o;
  o.maxWorkers = 1;
  o.maxQueued = 0;
  Running srv(sleeper.handler(), o);
  TestConn busy("127.0.0.1", srv.port());
  ASSERT_TRUE(sleeper.busyWith(busy));
  auto res = roundTrip(srv.port(), "GET", "/");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->headers.get("Retry-After"), "1");
}

// An admission step that refuses requests without an X-Key header at once, holds those for
// "/held" until the test lets them go, and admits the rest with their key as the ticket.
struct Doorman {
  std::mutex mu;
  std::vector<std::function<void(Admission)>> held;
  Latch heldAll;
  explicit Doorman(int toHold) : heldAll(toHold) {}

  Admitter admitter() {
    return [this](const Request& head, std::function<void(Admission)> done) {
      std::string key = head.headers.get("X-Key");
      if (key.empty()) return done({Response::text(401, "no key\n"), nullptr});
      if (head.path == "/held") {
        {
          std::lock_guard lock(mu);
          held.push_back(std::move(done));
        }
        return heldAll.arrive();
      }
      done({std::nullopt, std::make_shared<std::string>(key)});
    };
  }
};

Response echoTicket(const Request& r) {
  auto* key = static_cast<std::string*>(r.admission.get());
  return ok((key != nullptr ? *key : "none") + ":" + r.body);
}

TEST(Server, AdmissionAnswersFromTheHeaderWithoutReadingTheBody) {
  Doorman doorman(0);
  std::atomic<int> handled = 0;
  Options o;
  o.bodyLimit = 16 * 1024 * 1024;
  o.admit = doorman.admitter();
  Running srv(
      [&](const Request& r) {
        ++handled;
        return echoTicket(r);
      },
      o);
  // 8 MB declared and none of it sent: the refusal comes anyway, and the connection ends.
  TestConn conn("127.0.0.1", srv.port());
  conn.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8000000\r\n\r\n");
  auto refused = conn.receive();
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->headers.get("Connection"), "close");
  EXPECT_TRUE(conn.closedByPeer());
  EXPECT_EQ(handled, 0);
  // Admitted, the request has its body read and its ticket handed to the handler.
  auto res = roundTrip(srv.port(), "POST", "/", "hello", "X-Key: k1\r\n");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "k1:hello");
}

TEST(Server, AnAdmissionStillRunningWhenTheServerEndsHoldsNothingOfIt) {
  Doorman doorman(1);
  {
    Options o;
    o.admit = doorman.admitter();
    Running srv(echoTicket, o);
    TestConn conn("127.0.0.1", srv.port());
    conn.send(requestText("POST", "/held", "w", "X-Key: slow\r\n"));
    ASSERT_TRUE(doorman.heldAll.wait());
  }  // the server ends while the admitter still holds the request
  std::lock_guard lock(doorman.mu);
  ASSERT_EQ(doorman.held.size(), 1u);
  doorman.held[0]({std::nullopt, std::make_shared<std::string>("too late")});
}

TEST(Server, RequestsWaitingForAdmissionHoldNoWorker) {
  constexpr int kHeld = 20;
  Doorman doorman(kHeld);
  Options o;
  o.maxWorkers = 1;
  o.admit = doorman.admitter();
  Running srv(echoTicket, o);
  std::vector<std::unique_ptr<TestConn>> waiting;
  for (int i = 0; i < kHeld; ++i) {
    waiting.push_back(std::make_unique<TestConn>("127.0.0.1", srv.port()));
    waiting.back()->send(requestText("POST", "/held", "w", "X-Key: slow\r\n"));
  }
  ASSERT_TRUE(doorman.heldAll.wait());
  // Every request is still being admitted; the single worker serves another caller at once.
  auto res = roundTrip(srv.port(), "POST", "/", "now", "X-Key: k2\r\n");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "k2:now");
  // Let go from another thread, each goes on to be served.
  std::thread release([&] {
    std::lock_guard lock(doorman.mu);
    for (auto& done : doorman.held) done({std::nullopt, std::make_shared<std::string>("late")});
  });
  release.join();
  for (auto& conn : waiting) {
    auto late = conn->receive();
    ASSERT_TRUE(late) << late.error().text();
    EXPECT_EQ(late->body, "late:w");
  }
}

TEST(Server, DestructorStopsARunningServer) {
  Sleeper sleeper;
  auto srv = std::make_unique<Running>(sleeper.handler());
  TestConn conn("127.0.0.1", srv->port());
  ASSERT_TRUE(sleeper.busyWith(conn));
  srv.reset();  // returns once the handler has seen its context cancelled and returned
  EXPECT_TRUE(sleeper.cancelled);
  EXPECT_TRUE(conn.closedByPeer());
}

}  // namespace
}  // namespace httpserver
