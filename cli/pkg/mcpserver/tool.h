// Tool: one callable tool, and the typed constructor that builds it from records.
//
// makeTool<In, Out>(info, handler) derives the input schema from record In and the output schema
// from Out once, when called, and wraps `handler` so that the server hands it a decoded In and
// gets back Out as JSON. The handler is any callable
//
//   core::result<Out> (const core::Context&, const Request&, const In&)
//
// or, for In = NoInput (a tool that takes no input record: its input schema is
// {"type":"object"} and any arguments are accepted and ignored),
//
//   core::result<Out> (const core::Context&, const Request&)
//
// Out is a record or a free-form object (`Object`, or a std::map). A handler's error becomes a
// tool result with isError set and the error's text, and the server keeps the error object
// beside it so that middleware can look for a typed payload with core::find; an error that
// carries an RpcError goes out as that JSON-RPC error instead. Handlers run concurrently and
// must keep no unsynchronised state.
//
// A Tool built by hand may carry any input and output schema of the subset that Validator
// understands; `handler` then receives the validated arguments and answers the structured
// output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"
#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/mcpserver/record.h"
#include "cli/pkg/mcpserver/request.h"

namespace mcpserver {

// Hints about a tool's behaviour; an unset member is left out of the tool's description.
struct ToolAnnotations {
  std::optional<std::string> title = {};
  std::optional<bool> readOnlyHint = {};
  std::optional<bool> destructiveHint = {};
  std::optional<bool> idempotentHint = {};
  std::optional<bool> openWorldHint = {};
};

struct ToolInfo {
  std::string name = {};
  std::string title = {};        // left out when empty
  std::string description = {};  // left out when empty
  ToolAnnotations annotations = {};
};

// Arguments in (already checked against the input schema), structured output out.
using ToolHandler =
    std::function<core::result<Json>(const core::Context&, const Request&, const Json& arguments)>;

struct Tool {
  ToolInfo info;
  Json inputSchema = Json{{"type", "object"}};
  std::optional<Json> outputSchema;  // absent: no structured output is promised or checked
  ToolHandler handler;
  // Why the tool could not be described (for example two fields with one JSON name); the
  // server builder refuses a tool that carries one.
  std::optional<core::error> problem;
};

// The input record of a tool that takes none.
struct NoInput {};

// The tool's description as tools/list shows it.
Json describeTool(const Tool& tool);

template <class In, class Out, class F>
Tool makeTool(ToolInfo info, F handler) {
  static_assert(Record<Out> || std::is_same_v<Out, Object>,
                "a tool's output must be a record or a free-form object");
  static_assert(std::is_same_v<In, NoInput> || Record<In>, "a tool's input must be a record");
  Tool tool;
  tool.info = std::move(info);
  if constexpr (!std::is_same_v<In, NoInput>) {
    auto in = schemaOf<In>();
    if (!in) tool.problem = core::error::wrap("input record of " + tool.info.name, in.error());
    if (in) tool.inputSchema = std::move(*in);
  }
  auto out = schemaOf<Out>();
  if (!out) tool.problem = core::error::wrap("output record of " + tool.info.name, out.error());
  if (out) tool.outputSchema = std::move(*out);

  tool.handler = [h = std::move(handler)](const core::Context& ctx, const Request& req,
                                          const Json& arguments) -> core::result<Json> {
    core::result<Out> result = [&]() -> core::result<Out> {
      if constexpr (std::is_same_v<In, NoInput>) {
        if constexpr (std::is_invocable_v<const F&, const core::Context&, const Request&>) {
          return h(ctx, req);
        } else {
          return h(ctx, req, NoInput{});
        }
      } else {
        auto in = decodeValue<In>(arguments);
        if (!in) return core::fail(core::error::wrap("decoding \"arguments\"", in.error()));
        return h(ctx, req, *in);
      }
    }();
    if (!result) return core::fail(result.error());
    auto encoded = encodeValue<Out>(std::move(*result));
    if (!encoded) {
      return core::fail(rpcError(kInternalError, "marshaling output: " + encoded.error().text()));
    }
    return std::move(*encoded);
  };
  return tool;
}

}  // namespace mcpserver
