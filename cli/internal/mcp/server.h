// NewServer: the Quorvel MCP server over the backend.
//
// It fills the server's identity and instructions, attaches cache hints, installs the call log
// when given a logger, and registers the tools and resources the mode allows. The server holds
// no API client: every tool asks the ClientFactory for one on each call (the local command
// hands out its one client; the hosted endpoint builds one per request from the caller's token).
// The server is immutable once built and safe to serve many requests at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "cli/internal/hosted/metrics.h"
#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/jsonlog/logger.h"
#include "cli/pkg/mcpserver/server.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::mcp {

using ClientFactory =
    std::function<core::result<client::Client>(const core::Context&, const mcpserver::Request&)>;

// The instructions sent to clients, on one line; `readOnly` appends the read-only notice.
std::string instructions(bool readOnly);

// With `metrics`, tool calls are counted there and the tools' names are made known to it.
core::result<std::shared_ptr<const mcpserver::Server>> NewServer(
    ClientFactory factory, std::optional<jsonlog::Logger> logger, bool minimal, bool readOnly,
    std::shared_ptr<hosted::Metrics> metrics = nullptr);

// Registers the tools and resources of a mode on `builder`.
void registerTools(mcpserver::ServerBuilder& builder, const ClientFactory& factory, bool minimal,
                   bool readOnly);

// The annotations of a tool that only reads: read-only, idempotent, closed world.
mcpserver::ToolAnnotations readOnlyAnnotations();

// The cache-hint hook: private scope, lifetimes by request kind.
void setCacheable(const core::Context& ctx, const mcpserver::Request& req,
                  mcpserver::CacheHint& hint);

}  // namespace quorvel::mcp
