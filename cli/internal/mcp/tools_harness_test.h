// A test harness for the MCP tools: a server with the generic and write tools (or the tools a
// test registers) over a scripted backend, driven through Server::handle the way a transport
// drives it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/internal/mcp/registry.h"
#include "cli/internal/mcp/tools.h"
#include "cli/internal/mcp/tools_write.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/httpserver/scripted.h"

namespace quorvel::mcp {

using json = mcpserver::Json;
using httpserver::RecordedRequest;
using httpserver::Reply;

// The day the dated tools are tested on (a DatedHarness reads 10:00 UTC on it).
inline constexpr civil::Day kToday = std::chrono::sys_days{std::chrono::year{2024} / 5 / 15};

// Registers the registry's tools of `families`, in table order.
inline toolRegistrar familyTools(std::vector<toolFamily> families) {
  return [families = std::move(families)](mcpserver::ServerBuilder& b, const ClientFactory& f,
                                          const core::System& sys) {
    registerRows(b, f, sys, [&](const toolRow& row) {
      return std::find(families.begin(), families.end(), row.family) != families.end();
    });
  };
}

struct ToolHarness {
  httpserver::ScriptedServer backend;
  core::FakeSystem sys;
  std::atomic<int> clientsMade{0};
  std::shared_ptr<const mcpserver::Server> server;
  // When set, the factory makes no client and fails with this message.
  std::string noClient;

  // Registers the tools under test; `sys` is the harness's clock, fixed by the test.
  using registrar = toolRegistrar;

  ToolHarness() : ToolHarness(familyTools({toolFamily::generic, toolFamily::write})) {}

  // A server with the tools `reg` registers; its clients address the backend under `basePath`.
  explicit ToolHarness(const registrar& reg, const std::string& basePath = "") {
    std::string url = backend.url() + basePath;
    ClientFactory factory = [this, url](const core::Context&,
                                        const mcpserver::Request&) -> core::result<client::Client> {
      if (!noClient.empty()) return core::fail(noClient);
      ++clientsMade;
      return client::Client(url, "tok");
    };
    mcpserver::ServerBuilder b({.name = "t", .version = "1"});
    reg(b, factory, sys);
    auto s = b.build();
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    server = *s;
    // An empty last page answers any list or get not scripted otherwise.
    backend.setDefault(
        httpserver::Reply::json(200, R"({"count":0,"next":null,"previous":null,"results":[]})"));
  }

  // The tools of the tools/list answer, in order.
  json tools() const {
    json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
    auto out = server->handle(core::Context::background(), msg, {});
    return out ? (*out)["result"]["tools"] : json();
  }

  // The result member of a tools/call of `tool` with `args`.
  json call(const std::string& tool, json args = json::object()) {
    json msg = {{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", std::move(args)}}}};
    auto out = server->handle(core::Context::background(), msg, {});
    if (!out) return json();
    EXPECT_TRUE(out->contains("result")) << mcpserver::toText(*out);
    return (*out)["result"];
  }

  // The error text of a call of `tool` with `args` while the backend answers GET `path` with
  // `reply` (see errorText).
  std::string errorWhen(const std::string& path, Reply reply, const std::string& tool,
                        json args = json::object());

  // The structured output of a call that must succeed; null (and a test failure) otherwise.
  json ok(const std::string& tool, json args = json::object()) {
    json r = call(tool, std::move(args));
    EXPECT_NE(r.value("isError", false), true) << mcpserver::toText(r);
    return r.value("structuredContent", json());
  }

  // Method and target of every request the backend received, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // The single request the backend received.
  httpserver::RecordedRequest only() const {
    auto reqs = backend.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? httpserver::RecordedRequest{} : reqs.back();
  }
};

// A harness whose clock reads 10:00 UTC on kToday until the test sets it otherwise.
struct DatedHarness : ToolHarness {
  explicit DatedHarness(const registrar& reg) : ToolHarness(reg) {
    sys.clock = kToday + std::chrono::hours{10};
  }
};

// The text of a failed tool result; empty (and a test failure) when the call succeeded.
inline std::string errorText(const json& result) {
  EXPECT_EQ(result.value("isError", false), true) << mcpserver::toText(result);
  if (!result.contains("content")) return {};
  return result["content"][0].value("text", "");
}

inline std::string ToolHarness::errorWhen(const std::string& path, Reply reply,
                                          const std::string& tool, json args) {
  backend.route("GET", path, std::move(reply));
  return errorText(call(tool, std::move(args)));
}

}  // namespace quorvel::mcp
