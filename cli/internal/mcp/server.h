// NewServer: the Quorvel MCP server over the backend.
//
// It fills the server's identity and instructions, attaches cache hints, installs the call log
// when given a logger, and registers the tools and resources the mode allows. The server holds
// no API client: every tool asks the ClientFactory for one on each call (the local command
// hands out its one client; the hosted endpoint builds one per request from the caller's token).
// The server is immutable once built and safe to serve many requests at once.
//
// What a program embedding the server adds to it (counting calls, learning the tool names for
// its own labels) comes through `serverHooks`, so the server knows nothing of who listens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/jsonlog/logger.h"
#include "cli/pkg/mcpserver/server.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::mcp {

using ClientFactory =
    std::function<core::result<client::Client>(const core::Context&, const mcpserver::Request&)>;

// The instructions sent to clients, on one line; `readOnly` appends the read-only notice.
std::string instructions(bool readOnly);

// Which tools a server offers. Minimal: the generic list and get tools, the write tools and
// quorvel_whoami, no composite tools and no resources. Read-only: no write tools, and the
// instructions say so.
struct serverMode {
  bool minimal = false;
  bool readOnly = false;
};

// What the embedding program hooks into a server: middleware installed around every request
// after the call log, in this order, and a callback told the names of the registered tools once
// the server is built.
struct serverHooks {
  std::vector<mcpserver::Middleware> middleware = {};
  std::function<void(std::span<const std::string> toolNames)> toolNames = {};
};

core::result<std::shared_ptr<const mcpserver::Server>> NewServer(
    ClientFactory factory, std::optional<jsonlog::Logger> logger, serverMode mode,
    serverHooks hooks = {});

// Registers the tools of a mode on `builder`, in the tool registry's order (registry.h), and
// the resources unless minimal. `sys` is the clock of the tools that read today's date and must
// outlive the server.
void registerTools(mcpserver::ServerBuilder& builder, const ClientFactory& factory, serverMode mode,
                   const core::System& sys = core::realSystem());

// The annotations of a tool that only reads: read-only, idempotent, closed world.
mcpserver::ToolAnnotations readOnlyAnnotations();

// The cache-hint hook: private scope, lifetimes by request kind.
void setCacheable(const core::Context& ctx, const mcpserver::Request& req,
                  mcpserver::CacheHint& hint);

}  // namespace quorvel::mcp
