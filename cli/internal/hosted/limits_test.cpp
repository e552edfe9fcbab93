// Fair shares, bounded memory and bounded time: the slots of each backend origin and each caller,
// the token checks that hold no worker, the memory for bodies, the deadlines of a token check and
// of a tool call, cancellation when a client leaves, and many requests served side by side.
#include "cli/internal/hosted/endpoint_harness_test.h"

namespace quorvel::hosted {
namespace {

TEST_F(EndpointTest, AStatelessToolCallEndsWhenItsClientGoesAway) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe).after(std::chrono::minutes(2)));
  start();
  Post p{.body = modernWhoamiCall()};
  p.set("Mcp-Protocol-Version", "2026-07-28")
      .set("Mcp-Method", "tools/call")
      .set("Mcp-Name", "quorvel_whoami");
  {
    httpserver::TestConn conn("127.0.0.1", server->port());
    conn.send(p.text());
    ASSERT_TRUE(backend.waitForRequests(2, std::chrono::seconds(30)));
  }  // the client leaves while the tool waits on the backend
  // The call log is written when the tool call has ended; without cancellation it would wait
  // for the backend's two minutes.
  EXPECT_TRUE(logs.waitFor("\"tools/call\"", std::chrono::seconds(20)));
  EXPECT_THAT(logs.str(), HasSubstr(R"("tool":"quorvel_whoami")"));
}

// A backend that never answers holds no more than its own slots: one request more for it is
// refused at once without reaching it, while another backend is served as usual; slots come back
// as the requests end.
TEST_F(EndpointTest, ABackendThatHangsHoldsOnlyItsOwnSlots) {
  httpserver::ScriptedServer hanging, other;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  hanging.route("GET", "/api/mcp/access/", [released](const httpserver::RecordedRequest&) {
    released.wait_for(std::chrono::seconds(30));
    return Reply::json(200, kReadWrite);
  });
  other.route("GET", "/api/mcp/access/", Reply::json(200, kReadWrite));
  HTTPOptions o = options();
  o.BackendURL = "";
  o.MaxRequestsPerBackend = 2;
  start(o);
  auto hostOf = [](const httpserver::ScriptedServer& s) { return s.url().substr(7); };

  std::vector<std::future<ClientResponse>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::async(std::launch::async, [&] { return send({.host = hostOf(hanging)}); }));
  }
  ASSERT_TRUE(hanging.waitForRequests(2, std::chrono::seconds(30)));

  ClientResponse refused = send({.host = hostOf(hanging)});
  expectPlain(refused, 503,
              "Service Unavailable: too many requests in flight to \"" + hanging.url() + "\"");
  EXPECT_EQ(refused.headers.get("Retry-After"), "1");
  EXPECT_EQ(send({.host = hostOf(other)}).status, 200);
  EXPECT_EQ(hanging.requestCount(), 2u);

  release.set_value();
  for (auto& h : held) EXPECT_EQ(h.get().status, 200);
  EXPECT_EQ(send({.host = hostOf(hanging)}).status, 200);
}

// One token whose checks hang holds its own share and no worker: its requests beyond the share
// are refused at once, and another token on the same backend is served by the one worker.
TEST_F(EndpointTest, OneCallerWithHangingChecksLeavesTheBackendToOthers) {
  HangingChecks checks("other-token");
  HTTPOptions o = options();
  o.BackendURL = checks.backend.url();
  o.MaxRequestsPerCaller = 3;
  startAdmitting(o, {.maxWorkers = 1});
  std::vector<std::future<ClientResponse>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::async(std::launch::async, [&] { return send({}); }));
  ASSERT_TRUE(checks.backend.waitForRequests(3, std::chrono::seconds(30)));
  ClientResponse refused = send({});
  expectPlain(refused, 503, "Service Unavailable: too many requests in flight from this caller");
  EXPECT_EQ(refused.headers.get("Retry-After"), "1");

  Post other;
  other.set("Authorization", "Bearer other-token");
  EXPECT_EQ(send(other).status, 200);
  EXPECT_EQ(checks.backend.requestCount(), 4u);
  checks.letGo();
  for (auto& h : held) EXPECT_EQ(h.get().status, 200);
}

// Token checks hanging on several origins at once, each origin at its limit, hold no worker: a
// caller of a healthy backend is served by the one worker there is.
TEST_F(EndpointTest, HangingChecksOnManyOriginsHoldNoWorker) {
  constexpr int kOrigins = 3, kPerOrigin = 2;
  std::vector<std::unique_ptr<HangingChecks>> hanging;
  for (int i = 0; i < kOrigins; ++i) hanging.push_back(std::make_unique<HangingChecks>());
  HTTPOptions o = options();
  o.BackendURL = "";
  o.MaxRequestsPerBackend = kPerOrigin;
  o.MaxRequestsPerCaller = 0;
  startAdmitting(o, {.maxWorkers = 1});
  std::vector<std::future<ClientResponse>> held;
  for (auto& h : hanging) {
    for (int i = 0; i < kPerOrigin; ++i) {
      Post p{.host = h->host()};
      p.set("Authorization", "Bearer attacker-" + std::to_string(held.size()));
      held.push_back(std::async(std::launch::async, [this, p] { return send(p); }));
    }
  }
  for (auto& h : hanging)
    ASSERT_TRUE(h->backend.waitForRequests(kPerOrigin, std::chrono::seconds(30)));
  EXPECT_EQ(send({.host = backend.url().substr(7)}).status, 200);
  for (auto& h : hanging) h->letGo();
  for (auto& f : held) EXPECT_EQ(f.get().status, 200);
}

// The token is judged from the headers: a POST without one, or with one the backend rejects, is
// answered 401 although its 8 MB body never comes.
TEST_F(EndpointTest, NoBodyIsReadBeforeTheToken) {
  access(401, R"({"detail":"Invalid token."})");
  startAdmitting(options());
  for (bool withToken : {false, true}) {
    SCOPED_TRACE(withToken ? "rejected token" : "no token");
    Post p;
    if (!withToken) p.drop("Authorization");
    std::string head = p.text();
    head = head.substr(0, head.find("Content-Length:")) + "Content-Length: 8000000\r\n\r\n";
    httpserver::TestConn conn("127.0.0.1", server->port());
    conn.send(head);
    auto r = conn.receive();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->headers.get("WWW-Authenticate"), challengeFor(backend.url()));
    EXPECT_TRUE(conn.closedByPeer());
  }
}

TEST_F(EndpointTest, BodiesBeyondTheMemoryBudgetAreRefusedBeforeTheyAreRead) {
  HTTPOptions o = options();
  o.MaxBodyMemory = 64 * 1024;
  startAdmitting(o);
  Post big{.body = std::string(100 * 1024, ' ')};
  ClientResponse r = send(big);
  expectPlain(r, 503, "Service Unavailable: too many request bodies in memory");
  EXPECT_EQ(r.headers.get("Retry-After"), "1");
  EXPECT_EQ(send({}).status, 200);  // a small body still fits
}

// A token check has its own deadline and is not retried: a backend that asks to be asked again
// in 30 s, or never answers, gets the caller an answer within the check's limit.
TEST_F(EndpointTest, ATokenCheckEndsWithinItsOwnLimit) {
  HangingChecks hung;
  HTTPOptions o = options();
  o.TokenCheckTimeout = std::chrono::milliseconds(300);
  startAdmitting(o);
  backend.route("GET", "/api/mcp/access/",
                Reply::json(503, R"({"detail":"down"})").header("Retry-After", "30"));
  ClientResponse busy = send({});
  EXPECT_EQ(busy.status, 500);
  EXPECT_THAT(busy.body, HasSubstr("503"));
  EXPECT_EQ(backend.requestCount(), 1u);

  o.BackendURL = hung.backend.url();
  startAdmitting(o);
  ClientResponse silent = send({});
  EXPECT_EQ(silent.status, 500);
  EXPECT_THAT(silent.body, HasSubstr("could not verify the token with " + hung.backend.url()));
}

// A tool call's backend request answered 503 with Retry-After: 30 is not waited for past the
// POST's deadline: the call ends with the answer in hand.
TEST_F(EndpointTest, AToolCallBeginsNoWaitPastItsDeadline) {
  backend.route("GET", "/api/users/me/",
                Reply::json(503, R"({"detail":"busy"})").header("Retry-After", "30"));
  startAdmitting(options(), {.requestTimeout = std::chrono::seconds(5)});
  ClientResponse r = send({.body = whoamiCall()});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["result"]["isError"], true);
  std::size_t calls = 0;
  for (const auto& req : backend.requests()) calls += req.path == "/api/users/me/";
  EXPECT_EQ(calls, 1u);
}

// Every verification waits until all the POSTs are at the backend at once, so they can only
// finish if the endpoint serves them side by side.
TEST_F(EndpointTest, FiveHundredPostsAreServedSideBySide) {
  constexpr std::size_t n = 500;
  backend.route("GET", "/api/mcp/access/", [this](const httpserver::RecordedRequest&) {
    if (!backend.waitForRequests(n, std::chrono::seconds(60))) {
      return Reply::json(400, R"({"detail":"not all requests arrived together"})");
    }
    return Reply::json(200, kReadWrite);
  });
  HTTPOptions o = options();
  o.MaxRequestsPerBackend = n;
  o.MaxRequestsPerCaller = n;
  start(o);
  std::vector<std::future<int>> results;
  for (std::size_t i = 0; i < n; ++i) {
    results.push_back(std::async(std::launch::async, [this] { return send({}).status; }));
  }
  std::size_t ok = 0;
  for (auto& r : results) ok += r.get() == 200;
  EXPECT_EQ(ok, n);
}

// Every spelling of one origin shares its slots, so a caller cannot multiply them: the scheme's
// and host's case, a trailing dot, the port's leading zeros or the default port, a path, and
// every literal spelling of one address; a name that only looks like a number stays a name.
TEST(BackendOrigin, OneSpellingPerOrigin) {
  for (const auto& [base, want] : std::vector<std::pair<std::string, std::string>>{
           {"https://Acme.Quorvel.App", "https://acme.quorvel.app"},
           {"https://acme.quorvel.app.:443", "https://acme.quorvel.app"},
           {"http://acme.quorvel.app:080", "http://acme.quorvel.app"},
           {"http://acme.quorvel.app:443", "http://acme.quorvel.app:443"},
           {"https://acme.quorvel.app:00444", "https://acme.quorvel.app:444"},
           {"http://[::1]:8080", "http://[::1]:8080"},
           {"http://[::1]", "http://[::1]"},
           {"https://q.example/tenant", "https://q.example"},
           // Addresses.
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
           {"http://[::ffff:127.0.0.1]:8080", "http://127.0.0.1:8080"},
           {"http://[::FFFF:7F00:1]:8080", "http://127.0.0.1:8080"},
           {"http://[0:0:0:0:0:ffff:127.0.0.1]:8080", "http://127.0.0.1:8080"},
           {"http://[0000::ffff:7f00:0001]:08080", "http://127.0.0.1:8080"},
           {"http://127.1:8080", "http://127.0.0.1:8080"},
           {"http://127.0.1:8080", "http://127.0.0.1:8080"},
           {"http://0x7f.0.0.1:8080", "http://127.0.0.1:8080"},
           {"http://0X7F000001:8080", "http://127.0.0.1:8080"},
           {"http://0177.0.0.01:8080", "http://127.0.0.1:8080"},
           {"http://2130706433:8080", "http://127.0.0.1:8080"},
           {"http://127.0.0.1.:8080", "http://127.0.0.1:8080"},
           {"https://[::ffff:10.0.0.1]", "https://10.0.0.1"},
           {"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]"},
           {"http://[2001:DB8:0::1]:8080", "http://[2001:db8::1]:8080"},
           {"http://[::127.0.0.1]", "http://[::127.0.0.1]"},
           // Names that only look like numbers.
           {"http://1.2.3.4.5", "http://1.2.3.4.5"},
           {"http://256.0.0.1", "http://256.0.0.1"},
           {"http://4294967296", "http://4294967296"},
           {"http://08.0.0.1", "http://08.0.0.1"},
           {"http://0x", "http://0x"},
           {"http://1.example", "http://1.example"},
       }) {
    EXPECT_EQ(backendOrigin(base), want) << base;
  }
}

}  // namespace
}  // namespace quorvel::hosted
