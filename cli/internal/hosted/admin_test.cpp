// The admin routes over real HTTP on a loopback port.
#include "cli/internal/hosted/admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"

namespace quorvel::hosted {
namespace {

using ::testing::HasSubstr;

// Serves the admin handler on a port the system picks, with a Readiness that has no token checks
// and so is ready until a test drains it.
class AdminTest : public ::testing::Test {
 protected:
  // The handler can take `metrics` and `readiness` here because both are declared before `server`,
  // and members are initialized in order of declaration.
  AdminTest() : server(newAdminHandler(metrics, readiness)) {
    EXPECT_TRUE(server.start("127.0.0.1:0"));
  }

  // A failed exchange marks the test as failed and yields a default response, so the caller can go
  // on without touching an error.
  httpserver::ClientResponse get(std::string_view target, std::string_view method = "GET") {
    auto r = httpserver::roundTrip(server.port(), method, target);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : httpserver::ClientResponse{};
  }

  std::shared_ptr<Metrics> metrics = Metrics::Open(QUORVEL_METRICS_MODULE).value();
  std::shared_ptr<Readiness> readiness = std::make_shared<Readiness>();
  httpserver::Server server;
};

TEST_F(AdminTest, HealthAndReadinessUntilTheDrainBegins) {
  auto health = get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(health.headers.get("Cache-Control"), "no-store");
  auto ready = get("/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready\n");

  // The running handler shares this Readiness, so the change shows in the next probe without a
  // restart.
  readiness->drain();
  auto draining = get("/readyz");
  EXPECT_EQ(draining.status, 503);
  EXPECT_EQ(draining.body, "draining\n");
  EXPECT_EQ(get("/healthz").status, 200);  // still alive while it drains
}

// Not ready while the token checks cannot run, and ready again as soon as they can; each probe
// asks afresh.
TEST(AdminReadiness, NotReadyWhileTokensCannotBeChecked) {
  // Atomic because this thread writes it while the server calls the check from another.
  std::atomic<bool> up{false};
  auto readiness = std::make_shared<Readiness>([&up]() -> core::result<void> {
    if (up.load()) return {};
    return core::fail("eventfd: Too many open files");
  });
  std::shared_ptr<Metrics> metrics = Metrics::Open(QUORVEL_METRICS_MODULE).value();
  httpserver::Server server(newAdminHandler(metrics, readiness));
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  auto readyz = [&] { return httpserver::roundTrip(server.port(), "GET", "/readyz").value(); };
  auto down = readyz();
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "cannot check tokens: eventfd: Too many open files\n");
  EXPECT_EQ(httpserver::roundTrip(server.port(), "GET", "/healthz").value().status, 200);
  up = true;
  EXPECT_EQ(readyz().status, 200);
  // The token checks work by now, so this shows that draining outranks them.
  readiness->drain();
  EXPECT_EQ(readyz().body, "draining\n");
}

TEST_F(AdminTest, MetricsInTheTextFormat) {
  // One counted request, hence the sample value 1 below.
  metrics->request("/mcp", 200);
  auto r = get("/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(r.body,
              HasSubstr("quorvel_mcp_http_requests_total{route=\"/mcp\",status=\"200\"} 1\n"));
  // The handler builds the same answer for HEAD as for GET; the body is left out further along.
  auto head = get("/metrics", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(AdminTest, OnlyItsPathsAndOnlyGetAndHead) {
  // Paths are compared whole and case matters, so a trailing slash, an extra segment or capitals
  // all miss.
  for (const char* target : {"/", "/mcp", "/healthz/", "/metrics/x", "/READYZ"}) {
    EXPECT_EQ(get(target).status, 404) << target;
  }
  // The path is a known one here, so the method decides, and Allow tells the caller what would
  // work.
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    auto r = get("/healthz", method);
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.headers.get("Allow"), "GET, HEAD");
  }
}

}  // namespace
}  // namespace quorvel::hosted
