#include "cli/internal/hosted/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <thread>
#include <vector>

namespace quorvel::hosted {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

core::result<client::HTTPResponse> answered(int status) {
  client::HTTPResponse r;
  r.status = status;
  return r;
}

TEST(BackendOutcome, ByStatusClassOrKindOfFailure) {
  client::HTTPResponse cut = *answered(200);
  cut.bodyError = core::error("connection reset");
  struct Case {
    const char* name;
    core::result<client::HTTPResponse> result;
    std::string_view outcome;
  } cases[] = {
      {"200", answered(200), "2xx"},
      {"204", answered(204), "2xx"},
      {"304", answered(304), "3xx"},
      {"404", answered(404), "4xx"},
      {"599", answered(599), "5xx"},
      {"a status out of range", answered(600), "error"},
      {"no status", answered(0), "error"},
      {"a body cut short", cut, "error"},
      {"no response", core::fail("connection refused"), "error"},
      {"the transport's refusal",
       core::fail(core::error::with(std::make_shared<const client::Refusal>("redirect refused"))),
       "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(backendOutcome(c.result), c.outcome) << c.name;
}

// A module that cannot be loaded, or a library that is not one, is refused with where and why.
TEST(Metrics, OpenRefusesWhatIsNotTheModule) {
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::strlen), &libc), 0);
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {"/nonexistent/quorvel-metrics.so", "cannot load the metrics module /nonexistent/"},
      {libc.dli_fname, "has no quorvel_metrics_module"},
  };
  for (const auto& c : cases) {
    auto opened = Metrics::Open(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_THAT(opened.error().text(), HasSubstr(c.why)) << c.path;
  }
}

// Families whose labels come from traffic (requests, tool calls) appear with their first sample;
// the others show every series at zero from the start, so that rates exist before any event.
TEST(Metrics, TheExpositionIsPrometheusText) {
  auto opened = Metrics::Open(QUORVEL_METRICS_MODULE);
  ASSERT_TRUE(opened) << opened.error().text();
  Metrics& m = **opened;
  std::string text = m.exposition().value();
  for (const char* family :
       {"quorvel_mcp_requests_in_flight gauge", "quorvel_mcp_refusals_total counter",
        "quorvel_mcp_backend_requests_total counter",
        "quorvel_mcp_backend_request_duration_seconds histogram"}) {
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + family + "\n")) << family;
  }
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_refusals_total{reason=\"load\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_backend_requests_total{outcome=\"refused\"} 0\n"));

  m.backendRequest(answered(200), std::chrono::milliseconds(30));
  text = m.exposition().value();
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_backend_request_duration_seconds_bucket{outcome=\"2xx\","
                              "le=\"0.025\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_backend_request_duration_seconds_bucket{outcome=\"2xx\","
                              "le=\"0.05\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_backend_request_duration_seconds_sum{outcome=\"2xx\"} "
                              "0.03"));
}

TEST(Metrics, ToolNamesAreLabelsOnlyOnceKnown) {
  auto opened = Metrics::Open(QUORVEL_METRICS_MODULE);
  ASSERT_TRUE(opened) << opened.error().text();
  Metrics& m = **opened;
  m.toolCall("quorvel_whoami", "ok");
  std::vector<std::string> names = {"quorvel_whoami"};
  m.knowTools(names);
  m.toolCall("quorvel_whoami", "ok");
  m.toolCall("quorvel_whoami", "network");
  std::string text = m.exposition().value();
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_tool_calls_total{code=\"ok\",tool=\"unknown\"} 1\n"));
  EXPECT_THAT(text,
              HasSubstr("quorvel_mcp_tool_calls_total{code=\"ok\",tool=\"quorvel_whoami\"} 1\n"));
  EXPECT_THAT(text,
              HasSubstr("quorvel_mcp_tool_calls_total{code=\"network\",tool=\"quorvel_whoami\"}"
                        " 1\n"));
}

TEST(Metrics, RequestsInFlightRiseAndFallFromManyThreads) {
  auto opened = Metrics::Open(QUORVEL_METRICS_MODULE);
  ASSERT_TRUE(opened) << opened.error().text();
  Metrics& m = **opened;
  {
    auto a = m.inFlight();
    auto b = m.inFlight();
    EXPECT_THAT(m.exposition().value(), HasSubstr("quorvel_mcp_requests_in_flight 2\n"));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&m] {
      for (int j = 0; j < 1000; ++j) {
        auto f = m.inFlight();
        m.request("/mcp", 200);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string text = m.exposition().value();
  EXPECT_THAT(text, HasSubstr("quorvel_mcp_requests_in_flight 0\n"));
  EXPECT_THAT(text,
              HasSubstr("quorvel_mcp_http_requests_total{route=\"/mcp\",status=\"200\"} 8000\n"));
  EXPECT_THAT(text, Not(HasSubstr("nan")));
}

}  // namespace
}  // namespace quorvel::hosted
