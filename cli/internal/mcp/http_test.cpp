// The hosted endpoint over real HTTP, against a scripted backend: the route table, the order of
// the stages, the token gate and the access modes, request ids, and concurrency.
#include "cli/internal/mcp/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"
#include "cli/pkg/jsonlog/cloud.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/mcpserver/origin.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::mcp {
namespace {

using httpserver::ClientResponse;
using httpserver::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// The token that a default POST carries. The fixture's destructor searches the logs for this exact
// text, so tests that send another token are not covered by that search.
constexpr const char* kToken = "s3cret-token";
constexpr const char* kReadWrite =
    R"({"mode":"read_write","user":{"id":7,"email":"ann@example.com","is_active":true}})";
// The answer of /api/users/me/, which names the flag "active" where the access answer says
// "is_active".
constexpr const char* kMe = R"({"id":7,"email":"ann@example.com","active":true})";
// Both media types are needed: a POST whose Accept names just one of them is answered 400, as
// TransportChecksComeAfterTheGate shows.
constexpr const char* kAccept = "application/json, text/event-stream";

std::string toolsList(int id = 1) {
  // The doubled braces are fmt's escape for a literal brace; the single pair takes the id.
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", id);
}

std::string whoamiCall() {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_whoami"}})";
}

// The same call with the protocol version and the client capabilities inside the message, under
// _meta. The test that uses it also sends matching Mcp-* headers.
std::string modernWhoamiCall() {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_whoami",)"
         R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
         R"("io.modelcontextprotocol/clientCapabilities":{}}}})";
}

// One HTTP request as editable parts. The defaults make a tools/list POST that the endpoint
// answers with 200, so a test names just the part it changes, by designated initialiser or through
// set and drop.
struct Post {
  std::string method = "POST";
  std::string target = "/mcp";
  std::string host = "localhost";
  std::string body = toolsList();
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"Accept", kAccept},
      {"Authorization", std::string("Bearer ") + kToken}};

  // Replaces all headers of that name, whatever their case, so the request carries the header
  // once. A test that needs a header twice appends to `headers` itself.
  Post& set(const std::string& name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return core::iequals(h.first, name); });
    headers.emplace_back(name, std::move(value));
    return *this;
  }
  Post& drop(const std::string& name) {
    std::erase_if(headers, [&](const auto& h) { return core::iequals(h.first, name); });
    return *this;
  }
  // Content-Length is computed from the body and written as the last header.
  // NoBodyIsReadBeforeTheToken relies on that position when it cuts the head there and announces
  // another length.
  std::string text() const {
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    return out + body;
  }
};

// Runs the endpoint on a real local port against a scripted backend. A test sets the backend's
// answers, calls start or startAdmitting, sends requests with send, and then looks at the
// responses, at the requests the backend recorded, and at the logs. Nothing listens until one of
// the start functions has been called.
class EndpointTest : public ::testing::Test {
 protected:
  // By default the backend accepts the token for reading and writing. A later route for the same
  // path replaces this answer, which is how access() works.
  EndpointTest() { backend.route("GET", "/api/mcp/access/", Reply::json(200, kReadWrite)); }

  ~EndpointTest() override {
    // The server is stopped before the logs are read, so that requests still running can finish
    // writing to the stream first. The check after it applies to every test of this fixture: the
    // token must not show up in a log line.
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    EXPECT_THAT(logs.str(), Not(HasSubstr(kToken)));
  }

  HTTPOptions options() {
    HTTPOptions o;
    o.BackendURL = backend.url();
    jsonlog::Options lo;
    // Renames log attributes, which is why the expected log lines below say "severity" and
    // "message".
    lo.replaceAttr = jsonlog::CloudLoggingAttrs;
    o.Logger = jsonlog::Logger(logs, lo);
    return o;
  }

  void start(HTTPOptions o) {
    // Taken before `o` is moved into Handler, because the server's own refusals are counted
    // through the same Metrics object further down.
    std::shared_ptr<Metrics> metrics = o.Metrics;
    auto h = Handler(std::move(o));
    // An ASSERT inside a helper ends the helper and not the test, so after a failure here the test
    // body goes on without a server.
    ASSERT_TRUE(h) << h.error().text();
    httpserver::Options so;
    so.bodyLimit = kServerBodyLimit;
    if (metrics) so.onRefuse = countServerRefusals(metrics);
    server = std::make_unique<httpserver::Server>(*h, so);
    // Port 0 lets the system choose a free port; send asks the server which one it got.
    ASSERT_TRUE(server->start("127.0.0.1:0"));
  }
  void start() { start(options()); }

  // The endpoint as `quorvel mcp serve` runs it: with its admission step in front.
  void startAdmitting(HTTPOptions o, httpserver::Options so = {}) {
    // A test may call this after another start, as the token check tests do. The running server is
    // shut down before it is replaced.
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    auto routes = NewRoutes(std::move(o));
    ASSERT_TRUE(routes) << routes.error().text();
    so.bodyLimit = kServerBodyLimit;
    // The admission step and the handler come from the same NewRoutes call, so they belong to one
    // set of options.
    so.admit = routes->admit;
    server = std::make_unique<httpserver::Server>(routes->handler, so);
    ASSERT_TRUE(server->start("127.0.0.1:0"));
  }

  ClientResponse send(const Post& p) {
    // Each call opens a connection of its own, so requests do not queue behind one another and
    // threads can call this at the same time. When nothing can be read, the expectation fails and
    // an empty response is returned for the caller's own checks to work on.
    httpserver::TestConn conn("127.0.0.1", server->port());
    EXPECT_TRUE(conn.connected());
    conn.send(p.text());
    auto r = conn.receive();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : ClientResponse{};
  }

  std::vector<std::string> toolNames(const ClientResponse& r) {
    std::vector<std::string> names;
    // With exceptions off, text that is no JSON gives a discarded value, for which contains is
    // false. Such an answer therefore yields an empty list, as does an answer without "result".
    auto body = json::parse(r.body, nullptr, false);
    if (!body.contains("result")) return names;
    for (const auto& t : body["result"]["tools"]) names.push_back(t["name"]);
    return names;
  }

  void access(int status, std::string body) {
    backend.route("GET", "/api/mcp/access/", Reply::json(status, std::move(body)));
  }

  // Members are destroyed in reverse order: the server goes first, then the log stream it writes
  // to, then the backend it calls. Moving `server` up would let it outlive both.
  httpserver::ScriptedServer backend;
  std::ostringstream logs;
  std::unique_ptr<httpserver::Server> server;
};

// Checks the form shared by the plain-text answers: the message followed by one newline, with the
// type and the nosniff header.
void expectPlain(const ClientResponse& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, message + "\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
}

// ---- Route table ----

TEST_F(EndpointTest, TrailingSlashIsRedirectedPermanentlyWithItsQuery) {
  start();
  for (const char* method : {"POST", "GET", "DELETE"}) {
    auto r = send({.method = method, .target = "/mcp/?minimal=1"});
    // A 308 tells the client to repeat the same method with the same body, so a POST to the slash
    // form is not turned into a GET. The query string must come along, since minimal=1 selects
    // other tools.
    EXPECT_EQ(r.status, 308) << method;
    EXPECT_EQ(r.headers.get("Location"), "/mcp?minimal=1");
  }
  auto plain = send({.target = "/mcp/"});
  EXPECT_EQ(plain.status, 308);
  EXPECT_EQ(plain.headers.get("Location"), "/mcp");
  // The redirect is decided from the path alone, so no token is verified for it.
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, EveryOtherPathIsNotFound) {
  start();
  // Matching is exact and case-sensitive. "/mcp/%2e" is a 404 because an encoded dot is not
  // treated as a dot segment, whereas the literal "/mcp/." in the next test is redirected.
  for (const char* target :
       {"/mcp/tools", "/.well-known/oauth-protected-resource/mcp",
        "/.well-known/oauth-protected-resource", "/", "/mcpx", "/MCP", "/api/mcp", "/mcp/%2e"}) {
    for (const char* method : {"POST", "GET"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      expectPlain(send({.method = method, .target = target}), 404, "404 page not found");
    }
  }
  // Although each request carries a token, an unknown path is answered without asking the backend
  // about it.
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, UncleanPathsAreRedirectedToTheirCleanForm) {
  start();
  struct Case {
    const char* target;
    // A trailing slash survives the cleaning: "/mcp/./" becomes "/mcp/", which the route table
    // then redirects once more to "/mcp". A final dot segment without a slash, as in "/mcp/.",
    // leads to "/mcp" directly.
    const char* location;
  } cases[] = {
      {"//mcp", "/mcp"},    {"/a/../mcp?x=1", "/mcp?x=1"},
      {"/mcp/./", "/mcp/"}, {"/./mcp/tools", "/mcp/tools"},
      {"/mcp//", "/mcp/"},  {"/../mcp", "/mcp"},
      {"/mcp/.", "/mcp"},
  };
  for (const auto& c : cases) {
    auto r = send({.target = c.target});
    // These redirects are 307, unlike the 308 for the trailing slash.
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.headers.get("Location"), c.location) << c.target;
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

// A redirect to the clean form stays on this site: browsers read a Location that begins with
// "//" or with a slash and a backslash as the name of another site.
TEST_F(EndpointTest, CleanPathRedirectsNeverLeadToAnotherSite) {
  start();
  struct Case {
    const char* target;
    // In the first case the cleaned path is a slash, a backslash and the name; the backslash
    // leaves as %5C, so the Location begins with "/%5C". The query is passed on unescaped, as the
    // case with x=\y shows, because only the path can be read as a site name.
    const char* location;
  } cases[] = {
      {"/./\\evil.example/", "/%5Cevil.example/"},
      {"//\\evil.example", "/%5Cevil.example"},
      {"/..//\\/evil.example", "/%5C/evil.example"},
      {"/.//evil.example/", "/evil.example/"},
      {"/a/..//..//evil.example?x=\\y", "/evil.example?x=\\y"},
      {"/./%5Cevil.example", "/%5Cevil.example"},
      {"/./a\"b<c>`{|}^", "/a%22b%3Cc%3E%60%7B%7C%7D%5E"},
  };
  for (const auto& c : cases) {
    auto r = send({.target = c.target});
    EXPECT_EQ(r.status, 307) << c.target;
    std::string location = r.headers.get("Location");
    EXPECT_EQ(location, c.location) << c.target;
    // Tests the rule itself and not just the listed texts, so a case added later with a mistaken
    // expectation still fails.
    EXPECT_FALSE(location.starts_with("//") || location.starts_with("/\\")) << c.target;
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

// A client may try any method first; without a valid token it must learn how to get one.
TEST_F(EndpointTest, TheTokenComesBeforeTheMethod) {
  start();
  // The challenge points at the metadata document on the backend, where a client can find out how
  // to get a token.
  const std::string challenge =
      "Bearer resource_metadata=\"" + backend.url() + "/.well-known/oauth-protected-resource/mcp\"";
  const char* methods[] = {"GET", "DELETE", "PUT", "OPTIONS", "PATCH"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send(Post{.method = method}.drop("Authorization"));
    expectPlain(r, 401, "no bearer token");
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), challenge);
    // An Allow header would show that the method had been looked at before the token.
    EXPECT_FALSE(r.headers.has("Allow"));
  }
  EXPECT_EQ(backend.requestCount(), 0u);

  // Now a token is sent but the backend rejects it. The answer is still 401 and not 405, and the
  // backend's own detail becomes part of the message.
  access(401, R"({"detail":"Invalid token."})");
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send({.method = method});
    expectPlain(r, 401, "invalid token: Invalid token.");
    EXPECT_EQ(r.headers.get("WWW-Authenticate"), challenge);
  }

  access(200, kReadWrite);
  // The backend has recorded requests from the round before, so the count is compared with this
  // starting point.
  std::size_t before = backend.requestCount();
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    auto r = send({.method = method});
    expectPlain(r, 405, "method not allowed");
    EXPECT_EQ(r.headers.get("Allow"), "POST");
    EXPECT_FALSE(r.headers.has("WWW-Authenticate"));
  }
  // Each of the five requests costs one verification although its method is refused afterwards,
  // which shows the order of the two stages.
  EXPECT_EQ(backend.requestCount(), before + std::size(methods));
}

TEST_F(EndpointTest, AMalformedHostIsRefusedBeforeAnythingElse) {
  start();
  for (const char* host : {"evil.example/x", "user@evil.example", "a b", "evil.example?x"}) {
    // The three targets would otherwise give a 200, a 404 and a redirect. The same 400 for each
    // shows that the Host is checked before the path.
    for (const char* target : {"/mcp", "/elsewhere", "//mcp"}) {
      SCOPED_TRACE(std::string(host) + " " + target);
      expectPlain(send({.target = target, .host = host}), 400, "malformed Host header");
    }
  }
  // Only the status is compared for a control character, so this case does not fix which text the
  // refusal carries.
  EXPECT_EQ(send({.host = "bad\x01"}).status, 400);
  EXPECT_EQ(backend.requestCount(), 0u);
}

// ---- Stages of a POST ----

TEST_F(EndpointTest, AReadWriteTokenGetsTheWriteTools) {
  start();
  auto r = send({});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_tasks_complete"));
  EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_whoami"));

  auto reqs = backend.requests();
  ASSERT_EQ(reqs.size(), 1u);  // one verification, nothing cached
  EXPECT_EQ(reqs[0].path, "/api/mcp/access/");
  EXPECT_EQ(reqs[0].headers.get("Authorization"), std::string("Bearer ") + kToken);
  // A second POST with the same token is verified again, which raises the count to 2. A token
  // withdrawn at the backend therefore stops working with the next request.
  EXPECT_EQ(send({}).status, 200);
  EXPECT_EQ(backend.requestCount(), 2u);
}

TEST_F(EndpointTest, AccessModesChooseTheServer) {
  start();
  struct Case {
    // The comparison is exact: "READ_WRITE", an empty mode and an unknown one are all served the
    // reading tools, so a mode the endpoint does not know cannot grant writing.
    const char* mode;
    bool writes;
  } cases[] = {{"read_write", true},
               {"read_only", false},
               {"READ_WRITE", false},
               {"", false},
               {"anything", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    access(200, fmt::format(R"({{"mode":"{}","user":{{"id":7,"email":"a@b","is_active":true}}}})",
                            c.mode));
    auto r = send({});
    ASSERT_EQ(r.status, 200) << r.body;
    bool writes = false;
    // A name ending in "_create" stands for the writing tools here; one of them in the list is
    // enough to set the flag.
    for (const auto& n : toolNames(r)) writes = writes || n.ends_with("_create");
    EXPECT_EQ(writes, c.writes);
    EXPECT_THAT(toolNames(r), ::testing::IsSupersetOf({"quorvel_search", "search", "fetch"}));

    auto init = send({.body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                              R"("protocolVersion":"2025-11-25","capabilities":{},)"
                              R"("clientInfo":{"name":"t","version":"1"}}})"});
    std::string instructions = json::parse(init.body)["result"]["instructions"];
    // The instructions given at initialize have to agree with the tool list, so the closing
    // sentence appears exactly when the writing tools are missing.
    EXPECT_EQ(instructions.ends_with("Say so if asked to make a change."), !c.writes);
  }
}

TEST_F(EndpointTest, MinimalAndReadOnlyTogetherLeaveGenericToolsAndWhoami) {
  start();
  access(200, R"({"mode":"read_only","user":{"id":7,"email":"a@b","is_active":true}})");
  // The value is compared without regard to case. The mode comes from the token and minimal from
  // the URL, and both restrictions apply together.
  auto r = send({.target = "/mcp?minimal=TRUE"});
  ASSERT_EQ(r.status, 200);
  for (const auto& name : toolNames(r)) {
    EXPECT_TRUE(name == "quorvel_whoami" || name.ends_with("_list") || name.ends_with("_get"))
        << name;
  }
}

TEST_F(EndpointTest, RequestIdsReachEveryBackendCall) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  auto r = send(Post{.body = whoamiCall()}.set("X-Request-ID", "abc"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.headers.has("X-Request-ID"));  // not echoed
  auto reqs = backend.requests();
  // One POST with a tool call makes two backend requests: the token verification and the tool's
  // own GET.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) EXPECT_EQ(q.headers.get("X-Request-ID"), "abc") << q.path;

  // A missing X-Request-ID and an empty one are treated alike: the endpoint makes up an id of its
  // own.
  for (bool emptyHeader : {false, true}) {
    Post p{.body = whoamiCall()};
    if (emptyHeader) p.set("X-Request-ID", "");
    ASSERT_EQ(send(p).status, 200);
    auto all = backend.requests();
    // The last two recorded requests belong to the POST just sent, the verification first and the
    // tool's call after it, so size - 2 picks the verification.
    std::string id = all[all.size() - 2].headers.get("X-Request-ID");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    EXPECT_EQ(all.back().headers.get("X-Request-ID"), id);  // the tool's call carries it too
  }
}

TEST_F(EndpointTest, TheCallLogNamesTheRequestUserAndMode) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  ASSERT_EQ(send(Post{.body = whoamiCall()}.set("X-Request-ID", "rid-1")).status, 200);
  // Both expectations match runs of neighbouring members, so the order of the attributes in the
  // log line is fixed too. The user id is logged as text although the backend gave the number 7.
  EXPECT_THAT(logs.str(), HasSubstr(R"("message":"mcp call","method":"tools/call")"));
  EXPECT_THAT(logs.str(), HasSubstr(R"("tool":"quorvel_whoami","request_id":"rid-1",)"
                                    R"("user_id":"7","mode":"read_write","outcome":"ok")"));
}

TEST_F(EndpointTest, AnOversizedBodyIsRefusedAfterOneVerification) {
  start();
  // The 5,000,000 bytes exceed the 4,194,304 named in the message. The single backend request
  // shows that the token was verified before the size led to a refusal.
  auto r = send({.body = std::string(5'000'000, ' ')});
  expectPlain(r, 413, "request body exceeds 4194304 bytes");
  EXPECT_EQ(backend.requestCount(), 1u);
}

TEST_F(EndpointTest, TransportChecksComeAfterTheGate) {
  start();
  expectPlain(send(Post{}.set("Content-Type", "text/plain")), 415,
              "Content-Type must be 'application/json'");
  EXPECT_EQ(backend.requestCount(), 1u);
  // The same wrong Content-Type, now without a token, gives 401 and not 415, and the backend count
  // stays at 1.
  auto unauthenticated = send(Post{}.set("Content-Type", "text/plain").drop("Authorization"));
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_EQ(backend.requestCount(), 1u);
  expectPlain(send(Post{}.set("Accept", "application/json")), 400,
              "Accept must contain both 'application/json' and 'text/event-stream'");
  expectPlain(send(Post{}.set("Mcp-Protocol-Version", "2024-10-07")), 400,
              "Bad Request: Unsupported protocol version (supported versions: "
              "2026-07-28,2025-11-25,2025-06-18,2025-03-26,2024-11-05)");
  // The Host is well formed but names a foreign site, while the connection itself is a local one.
  // That is refused with 403, apart from the 400 for a malformed Host.
  expectPlain(send({.host = "tenant.example"}), 403,
              "Forbidden: invalid Host header \"tenant.example\"");
  // A body that is no JSON is answered with a JSON-RPC error object, code -32700 for a parse
  // error, and not with plain text like the refusals above.
  auto malformed = send({.body = "{nope"});
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(json::parse(malformed.body)["error"]["code"], -32700);
  EXPECT_EQ(backend.requestCount(), 5u);  // one verification for each authenticated POST
}

TEST_F(EndpointTest, NotificationsAreAcceptedWithoutABody) {
  start();
  // Without an "id" the message is a notification, for which JSON-RPC knows no response; 202 with
  // an empty body only confirms that it arrived.
  auto r = send({.body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "");
}

// ---- The token gate and the access answers ----

std::string challengeFor(const std::string& base) {
  return "Bearer resource_metadata=\"" + base + "/.well-known/oauth-protected-resource/mcp\"";
}

TEST_F(EndpointTest, AuthorizationHeadersThatCarryNoBearerToken) {
  start();
  // A second word after the token ("Bearer a b") spoils the header just as a missing token does.
  // The empty string stands for a request with no Authorization header at all.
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
  // The scheme may be in any case and more than one blank may follow it. The backend still gets
  // the one normal form, "Bearer abc".
  for (const char* value : {"bearer abc", "BEARER abc", "Bearer  abc"}) {
    EXPECT_EQ(send(Post{}.set("Authorization", value)).status, 200) << value;
    EXPECT_EQ(backend.requests().back().headers.get("Authorization"), "Bearer abc");
  }
}

TEST_F(EndpointTest, BackendAnswersToTheVerification) {
  // The verification can run in the handler or in the admission step, and both must give the same
  // answers to the same backend replies. startAdmitting shuts down the server of the first round.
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
    // A backend 403 has two meanings. With a non-empty "code" the token is good but MCP is denied,
    // which gives 403 with that code as the reason; without one the token counts as rejected,
    // which gives 401 with a challenge. A 200 with mode "off" is a denial as well. Other statuses
    // and unreadable answers say nothing about the token, so they become 500 without a challenge.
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
        // Only the beginning is fixed, since the text after the colon describes the underlying
        // failure.
        EXPECT_THAT(r.body, ::testing::StartsWith(c.wantBody + ": "));
      } else {
        expectPlain(r, c.want, c.wantBody);
      }
      EXPECT_EQ(r.headers.get("WWW-Authenticate"), c.challenge ? challengeFor(base) : "");
    }
  }
}

// One tenant's backend answering deeply nested JSON must not take the process down for all.
TEST_F(EndpointTest, DeeplyNestedBackendBodiesAreRefusedNotWalked) {
  // 200,000 arrays inside one another: a parser or destructor that recursed once for each level
  // could run out of stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  start();
  access(200, deep);
  auto unverified = send({});
  EXPECT_EQ(unverified.status, 500);
  EXPECT_THAT(unverified.body, HasSubstr("decode /mcp/access/"));
  // The status decides here: the 401 stands even though the detail cannot be used.
  access(401, R"({"detail":)" + deep + "}");
  EXPECT_EQ(send({}).status, 401);

  access(200, kReadWrite);
  backend.route("GET", "/api/users/me/", Reply::json(200, deep));
  // The third place where such a body can arrive is a tool call. It fails as a tool error inside a
  // normal 200 answer.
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
  // Three requests mean the first try and two repeats. ATokenCheckEndsWithinItsOwnLimit, which
  // runs with the admission step, expects a single one.
  EXPECT_EQ(backend.requestCount(), 3u);
}

TEST_F(EndpointTest, AnUnreachableBackendIsAnswered500) {
  std::string dead;
  {
    // The server lives only inside this block. Afterwards its address is still well formed, but
    // nothing listens there.
    httpserver::ScriptedServer gone;
    dead = gone.url();
  }
  HTTPOptions o = options();
  // The two extra slashes must be gone from the message, which is expected to name the address
  // without them.
  o.BackendURL = dead + "//";
  start(o);
  auto r = send({});
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, ::testing::StartsWith("could not verify the token with " + dead + ": "));
}

TEST_F(EndpointTest, AnInstanceWithoutAccessControlServesEveryToolAndWarnsEachTime) {
  // A 404 on the access path means the instance has no access control. The endpoint then verifies
  // the token through /api/users/me/ instead and offers every tool.
  access(404, R"({"detail":"Not found."})");
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  for (int i = 0; i < 2; ++i) {
    auto r = send({});
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_tasks_complete"));
  }
  std::string warning = R"("severity":"WARNING","message":"instance predates MCP access control; )"
                        R"(serving every tool","backend_url":")" +
                        backend.url() + "\"}";
  std::string all = logs.str();
  std::size_t count = 0;
  // Counts the occurrences by searching on from one character past the last hit.
  for (auto at = all.find(warning); at != std::string::npos; at = all.find(warning, at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  // Two POSTs with two requests each: the access path, which answers 404, and then the user.
  EXPECT_EQ(backend.requestCount(), 4u);  // access and whoami, per POST

  // The fallback still rejects bad tokens: a 401 from the user path gives the same answer as a 401
  // from the access path.
  backend.route("GET", "/api/users/me/", Reply::json(401, R"({"detail":"Bad token."})"));
  auto r = send({});
  expectPlain(r, 401, "invalid token: Bad token.");
}

TEST_F(EndpointTest, AnAccessAnswerWithoutAUserGivesUserZero) {
  // The mode alone is enough to serve the request. The missing user shows up in the log as "0" and
  // not as an empty value.
  access(200, R"({"mode":"read_write"})");
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  ASSERT_EQ(send({.body = whoamiCall()}).status, 200);
  EXPECT_THAT(logs.str(), HasSubstr(R"("user_id":"0")"));
}

// ---- The backend chosen per request ----

TEST_F(EndpointTest, EachHostIsServedByItsOwnBackendWithItsOwnToken) {
  httpserver::ScriptedServer other;
  other.route("GET", "/api/mcp/access/", Reply::json(200, kReadWrite));
  HTTPOptions o = options();
  // With no fixed backend the address is derived from each request's Host header.
  o.BackendURL = "";
  start(o);
  auto hostOf = [](const httpserver::ScriptedServer& s) { return s.url().substr(7); };
  // Both requests run at once, so a token or an address kept in shared state could end up at the
  // wrong backend. The recorded Authorization values below would show it.
  auto first = std::async(std::launch::async, [&] {
    return send(Post{.host = hostOf(backend)}.set("Authorization", "Bearer one"));
  });
  auto second = std::async(std::launch::async, [&] {
    return send(Post{.host = hostOf(other)}.set("Authorization", "Bearer two"));
  });
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  ASSERT_EQ(backend.requestCount(), 1u);
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_EQ(backend.requests()[0].headers.get("Authorization"), "Bearer one");
  EXPECT_EQ(other.requests()[0].headers.get("Authorization"), "Bearer two");

  // The challenge has to name the backend that the Host stands for, since the metadata document
  // differs from one backend to the next.
  auto refused = send(Post{.host = hostOf(backend)}.drop("Authorization"));
  EXPECT_EQ(refused.headers.get("WWW-Authenticate"), challengeFor(backend.url()));
}

// A host named without a port admits no port: naming it never opens its other ports (its
// admin listener, say) to callers, who would otherwise get that service's answers.
TEST_F(EndpointTest, TheAllowListRefusesOtherHostsAndPortsBeforeAnyBackendCall) {
  httpserver::ScriptedServer other;
  std::string port = backend.url().substr(backend.url().rfind(':') + 1);
  std::string otherPort = other.url().substr(other.url().rfind(':') + 1);
  HTTPOptions o = options();
  o.BackendURL = "";
  // Three kinds of pattern: a name without a port, an address with its port, and a wildcard for
  // subdomains.
  auto allowed = mcpserver::parseHostPatterns("localhost, 127.0.0.1:" + port + ", *.example");
  ASSERT_TRUE(allowed) << allowed.error().text();
  o.AllowedHosts = *allowed;
  start(o);
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      {"localhost:" + port, false},      {"localhost:" + otherPort, false},
      {"127.0.0.1:" + otherPort, false}, {"127.0.0.1", false},
      {"a.example:" + port, false},      {"127.0.0.1:" + port, true},
  };
  std::size_t admitted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    admitted += c.allowed ? 1 : 0;
    // A refused host gets the same 403 with and without a token, so the list is applied before the
    // token is looked at.
    for (bool token : {true, false}) {
      Post p{.host = c.host};
      if (!token) p.drop("Authorization");
      auto r = send(p);
      if (c.allowed) {
        EXPECT_EQ(r.status, token ? 200 : 401);
      } else {
        expectPlain(r, 403, "Forbidden: host " + textfmt::quote(c.host) + " is not allowed");
      }
    }
  }
  // One case is allowed and is sent twice. The request without a token ends in 401 before the
  // backend is asked, which leaves one verification.
  EXPECT_EQ(backend.requestCount(), admitted);  // one verification, with the token
  EXPECT_EQ(other.requestCount(), 0u);
}

// A page in a browser names its origin; only the endpoint's own and the allowed ones may call.
TEST_F(EndpointTest, AForeignOriginIsRefusedBeforeTheBackend) {
  HTTPOptions o = options();
  o.AllowedOrigins = *mcpserver::parseOriginPatterns("https://app.example, *.assistant.example");
  start(o);
  struct Case {
    const char* origin;  // empty: no Origin header
    const char* forwardedProto;
    bool allowed;
  } cases[] = {
      {"", "", true},
      {"http://localhost", "", true},  // the endpoint's own: the Host is "localhost"
      {"HTTP://LocalHost:80", "", true},
      {"https://localhost", "https", true},
      {"https://localhost", "", false},
      {"http://localhost", "https", false},
      {"http://localhost:8080", "", false},
      {"https://app.example", "", true},
      {"https://app.example:443", "", true},
      {"http://app.example", "", false},
      {"https://app.example.evil", "", false},
      {"http://x.assistant.example:3000", "", true},
      {"https://assistant.example", "", false},
      {"https://evil.example", "", false},
      {"null", "", false},
      {"https://app.example/", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.forwardedProto);
    for (const char* method : {"POST", "GET"}) {
      Post p{.method = method};
      if (*c.origin) p.set("Origin", c.origin);
      if (*c.forwardedProto) p.set("X-Forwarded-Proto", c.forwardedProto);
      std::size_t before = backend.requestCount();
      // The token is dropped in the second round and stays dropped, so true has to come first.
      for (bool token : {true, false}) {
        if (!token) p.drop("Authorization");
        auto r = send(p);
        if (c.allowed) {
          // An allowed origin goes on to the next stages: 401 without a token, then 200 for POST
          // and 405 for GET.
          EXPECT_EQ(r.status, !token ? 401 : *method == 'P' ? 200 : 405) << method;
        } else {
          expectPlain(r, 403,
                      fmt::format("Forbidden: origin {} is not allowed", textfmt::quote(c.origin)));
          EXPECT_EQ(backend.requestCount(), before) << method;
        }
      }
    }
  }
  // Every Origin a request carries must be allowed.
  Post twice;
  // Appended directly, because set would replace the first Origin with the second. The allowed one
  // comes first, so looking at the first header alone would let the request through.
  twice.headers.emplace_back("Origin", "https://app.example");
  twice.headers.emplace_back("Origin", "https://evil.example");
  EXPECT_EQ(send(twice).status, 403);
}

TEST_F(EndpointTest, AForwardedSchemeOtherThanHttpOrHttpsIsRefused) {
  HTTPOptions o = options();
  o.BackendURL = "";
  start(o);
  for (const char* proto : {"ftp", "file", "http://evil.example/#", "gopher"}) {
    expectPlain(send(Post{.host = "127.0.0.1:1"}.set("X-Forwarded-Proto", proto)), 400,
                "Bad Request: unsupported X-Forwarded-Proto " + textfmt::quote(proto));
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, BackendConnectionsAreReusedAcrossPosts) {
  // A backend that notes the peer address of every request: one address, one connection.
  std::mutex mu;
  // A new connection would come from another local port, so the set grows by one for each
  // connection that is opened.
  std::set<std::string> peers;
  int requests = 0;
  httpserver::Server recording([&](const httpserver::Request& req) {
    std::lock_guard lock(mu);
    peers.insert(req.remoteAddr);
    ++requests;
    if (req.path == "/api/mcp/access/") return httpserver::Response::json(200, kReadWrite);
    return httpserver::Response::json(200, kMe);
  });
  ASSERT_TRUE(recording.start("127.0.0.1:0"));
  HTTPOptions o = options();
  o.BackendURL = "http://" + recording.address();
  start(o);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(send({.body = whoamiCall()}).status, 200);
  std::lock_guard lock(mu);
  // Five POSTs make ten requests, a verification and a user query each. All of them come from one
  // peer address, so the connection outlives the single POST and is shared by both uses.
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(peers.size(), 1u);
}

// ---- What tool calls take from the backend ----

// The tool error in a tools/call answer, parsed; null when the answer is no tool error.
json toolErrorOf(const ClientResponse& r) {
  // There is JSON inside JSON: the response body is a JSON-RPC answer, and the text of its first
  // content item is the ToolError document. Exceptions are off in both parses, so bad text makes a
  // comparison fail and does not end the test.
  json body = json::parse(r.body, nullptr, false);
  if (!body.contains("result") || !body["result"].value("isError", false)) return nullptr;
  return json::parse(body["result"]["content"][0].value("text", ""), nullptr, false);
}

TEST_F(EndpointTest, ToolCallsFollowNoRedirectToAnotherOrigin) {
  httpserver::ScriptedServer internal;
  // This second server has another port and so another origin. Its answer is recognisable, so that
  // following the redirect would show in the tool's result as well as in the request count.
  internal.setDefault(Reply::json(503, R"({"detail":"internal-only answer"})"));
  backend.route("GET", "/api/users/me/",
                Reply::json(307, R"({"detail":"redirect body"})")
                    .header("Location", internal.url() + "/admin/"));
  start();
  auto r = send({.body = whoamiCall()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(toolErrorOf(r), json::parse(R"({"error":{"code":"network",)"
                                        R"("message":"redirect to another origin refused"}})"));
  EXPECT_THAT(r.body, Not(HasSubstr("internal-only")));
  EXPECT_THAT(r.body, Not(HasSubstr("redirect body")));
  EXPECT_EQ(internal.requestCount(), 0u);
  EXPECT_EQ(backend.requestCount(), 2u);  // the verification and one GET: no retry

  // A redirect within the same origin is followed, and the request to the new path still carries
  // the token.
  backend.route("GET", "/api/users/me/",
                Reply::json(302, "").header("Location", backend.url() + "/api/users/me/2/"));
  backend.route("GET", "/api/users/me/2/", Reply::json(200, kMe));
  r = send({.body = whoamiCall()});
  EXPECT_EQ(toolErrorOf(r), nullptr) << r.body;
  EXPECT_THAT(r.body, HasSubstr("ann@example.com"));
  EXPECT_EQ(backend.requests().back().headers.get("Authorization"),
            std::string("Bearer ") + kToken);
}

TEST_F(EndpointTest, ACallWithoutResponseLogsItsCauseAndKeepsItFromTheCaller) {
  // The backend accepts the request and closes the connection without an answer, so there is no
  // status and no body to report.
  backend.route("GET", "/api/users/me/", Reply::closeConnection());
  start();
  auto r = send({.body = whoamiCall()});
  // The caller sees the message alone, while the log line below also has the cause. Details about
  // the network between endpoint and backend stay with the operator.
  EXPECT_EQ(toolErrorOf(r),
            json::parse(R"({"error":{"code":"network","message":"request failed"}})"));
  EXPECT_THAT(logs.str(),
              HasSubstr(R"("error":"request failed","cause":"Empty reply from server")"));
}

TEST_F(EndpointTest, AToolCallFailsOnABackendAnswerOverTheLimit) {
  // Blanks before the JSON keep the answer valid: only its size is wrong.
  backend.route("GET", "/api/users/me/",
                Reply::json(200, std::string(kMaxResponseBytes, ' ') + kMe));
  start();
  // The blanks alone fill the limit of 16,777,216 bytes, so the JSON after them takes the answer
  // over it.
  EXPECT_EQ(toolErrorOf(send({.body = whoamiCall()})),
            json::parse(R"({"error":{"code":"network",)"
                        R"("message":"response body larger than 16777216 bytes"}})"));
  // One verification and one GET: an answer that is too large is not asked for again.
  EXPECT_EQ(backend.requestCount(), 2u);

  server->shutdown(std::chrono::seconds(5));
  backend.route("GET", "/api/users/me/", Reply::json(200, std::string(1024, ' ') + kMe));
  HTTPOptions o = options();
  // The limit comes from the options and the message names the value in force.
  o.MaxResponseBytes = 1024;
  start(o);
  EXPECT_EQ(toolErrorOf(send({.body = whoamiCall()})),
            json::parse(R"({"error":{"code":"network",)"
                        R"("message":"response body larger than 1024 bytes"}})"));
}

// ---- Cancellation and concurrency ----

TEST_F(EndpointTest, AStatelessToolCallEndsWhenItsClientGoesAway) {
  // The delay is far longer than the polling below, so a log line within that time can only mean
  // that the call was cut short.
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe).after(std::chrono::minutes(2)));
  start();
  Post p{.body = modernWhoamiCall()};
  // The headers repeat the protocol version, the method and the tool name from the message body.
  p.set("Mcp-Protocol-Version", "2026-07-28")
      .set("Mcp-Method", "tools/call")
      .set("Mcp-Name", "quorvel_whoami");
  {
    httpserver::TestConn conn("127.0.0.1", server->port());
    conn.send(p.text());
    // The second request is the tool's own GET. Waiting for it makes sure the client leaves in the
    // middle of the tool call and not during the verification.
    ASSERT_TRUE(backend.waitForRequests(2, std::chrono::seconds(30)));
  }  // the client leaves while the tool waits on the backend
  // The call log is written when the tool call has ended; without cancellation it would wait
  // for the backend's two minutes.
  for (int i = 0; i < 200 && logs.str().find("\"tools/call\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(logs.str(), HasSubstr(R"("tool":"quorvel_whoami")"));
}

// A backend that never answers holds no more than its own slots: one request more for it is
// refused at once without reaching it, while another backend is served as usual; slots come back
// as the requests end.
TEST_F(EndpointTest, ABackendThatHangsHoldsOnlyItsOwnSlots) {
  httpserver::ScriptedServer hanging, other;
  std::promise<void> release;
  // Each held request waits on a copy of the shared future, so the one set_value below lets them
  // all go.
  std::shared_future<void> released = release.get_future().share();
  hanging.route("GET", "/api/mcp/access/", [released](const httpserver::RecordedRequest&) {
    // The wait is bounded, so a test that stops early on a failed ASSERT does not leave the
    // backend's threads blocked for good.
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
  // Both slots must be taken before the next request is sent; otherwise it might get one of them
  // and hang with the others.
  ASSERT_TRUE(hanging.waitForRequests(2, std::chrono::seconds(30)));

  ClientResponse refused = send({.host = hostOf(hanging)});
  expectPlain(refused, 503,
              "Service Unavailable: too many requests in flight to \"" + hanging.url() + "\"");
  EXPECT_EQ(refused.headers.get("Retry-After"), "1");
  EXPECT_EQ(send({.host = hostOf(other)}).status, 200);
  // Still 2: the refused request was answered by the endpoint itself.
  EXPECT_EQ(hanging.requestCount(), 2u);

  release.set_value();
  for (auto& h : held) EXPECT_EQ(h.get().status, 200);
  // Succeeds because the finished requests gave back their slots; a lost slot would lead to
  // another 503.
  EXPECT_EQ(send({.host = hostOf(hanging)}).status, 200);
}

// ---- Fair shares, bounded memory and bounded time, with the admission step ----

// A backend whose token checks hang, each until the test lets it go (or 30 s pass).
struct HangingChecks {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag once;
  httpserver::ScriptedServer backend;  // last: stopped first, while the rest still exists

  // With a goodToken, requests carrying exactly that token are answered at once and the others
  // hang. Without one, all of them hang.
  explicit HangingChecks(const std::string& goodToken = "") {
    backend.route(
        "GET", "/api/mcp/access/", [this, goodToken](const httpserver::RecordedRequest& r) {
          if (goodToken.empty() || r.headers.get("Authorization") != "Bearer " + goodToken) {
            released.wait_for(std::chrono::seconds(30));
          }
          return Reply::json(200, kReadWrite);
        });
  }
  // Lets the waiting handlers go before the members are destroyed, so a test that ends early does
  // not sit out the 30 s when the backend stops.
  ~HangingChecks() { letGo(); }
  void letGo() {
    // A promise can be set once, and a second set_value throws. Tests call letGo themselves and
    // the destructor calls it again.
    std::call_once(once, [this] { release.set_value(); });
  }
  std::string host() const { return backend.url().substr(7); }
};

// One token whose checks hang holds its own share and no worker: its requests beyond the share
// are refused at once, and another token on the same backend is served by the one worker.
TEST_F(EndpointTest, OneCallerWithHangingChecksLeavesTheBackendToOthers) {
  HangingChecks checks("other-token");
  HTTPOptions o = options();
  o.BackendURL = checks.backend.url();
  o.MaxRequestsPerCaller = 3;
  // With a single worker, one check that waited on it would leave nobody to serve the other token.
  startAdmitting(o, {.maxWorkers = 1});
  std::vector<std::future<ClientResponse>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::async(std::launch::async, [&] { return send({}); }));
  // The caller's share of 3 is in use only once all three checks have reached the backend. Before
  // that, the fourth request might still be admitted.
  ASSERT_TRUE(checks.backend.waitForRequests(3, std::chrono::seconds(30)));
  ClientResponse refused = send({});
  expectPlain(refused, 503, "Service Unavailable: too many requests in flight from this caller");
  EXPECT_EQ(refused.headers.get("Retry-After"), "1");

  Post other;
  other.set("Authorization", "Bearer other-token");
  EXPECT_EQ(send(other).status, 200);
  // The three held checks and the one for the other token; the refused request does not appear.
  EXPECT_EQ(checks.backend.requestCount(), 4u);
  checks.letGo();
  for (auto& h : held) EXPECT_EQ(h.get().status, 200);
}

// Token checks hanging on several origins at once, each origin at its limit, hold no worker: a
// caller of a healthy backend is served by the one worker there is.
TEST_F(EndpointTest, HangingChecksOnManyOriginsHoldNoWorker) {
  // Three origins with two requests each, so six checks hang at once while the server has one
  // worker.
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
      // Each request has a token of its own, numbered 0 to 5, so the requests count as different
      // callers and only the limit for each backend is reached.
      p.set("Authorization", "Bearer attacker-" + std::to_string(held.size()));
      // `p` is copied into the lambda, since the loop's variable is gone before the thread has
      // finished with it.
      held.push_back(std::async(std::launch::async, [this, p] { return send(p); }));
    }
  }
  for (auto& h : hanging)
    ASSERT_TRUE(h->backend.waitForRequests(kPerOrigin, std::chrono::seconds(30)));
  // This request goes to the fixture's own backend, which answers its check at once.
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
    // Keeps everything before the length, then announces 8,000,000 bytes and ends the head. None
    // of them is sent, so a server that waited for the body would not answer.
    head = head.substr(0, head.find("Content-Length:")) + "Content-Length: 8000000\r\n\r\n";
    httpserver::TestConn conn("127.0.0.1", server->port());
    conn.send(head);
    auto r = conn.receive();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->headers.get("WWW-Authenticate"), challengeFor(backend.url()));
    // The announced body was not read, so a next request on this connection would have no clear
    // beginning; the connection has to be closed.
    EXPECT_TRUE(conn.closedByPeer());
  }
}

TEST_F(EndpointTest, BodiesBeyondTheMemoryBudgetAreRefusedBeforeTheyAreRead) {
  HTTPOptions o = options();
  // The budget is 65,536 bytes and the body below has 102,400, so it can be refused from its
  // Content-Length even though nothing else is in memory.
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
  // Much shorter than the 30 s the backends below ask for or take, so an answer from either half
  // has to come from this limit.
  o.TokenCheckTimeout = std::chrono::milliseconds(300);
  startAdmitting(o);
  backend.route("GET", "/api/mcp/access/",
                Reply::json(503, R"({"detail":"down"})").header("Retry-After", "30"));
  ClientResponse busy = send({});
  EXPECT_EQ(busy.status, 500);
  EXPECT_THAT(busy.body, HasSubstr("503"));
  // Without the admission step a 503 is asked for three times in all; here the first answer is
  // final.
  EXPECT_EQ(backend.requestCount(), 1u);

  // The second half exchanges the backend for one that accepts the request and does not answer, so
  // the deadline itself has to end the check.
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
  // The POST has 5 s in all, so a wait of 30 s before a repeat could not end in time.
  startAdmitting(options(), {.requestTimeout = std::chrono::seconds(5)});
  ClientResponse r = send({.body = whoamiCall()});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["result"]["isError"], true);
  std::size_t calls = 0;
  // Adds 1 for each request to the user path and leaves out the verification, which the backend
  // records as well.
  for (const auto& req : backend.requests()) calls += req.path == "/api/users/me/";
  EXPECT_EQ(calls, 1u);
}

// Every verification waits until all the POSTs are at the backend at once, so they can only
// finish if the endpoint serves them side by side.
TEST_F(EndpointTest, FiveHundredPostsAreServedSideBySide) {
  constexpr std::size_t n = 500;
  backend.route("GET", "/api/mcp/access/", [this](const httpserver::RecordedRequest&) {
    // Served one after another, the first check would wait here in vain for 60 s and then answer
    // 400, which the endpoint turns into a 500 and the final count would miss.
    if (!backend.waitForRequests(n, std::chrono::seconds(60))) {
      return Reply::json(400, R"({"detail":"not all requests arrived together"})");
    }
    return Reply::json(200, kReadWrite);
  });
  HTTPOptions o = options();
  // Both limits are raised to n because all the requests share one token and one backend, and a
  // smaller limit would refuse some of them with 503.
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

// ---- The functions of the stages ----

httpserver::Request requestWith(std::vector<std::pair<std::string, std::string>> headers,
                                std::string query = "") {
  // Built by hand, without a connection. Headers and query are filled in and the other members
  // keep their defaults.
  httpserver::Request r;
  for (auto& [k, v] : headers) r.headers.add(k, v);
  r.query = std::move(query);
  return r;
}

// ---- Metrics ----

// The value of one sample line of an exposition ("name{labels} value"); -1 when it is missing.
double sample(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    // The blank after the series is part of the match, so a name that merely begins like another
    // one is not taken for it. -1 tells a missing series from one whose value is 0.
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

std::string toolCall(std::string_view name, std::string_view arguments = "{}") {
  // The arguments are inserted as raw JSON and the name is not escaped, so a test can put JSON
  // escapes into it.
  return fmt::format(R"({{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{{"name":"{}",)"
                     R"("arguments":{}}}}})",
                     name, arguments);
}

TEST_F(EndpointTest, MetricsCountAnswersToolCallsAndBackendExchanges) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  backend.route("GET", "/api/projects/5/", Reply::json(404, R"({"detail":"Not found."})"));
  auto metrics = Metrics::Open(QUORVEL_METRICS_MODULE).value();
  HTTPOptions o = options();
  o.Metrics = metrics;
  start(o);
  EXPECT_EQ(send({.body = toolCall("quorvel_whoami")}).status, 200);
  EXPECT_EQ(send({.body = toolCall("quorvel_projects_get", R"({"id":5})")}).status, 200);
  // After JSON decoding this name holds a quote, a brace and a line break, which could end a label
  // early and begin a sample line of its own. It is counted under tool="unknown" and must not
  // appear in the text at all.
  EXPECT_EQ(send({.body = toolCall(R"(quorvel_nope\"} 1e9\n)")}).status, 200);
  EXPECT_EQ(send({.target = "/mcp/"}).status, 308);
  EXPECT_EQ(send({.target = "/metrics"}).status, 404);

  std::string text = metrics->exposition().value();
  // The failed tool calls still count as HTTP 200, which gives 3 for "/mcp". Their outcome shows
  // in the tool counter instead. A path outside the route table counts as route "none", so callers
  // cannot create new series.
  struct Want {
    std::string series;
    double value;
  } wants[] = {
      {R"(quorvel_mcp_http_requests_total{route="/mcp",status="200"})", 3},
      {R"(quorvel_mcp_http_requests_total{route="/mcp/",status="308"})", 1},
      {R"(quorvel_mcp_http_requests_total{route="none",status="404"})", 1},
      {R"(quorvel_mcp_tool_calls_total{code="ok",tool="quorvel_whoami"})", 1},
      {R"(quorvel_mcp_tool_calls_total{code="not_found",tool="quorvel_projects_get"})", 1},
      {R"(quorvel_mcp_tool_calls_total{code="protocol_error",tool="unknown"})", 1},
      // Three token checks and the user; the missing project.
      {R"(quorvel_mcp_backend_requests_total{outcome="2xx"})", 4},
      {R"(quorvel_mcp_backend_requests_total{outcome="4xx"})", 1},
      {R"(quorvel_mcp_backend_requests_total{outcome="error"})", 0},
      {R"(quorvel_mcp_backend_request_duration_seconds_count{outcome="2xx"})", 4},
      {R"(quorvel_mcp_backend_request_duration_seconds_bucket{outcome="4xx",le="+Inf"})", 1},
      {"quorvel_mcp_requests_in_flight", 0},
  };
  for (const auto& w : wants)
    EXPECT_EQ(sample(text, w.series), w.value) << w.series << "\n" << text;
  EXPECT_THAT(text, Not(HasSubstr("quorvel_nope")));
}

TEST_F(EndpointTest, MetricsCountRefusalsByReason) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto metrics = Metrics::Open(QUORVEL_METRICS_MODULE).value();
  HTTPOptions o = options();
  o.Metrics = metrics;
  o.AllowedHosts = {"localhost", "tenant.example"};
  // One slot is enough to reach the "load" refusal with just two requests.
  o.MaxRequestsPerBackend = 1;
  start(o);
  std::string text = metrics->exposition().value();
  // Each reason has to be present with value 0 before anything is refused; sample would give -1
  // for a missing one.
  for (const char* reason : {"token", "access_mode", "host", "size", "load"}) {
    EXPECT_EQ(sample(text, fmt::format(R"(quorvel_mcp_refusals_total{{reason="{}"}})", reason)), 0)
        << reason;
  }

  EXPECT_EQ(send(Post{}.drop("Authorization")).status, 401);
  EXPECT_EQ(send({.host = "elsewhere.example"}).status, 403);
  EXPECT_EQ(send({.host = "tenant.example"}).status, 403);  // foreign on a loopback connection
  EXPECT_EQ(send({.host = "a b"}).status, 400);
  EXPECT_EQ(send(Post{}.set("Origin", "https://evil.example")).status, 403);
  // The two body sizes hit different limits: this one that of the endpoint, the next one that of
  // the HTTP server in front of it. The server's refusals are counted through the onRefuse hook
  // that start sets when there are metrics.
  EXPECT_EQ(send({.body = std::string(kMaxBodyBytes + 1, ' ')}).status, 413);
  EXPECT_EQ(send({.body = std::string(kServerBodyLimit + 1, ' ')}).status, 413);
  EXPECT_EQ(send(Post{}.set("X-Big", std::string(70'000, 'x'))).status, 431);
  access(403, R"({"code":"mcp_disabled","detail":"off"})");
  EXPECT_EQ(send({}).status, 403);

  backend.route("GET", "/api/mcp/access/", [released](const httpserver::RecordedRequest&) {
    released.wait_for(std::chrono::seconds(30));
    return Reply::json(200, kReadWrite);
  });
  // Earlier requests were verified too, so the wait below is for one more than the number recorded
  // so far.
  std::size_t before = backend.requestCount();
  auto held = std::async(std::launch::async, [&] { return send({}); });
  ASSERT_TRUE(backend.waitForRequests(before + 1, std::chrono::seconds(30)));
  EXPECT_EQ(send({}).status, 503);
  release.set_value();
  EXPECT_EQ(held.get().status, 200);

  text = metrics->exposition().value();
  // The tally of the requests above: "host" has the unlisted host, the foreign host, the malformed
  // one and the foreign origin, which makes 4. "size" has the two large bodies and the large
  // header, which makes 3.
  struct Want {
    const char* reason;
    double count;
  } wants[] = {{"token", 1}, {"host", 4}, {"size", 3}, {"access_mode", 1}, {"load", 1}};
  for (const auto& w : wants) {
    EXPECT_EQ(sample(text, fmt::format(R"(quorvel_mcp_refusals_total{{reason="{}"}})", w.reason)),
              w.count)
        << w.reason << "\n"
        << text;
  }
  // The oversized header is refused before there is a path to match, hence route "none". The
  // overload refusal comes after routing and keeps "/mcp".
  EXPECT_EQ(sample(text, R"(quorvel_mcp_http_requests_total{route="none",status="431"})"), 1);
  EXPECT_EQ(sample(text, R"(quorvel_mcp_http_requests_total{route="/mcp",status="503"})"), 1);
}

TEST(BackendURL, FromTheOptionsOrTheRequest) {
  HTTPOptions fixed;
  // A configured address wins over Host and X-Forwarded-Proto and loses its trailing slashes.
  fixed.BackendURL = "https://q.example//";
  EXPECT_EQ(
      *backendURL(fixed, requestWith({{"Host", "other.example"}, {"X-Forwarded-Proto", "http"}})),
      "https://q.example");

  HTTPOptions derived;
  // Without a forwarded scheme, loopback hosts get http and others https. The host comparison is
  // case-sensitive, so "LOCALHOST" gets https and keeps its spelling. A forwarded scheme is put in
  // lower case, and from a list such as "https, http" the first entry counts.
  struct Case {
    const char* host;
    const char* proto;
    const char* want;
  } cases[] = {
      {"localhost:8080", "", "http://localhost:8080"},
      {"127.0.0.1", "", "http://127.0.0.1"},
      {"[::1]:8080", "", "http://[::1]:8080"},
      {"LOCALHOST", "", "https://LOCALHOST"},
      {"acme.quorvel.app", "", "https://acme.quorvel.app"},
      {"acme.quorvel.app", "http", "http://acme.quorvel.app"},
      {"localhost:1", "https", "https://localhost:1"},
      {"acme.quorvel.app", "HTTPS", "https://acme.quorvel.app"},
      {"acme.quorvel.app", "https, http", "https://acme.quorvel.app"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", c.host}};
    if (*c.proto) h.emplace_back("X-Forwarded-Proto", c.proto);
    auto got = backendURL(derived, requestWith(h));
    ASSERT_TRUE(got) << c.host << " " << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // Both the host and the scheme have to be well formed, since they are joined into an address; a
  // user part or a quote makes the call fail.
  EXPECT_FALSE(backendURL(derived, requestWith({{"Host", "a@b"}})));
  EXPECT_FALSE(backendURL(derived, requestWith({{"Host", "a"}, {"X-Forwarded-Proto", "h\"x"}})));
}

// Spellings of one origin share its slots, so a caller cannot multiply them.
TEST(BackendOrigin, OneSpellingPerOrigin) {
  // Case, a final dot, leading zeros in the port and the scheme's default port make no difference,
  // and a path is dropped. Port 443 stays when the scheme is http, because there it is not the
  // default.
  for (const auto& [base, want] : std::vector<std::pair<std::string, std::string>>{
           {"https://Acme.Quorvel.App", "https://acme.quorvel.app"},
           {"https://acme.quorvel.app.:443", "https://acme.quorvel.app"},
           {"http://acme.quorvel.app:080", "http://acme.quorvel.app"},
           {"http://acme.quorvel.app:443", "http://acme.quorvel.app:443"},
           {"https://acme.quorvel.app:00444", "https://acme.quorvel.app:444"},
           {"http://[::1]:8080", "http://[::1]:8080"},
           {"http://[::1]", "http://[::1]"},
           {"https://q.example/tenant", "https://q.example"},
       }) {
    EXPECT_EQ(backendOrigin(base), want) << base;
  }
}

// Every literal spelling of one address is one origin, so that spelling a backend another way
// does not give it more slots; a name that only looks like a number stays a name.
TEST(BackendOrigin, EverySpellingOfAnAddressIsOneOrigin) {
  for (const auto& [base, want] : std::vector<std::pair<std::string, std::string>>{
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

TEST(RequestID, SixteenHexDigitsAndFresh) {
  std::string a = newRequestID(), b = newRequestID();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}"))) << a;
  EXPECT_NE(a, b);
}

// Takes any JSON value and not just a string, so that tests can also store a mode of the wrong
// type.
mcpserver::TokenInfo withMode(json mode) {
  mcpserver::TokenInfo t;
  t.extra["mode"] = mode;
  return t;
}

TEST(ModeOf, NoInformationIsOff) {
  // No token information at all means "off", while information without a usable mode gives an
  // empty string. Neither equals "read_write", so neither leads to the writing tools.
  EXPECT_EQ(modeOf(std::nullopt), "off");
  EXPECT_EQ(modeOf(withMode("read_only")), "read_only");
  EXPECT_EQ(modeOf(withMode(3)), "");
  EXPECT_EQ(modeOf(mcpserver::TokenInfo{}), "");
}

TEST(ServerIndex, MinimalFromTheQueryReadOnlyFromTheMode) {
  struct Case {
    const char* query;
    std::optional<mcpserver::TokenInfo> token;
    // The index adds 2 for minimal and 1 for read-only, so "minimal=TRUE" with read_only gives 3.
    // Only 1, true and yes in any case are seen to switch minimal on; "on" does not. When the
    // parameter is repeated, the first value counts.
    int index;
  } cases[] = {
      {"", withMode("read_write"), 0},
      {"", withMode("read_only"), 1},
      {"minimal=1", withMode("read_write"), 2},
      {"minimal=TRUE", withMode("read_only"), 3},
      {"minimal=Yes", withMode("read_write"), 2},
      {"minimal=on", withMode("read_write"), 0},
      {"minimal=0", withMode("read_write"), 0},
      {"minimal=", withMode("read_write"), 0},
      {"minimal=1&minimal=0", withMode("read_write"), 2},
      {"minimal=0&minimal=1", withMode("read_write"), 0},
      {"", withMode("READ_WRITE"), 1},
      {"", std::nullopt, 1},
      {"", withMode(1), 1},
  };
  for (const auto& c : cases) {
    httpserver::Request r = requestWith({}, c.query);
    mcpserver::HTTPCall call(r);
    call.token = c.token;
    EXPECT_EQ(serverIndex(call), c.index) << c.query;
  }
}

TEST(ClientFor, NeedsTheTokenInformationAndHeaders) {
  HTTPOptions o;
  o.HTTPClient = client::NewTransport();
  ClientFactory f = clientFor(o);
  json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}};
  // Goes through text because the message is built with one JSON type and the request takes the
  // server's own.
  mcpserver::Json m = mcpserver::Json::parse(msg.dump());
  // Empty metadata has neither token information nor headers, so no client can be made. The error
  // has the Auth code with status 0, because no request was sent.
  mcpserver::RequestMeta none;
  auto missing = f(core::Context::background(), mcpserver::Request(m, none));
  ASSERT_FALSE(missing);
  const client::Error* e = client::firstError(missing.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, client::ErrorCode::Auth);
  EXPECT_EQ(e->Message, "no bearer token on this request");
  EXPECT_EQ(e->Status, 0);

  mcpserver::RequestMeta meta;
  meta.headers = core::Headers();
  meta.headers->add("Authorization", "bearer tok");
  meta.headers->add("X-Request-ID", "rid");
  meta.token = mcpserver::TokenInfo{};
  // The factory takes the backend address from the token information and not from the options, so
  // a tool call goes to the same backend that verified its token.
  meta.token->extra["backend_url"] = "https://q.example";
  auto c = f(core::Context::background(), mcpserver::Request(m, meta));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BaseURL(), "https://q.example");
  EXPECT_EQ(c->Token(), "tok");
  EXPECT_EQ(c->Headers().get("X-Request-ID"), "rid");
  // The client uses the very transport from the options, which lets separate calls share its
  // connections.
  EXPECT_EQ(c->transport(), o.HTTPClient);

  // An empty request id leaves the header out altogether, so the backend does not receive an empty
  // one.
  EXPECT_FALSE(newClient(o, "u", "t", "").Headers().has("X-Request-ID"));
}

}  // namespace
}  // namespace quorvel::mcp
