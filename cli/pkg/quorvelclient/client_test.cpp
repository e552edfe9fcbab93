// The client's calls against a scripted backend: what goes out (headers, path, query, body),
// how answers are read and typed, and how failures are classified and kept free of the token.
#include "cli/pkg/quorvelclient/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// Sends a GET with extra headers and a POST without, then looks at both as the server recorded
// them. The extras name Authorization and Accept, which the client sets itself: its own values
// must replace the caller's, while X-Request-ID passes through.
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
  // The whole list of values is compared, so a caller's value sent beside the client's would fail
  // here too.
  EXPECT_EQ(get.headers.values("Authorization"), std::vector<std::string>{"Bearer " + kToken});
  EXPECT_EQ(get.headers.values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(get.headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
  EXPECT_EQ(get.headers.get("X-Request-ID"), "req-1");
  EXPECT_FALSE(get.headers.has("Content-Type"));
  EXPECT_EQ(get.body, "");
  // Extra headers first, then ours in their fixed order.
  std::vector<std::string> order;
  // Headers outside these four, such as Host, are skipped, so this checks relative order alone.
  // Names match without regard to case, and a header sent twice would add a fifth entry.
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

// The answers are dropped because only the request targets that the server recorded matter here.
// The first request goes through a base URL with a path prefix, the others through the plain
// server URL.
TEST_F(ClientTest, BuildsPathAndQueryExactly) {
  Client tenant(server_.url() + "/tenant/", kToken, {}, transport_);
  (void)tenant.Do(ctx_, "GET", "/api/clients/?page=2", {{"page_size", {"50"}}});
  (void)client().Do(ctx_, "GET", "/api/projects/", {{"b", {"2"}}, {"a", {"1", "3"}}});
  (void)client().Do(ctx_, "GET", "/api/projects/a%2Fb/");
  (void)client().Do(ctx_, "GET", "/api/tasks/", {{"q", {"a b&c"}}, {"date[from]", {"2026-01-01"}}});

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The base's trailing slash and the path's leading slash become one, and a query already in the
  // path stays in front: ?page=2 is followed by &page_size=50.
  EXPECT_EQ(reqs[0].target, "/tenant/api/clients/?page=2&page_size=50");
  // Keys come out sorted, while the values of one key keep their given order: b=2 was passed first
  // but ends up after a=1 and a=3.
  EXPECT_EQ(reqs[1].target, "/api/projects/?a=1&a=3&b=2");
  // An escape already in the path goes out as written: decoding %2F would split the segment in
  // two, and escaping it again would give %252F.
  EXPECT_EQ(reqs[2].target, "/api/projects/a%2Fb/");
  EXPECT_EQ(reqs[3].target, "/api/tasks/?date%5Bfrom%5D=2026-01-01&q=a+b%26c");
}

TEST_F(ClientTest, ClassifiesFailedResponses) {
  struct Case {
    Reply reply;
    // The exit status that exitStatus gives for the error, not the HTTP status: 404 gives 4, 401
    // and 403 give 3, 409 and 422 give 5, and 418 gives 1.
    int code;
    std::string message;
  };
  // The message comes from detail, from a field's error as in "email: taken", or from a plain text
  // body; an empty body leaves "HTTP 401". The invalid byte FF comes out as the replacement
  // character U+FFFD, three bytes in UTF-8.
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
  // The loop has used up the queued replies and no route matches, so the server gives its own 404.
  Error notFound = errorOf(client().Do(ctx_, "GET", "/api/missing/"));
  EXPECT_EQ(notFound.text(),
            "[not-found] Not found. (HTTP 404) [GET " + server_.url() + "/api/missing/]");
}

TEST_F(ClientTest, FailsBeforeSendingWithoutBaseURLOrToken) {
  struct Case {
    std::string base, token;
    int code;
    std::string message;
  };
  // With both values empty the base URL error wins, so that check comes before the token's. The
  // last base never closes its bracket and cannot be parsed as a URL.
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

// These failures are classed as Network with one fixed message, and the reason is in Cause. In the
// last case the line break in the token would end the Authorization line and start a header of its
// own.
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
    // The cause can be shown to the user, so it must not quote the refused token.
    EXPECT_EQ(e.Cause->text().find("tok\r\n"), std::string::npos);
  }
  EXPECT_EQ(server_.requestCount(), 0u);

  // NaN has no JSON form, and nlohmann's dump() would write it as null, so the call must fail
  // rather than send a changed value.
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
  // The user and password in the URL must not turn into Basic credentials that displace the bearer
  // token.
  EXPECT_EQ(server_.requests().back().headers.get("Authorization"), "Bearer " + kToken);
}

// A backend may name the token as the field it rejects: as a key, at any depth, it is redacted
// like a value, in the body the error carries and in the message taken from it.
TEST_F(ClientTest, KeepsTheTokenOutOfErrorBodyKeys) {
  struct Case {
    std::string body;
    json redacted;
    std::string message;
  };
  // Nested braces follow nlohmann's rule: a list of pairs that start with a string is an object,
  // other lists are arrays, so errors holds one object. That body has no detail to quote, and its
  // message falls back to the status.
  const std::vector<Case> cases = {
      {R"({"pat_s3cret":["is not valid"]})", json{{"[redacted]", {"is not valid"}}},
       "[redacted]: is not valid"},
      {R"({"errors":[{"token pat_s3cret":"unknown","code":"t"}]})",
       json{{"errors", {{{"code", "t"}, {"token [redacted]", "unknown"}}}}}, "HTTP 401"},
      {R"({"detail":"no","tokens":{"pat_s3cret":{"pat_s3cret":1}}})",
       json{{"detail", "no"}, {"tokens", {{"[redacted]", {{"[redacted]", 1}}}}}}, "no"},
  };
  for (const Case& c : cases) {
    server_.enqueue(Reply::json(401, c.body));
    Error e = errorOf(client().Do(ctx_, "GET", "/api/mcp/access/"));
    ASSERT_TRUE(e.Body.has_value()) << c.body;
    EXPECT_EQ(*e.Body, c.redacted) << c.body;
    EXPECT_EQ(e.Message, c.message) << c.body;
    EXPECT_EQ(e.text().find(kToken), std::string::npos) << c.body;
  }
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
  // A body that is not decoded is stored as text under a detail key, so the error still carries
  // what the server sent; redaction must reach that text too.
  ASSERT_TRUE(bad.Body->contains("detail"));
  EXPECT_TRUE((*bad.Body)["detail"].is_string());  // the raw text, not a decoded value
  EXPECT_EQ(bad.Body->dump().find(kToken), std::string::npos);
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

  // A bare array counts as one complete page: Count is its length, 2, Next is empty, and each
  // result is the element's own text, spaces included.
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
  // The replies are consumed in order, one per Whoami. The first says is_active, a key this call
  // does not read, so the user counts as inactive; the third has a text id and fails to decode.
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
  // No route is set for /api/mcp/access/ yet, so it answers 404 and the client goes on to
  // /api/users/me/. The result then says read_write, and Legacy marks that it came from the
  // fallback.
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
  // Two requests before and one now: the 403 did not lead to another call to /api/users/me/.
  EXPECT_EQ(server_.requestCount(), 3u);

  server_.route(
      "GET", "/api/mcp/access/",
      Reply::json(200, R"({"mode":"read_only","user":{"id":2,"email":"x","is_active":true}})"));
  auto access = client().McpAccess(ctx_);
  ASSERT_TRUE(access.has_value());
  EXPECT_EQ(access->Mode, "read_only");
  EXPECT_FALSE(access->Legacy);
  // Here the flag comes from is_active, the key that Whoami ignores.
  EXPECT_TRUE(access->User.IsActive);

  server_.route("GET", "/api/mcp/access/", Reply::json(200, "[]"));
  // An answer of the wrong shape is an error as well, not a reason to fall back.
  EXPECT_EQ(errorOf(client().McpAccess(ctx_)).Message, "decode /mcp/access/");
}

}  // namespace
}  // namespace quorvel::client
