// The summary tools against the sandbox instance, served on a loopback port, on a run of
// consecutive days: the seeded data is relative to the day the sandbox starts, so a summary
// shows the tools at work whatever the date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/mcp/tools_summary.h"
#include "cli/internal/sandbox/routes.h"
#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/httpserver/server.h"

namespace quorvel::mcp {
namespace {

using json = mcpserver::Json;

// A freshly seeded sandbox whose today is `day`, at 09:00 UTC.
struct SandboxAt {
  explicit SandboxAt(civil::Day day) {
    sys.clock = day + std::chrono::hours{9};
    sandbox::seedDemoData(store);
    auto started = server.start("127.0.0.1:0");
    EXPECT_TRUE(started) << started.error().text();
  }
  ~SandboxAt() { (void)server.shutdown(std::chrono::seconds(5)); }

  client::Client client() const {
    return client::Client("http://127.0.0.1:" + std::to_string(server.port()),
                          "sandbox-read-write");
  }

  core::FakeSystem sys;
  sandbox::Store store{sys};
  sandbox::Service service{store, sandbox::demoTokens()};
  httpserver::Server server{[this](const httpserver::Request& r) { return service.handle(r); }};
};

// One call of each tool through an MCP server, as a client makes it.
json callTool(const SandboxAt& s, const std::string& tool, json args) {
  client::Client c = s.client();
  ClientFactory factory = [c](const core::Context&, const mcpserver::Request&) {
    return core::result<client::Client>(c);
  };
  mcpserver::ServerBuilder b({.name = "t", .version = "1"});
  registerClientSummaryTool(b, factory, s.sys);
  registerProjectSummaryTool(b, factory, s.sys);
  auto server = b.build();
  EXPECT_TRUE(server);
  json msg = {{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", std::move(args)}}}};
  auto out = (*server)->handle(core::Context::background(), msg, {});
  EXPECT_TRUE(out && out->contains("result")) << (out ? out->dump() : "no answer");
  json r = out ? (*out)["result"] : json();
  EXPECT_NE(r.value("isError", false), true) << r.dump();
  return r.value("structuredContent", json());
}

TEST(SummariesOnTheSandbox, ASeededClientShowsWorkOnAnyDay) {
  // A week, so that every weekday (and the weekend, when no diary is written) comes up once.
  civil::Day first = std::chrono::sys_days{std::chrono::year{2024} / 5 / 13};
  for (int offset = 0; offset < 7; ++offset) {
    civil::Day day = first + std::chrono::days{offset};
    SCOPED_TRACE(civil::formatDate(day));
    SandboxAt s(day);
    json client = callTool(s, "quorvel_client_summary", {{"client_id", 1}});
    EXPECT_EQ(client["client"]["name"], "Northwind Estates Ltd");
    EXPECT_GT(client["metrics"]["open_projects"], 0);
    EXPECT_GT(client["metrics"]["open_tasks"], 0);
    EXPECT_GT(client["metrics"]["overdue_tasks"], 0);
    EXPECT_EQ(client["metrics"]["accepted_value"]["currency"], "GBP");
    EXPECT_NE(client["metrics"]["accepted_value"]["amount"], "0.00");
    EXPECT_NE(client["metrics"]["invoiced_outstanding"]["amount"], "0.00");
    EXPECT_EQ(client["recent_diary"].size(), 10u);
    for (const json& e : client["recent_diary"]) {
      EXPECT_EQ(e["client"]["id"], 1);
      EXPECT_GE(e["start"].get<std::string>(), civil::formatDate(day - std::chrono::days{30}));
    }
    EXPECT_GT(client["recent_projects"].size(), 0u);

    json project = callTool(s, "quorvel_project_summary", {{"project_id", 1}});
    EXPECT_GT(project["tasks"]["overdue"], 0);
    EXPECT_GT(project["tasks"]["completed_in_window"], 0);
    EXPECT_GT(project["quote_items"].size(), 0u);
    EXPECT_EQ(project["quote_items"][1]["value"],
              json({{"amount", "276.25"}, {"currency", "GBP"}}));  // 42.50 × 6.5
    EXPECT_GT(project["recent_diary"].size(), 0u);
  }
}

}  // namespace
}  // namespace quorvel::mcp
