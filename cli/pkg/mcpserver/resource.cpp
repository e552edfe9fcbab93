/*
 * Builds the error for an unknown resource and echoes the URI as data.uri.
 */
#include "cli/pkg/mcpserver/resource.h"

#include "cli/pkg/mcpserver/jsonrpc.h"

namespace mcpserver {

core::error resourceNotFound(std::string_view uri) {
  Json data = Json::object();
  data["uri"] = uri;
  return rpcError(kResourceNotFound, "Resource not found", std::move(data));
}

}  // namespace mcpserver
