// Server: an MCP server over JSON-RPC, independent of any transport.
//
// A ServerBuilder collects the server's identity, instructions, tools, resources, receiving
// middleware and cache-hint hook; build() checks them (tool names unique and well described,
// URI templates valid), derives every schema and the tools/list answer once, and returns an
// immutable Server. A Server is safe to share: handle() may run on any number of threads at once.
//
// answer(ctx, message, meta) answers one JSON-RPC message: the response's JSON text for a request
// (or for a message that is not valid JSON-RPC), nothing for a notification or a response;
// handle() gives the same response as a JSON value. Answers that never change (the tool, resource
// and template lists, server/discover) are written once when the server is built; each response
// adds only its id and cache hint to that text. Transports
// obtain `message` from jsonrpc::parse, which bounds its nesting. `ctx` is the message's own
// cancellation context; tool and resource handlers receive it. Cancelling a request in flight
// (notifications/cancelled) is the transport's job: it cancels the context it passed and drops
// the response. handle() never throws: an exception that escapes a handler, the hook or a
// middleware is answered with a plain Internal error (-32603) for that request alone, without the
// exception's text. A tool handler's exception is caught inside the tool call, so middleware sees
// it as that call's protocol error (its text, for logs, names the tool and the exception).
//
// Threads: handle() runs concurrently, so tool and resource handlers, middleware and the cache
// hook must be safe to call from several threads at once.
//
// Both protocol eras are served at once. A legacy client opens with `initialize` (revisions
// 2024-11-05 to 2025-11-25; the answer names the requested revision when supported, else the
// latest legacy one) and may `ping`; the server keeps no session state, so the handshake changes
// nothing about later answers. A modern client names revision 2026-07-28 and its capabilities in
// every request's params._meta and may ask `server/discover`; its results carry
// "resultType":"complete" and the server's identity under
// _meta["io.modelcontextprotocol/serverInfo"]. A request naming a revision the server does not
// speak gets the UnsupportedProtocolVersion error (-32022); a modern one without its client
// capabilities is malformed (Invalid params, -32602, see malformedMeta). The modern revision has
// no `initialize` and no `ping`: a modern request naming either finds no method (-32601).
//
// Methods: initialize and ping (legacy requests only), server/discover, tools/list, tools/call,
// prompts/list (always empty), resources/list, resources/templates/list, resources/read;
// notifications are accepted and ignored. A message is one JSON-RPC object; batches are the
// transports' to take apart (see jsonrpc::batchResponse). Capabilities: tools (listChanged false)
// always, resources (listChanged false) when any resource or template is registered; nothing else.
// A built server never changes.
//
// Middleware wraps the handling of every request and notification that reached a method (the
// first one added is the outermost). It sees the Request, then the Result or the protocol error
// that the inner handler produced, and may return them changed or unchanged.
//
// The cache hook runs when the server answers server/discover, tools/list, prompts/list,
// resources/list, resources/templates/list and resources/read; the hint it fills goes out in
// the result as "ttlMs" and "cacheScope" (defaults 0 and "public").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"
#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/mcpserver/request.h"
#include "cli/pkg/mcpserver/resource.h"
#include "cli/pkg/mcpserver/tool.h"
#include "cli/pkg/mcpserver/version.h"

namespace mcpserver {

// The server's identity; members other than name and version are left out when empty.
struct Implementation {
  std::string name = {};
  std::string title = {};
  std::string version = {};
  std::string description = {};
  std::string websiteUrl = {};
};

struct CacheHint {
  std::int64_t ttlMs = 0;
  std::string scope = "public";  // "public" or "private"
};

using CacheHook = std::function<void(const core::Context&, const Request&, CacheHint&)>;

// What the handling of one message produced, short of a protocol error.
struct Result {
  Json body = Json::object();  // the JSON-RPC "result" member (ignored for notifications)
  // Members of the result already written as JSON text ("name":value pairs joined by commas,
  // without braces), written ahead of the members of `body`, which must then be an object: the
  // lists made once when the server was built, or a tool's output written once for its text and
  // its structured form. Null when `body` is the whole result. A middleware that rewrites a
  // result may drop it.
  std::shared_ptr<const std::string> written;
  // For a tools/call answered with isError: the error behind it (the handler's own error object,
  // or the argument check's). Empty for every other result.
  std::optional<core::error> toolError;

  bool isToolError() const { return toolError.has_value(); }
};

using MethodHandler = std::function<core::result<Result>(const core::Context&, const Request&)>;
using Middleware = std::function<MethodHandler(MethodHandler next)>;

class Server;

class ServerBuilder {
 public:
  explicit ServerBuilder(Implementation implementation);

  ServerBuilder& instructions(std::string text);
  ServerBuilder& cacheHook(CacheHook hook);
  ServerBuilder& use(Middleware middleware);
  ServerBuilder& addTool(Tool tool);
  ServerBuilder& addResource(Resource resource);
  ServerBuilder& addResourceTemplate(ResourceTemplate resourceTemplate);

  // Shorthand for addTool(makeTool<In, Out>(info, handler)).
  template <class In, class Out, class F>
  ServerBuilder& addTool(ToolInfo info, F handler) {
    return addTool(makeTool<In, Out>(std::move(info), std::move(handler)));
  }

  // The server, or the first fault among the registrations. The builder may be reused.
  core::result<std::shared_ptr<const Server>> build() const;

 private:
  Implementation implementation_;
  std::string instructions_;
  CacheHook cacheHook_;
  std::vector<Middleware> middleware_;
  std::vector<Tool> tools_;
  std::vector<Resource> resources_;
  std::vector<ResourceTemplate> templates_;
};

// One response as a transport sends it.
struct Answer {
  std::string text;              // the JSON-RPC response, compact JSON on one line
  std::optional<int> errorCode;  // the code of its error object; none for a result
  // For an `initialize` answered with a result: the revision it agreed, which a transport that
  // is a session (standard input/output) keeps for the session's later messages. Else empty.
  std::string agreedVersion = {};
};

class Server {
 public:
  std::optional<Answer> answer(const core::Context& ctx, const Json& message,
                               const RequestMeta& meta) const;
  std::optional<Json> handle(const core::Context& ctx, const Json& message,
                             const RequestMeta& meta) const;
  // Whether answering `message` runs no tool or resource handler (the handlers are the code that
  // may wait): its answer comes from what the server prepared when it was built, or is an error.
  // Middleware and the cache hook run either way. A transport may answer such a request on the
  // thread that read it.
  bool answersAtOnce(const Json& message) const;

  const Implementation& implementation() const;
  // The names of the registered tools, in the order of registration.
  std::vector<std::string> toolNames() const;
  // Every protocol revision the server speaks, newest first.
  std::span<const std::string> supportedVersions() const { return mcpserver::supportedVersions(); }
  bool supportsVersion(std::string_view version) const { return isSupportedVersion(version); }

  struct State;

 private:
  friend class ServerBuilder;
  explicit Server(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace mcpserver
