// What the endpoint counts in its Metrics: answers by route and status, tool calls, backend
// exchanges, and refusals by reason.
#include "cli/internal/hosted/endpoint_harness_test.h"

namespace quorvel::hosted {
namespace {

// The value of one sample line of an exposition ("name{labels} value"); -1 when it is missing.
double sample(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    // The space after the series keeps a series that is only the beginning of a longer one from
    // matching, and what follows it is the number to parse.
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

// Both arguments are pasted in as they are: `arguments` must be JSON itself, and a special
// character in `name` must already be escaped for a JSON string. The doubled braces are fmt's
// spelling of single ones.
std::string toolCall(std::string_view name, std::string_view arguments = "{}") {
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
  // The raw string leaves the escapes to the JSON parser, so the tool name holds a quote, a brace
  // and a newline. Copied into a label unescaped, it could end the sample line and start another;
  // the call must count under "unknown" instead.
  EXPECT_EQ(send({.body = toolCall(R"(quorvel_nope\"} 1e9\n)")}).status, 200);
  // This request and the next are answered by the route table before the token gate, so they add
  // no backend exchange to the totals below.
  EXPECT_EQ(send({.target = "/mcp/"}).status, 308);
  EXPECT_EQ(send({.target = "/metrics"}).status, 404);

  std::string text = metrics->exposition().value();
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
  // `sample` gives -1 for a missing series, so a wanted 0 also demands that the series is present.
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
  o.MaxRequestsPerBackend = 1;
  start(o);
  // Read before the first request: each reason must already be exposed at 0, not appear with its
  // first refusal.
  std::string text = metrics->exposition().value();
  for (const char* reason : {"token", "access_mode", "host", "size", "load"}) {
    EXPECT_EQ(sample(text, fmt::format(R"(quorvel_mcp_refusals_total{{reason="{}"}})", reason)), 0)
        << reason;
  }

  EXPECT_EQ(send(Post{}.drop("Authorization")).status, 401);
  EXPECT_EQ(send({.host = "elsewhere.example"}).status, 403);
  // The name is on the allow-list, so this 403 comes from the loopback check.
  EXPECT_EQ(send({.host = "tenant.example"}).status, 403);  // foreign on a loopback connection
  EXPECT_EQ(send({.host = "a b"}).status, 400);
  EXPECT_EQ(send(Post{}.set("Origin", "https://evil.example")).status, 403);
  // One byte over the transport's limit but under `kServerBodyLimit`, while the next body is over
  // both; each counts once as "size".
  EXPECT_EQ(send({.body = std::string(kMaxBodyBytes + 1, ' ')}).status, 413);
  EXPECT_EQ(send({.body = std::string(kServerBodyLimit + 1, ' ')}).status, 413);
  EXPECT_EQ(send(Post{}.set("X-Big", std::string(70'000, 'x'))).status, 431);
  // A 403 with a code verifies the token with mode "off", so the refusal counts as "access_mode"
  // and leaves "token" at 1.
  access(403, R"({"code":"mcp_disabled","detail":"off"})");
  EXPECT_EQ(send({}).status, 403);

  backend.route("GET", "/api/mcp/access/", [released](const httpserver::RecordedRequest&) {
    // The bound lets the test end even if the ASSERT below fails: the destructor of `held` waits
    // for its request.
    released.wait_for(std::chrono::seconds(30));
    return Reply::json(200, kReadWrite);
  });
  std::size_t before = backend.requestCount();
  auto held = std::async(std::launch::async, [&] { return send({}); });
  // Once the check is at the backend, the held request has the only slot. Without this wait the
  // next request could take the slot itself and hang.
  ASSERT_TRUE(backend.waitForRequests(before + 1, std::chrono::seconds(30)));
  EXPECT_EQ(send({}).status, 503);
  release.set_value();
  EXPECT_EQ(held.get().status, 200);

  text = metrics->exposition().value();
  struct Want {
    const char* reason;
    // "host" is the two foreign hosts, the malformed one and the foreign Origin; "size" is two
    // 413s and the 431.
    double count;
  } wants[] = {{"token", 1}, {"host", 4}, {"size", 3}, {"access_mode", 1}, {"load", 1}};
  for (const auto& w : wants) {
    EXPECT_EQ(sample(text, fmt::format(R"(quorvel_mcp_refusals_total{{reason="{}"}})", w.reason)),
              w.count)
        << w.reason << "\n"
        << text;
  }
  // The oversized header is refused before a route is chosen, whereas the 503 comes from the
  // endpoint and keeps its route.
  EXPECT_EQ(sample(text, R"(quorvel_mcp_http_requests_total{route="none",status="431"})"), 1);
  EXPECT_EQ(sample(text, R"(quorvel_mcp_http_requests_total{route="/mcp",status="503"})"), 1);
}

}  // namespace
}  // namespace quorvel::hosted
