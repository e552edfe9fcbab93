// tools_write: the guarded MCP tools that create and change records.
//
// Every write tool builds the request it would send (method, path, org-id query, JSON body)
// before anything else. With dry_run it answers that request as a preview and sends nothing;
// with confirm (and no dry_run) it sends it once and answers the backend's object; with neither
// it sends nothing and fails with a usage ToolError that carries the request as details. So a
// language-model client sees a write before it happens and has to ask for it explicitly.
//
// All nine tools share `writeTool`; they differ only in the request builder
// (`createRequest`, `updateRequest`, `completeRequest`). Builders are pure; their failures are
// API `Error` records of code usage. Handlers keep no state; each sending call obtains its own
// client from the factory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/registry.h"
#include "cli/internal/mcp/server.h"
#include "cli/internal/mcp/tools.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

struct writeGate {
  bool Confirm = false;
  bool DryRun = false;

  static auto fields() {
    return mcpserver::fields(
        mcpserver::optionalField(&writeGate::Confirm, "confirm",
                                 "Must be true to perform the write. Without it the tool refuses "
                                 "with a usage error that carries the request it would have "
                                 "sent."),
        mcpserver::optionalField(&writeGate::DryRun, "dry_run",
                                 "Return the request that would be sent (method, path, body) and "
                                 "send nothing. Takes precedence over confirm."));
  }
};

struct createInput {
  scope Scope = {};
  writeGate Gate = {};
  mcpserver::Object Data = {};

  writeGate gate() const { return Gate; }
  client::Query query() const { return Scope.query(); }

  static auto fields() {
    return mcpserver::fields(
        mcpserver::embed(&createInput::Scope), mcpserver::embed(&createInput::Gate),
        mcpserver::field(&createInput::Data, "data",
                         "Fields to set, named and typed exactly as the REST API accepts them on "
                         "POST. Related records are set by id, for example client_id or "
                         "quote_item_id."));
  }
};

struct updateInput {
  scope Scope = {};
  writeGate Gate = {};
  std::int64_t ID = 0;
  mcpserver::Object Data = {};

  writeGate gate() const { return Gate; }
  client::Query query() const { return Scope.query(); }

  static auto fields() {
    return mcpserver::fields(
        mcpserver::embed(&updateInput::Scope), mcpserver::embed(&updateInput::Gate),
        mcpserver::field(&updateInput::ID, "id", "Numeric id of the record to change"),
        mcpserver::field(&updateInput::Data, "data",
                         "Fields to change; only these are sent (PATCH), every other field keeps "
                         "its value. Send null to clear a nullable field."));
  }
};

struct completeInput {
  scope Scope = {};
  writeGate Gate = {};
  std::int64_t ID = 0;
  std::string Closed = {};

  writeGate gate() const { return Gate; }
  client::Query query() const { return Scope.query(); }

  static auto fields() {
    return mcpserver::fields(
        mcpserver::embed(&completeInput::Scope), mcpserver::embed(&completeInput::Gate),
        mcpserver::field(&completeInput::ID, "id", "Numeric id of the task"),
        mcpserver::optionalField(&completeInput::Closed, "closed",
                                 "Date the task was completed, YYYY-MM-DD. Default today (UTC). "
                                 "Must not be before the task's end date; move end first if it "
                                 "is in the future."));
  }
};

// The request a write tool would send.
struct writeRequest {
  std::string Method = {};  // "POST" or "PATCH"
  std::string Path = {};    // "/api/…/"
  client::Query Query = {};
  nlohmann::json Body = nlohmann::json::object();

  // {"body","method","path"}: what a client is shown; the query (org-id) is not part of it.
  nlohmann::json preview() const;
};

template <class In>
using requestBuilder = std::function<core::result<writeRequest>(const In&)>;

// POST to `path` with data as body; fails when data has no members.
core::result<writeRequest> createRequest(const std::string& path, const createInput& in);
// PATCH to path + id + "/"; fails when id is 0 or below, then when data has no members.
core::result<writeRequest> updateRequest(const std::string& path, const updateInput& in);
// PATCH /api/tasks/<id>/ with {"closed": date}; the date defaults to today in UTC by `sys`.
core::result<writeRequest> completeRequest(const completeInput& in, const core::System& sys);

// The annotations of a write tool: destructive and idempotent as the flag says, closed world.
mcpserver::ToolAnnotations writeAnnotations(bool destructive);

// What every write tool does with its built request: a preview on dry run, the backend's answer
// on confirm, otherwise the refusal carrying the request.
core::result<mcpserver::Object> performWrite(const ClientFactory& factory, const core::Context& ctx,
                                             const mcpserver::Request& req, const writeGate& gate,
                                             const writeRequest& w);

// Registers a write tool over input record In.
template <class In>
void writeTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
               bool destructive, requestBuilder<In> build) {
  def.annotations = writeAnnotations(destructive);
  b.addTool<In, mcpserver::Object>(
      std::move(def), [factory, build = std::move(build)](
                          const core::Context& ctx, const mcpserver::Request& req, const In& in) {
        auto w = build(in);
        if (!w) return core::result<mcpserver::Object>(core::fail(toolError(w.error())));
        return performWrite(factory, ctx, req, in.gate(), *w);
      });
}

void createTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
                std::string path);
void updateTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
                std::string path);

// The nine write tools as rows of the tool registry, in registration order; task completion
// takes today's date from the clock its registrar is given.
std::vector<toolRow> writeToolRows();

}  // namespace quorvel::mcp
