#include "cli/pkg/quorvelclient/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using httpserver::RecordedRequest;
using httpserver::Reply;
using httpserver::ScriptedServer;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kToken = "pat_s3cret";

// A failure that the Transport's Refusal made: code 6, its own message, and nothing of the
// response (no status, no body) nor any cause.
void expectRefused(const core::result<std::string>& r, const std::string& message) {
  ASSERT_FALSE(r.has_value()) << message;
  const Error* e = firstError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, ErrorCode::Network);
  EXPECT_EQ(e->Message, message);
  EXPECT_EQ(e->Status, 0);
  EXPECT_FALSE(e->Body.has_value());
  EXPECT_FALSE(e->Cause.has_value());
}

class ClientTest : public ::testing::Test {
 protected:
  Client client(core::Headers extra = {}) const {
    return Client(server_.url(), kToken, std::move(extra), transport_);
  }

  // The API Error in a failed result; fails the test when there is none.
  template <class T>
  static Error errorOf(const core::result<T>& r) {
    if (r.has_value()) {
      ADD_FAILURE() << "expected a failure";
      return {};
    }
    const Error* e = firstError(r.error());
    if (e == nullptr) {
      ADD_FAILURE() << "no API Error in: " << r.error().text();
      return {};
    }
    return *e;
  }

  ScriptedServer server_;
  std::shared_ptr<const Transport> transport_ = NewTransport();
  core::Context ctx_ = core::Context::background();
};

TEST_F(ClientTest, SendsHeadersInOrderWithTheTokenAndUserAgent) {
  server_.route("", "/api/things/", Reply::json(200, "{}"));
  core::Headers extra;
  extra.add("X-Request-ID", "req-1");
  extra.add("Authorization", "Basic overridden");
  extra.add("Accept", "text/html");

  ASSERT_TRUE(client(extra).Do(ctx_, "GET", "/api/things/").has_value());
  ASSERT_TRUE(client().Do(ctx_, "POST", "/api/things/", {}, json{{"name", "x"}}).has_value());

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const RecordedRequest& get = reqs[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.headers.values("Authorization"), std::vector<std::string>{"Bearer " + kToken});
  EXPECT_EQ(get.headers.values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(get.headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
  EXPECT_EQ(get.headers.get("X-Request-ID"), "req-1");
  EXPECT_FALSE(get.headers.has("Content-Type"));
  EXPECT_EQ(get.body, "");
  // Extra headers first, then ours in their fixed order.
  std::vector<std::string> order;
  for (const auto& [name, value] : get.headers.entries()) {
    for (std::string_view want : {"X-Request-ID", "Authorization", "Accept", "User-Agent"}) {
      if (core::iequals(name, want)) order.push_back(std::string(want));
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"X-Request-ID", "Authorization", "Accept", "User-Agent"}));

  const RecordedRequest& post = reqs[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"name":"x"})");
  EXPECT_EQ(post.headers.get("Content-Type"), "application/json");
  EXPECT_FALSE(post.headers.has("Expect"));
}

TEST_F(ClientTest, BuildsPathAndQueryExactly) {
  Client tenant(server_.url() + "/tenant/", kToken, {}, transport_);
  (void)tenant.Do(ctx_, "GET", "/api/clients/?page=2", {{"page_size", {"50"}}});
  (void)client().Do(ctx_, "GET", "/api/projects/", {{"b", {"2"}}, {"a", {"1", "3"}}});
  (void)client().Do(ctx_, "GET", "/api/projects/a%2Fb/");
  (void)client().Do(ctx_, "GET", "/api/tasks/", {{"q", {"a b&c"}}, {"date[from]", {"2026-01-01"}}});

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/tenant/api/clients/?page=2&page_size=50");
  EXPECT_EQ(reqs[1].target, "/api/projects/?a=1&a=3&b=2");
  EXPECT_EQ(reqs[2].target, "/api/projects/a%2Fb/");
  EXPECT_EQ(reqs[3].target, "/api/tasks/?date%5Bfrom%5D=2026-01-01&q=a+b%26c");
}

TEST_F(ClientTest, ClassifiesFailedResponses) {
  struct Case {
    Reply reply;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {Reply::json(404, R"({"detail":"Not found."})"), 4, "Not found."},
      {Reply::json(401, ""), 3, "HTTP 401"},
      {Reply::json(403, R"({"detail":"forbidden"})"), 3, "forbidden"},
      {Reply::json(422, R"({"email":["taken"]})"), 5, "email: taken"},
      {Reply::json(409, "{\"detail\":\"bad \xFF byte\"}"), 5, "bad \xEF\xBF\xBD byte"},
      {Reply::text(418, "teapot"), 1, "teapot"},
  };
  for (const Case& c : cases) {
    server_.enqueue(c.reply);
    auto r = client().Do(ctx_, "DELETE", "/api/projects/7/");
    Error e = errorOf(r);
    EXPECT_EQ(exitStatus(e.Code), c.code) << c.reply.status;
    EXPECT_EQ(e.Status, c.reply.status);
    EXPECT_EQ(e.Message, c.message);
    EXPECT_EQ(e.Method, "DELETE");
    EXPECT_EQ(e.URL, server_.url() + "/api/projects/7/");
  }
  Error notFound = errorOf(client().Do(ctx_, "GET", "/api/missing/"));
  EXPECT_EQ(notFound.text(),
            "[not-found] Not found. (HTTP 404) [GET " + server_.url() + "/api/missing/]");
}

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

TEST_F(ClientTest, FailsBeforeSendingWithoutBaseURLOrToken) {
  struct Case {
    std::string base, token;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"", "", 2,
       "no base URL configured — set QUORVEL_BASE_URL, run `quorvel config set base_url <url>`, "
       "or pass --base-url to `auth login`"},
      {server_.url(), "", 3, "not authenticated — run `quorvel auth login`"},
      {"http://[::1", kToken, 1, "build URL"},
  };
  for (const Case& c : cases) {
    Error e = errorOf(Client(c.base, c.token, {}, transport_).Do(ctx_, "GET", "/api/x/"));
    EXPECT_EQ(exitStatus(e.Code), c.code);
    EXPECT_EQ(e.Message, c.message);
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ClientTest, RefusesRequestsThatCannotBeSentSafely) {
  struct Case {
    std::string base, token;
  };
  const std::string port = server_.url().substr(server_.url().rfind(':'));
  const Case cases[] = {
      {"ftp://127.0.0.1" + port, kToken},
      {"file:///etc", kToken},
      {"127.0.0.1" + port, kToken},
      {"http:///nohost", kToken},
      {server_.url(), "tok\r\nX-Injected: 1"},
  };
  for (const Case& c : cases) {
    auto r = Client(c.base, c.token, {}, transport_).Do(ctx_, "GET", "/api/x/");
    Error e = errorOf(r);
    EXPECT_EQ(e.Code, ErrorCode::Network) << c.base;
    EXPECT_EQ(e.Message, "request failed");
    ASSERT_TRUE(e.Cause.has_value());
    EXPECT_EQ(e.Cause->text().find("tok\r\n"), std::string::npos);
  }
  EXPECT_EQ(server_.requestCount(), 0u);

  Error nan = errorOf(client().Do(ctx_, "POST", "/api/x/", {}, json{{"v", std::nan("")}}));
  EXPECT_EQ(nan.Code, ErrorCode::Generic);
  EXPECT_EQ(nan.Message, "encode request body");
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ClientTest, KeepsTheTokenOutOfErrors) {
  server_.enqueue(
      Reply::json(401, R"({"detail":"token pat_s3cret is revoked","token":["pat_s3cret"]})"));
  Error e = errorOf(client().Do(ctx_, "GET", "/api/users/me/"));
  EXPECT_EQ(e.Message, "token [redacted] is revoked");
  EXPECT_EQ(e.Body->dump().find(kToken), std::string::npos);

  Client withPassword("http://user:hunter2@" + server_.url().substr(7), kToken, {}, transport_);
  Error p = errorOf(withPassword.Do(ctx_, "GET", "/api/none/"));
  EXPECT_EQ(p.URL.find("hunter2"), std::string::npos);
  EXPECT_EQ(server_.requests().back().headers.get("Authorization"), "Bearer " + kToken);
}

TEST_F(ClientTest, RedirectsKeepTheTokenOnlyOnTheSameHost) {
  const std::string port = server_.url().substr(server_.url().rfind(':') + 1);
  server_.route("GET", "/api/same/", Reply::json(302, "").header("Location", "/api/landing/"));
  server_.route(
      "GET", "/api/other/",
      Reply::json(307, "").header("Location", "http://localhost:" + port + "/api/landing/"));
  server_.route("GET", "/api/landing/", Reply::json(200, R"({"landed":true})"));

  EXPECT_EQ(client().Do(ctx_, "GET", "/api/same/").value(), R"({"landed":true})");
  EXPECT_EQ(client().Do(ctx_, "GET", "/api/other/").value(), R"({"landed":true})");

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, "/api/landing/");
  EXPECT_EQ(reqs[1].headers.get("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(reqs[3].path, "/api/landing/");
  EXPECT_EQ(reqs[3].headers.get("Host"), "localhost:" + port);
  EXPECT_FALSE(reqs[3].headers.has("Authorization"));
  EXPECT_EQ(reqs[3].headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
}

TEST_F(ClientTest, RedirectsKeepMethodAndBodyAsTheirStatusSays) {
  // Another origin, where every redirect leads; it records what arrives.
  ScriptedServer target;
  target.setDefault(Reply::json(200, R"({"landed":true})"));
  const std::vector<std::string> methods = {"GET", "POST", "PATCH", "PUT", "DELETE"};
  // What reaches the target for each of `methods`; "+" marks a request that kept its body.
  const std::map<int, std::vector<std::string>> arrives = {
      {301, {"GET", "GET", "PATCH+", "PUT+", "DELETE+"}},
      {302, {"GET", "GET", "PATCH+", "PUT+", "DELETE+"}},
      {303, {"GET", "GET", "GET", "GET", "GET"}},
      {307, {"GET", "POST+", "PATCH+", "PUT+", "DELETE+"}},
      {308, {"GET", "POST+", "PATCH+", "PUT+", "DELETE+"}},
  };
  const std::string body = R"({"n":1})";
  for (const auto& [status, want] : arrives) {
    server_.route("", "/api/moved/",
                  Reply::json(status, R"({"redirect":"body"})")
                      .header("Location", target.url() + "/api/landing/"));
    for (std::size_t i = 0; i < methods.size(); ++i) {
      SCOPED_TRACE(std::to_string(status) + " " + methods[i]);
      std::optional<json> sent;
      if (methods[i] != "GET") sent = json::parse(body);
      auto r = client().Do(ctx_, methods[i], "/api/moved/", {}, sent);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, R"({"landed":true})");

      const RecordedRequest got = target.requests().back();
      bool keepsBody = want[i].ends_with('+');
      EXPECT_EQ(got.method, keepsBody ? want[i].substr(0, want[i].size() - 1) : want[i]);
      EXPECT_EQ(got.body, keepsBody ? body : "");
      EXPECT_EQ(got.headers.has("Content-Type"), keepsBody);
      EXPECT_FALSE(got.headers.has("Authorization"));  // another port: another origin
      EXPECT_EQ(server_.requests().back().body, sent ? body : "");
    }
  }
  EXPECT_EQ(target.requestCount(), 25u);
}

TEST_F(ClientTest, RedirectsStayOnHTTPAndEndAfterTen) {
  server_.route("", "/api/ftp/", Reply::json(302, "").header("Location", "ftp://127.0.0.1/x"));
  server_.route("", "/api/file/", Reply::json(301, "").header("Location", "file:///etc/passwd"));
  server_.route("", "/api/bad/", Reply::json(307, "").header("Location", "http://[::1"));
  server_.route("", "/api/loop/", Reply::json(302, "").header("Location", "/api/loop/"));
  struct Case {
    std::string path;
    std::string message;
    std::size_t requests;
  };
  // GETs, which a transport failure would have sent three times: a refusal is not retried.
  const Case cases[] = {
      {"/api/ftp/", "redirect to a scheme other than http or https refused", 1},
      {"/api/file/", "redirect to a scheme other than http or https refused", 1},
      {"/api/bad/", "redirect to a Location that is no URL refused", 1},
      {"/api/loop/", "stopped after 10 redirects", 11},  // the request and ten redirects
  };
  for (const Case& c : cases) {
    std::size_t before = server_.requestCount();
    expectRefused(client().Do(ctx_, "GET", c.path), c.message);
    EXPECT_EQ(server_.requestCount() - before, c.requests) << c.path;
  }
}

TEST(Transport, CanRefuseRedirectsToAnotherOrigin) {
  ScriptedServer backend;
  ScriptedServer internal;
  internal.setDefault(Reply::json(200, R"({"internal":"secret"})"));
  const std::string port = backend.url().substr(backend.url().rfind(':'));
  backend.route("GET", "/api/away/",
                Reply::json(307, "moved to " + internal.url())
                    .header("Location", internal.url() + "/api/x/"));
  backend.route("GET", "/api/renamed/",
                Reply::json(307, "").header("Location", "http://localhost" + port + "/api/x/"));
  backend.route("GET", "/api/here/",
                Reply::json(302, "").header("Location", "HTTP://127.0.0.1" + port + "/api/x/"));
  backend.route("GET", "/api/x/", Reply::json(200, R"({"here":true})"));
  Client c(backend.url(), kToken, {}, NewTransport({.crossOriginRedirects = false}));
  auto ctx = core::Context::background();

  for (std::string path : {"/api/away/", "/api/renamed/"}) {
    SCOPED_TRACE(path);
    expectRefused(c.Do(ctx, "GET", path), "redirect to another origin refused");
  }
  EXPECT_EQ(internal.requestCount(), 0u);
  EXPECT_EQ(backend.requestCount(), 2u);  // neither was retried

  EXPECT_EQ(c.Do(ctx, "GET", "/api/here/").value(), R"({"here":true})");
  EXPECT_EQ(backend.requests().back().headers.get("Authorization"), "Bearer " + kToken);
}

// Every answer is `reply`, which keeps the client waiting 30 s (a back-off or a slow answer); the
// call is cancelled `lag` after the first request arrives and must end at once, unretried.
TEST_F(ClientTest, CancellingEndsTheWaitAtOnce) {
  struct Case {
    std::string name;
    Reply reply;
    std::chrono::milliseconds lag;
  };
  for (const Case& c : {
           Case{"a back-off wait", Reply::json(503, "").header("Retry-After", "30"), 50ms},
           Case{"a request in flight", Reply::json(200, "{}").after(30s), 0ms},
       }) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.setDefault(c.reply);
    auto [ctx, cancel] = core::Context::withCancel(ctx_);
    std::thread canceller([&, cancel = cancel] {
      server.waitForRequests(1, 10s);
      std::this_thread::sleep_for(c.lag);
      cancel();
    });
    auto start = Clock::now();
    auto r = Client(server.url(), kToken, {}, transport_).Do(ctx, "GET", "/api/projects/");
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

TEST_F(ClientTest, EachAttemptHasATimeLimit) {
  server_.setDefault(Reply::json(200, "{}").after(30s));
  Client c(server_.url(), kToken, 300ms);
  auto start = Clock::now();
  Error e = errorOf(c.Do(ctx_, "POST", "/api/slow/"));
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Message, "request failed");
  ASSERT_TRUE(e.Cause.has_value());
  EXPECT_NE(e.Cause->text().find("timed out"), std::string::npos) << e.Cause->text();
  EXPECT_NE(core::find<TimedOut>(*e.Cause), nullptr);  // what keeps a GET from being sent again
  EXPECT_LT(Clock::now() - start, 10s);                // the reply would have come after 30 s
}

// A hostile backend's deeply nested body must neither crash a recursive walk (the redaction of
// echoed tokens, copies of the decoded value) nor be decoded: on success it fails to decode, on
// an error status it counts as a body that is not JSON.
TEST_F(ClientTest, DeeplyNestedBodiesAreRefusedNotWalked) {
  const std::string deep = std::string(200'000, '[') + "\"pat_s3cret\"" + std::string(200'000, ']');
  server_.route("GET", "/api/deep/", Reply::json(200, deep));
  server_.route("GET", "/api/deep-error/", Reply::json(400, R"({"detail":)" + deep + "}"));

  auto ok = client().GetObject(ctx_, "/api/deep/");
  ASSERT_FALSE(ok);
  const Error* e = firstError(ok.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message, "decode response");
  ASSERT_TRUE(e->Cause);
  EXPECT_EQ(e->Cause->text(), "JSON nested deeper than 128 levels");

  Error bad = errorOf(client().Do(ctx_, "GET", "/api/deep-error/"));
  EXPECT_EQ(bad.Code, ErrorCode::Validation);
  ASSERT_TRUE(bad.Body);
  ASSERT_TRUE(bad.Body->contains("detail"));
  EXPECT_TRUE((*bad.Body)["detail"].is_string());  // the raw text, not a decoded value
  EXPECT_EQ(bad.Body->dump().find(kToken), std::string::npos);
}

// A backend that does not answer within the limit is not asked twice more: the request would
// otherwise hold its caller for three whole limits.
TEST_F(ClientTest, AGetThatTimesOutIsNotSentAgain) {
  server_.setDefault(Reply::json(200, "{}").after(30s));
  Client c(server_.url(), kToken, 300ms);
  Error e = errorOf(c.Do(ctx_, "GET", "/api/slow/"));
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Message, "request failed");
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ClientTest, TypedCallsDecodeOrNameWhatFailed) {
  server_.route("GET", "/api/obj/", Reply::json(200, R"({"id": 3})"));
  server_.route("GET", "/api/null/", Reply::json(200, "null"));
  server_.route("GET", "/api/array/", Reply::json(200, "  [1, {\"a\": 2}]"));
  server_.route("GET", "/api/html/", Reply::text(200, "<html>"));
  server_.route("GET", "/api/badpage/", Reply::json(200, R"({"count": "many"})"));

  EXPECT_EQ(client().GetObject(ctx_, "/api/obj/").value(), (json{{"id", 3}}));
  EXPECT_TRUE(client().GetObject(ctx_, "/api/null/").value().is_null());
  EXPECT_TRUE(client().GetJSON(ctx_, "/api/html/", {}));  // no destination: nothing decoded
  json dest;
  EXPECT_TRUE(client().GetJSON(ctx_, "/api/array/", {}, &dest));
  EXPECT_EQ(dest, json::parse("[1, {\"a\": 2}]"));

  auto page = client().ListPage(ctx_, "/api/array/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Count, 2);
  EXPECT_EQ(page->Results, (std::vector<std::string>{"1", "{\"a\": 2}"}));
  EXPECT_EQ(page->Next, "");

  struct Case {
    core::error err;
    std::string message;
  };
  const Case cases[] = {
      {client().GetObject(ctx_, "/api/array/").error(), "decode response"},
      {client().GetJSON(ctx_, "/api/html/", {}, &dest).error(), "decode response"},
      {client().ListPage(ctx_, "/api/badpage/").error(), "decode list response"},
      {client().ListPage(ctx_, "/api/html/").error(), "decode list response"},
  };
  for (const Case& c : cases) {
    const Error* e = firstError(c.err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, ErrorCode::Generic);
    EXPECT_EQ(e->Message, c.message);
    EXPECT_TRUE(e->Cause.has_value());
  }
}

TEST_F(ClientTest, WhoamiReadsActive) {
  server_.enqueue(Reply::json(200, R"({"id": 5, "email": "e", "is_active": true})"));
  server_.enqueue(Reply::json(200, R"({"id": 5, "email": "e", "active": true})"));
  server_.enqueue(Reply::json(200, R"({"id": "five"})"));
  EXPECT_FALSE(client().Whoami(ctx_).value().IsActive);
  auto me = client().Whoami(ctx_);
  EXPECT_TRUE(me->IsActive);
  EXPECT_EQ(me->ID, 5);
  EXPECT_EQ(me->Email, "e");
  EXPECT_EQ(errorOf(client().Whoami(ctx_)).Message, "decode /users/me/");
  EXPECT_EQ(server_.requests().front().path, "/api/users/me/");
}

TEST_F(ClientTest, McpAccessFallsBackOnlyOnNotFound) {
  server_.route("GET", "/api/users/me/",
                Reply::json(200, R"({"id": 9, "email": "m", "active": true})"));
  auto legacy = client().McpAccess(ctx_);
  ASSERT_TRUE(legacy.has_value()) << legacy.error().text();
  EXPECT_EQ(legacy->Mode, "read_write");
  EXPECT_TRUE(legacy->Legacy);
  EXPECT_EQ(legacy->User.ID, 9);
  EXPECT_TRUE(legacy->User.IsActive);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/mcp/access/");
  EXPECT_EQ(reqs[1].path, "/api/users/me/");

  server_.route("GET", "/api/mcp/access/",
                Reply::json(403, R"({"code":"mcp_disabled","detail":"MCP is off"})"));
  auto denied = client().McpAccess(ctx_);
  Error e = errorOf(denied);
  EXPECT_EQ(e.Status, 403);
  EXPECT_EQ(e.Code, ErrorCode::Auth);
  Denial d = AccessDenial(denied.error());
  EXPECT_TRUE(d.denied);
  EXPECT_EQ(d.detail, "MCP is off");
  EXPECT_EQ(server_.requestCount(), 3u);

  server_.route(
      "GET", "/api/mcp/access/",
      Reply::json(200, R"({"mode":"read_only","user":{"id":2,"email":"x","is_active":true}})"));
  auto access = client().McpAccess(ctx_);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->Mode, "read_only");
  EXPECT_FALSE(access->Legacy);
  EXPECT_TRUE(access->User.IsActive);

  server_.route("GET", "/api/mcp/access/", Reply::json(200, "[]"));
  EXPECT_EQ(errorOf(client().McpAccess(ctx_)).Message, "decode /mcp/access/");
}

// A listener on loopback that hands each connection, once its request head has arrived, to
// `serve`, one after another, until it is destroyed: for responses no well-behaved server
// sends, or bodies no test should hold in memory.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int conn; (conn = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(conn, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        serve_(conn);
        ::close(conn);
      }
    });
  }
  ~RawServer() { stop(); }
  // Stops listening once the connection being served is done.
  void stop() {
    if (!thread_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Writes all of `bytes`; false when the peer went away first.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TEST(ClientRead, ABodyCutShortIsAReadFailure) {
  RawServer raw(
      [](int fd) { writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"); });
  Client c(raw.url(), kToken);
  auto r = c.Do(core::Context::background(), "POST", "/api/x/");
  ASSERT_FALSE(r.has_value());
  const Error* e = firstError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, ErrorCode::Network);
  EXPECT_EQ(e->Message, "read response");
  EXPECT_EQ(e->Method, "POST");
  EXPECT_EQ(e->URL, raw.url() + "/api/x/");
  EXPECT_TRUE(e->Cause.has_value());
}

// A backend that would answer 256 MiB: by a Content-Length it then sends, by chunks, or by a
// Content-Length alone (a client that waited for that body would wait for its time-out).
TEST(ClientRead, StopsReadingABodyOverTheLimit) {
  constexpr std::size_t kLimit = 64 << 10;
  constexpr std::size_t kTotal = 256 << 20;
  const std::string block(64 << 10, 'x');
  const std::string declared =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n";
  struct Case {
    std::string name;
    std::function<std::size_t(int fd)> serve;  // answers; gives the body bytes it wrote
  };
  const Case cases[] = {
      {"declared",
       [&](int fd) {
         std::size_t sent = 0;
         if (!writeAll(fd, declared)) return sent;
         while (sent < kTotal && writeAll(fd, block)) sent += block.size();
         return sent;
       }},
      {"chunked",
       [&](int fd) {
         std::size_t sent = 0;
         if (!writeAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return sent;
         std::string chunk = "10000\r\n" + block + "\r\n";  // 0x10000 bytes each
         while (sent < kTotal && writeAll(fd, chunk)) sent += block.size();
         if (sent == kTotal) writeAll(fd, "0\r\n\r\n");
         return sent;
       }},
      {"declared only",
       [&](int fd) {
         writeAll(fd, declared);
         char c;
         while (::read(fd, &c, 1) > 0) {  // until the client hangs up
         }
         return std::size_t{0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> sent{0};
    RawServer raw([&](int fd) { sent = c.serve(fd); });
    Client cl(raw.url(), kToken, {}, NewTransport({.maxBodyBytes = kLimit}));
    auto r = cl.Do(core::Context::background(), "GET", "/api/big/");
    raw.stop();
    expectRefused(r, "response body larger than 65536 bytes");
    EXPECT_EQ(raw.connections(), 1);  // not retried
    // The client hung up: what was written is what socket buffers hold, far short of the body.
    EXPECT_LT(sent.load(), kTotal / 8);
  }
}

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
