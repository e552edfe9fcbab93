/*
 * Tests the bearer gate from header parsing up to the assembled stage. The parsing and challenge
 * functions are called directly, while the fixture runs whole calls with a scripted verifier and a
 * tiny next stage, so each test only sets options and chooses the verifier's answer. Time comes
 * from a value held in the fixture, which keeps the expiry tests independent of how long they
 * take.
 */
#include "cli/pkg/mcpserver/bearer.h"

#include <gtest/gtest.h>

namespace mcpserver {
namespace {

using namespace std::chrono_literals;

// The blank-padded row shows that leading, trailing and mixed white space is ignored, while
// "Bearerabc" fails because it is a single field.
TEST(BearerToken, TakesExactlyTwoFieldsWhoseFirstIsBearer) {
  struct Case {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"},
      {"BEARER abc", "abc"}, {"  Bearer \t abc ", "abc"},
      {"Bearer", ""},        {"Bearer a b", ""},
      {"Basic abc", ""},     {"", ""},
      {"Bearerabc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bearerToken(c.header), c.token) << c.header;
}

TEST(BearerChallenge, NamesTheMetadataAndScopesQuoted) {
  EXPECT_EQ(bearerChallenge({}), "");
  EXPECT_EQ(bearerChallenge({.resourceMetadataURL = "https://a.example/.well-known/x/mcp"}),
            R"(Bearer resource_metadata="https://a.example/.well-known/x/mcp")");
  // The URL holds a quote and a backslash, which must both come out escaped or the quoted
  // parameter would end early. The scopes share one parameter, separated by a space.
  EXPECT_EQ(bearerChallenge({.resourceMetadataURL = "ht\"tp://a\\b", .scopes = {"read", "write"}}),
            R"(Bearer resource_metadata="ht\"tp://a\\b", scope="read write")");
  EXPECT_EQ(bearerChallenge({.scopes = {"x"}}), R"(Bearer scope="x")");
}

// Holds the options, the clock and the last token seen by the verifier. Tests change the options
// first and then call `run`, which builds a new request and stage each time.
class Gate : public ::testing::Test {
 protected:
  httpserver::Request request(std::string authorization) {
    httpserver::Request r;
    r.method = "POST";
    // Empty text stands for a request with no Authorization header at all, not for a header with
    // an empty value.
    if (!authorization.empty()) r.headers.add("Authorization", authorization);
    return r;
  }

  // Read once per test, so offsets such as one second stay exact however slowly the test runs.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  BearerOptions options{.resourceMetadataURL = "https://q.example/.well-known/rm/mcp",
                        .now = [this] { return now; }};
  std::string seenToken;

  // Runs the gate with a verifier that answers `answer`; the next stage answers 200 "next".
  httpserver::Response run(core::result<std::optional<TokenInfo>> answer,
                           std::string authorization = "Bearer tok") {
    httpserver::Request r = request(authorization);
    HTTPCall call(r);
    auto verify = [&](const core::Context&, const std::string& token,
                      const HTTPCall&) -> core::result<std::optional<TokenInfo>> {
      // Recorded so that a test can check the exact token handed over, after the scheme word and
      // blanks are gone.
      seenToken = token;
      return answer;
    };
    // The stage takes its own copy of the options, so it has to be built here, after the test has
    // set them.
    auto stage = requireBearerToken(verify, options, [](HTTPCall& c) {
      // Reading the user id through `c.token` proves that the information was attached before this
      // stage ran.
      return httpserver::Response::text(200, "next " + c.token->userId);
    });
    return stage(call);
  }
};

TokenInfo user(std::string id) {
  TokenInfo t;
  t.userId = std::move(id);
  return t;
}

const char* kChallenge = R"(Bearer resource_metadata="https://q.example/.well-known/rm/mcp")";

TEST_F(Gate, PassesTheTokenToTheVerifierAndAttachesWhatItLearned) {
  // This user is given no expiry, so without this setting the gate would answer 401 and the next
  // stage would not run.
  options.acceptNoExpiry = true;
  auto r = run(std::optional<TokenInfo>(user("7")), "BEARER  s3cret");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "next 7");
  EXPECT_EQ(seenToken, "s3cret");
}

TEST_F(Gate, FailureTable) {
  options.acceptNoExpiry = false;
  TokenInfo expired = user("1");
  // With the default skew of zero, one second in the past is already expired, and one second ahead
  // is still good.
  expired.expiry = now - 1s;
  TokenInfo fresh = user("1");
  fresh.expiry = now + 1s;
  TokenInfo scoped = user("1");
  scoped.expiry = now + 1s;
  struct Case {
    const char* name;
    std::string authorization;
    core::result<std::optional<TokenInfo>> answer;
    int status;
    std::string body;
    bool challenge;
  } cases[] = {
      {"no header", "", std::optional<TokenInfo>(fresh), 401, "no bearer token\n", true},
      {"basic", "Basic abc", std::optional<TokenInfo>(fresh), 401, "no bearer token\n", true},
      {"three fields", "Bearer a b", std::optional<TokenInfo>(fresh), 401, "no bearer token\n",
       true},
      {"rejected", "Bearer t", core::fail(invalidToken("Invalid token.")), 401,
       "invalid token: Invalid token.\n", true},
      {"rejected, wrapped", "Bearer t", core::fail(core::error::wrap("checking", invalidToken())),
       401, "checking: invalid token\n", true},
      {"oauth", "Bearer t", core::fail(oauthError("bad grant")), 400, "oauth error: bad grant\n",
       false},
      {"other", "Bearer t", core::fail(core::error("backend down")), 500, "backend down\n", false},
      {"neither", "Bearer t", std::optional<TokenInfo>(), 500, "token validation failed\n", false},
      {"expired", "Bearer t", std::optional<TokenInfo>(expired), 401, "token expired\n", true},
      {"no expiry", "Bearer t", std::optional<TokenInfo>(user("1")), 401,
       "token missing expiration\n", true},
      {"fresh", "Bearer t", std::optional<TokenInfo>(fresh), 200, "next 1", false},
  };
  // The wrapped row shows that the rejection is found inside an outer error, while the body keeps
  // the outer text in front: "checking: invalid token".
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.answer, c.authorization);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), c.challenge ? kChallenge : "");
    // The success row is left out because its answer comes from the next stage, not from the
    // gate's plain-text error form.
    if (c.status != 200) {
      EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(Gate, ClockSkewExtendsTheExpiry) {
  TokenInfo t = user("1");
  // Five seconds past expiry: a skew of 10 moves the limit to now + 5 and passes, a skew of 1
  // moves it to now - 4 and is refused.
  t.expiry = now - 5s;
  options.clockSkew = 10s;
  EXPECT_EQ(run(std::optional<TokenInfo>(t)).status, 200);
  options.clockSkew = 1s;
  EXPECT_EQ(run(std::optional<TokenInfo>(t)).status, 401);
}

TEST_F(Gate, RequiredScopesMustAllBeGranted) {
  options.acceptNoExpiry = true;
  options.scopes = {"read", "write"};
  TokenInfo t = user("1");
  t.scopes = {"read"};
  auto r = run(std::optional<TokenInfo>(t));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "insufficient scope\n");
  EXPECT_EQ(
      r.headers.get("WWW-Authenticate"),
      R"(Bearer resource_metadata="https://q.example/.well-known/rm/mcp", scope="read write")");
  // The granted scopes come in another order and with one extra, and the call must still pass.
  t.scopes = {"write", "read", "admin"};
  EXPECT_EQ(run(std::optional<TokenInfo>(t)).status, 200);
}

TEST_F(Gate, NoChallengeWithoutParameters) {
  // This also drops the fixture's clock, which does no harm: with no token the gate refuses before
  // it looks at the time.
  options = {};
  auto r = run(std::optional<TokenInfo>(user("1")), "");
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(r.headers.has("WWW-Authenticate"));
}

}  // namespace
}  // namespace mcpserver
