// `quorvel mcp serve` run as a service: the start-up log line (after binding), serving over HTTP
// against a scripted backend, the defaults from the environment, an address in use, the admin
// listener, and shutdown on SIGTERM (at once when idle, a drain that answers what it has read,
// with status 1 when a request outlives the 10-second limit).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/httpserver/test_client.h"
#include "tests/e2e/process.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// `quorvel mcp serve` on a free loopback port in the background, with a temporary HOME. The
// constructor returns once the "mcp serving" line, written after the port is bound, is out.
class Serving {
 public:
  explicit Serving(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"mcp", "serve", "--listen", "127.0.0.1:0"});
    env.emplace("HOME", home_.path());
    proc_.start({QUORVEL_BIN, std::move(args), std::move(env), ""});
    EXPECT_TRUE(proc_.waitForErr("\"path\":\"/mcp\"")) << proc_.err();
    std::smatch m;
    if (std::regex_search(proc_.err(), m, std::regex(R"re("listen":"127\.0\.0\.1:(\d+)")re"))) {
      port_ = std::stoi(m[1]);
    }
  }

  int port() const { return port_; }
  int stop() { return proc_.stop(); }
  // The port of the admin listener, from its start line.
  int adminPort() {
    EXPECT_TRUE(proc_.waitForErr("\"message\":\"admin serving\"")) << proc_.err();
    std::smatch m;
    // The match m holds iterators into the string searched, so err has to live until m[1] is read.
    std::string err = proc_.err();
    if (!std::regex_search(err, m,
                           std::regex(R"re("admin serving","listen":"127\.0\.0\.1:(\d+)")re"))) {
      return 0;
    }
    return std::stoi(m[1]);
  }
  // Waits for `text` on standard error, where the command logs each step of its life.
  bool logged(std::string_view text) { return proc_.waitForErr(text); }
  void terminate() { proc_.signal(SIGTERM); }
  int wait() { return proc_.wait(); }
  const std::string& stderrText() const { return proc_.err(); }

 private:
  // Declared before proc_ and so destroyed after it: the process has been stopped by the time its
  // HOME is removed.
  e2e::TempDir home_;
  e2e::Background proc_;
  int port_ = 0;
};

// A POST to /mcp with `body`.
std::string mcpPost(const std::string& token,
                    const std::string& body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})") {
  // No Connection header is sent, so under HTTP/1.1 the connection stays open after the answer,
  // which the drain test needs for its idle connection. Content-Length follows the body's size, so
  // a test can pass a body of its own.
  return "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\nAuthorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A POST of tools/list, to a server that has logged that it is listening.
httpserver::ClientResponse postToolsList(int port, const std::string& token) {
  httpserver::TestConn conn("127.0.0.1", port);
  EXPECT_TRUE(conn.connected());
  conn.send(mcpPost(token));
  auto r = conn.receive();
  return r ? *r : httpserver::ClientResponse{};
}

// What the scripted backend replies to the access check made with a caller's token. User 7 is also
// the one /api/users/me/ names in the admin test.
constexpr const char* kAccess =
    R"({"mode":"read_write","user":{"id":7,"email":"ann@example.com","is_active":true}})";

// The backend URL comes from the environment and HOME is a fresh directory, so the server is given
// no token of its own: the bearer token of the request is the one that must reach the backend.
TEST(McpServe, ServesUntilSigtermWithoutConfigurationOrToken) {
  httpserver::ScriptedServer backend;
  backend.route("GET", "/api/mcp/access/", httpserver::Reply::json(200, kAccess));
  Serving s({}, {{"QUORVEL_MCP_BACKEND_URL", backend.url()}});
  const int port = s.port();
  ASSERT_GT(port, 0) << s.stderrText();
  std::string listen = "127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(s.stderrText(),
              HasSubstr(R"("severity":"INFO","message":"mcp serving","listen":")" + listen +
                        R"(","path":"/mcp","backend_url":")" + backend.url() + "\"}"));
  EXPECT_THAT(s.stderrText(), ::testing::Not(HasSubstr("WARNING")));

  auto r = postToolsList(port, "tok-e2e");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("quorvel_whoami"));
  // Listing the tools costs one backend request, the access check. ASSERT rather than EXPECT
  // guards the index just below.
  ASSERT_EQ(backend.requestCount(), 1u);
  EXPECT_EQ(backend.requests()[0].headers.get("Authorization"), "Bearer tok-e2e");

  // The drain limit is 10 seconds, so an end before that shows that an idle server does not sit it
  // out.
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stop(), 0) << s.stderrText();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_THAT(s.stderrText(), ::testing::Not(HasSubstr("tok-e2e")));
}

// With no backend URL given, the start line shows an empty backend_url and a WARNING is logged; a
// list of allowed hosts is enough to keep the warning away.
TEST(McpServe, WarnsWhenTheBackendComesFromTheHostWithoutAnAllowList) {
  Serving s({});
  EXPECT_THAT(s.stderrText(), HasSubstr(R"("backend_url":""})"));
  EXPECT_THAT(s.stderrText(), HasSubstr(R"("severity":"WARNING")"));
  EXPECT_EQ(s.stop(), 0);

  Serving allowed({}, {{"QUORVEL_MCP_ALLOWED_HOSTS", "*.quorvel.example"}});
  EXPECT_THAT(allowed.stderrText(), ::testing::Not(HasSubstr("WARNING")));
  EXPECT_EQ(allowed.stop(), 0);
}

TEST(McpServe, AnAddressInUseEndsWithStatus6AndNoStartLine) {
  httpserver::ScriptedServer taken;
  // The port is what follows the last colon, so a URL ending in ":41234" gives "41234"; searching
  // from the end passes over the colon after the scheme.
  std::string port = taken.url().substr(taken.url().rfind(':') + 1);
  e2e::TempDir home;
  auto r = e2e::run({QUORVEL_BIN,
                     {"mcp", "serve", "--listen", "127.0.0.1:" + port},
                     {{"HOME", home.path()}},
                     ""});
  EXPECT_EQ(r.code, 6);
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("mcp serving")));
  EXPECT_THAT(r.err, HasSubstr(R"("error":{"code":6,"message":"[network] listen 127.0.0.1:)" +
                               port + "\"}"));
  EXPECT_EQ(r.out, "");

  // Without --listen the address is ":" and $PORT (every interface, so the taken loopback port
  // is in use there too).
  auto fromPort =
      e2e::run({QUORVEL_BIN, {"mcp", "serve"}, {{"HOME", home.path()}, {"PORT", port}}, ""});
  EXPECT_EQ(fromPort.code, 6);
  EXPECT_THAT(fromPort.err, HasSubstr("listen :" + port + "\"}"));
}

// The help text shows the default in effect, not just the built-in one: the command runs without
// and then with the variables set, and the defaults must follow them.
TEST(McpServe, HelpShowsTheDefaultsFromTheEnvironment) {
  e2e::TempDir home;
  auto plain = e2e::run({QUORVEL_BIN, {"mcp", "serve", "--help"}, {{"HOME", home.path()}}, ""});
  EXPECT_EQ(plain.code, 0);
  EXPECT_THAT(plain.out,
              HasSubstr(R"(address to listen on (default from $PORT) (default ":8080"))"));
  EXPECT_THAT(plain.out, HasSubstr("--max-response-size"));
  EXPECT_THAT(plain.out,
              HasSubstr(R"((default from $QUORVEL_MCP_MAX_RESPONSE_SIZE) (default "16MiB"))"));
  auto set = e2e::run({QUORVEL_BIN,
                       {"mcp", "serve", "--help"},
                       {{"HOME", home.path()},
                        {"PORT", "9000"},
                        {"QUORVEL_MCP_BACKEND_URL", "https://acme.quorvel.example"},
                        {"QUORVEL_MCP_MAX_RESPONSE_SIZE", "512KiB"},
                        {"QUORVEL_MCP_ADMIN_LISTEN", "127.0.0.1:9090"},
                        {"QUORVEL_MCP_ALLOWED_ORIGINS", "https://*.assistant.example"},
                        {"QUORVEL_MCP_MAX_CALLER_REQUESTS", "5"},
                        {"QUORVEL_MCP_REQUEST_TIMEOUT", "20s"}},
                       ""});
  EXPECT_THAT(set.out, HasSubstr("(default 5 from $QUORVEL_MCP_MAX_CALLER_REQUESTS)"));
  EXPECT_THAT(set.out, HasSubstr(R"((default from $QUORVEL_MCP_REQUEST_TIMEOUT) (default "20s"))"));
  // $PORT holds a bare number and the flag's default puts a colon before it, so 9000 becomes
  // ":9000".
  EXPECT_THAT(set.out, HasSubstr(R"((default ":9000"))"));
  EXPECT_THAT(set.out, HasSubstr(R"((default "512KiB"))"));
  EXPECT_THAT(set.out,
              HasSubstr(R"((default from $QUORVEL_MCP_ADMIN_LISTEN) (default "127.0.0.1:9090"))"));
  EXPECT_THAT(set.out, HasSubstr(R"((default "https://acme.quorvel.example"))"));
  EXPECT_THAT(
      set.out,
      HasSubstr(
          R"((default from $QUORVEL_MCP_ALLOWED_ORIGINS) (default "https://*.assistant.example"))"));
}

// Bad settings end with status 2 whether they come from a flag or from the environment, and in a
// list one bad entry is enough: ok.example does not save the "*" beside it.
TEST(McpServe, RefusesABackendThatIsNotHttpAndBadHostPatterns) {
  e2e::TempDir home;
  auto r = e2e::run(
      {QUORVEL_BIN, {"mcp", "serve", "--backend-url", "file:///etc"}, {{"HOME", home.path()}}, ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("invalid --backend-url"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("mcp serving")));
  auto patterns = e2e::run({QUORVEL_BIN,
                            {"mcp", "serve", "--allowed-hosts", "ok.example,*"},
                            {{"HOME", home.path()}},
                            ""});
  EXPECT_EQ(patterns.code, 2);
  // The backslashes are part of the expected text: the message sits inside a JSON string, where
  // its quotes are escaped.
  EXPECT_THAT(patterns.err, HasSubstr(R"(invalid host pattern \"*\")"));
  auto origins = e2e::run(
      {QUORVEL_BIN,
       {"mcp", "serve"},
       {{"HOME", home.path()}, {"QUORVEL_MCP_ALLOWED_ORIGINS", "https://ok.example, https://x/y"}},
       ""});
  EXPECT_EQ(origins.code, 2);
  EXPECT_THAT(origins.err,
              HasSubstr(R"(--allowed-origins: invalid origin pattern \"https://x/y\")"));
  // In turn: zero, a decimal unit, a negative number, an overflow and a fraction.
  // 99999999999999GiB is about 1.07e23 bytes, beyond the 1.8e19 that 64 bits can count.
  for (std::string size : {"0", "16MB", "-1", "99999999999999GiB", "1.5MiB"}) {
    auto bad = e2e::run({QUORVEL_BIN,
                         {"mcp", "serve"},
                         {{"HOME", home.path()}, {"QUORVEL_MCP_MAX_RESPONSE_SIZE", size}},
                         ""});
    EXPECT_EQ(bad.code, 2) << size;
    EXPECT_THAT(bad.err, HasSubstr("invalid --max-response-size")) << size;
  }
}

// The backend holds its reply for 60 seconds and the token check may wait as long, so neither ends
// the request before the server's 10-second drain limit does.
TEST(McpServe, ARequestRunningPastTheShutdownLimitEndsWithStatus1) {
  httpserver::ScriptedServer backend;
  backend.route("GET", "/api/mcp/access/", httpserver::Reply::json(200, kAccess).after(60s));
  Serving s({"--backend-url", backend.url(), "--token-check-timeout", "60s"});
  const int port = s.port();
  std::thread client([port] { (void)postToolsList(port, "tok"); });
  // SIGTERM has to wait until the request has reached the backend; sent earlier, it could find the
  // server idle, which ends at once with status 0.
  ASSERT_TRUE(backend.waitForRequests(1, 30s));
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stop(), 1);
  auto took = std::chrono::steady_clock::now() - began;
  // At least 9 seconds shows that the drain waited, with a second of slack on the limit; under 40
  // shows that the limit ended it and not the backend's 60-second reply.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 40s);
  EXPECT_THAT(s.stderrText(), HasSubstr("deadline exceeded"));
  client.join();
}

// A GET on a fresh connection; status 0 when nothing answered.
httpserver::ClientResponse get(int port, std::string_view target) {
  auto r = httpserver::roundTrip(port, "GET", target);
  return r ? *r : httpserver::ClientResponse{};
}

// Whether connecting to `port` is refused before 10 seconds pass. The listener closes as the
// drain begins, before the idle connections do, so a second try is rare.
bool refusesConnections(int port) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::yield()) {
    if (!httpserver::TestConn("127.0.0.1", port).connected()) return true;
  }
  return false;
}

TEST(McpServe, TheAdminListenerServesHealthReadinessAndMetricsApartFromMcp) {
  httpserver::ScriptedServer backend;
  backend.route("GET", "/api/mcp/access/", httpserver::Reply::json(200, kAccess));
  backend.route("GET", "/api/users/me/",
                httpserver::Reply::json(200, R"({"id":7,"email":"ann@example.com"})"));
  Serving s({"--backend-url", backend.url()}, {{"QUORVEL_MCP_ADMIN_LISTEN", "127.0.0.1:0"}});
  const int port = s.port(), admin = s.adminPort();
  ASSERT_GT(admin, 0) << s.stderrText();
  EXPECT_THAT(s.stderrText(), HasSubstr(R"("paths":"/healthz /readyz /metrics")"));
  EXPECT_EQ(get(admin, "/readyz").body, "ready\n");
  EXPECT_EQ(get(admin, "/healthz").body, "ok\n");

  // This is the one POST of the test, so the counters read below have exact values.
  httpserver::TestConn conn("127.0.0.1", port);
  conn.send(mcpPost("tok", R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                           R"("params":{"name":"quorvel_whoami","arguments":{}}})"));
  auto called = conn.receive();
  ASSERT_TRUE(called);
  EXPECT_EQ(called->status, 200) << called->body;

  auto metrics = get(admin, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  // The single tool call makes two backend requests, the access check and /api/users/me/, hence
  // the 2 in the last line.
  for (const char* line : {R"(quorvel_mcp_http_requests_total{route="/mcp",status="200"} 1)",
                           R"(quorvel_mcp_tool_calls_total{code="ok",tool="quorvel_whoami"} 1)",
                           R"(quorvel_mcp_backend_requests_total{outcome="2xx"} 2)"}) {
    // The newline closes the line: without it an expected count of 1 would also match 10 or 17.
    EXPECT_THAT(metrics.body, HasSubstr(std::string(line) + "\n")) << line;
  }
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    EXPECT_EQ(get(port, path).status, 404) << path;  // never beside /mcp
  }
  EXPECT_EQ(get(admin, "/mcp").status, 404);
  EXPECT_EQ(s.stop(), 0);
}

// The endpoint itself asks for a free port, so the address in use is the admin one, and the
// message must name it.
TEST(McpServe, AnAdminAddressInUseEndsWithStatus6) {
  httpserver::ScriptedServer taken;
  std::string admin = taken.url().substr(taken.url().rfind(':') + 1);
  e2e::TempDir home;
  auto r =
      e2e::run({QUORVEL_BIN,
                {"mcp", "serve", "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:" + admin},
                {{"HOME", home.path()}},
                ""});
  EXPECT_EQ(r.code, 6);
  EXPECT_THAT(r.err, HasSubstr("listen 127.0.0.1:" + admin + "\"}"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("admin serving")));
}

// On SIGTERM: /readyz turns 503 while /healthz stays 200, the listener refuses new connections,
// an idle kept-alive connection is closed, and the request already read is answered, marked
// Connection: close; then the command ends with status 0.
TEST(McpServe, SigtermDrainsWithoutLosingARequestItHasRead) {
  httpserver::ScriptedServer backend;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  backend.enqueue(httpserver::Reply::json(200, kAccess));  // the first POST's, at once
  // Later access checks wait here until release is set, which holds a request open in the middle
  // of the drain. The wait is bounded, so the handler returns even if the release never comes.
  backend.route("GET", "/api/mcp/access/", [released](const httpserver::RecordedRequest&) {
    released.wait_for(30s);
    return httpserver::Reply::json(200, kAccess);
  });
  Serving s({"--backend-url", backend.url(), "--admin-listen", "127.0.0.1:0"});
  const int port = s.port(), admin = s.adminPort();
  ASSERT_GT(admin, 0) << s.stderrText();

  // This first POST uses up the enqueued reply, is answered in full and leaves its connection open
  // with nothing under way.
  httpserver::TestConn idle("127.0.0.1", port);
  idle.send(mcpPost("tok"));
  auto first = idle.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_FALSE(first->headers.has("Connection"));  // kept alive

  httpserver::TestConn busy("127.0.0.1", port);
  busy.send(mcpPost("tok"));
  // The two requests are the first POST's access check and this one's, the same token being
  // checked again, so busy is now waiting on the backend.
  ASSERT_TRUE(backend.waitForRequests(2, 30s));

  // terminate() just sends the signal. stop() would also wait for the end of the process, with
  // busy's reply still held back.
  s.terminate();
  // Logged once /readyz has turned, as the endpoint's shutdown begins.
  ASSERT_TRUE(s.logged(R"("message":"mcp draining")")) << s.stderrText();
  EXPECT_EQ(get(admin, "/readyz").status, 503);
  EXPECT_EQ(get(admin, "/healthz").status, 200);
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(refusesConnections(port));

  // This comes after the checks above because once busy is answered nothing is left to drain and
  // the admin listener may be gone. It must also come within the 10-second limit, or the command
  // ends with status 1.
  release.set_value();
  auto answered = busy.receive();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200) << answered->body;
  EXPECT_THAT(answered->body, HasSubstr("quorvel_whoami"));
  EXPECT_EQ(answered->headers.get("Connection"), "close");
  EXPECT_EQ(s.wait(), 0) << s.stderrText();
  EXPECT_THAT(s.stderrText(), HasSubstr(R"("message":"mcp draining")"));
}

}  // namespace
