// The tool sets of the server, each registered by one function on a server builder.
#pragma once

#include "cli/internal/mcp/server.h"

namespace quorvel::mcp {

// The generic list and get tools.
void registerGenericTools(mcpserver::ServerBuilder& b, const ClientFactory& factory);
// The guarded write tools.
void registerWriteTools(mcpserver::ServerBuilder& b, const ClientFactory& factory);
// Search and the composite summaries.
void registerIntentTools(mcpserver::ServerBuilder& b, const ClientFactory& factory);
// The MCP resources.
void registerResources(mcpserver::ServerBuilder& b, const ClientFactory& factory);
// quorvel_whoami.
void registerWhoami(mcpserver::ServerBuilder& b, const ClientFactory& factory);

// The client for one call, its failure already a ToolError.
core::result<client::Client> clientForCall(const ClientFactory& factory, const core::Context& ctx,
                                           const mcpserver::Request& req);

}  // namespace quorvel::mcp
