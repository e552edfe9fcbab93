#include "cli/internal/mcp/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/internal/mcp/tools_harness_test.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// Arguments with which a tool gets past its own checks to ask for a client: each required
// member of its input schema with a plain value of its type, confirm for the write tools, and
// for the few tools whose checks want more, their own values.
json argumentsReachingTheClient(const toolRow& row, const json& inputSchema) {
  static const std::map<std::string, json> own = {
      {"fetch", {{"id", "client:1"}}},
  };
  if (auto it = own.find(row.name); it != own.end()) return it->second;
  json args = json::object();
  for (const auto& name : inputSchema.value("required", json::array())) {
    const json& type = inputSchema["properties"][name.get<std::string>()]["type"];
    if (type == "integer") {
      args[name] = 1;
    } else if (type == "string") {
      args[name] = "roof";
    } else if (type == "object") {
      args[name] = {{"name", "Roof"}};
    } else {
      ADD_FAILURE() << row.name << ": no plain value for " << name << " of type " << type;
    }
  }
  if (row.family == toolFamily::write) args["confirm"] = true;
  return args;
}

// Every tool answers a failing client factory with the factory's failure as a ToolError, having
// asked it once.
TEST(ToolRegistry, EveryToolFailsCleanlyWithoutAClient) {
  struct Failure {
    std::optional<core::error> error;
    std::string text;
  } failures[] = {
      {core::error("no client for you"),
       R"({"error":{"code":"error","message":"no client for you"}})"},
      {client::Wrap(client::ErrorCode::Auth, "no bearer token on this request"),
       R"({"error":{"code":"auth","message":"no bearer token on this request"}})"},
  };
  for (const Failure& f : failures) {
    int asked = 0;
    mcpserver::ServerBuilder b({.name = "t", .version = "1"});
    core::FakeSystem sys;
    registerTools(
        b,
        [&](const core::Context&, const mcpserver::Request&) -> core::result<client::Client> {
          ++asked;
          return core::fail(*f.error);
        },
        {}, sys);
    auto server = b.build().value();
    auto handle = [&](const std::string& method, json params) {
      json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
      auto out = server->handle(core::Context::background(), msg, {});
      return out ? (*out)["result"] : json();
    };
    std::map<std::string, json> schemas;
    const json tools = handle("tools/list", json::object())["tools"];
    for (const json& t : tools) schemas[t["name"]] = t["inputSchema"];
    for (const toolRow& row : toolRegistry()) {
      SCOPED_TRACE(row.name);
      ASSERT_TRUE(schemas.contains(row.name));
      const int before = asked;
      json args = argumentsReachingTheClient(row, schemas[row.name]);
      EXPECT_EQ(errorText(handle("tools/call", {{"name", row.name}, {"arguments", args}})), f.text)
          << args;
      EXPECT_EQ(asked, before + 1);
    }
  }
}

// Every tool answers the backend's refusal of its first request as the ToolError of that answer.
TEST(ToolRegistry, EveryToolAnswersABackendRefusalAsAToolError) {
  ToolHarness h([](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System& sys) {
    registerTools(b, f, {}, sys);
  });
  h.backend.setDefault(Reply::json(401, R"({"detail":"Signed out."})"));
  std::map<std::string, json> schemas;
  for (const json& t : h.tools()) schemas[t["name"]] = t["inputSchema"];
  for (const toolRow& row : toolRegistry()) {
    json args = argumentsReachingTheClient(row, schemas[row.name]);
    EXPECT_EQ(
        errorText(h.call(row.name, args)),
        R"({"error":{"code":"auth","message":"Signed out.","status":401,"details":{"detail":"Signed out."}}})")
        << row.name << " " << args;
  }
}

// A row each: no name twice, each with its registrar, quorvel_whoami last.
TEST(ToolRegistry, OneRowPerToolWhoamiLast) {
  std::set<std::string> names;
  for (const toolRow& row : toolRegistry()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " is in the registry twice";
    EXPECT_TRUE(row.add) << row.name;
  }
  ASSERT_FALSE(toolRegistry().empty());
  EXPECT_EQ(toolRegistry().back().name, "quorvel_whoami");
}

// The tools that do not write only read: read-only, idempotent, closed world.
TEST(ToolRegistry, EveryToolButTheWritesIsReadOnly) {
  ToolHarness h([](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System& sys) {
    registerTools(b, f, {}, sys);
  });
  std::map<std::string, json> annotations;
  for (const json& t : h.tools()) annotations[t["name"]] = t["annotations"];
  for (const toolRow& row : toolRegistry()) {
    if (row.family == toolFamily::write) continue;
    EXPECT_EQ(annotations[row.name],
              json({{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}}))
        << row.name;
  }
}

}  // namespace
}  // namespace quorvel::mcp
