// Resources: fixed resources and resource templates that a server answers resources/read for.
//
// A read handler receives the request (its uri() is the URI asked for, unchanged) and the
// variables that the template matched (empty for a fixed resource), and answers the contents.
// To answer "not found" it returns resourceNotFound(uri); any other error with an RpcError
// payload goes out as that JSON-RPC error, and any other error as a JSON-RPC error with code
// kHandlerErrorCode and the error's text. Handlers run concurrently and must keep no
// unsynchronised state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"
#include "cli/pkg/mcpserver/request.h"
#include "cli/pkg/mcpserver/uri_template.h"

namespace mcpserver {

struct ResourceContents {
  std::string uri = {};
  std::string mimeType = {};  // left out when empty
  std::string text = {};
};

using ResourceHandler = std::function<core::result<std::vector<ResourceContents>>(
    const core::Context&, const Request&, const UriVars& vars)>;

struct Resource {
  std::string uri = {};
  std::string name = {};
  std::string title = {};  // the descriptive members are left out when empty
  std::string description = {};
  std::string mimeType = {};
  ResourceHandler read = {};
};

struct ResourceTemplate {
  std::string uriTemplate = {};  // RFC 6570, as UriTemplate supports it; checked by the builder
  std::string name = {};
  std::string title = {};
  std::string description = {};
  std::string mimeType = {};
  ResourceHandler read = {};
};

// The JSON-RPC error for a URI that names no resource: code -32002 (-32602 on stateless
// revisions, which retired -32002), message "Resource not found", data {"uri": uri}.
core::error resourceNotFound(std::string_view uri);

}  // namespace mcpserver
