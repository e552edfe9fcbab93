// resources: the MCP resources of the server, so that a client can attach a client record, a
// project with its quote items and open tasks, or the recent diary as context by URI.
//
// Three templates, registered in this order by registerResources: quorvel://clients/{id},
// quorvel://projects/{id} and quorvel://diary/recent{?days,cursor}. The MCP server library
// matches each read against them (a URI that matches none is its own "Resource not found"); the
// handlers here answer one JSON text each. A record the backend does not have is the
// resource-not-found error too; any other failure reaches the client as a JSON-RPC error with
// the failure's text. Resources never answer a ToolError. Handlers keep no state; each read
// obtains its own client from the factory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/mcp/server.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/mcpserver/resource.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::mcp {

// The record id in a URI's path (for quorvel://clients/42, "42" with any slashes around it
// removed): a positive decimal integer, or the resource-not-found error for the URI.
core::result<std::int64_t> resourceID(std::string_view uri);

// The resource-not-found error for the URI when the failure is the backend's not-found answer
// (an API error of code 4 anywhere in its chain); otherwise the failure unchanged.
core::error resourceError(std::string_view uri, const core::error& failure);

// The type of every resource here: each is one JSON text.
inline constexpr const char* kJSONMimeType = "application/json";

// The read result of one JSON value: the URI as asked, "application/json", the compact text.
// (Compact JSON text with invalid UTF-8 replaced cannot fail, so neither can this.)
template <class J>
std::vector<mcpserver::ResourceContents> jsonResource(std::string_view uri, const J& value) {
  return {{.uri = std::string(uri), .mimeType = kJSONMimeType, .text = textfmt::toJSON(value)}};
}

// The read handlers: one record of a kind of the catalogue, one project
// with its quote items and open tasks, and the recent diary.
mcpserver::ResourceHandler objectResource(ClientFactory factory, catalog::Kind kind);
mcpserver::ResourceHandler projectResource(ClientFactory factory);
mcpserver::ResourceHandler diaryRecentResource(ClientFactory factory, const core::System& sys);

void registerResources(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                       const core::System& sys = core::realSystem());

}  // namespace quorvel::mcp
