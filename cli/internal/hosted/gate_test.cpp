// The token gate: the bearer token before the method, the backend's answers to the token check
// and what each becomes for the caller, and the access mode read from it.
#include "cli/internal/hosted/endpoint_harness_test.h"

namespace quorvel::hosted {
namespace {

// A client may try any method first; without a valid token it must learn how to get one.
TEST_F(EndpointTest, TheTokenComesBeforeTheMethod) {
  // Three rounds over the same methods: no token, a token the backend rejects, then a valid one.
  start();
  const std::string challenge =
      "Bearer resource_metadata=\"" + backend.url() + "/.well-known/oauth-protected-resource/mcp\"";
  const char* methods[] = {"GET", "DELETE", "PUT", "OPTIONS", "PATCH"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send(Post{.method = method}.drop("Authorization"));
    expectPlain(r, 401, "no bearer token");
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), challenge);
    // No Allow header: the request was refused before its method was considered.
    EXPECT_FALSE(r.headers.has("Allow"));
  }
  // A missing token is settled locally, without asking the backend.
  EXPECT_EQ(backend.requestCount(), 0u);

  // Now a token is sent but rejected; the backend's detail becomes the end of the message, and the
  // challenge stays the same.
  access(401, R"({"detail":"Invalid token."})");
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send({.method = method});
    expectPlain(r, 401, "invalid token: Invalid token.");
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), challenge);
  }

  access(200, kReadWrite);
  // The rejected checks above are already counted, so the difference is what matters. Five methods
  // add five checks: even a request that ends in 405 has its token verified, and no earlier result
  // is reused.
  std::size_t before = backend.requestCount();
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send({.method = method});
    expectPlain(r, 405, "method not allowed");
    EXPECT_EQ(r.headers.get("Allow"), "POST");
    EXPECT_FALSE(r.headers.has("WWW-Authenticate"));
  }
  EXPECT_EQ(backend.requestCount(), before + std::size(methods));
}

TEST_F(EndpointTest, AuthorizationHeadersThatCarryNoBearerToken) {
  start();
  // The empty string stands for no header at all. The others lack a token, hold two words after
  // the scheme, or name another scheme.
  for (const char* value : {"", "Bearer", "Bearer a b", "Basic abc", "Token abc"}) {
    Post p;
    if (*value) {
      p.set("Authorization", value);
    } else {
      p.drop("Authorization");
    }
    auto r = send(p);
    SCOPED_TRACE(value);
    expectPlain(r, 401, "no bearer token");
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), challengeFor(backend.url()));
  }
  EXPECT_EQ(backend.requestCount(), 0u);
  // The scheme matches in any case and extra spaces before the token are accepted; the backend
  // gets the normalized form, "Bearer abc".
  for (const char* value : {"bearer abc", "BEARER abc", "Bearer  abc"}) {
    EXPECT_EQ(send(Post{}.set("Authorization", value)).status, 200) << value;
    EXPECT_EQ(backend.requests().back().headers.get("Authorization"), "Bearer abc");
  }
}

TEST_F(EndpointTest, BackendAnswersToTheVerification) {
  // Both ways of running the endpoint must give callers the same answers, so the whole table runs
  // twice.
  for (bool admitting : {false, true}) {
    SCOPED_TRACE(admitting ? "in the admission step" : "in the handler");
    if (admitting) {
      startAdmitting(options());
    } else {
      start();
    }
    const std::string base = backend.url();
    const std::string deniedEscaped =
        R"({"error":{"code":"mcp_access_denied","message":"MCP is off \u003chere\u003e \u0026 now","reason":"mcp_disabled"}})"
        "\n";
    // `status` and `body` are what the backend says, the `want` fields what the caller gets. A 403
    // with a non-empty code is a refusal and stays 403; without one it counts as a bad token and
    // becomes 401. Mode "off" is a refusal despite its 200, and answers that settle nothing become
    // 500.
    struct Case {
      const char* name;
      int status;
      std::string body;
      int want;
      std::string wantBody;  // plain-text message, or the JSON body for 403
      bool challenge;
    } cases[] = {
        {"rejected", 401, R"({"detail":"Invalid token."})", 401, "invalid token: Invalid token.",
         true},
        {"forbidden without code", 403, R"({"detail":"Nope."})", 401, "invalid token: Nope.", true},
        {"forbidden with empty code", 403, R"({"code":"","detail":"Nope."})", 401,
         "invalid token: Nope.", true},
        {"refused", 403, R"({"code":"mcp_disabled","detail":"MCP is off <here> & now"})", 403,
         deniedEscaped, false},
        {"refused without detail", 403, R"({"code":"mcp_disabled"})", 403,
         R"({"error":{"code":"mcp_access_denied","message":"","reason":"mcp_disabled"}})"
         "\n",
         false},
        {"mode off", 200, R"({"mode":"off","user":{"id":7}})", 403,
         R"({"error":{"code":"mcp_access_denied","message":"","reason":""}})"
         "\n",
         false},
        {"other 4xx", 400, R"({"detail":"Bad."})", 500, "could not verify the token with " + base,
         false},
        {"undecodable", 200, "[1,2]", 500, "could not verify the token with " + base, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      access(c.status, c.body);
      auto r = send({});
      EXPECT_EQ(r.status, c.want);
      if (c.want == 403) {
        EXPECT_EQ(r.body, c.wantBody);
        EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
      } else if (c.want == 500) {
        // Just the start is compared, as the cause that follows differs from case to case.
        EXPECT_THAT(r.body, ::testing::StartsWith(c.wantBody + ": "));
      } else {
        expectPlain(r, c.want, c.wantBody);
      }
      // The challenge goes with 401 alone, since a new token would not help in the other cases; an
      // absent header reads as "".
      EXPECT_EQ(r.headers.get("WWW-Authenticate"), c.challenge ? challengeFor(base) : "");
    }
  }
}

// One tenant's backend answering deeply nested JSON must not take the process down for all.
TEST_F(EndpointTest, DeeplyNestedBackendBodiesAreRefusedNotWalked) {
  // The brackets balance, so this is valid JSON 200,000 levels deep: its depth, not its syntax,
  // must get it refused. A walk that recursed once per level could exhaust the stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  start();
  access(200, deep);
  auto unverified = send({});
  EXPECT_EQ(unverified.status, 500);
  EXPECT_THAT(unverified.body, HasSubstr("decode /mcp/access/"));
  // As part of a 401 body, the status still decides although the detail cannot be read.
  access(401, R"({"detail":)" + deep + "}");
  EXPECT_EQ(send({}).status, 401);

  // The gate passes again and the deep body moves to the tool's own request, where it becomes a
  // tool error inside a 200 answer.
  access(200, kReadWrite);
  backend.route("GET", "/api/users/me/", Reply::json(200, deep));
  auto call = send({.body = whoamiCall()});
  ASSERT_EQ(call.status, 200);
  auto result = json::parse(call.body)["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(send({}).status, 200);  // still serving
}

TEST_F(EndpointTest, AServerErrorIsRetriedThenAnswered500) {
  start();
  access(503, R"({"detail":"down"})");
  auto r = send({});
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("could not verify the token with " + backend.url() + ": "));
  EXPECT_THAT(r.body, HasSubstr("503"));
  // One call makes three backend requests: the first try and two retries.
  EXPECT_EQ(backend.requestCount(), 3u);
}

TEST_F(EndpointTest, AnUnreachableBackendIsAnswered500) {
  std::string dead;
  {
    // The server is gone at the end of this block, so its address has no listener left.
    httpserver::ScriptedServer gone;
    dead = gone.url();
  }
  HTTPOptions o = options();
  // The message must name the URL without these trailing slashes.
  o.BackendURL = dead + "//";
  start(o);
  auto r = send({});
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, ::testing::StartsWith("could not verify the token with " + dead + ": "));
}

TEST_F(EndpointTest, AnInstanceWithoutAccessControlServesEveryToolAndWarnsEachTime) {
  // A 404 from the access route marks an instance without access control; the token is then
  // checked through the current-user route.
  access(404, R"({"detail":"Not found."})");
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  for (int i = 0; i < 2; ++i) {
    auto r = send({});
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_tasks_complete"));
  }
  // Matched as one stretch of the log line, so the order of these fields matters too.
  std::string warning = R"("severity":"WARNING","message":"instance predates MCP access control; )"
                        R"(serving every tool","backend_url":")" +
                        backend.url() + "\"}";
  std::string all = logs.str();
  std::size_t count = 0;
  // Counts the occurrences by searching again from one past the last match; two calls must give
  // two warnings.
  for (auto at = all.find(warning); at != std::string::npos; at = all.find(warning, at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(backend.requestCount(), 4u);  // access and whoami, per POST

  // With no access route to ask, a 401 from the current-user route rejects the token in the usual
  // way.
  backend.route("GET", "/api/users/me/", Reply::json(401, R"({"detail":"Bad token."})"));
  auto r = send({});
  expectPlain(r, 401, "invalid token: Bad token.");
}

TEST_F(EndpointTest, AnAccessAnswerWithoutAUserGivesUserZero) {
  // The access answer names no user, so the log shows 0, even though the tool's own request
  // returns user 7.
  access(200, R"({"mode":"read_write"})");
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  ASSERT_EQ(send({.body = whoamiCall()}).status, 200);
  EXPECT_THAT(logs.str(), HasSubstr(R"("user_id":"0")"));
}

// No token information at all means "off". Information whose mode is missing or not a string, such
// as 3, gives an empty mode instead.
TEST(ModeOf, NoInformationIsOff) {
  EXPECT_EQ(modeOf(std::nullopt), "off");
  EXPECT_EQ(modeOf(withMode("read_only")), "read_only");
  EXPECT_EQ(modeOf(withMode(3)), "");
  EXPECT_EQ(modeOf(mcpserver::TokenInfo{}), "");
}

}  // namespace
}  // namespace quorvel::hosted
