// logCalls: the call log, one structured record per MCP request.
//
// The middleware notes the start time, passes the message on, and then (for every message that
// is not a notification) writes "mcp call" with the method, the duration, the tool name, the
// hosted request's id, user and mode, and the outcome. Failed calls that point at the server or
// the backend (protocol errors, and tool errors with a 5xx status or the codes "network" and
// "error") are written at level ERROR and marked for error reporting, with the tool error's
// cause when it has one. The handler's result and error pass through unchanged.
//
// countCalls tells a counter the tool and the `callCode` of every tools/call answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/pkg/jsonlog/logger.h"
#include "cli/pkg/mcpserver/server.h"

namespace quorvel::mcp {

// The event type that marks a log record for error reporting.
inline constexpr const char* kReportedErrorEvent =
    "type.googleapis.com/google.devtools.clouderrorreporting.v1beta1.ReportedErrorEvent";

mcpserver::Middleware logCalls(jsonlog::Logger logger);

// Told the tool name (as the caller sent it) and the result code of one tools/call answer.
using toolCallCounter = std::function<void(std::string_view tool, std::string_view code)>;

mcpserver::Middleware countCalls(toolCallCounter count);

// The result code of a call: "ok", the ToolError's code, "tool_error" for a tool error without
// one, or "protocol_error".
std::string callCode(const core::result<mcpserver::Result>& result);

}  // namespace quorvel::mcp
