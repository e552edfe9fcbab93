/*
 * Wraps a method handler in layers that watch each request and hand its answer on unchanged: one
 * writes a log record, the other reports tool calls to a counter. Both run the inner handler first
 * and then read the finished result in the same order: a failed call, then a tool error, then
 * success.
 */
#include "cli/internal/mcp/logging.h"

#include <chrono>

#include "cli/internal/mcp/errors.h"

namespace quorvel::mcp {

mcpserver::Middleware logCalls(jsonlog::Logger logger) {
  // The logger and `next` are captured by value, because the returned handlers outlive this call.
  return [logger](mcpserver::MethodHandler next) -> mcpserver::MethodHandler {
    return [logger, next](const core::Context& ctx,
                          const mcpserver::Request& req) -> core::result<mcpserver::Result> {
      auto start = std::chrono::steady_clock::now();
      core::result<mcpserver::Result> result = next(ctx, req);
      if (req.method().starts_with("notifications/")) return result;

      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::vector<jsonlog::Attr> attrs{{"method", std::string(req.method())},
                                       {"duration_ms", static_cast<std::int64_t>(elapsed.count())}};
      if (req.method() == "tools/call") attrs.push_back({"tool", std::string(req.toolName())});
      if (const auto& headers = req.meta().headers) {
        attrs.push_back({"request_id", headers->get("X-Request-ID")});
        if (const auto& token = req.meta().token) {
          if (!token->userId.empty()) attrs.push_back({"user_id", token->userId});
          // `get<std::string>` throws on another JSON type, so a mode that is not a string is left
          // out.
          if (auto m = token->extra.find("mode"); m != token->extra.end() && m->is_string()) {
            attrs.push_back({"mode", m->get<std::string>()});
          }
        }
      }

      jsonlog::Level level = jsonlog::Level::Info;
      std::string outcome = "ok";
      if (!result) {
        attrs.push_back({"error", result.error().text()});
        level = jsonlog::Level::Error;
        outcome = "error";
      } else if (result->isToolError()) {
        outcome = "tool_error";
        // Null when the tool error holds no ToolError; the record then stays at Info with only the
        // outcome "tool_error".
        if (const ToolError* t = core::find<ToolError>(*result->toolError)) {
          attrs.push_back({"error_code", t->Code});
          attrs.push_back({"status", t->Status});
          // Only these records carry the message and cause: status 503 is logged at Error, while
          // 404 with some other code stays at Info with just its code and status.
          if (t->Status >= 500 || t->Code == "network" || t->Code == "error") {
            attrs.push_back({"error", t->Message});
            if (!t->Cause.empty()) attrs.push_back({"cause", t->Cause});
            level = jsonlog::Level::Error;
          }
        }
      }
      attrs.push_back({"outcome", outcome});
      if (level == jsonlog::Level::Error) {
        attrs.push_back({"@type", kReportedErrorEvent});
        attrs.push_back(jsonlog::Group("serviceContext",
                                       {{"service", "quorvel-mcp"}, {"version", QUORVEL_VERSION}}));
      }
      logger.log(level, "mcp call", std::move(attrs));
      return result;
    };
  };
}

mcpserver::Middleware countCalls(toolCallCounter count) {
  return [count](mcpserver::MethodHandler next) -> mcpserver::MethodHandler {
    return [count, next](const core::Context& ctx,
                         const mcpserver::Request& req) -> core::result<mcpserver::Result> {
      core::result<mcpserver::Result> result = next(ctx, req);
      // Both arguments are views, and the code's text is a temporary that ends with this
      // statement, so a counter must copy what it keeps.
      if (req.method() == "tools/call") count(req.toolName(), callCode(result));
      return result;
    };
  };
}

// The failed call is ruled out first, since `result->` needs a value.
std::string callCode(const core::result<mcpserver::Result>& result) {
  if (!result) return "protocol_error";
  if (!result->isToolError()) return "ok";
  const ToolError* t = core::find<ToolError>(*result->toolError);
  return t != nullptr ? t->Code : "tool_error";
}

}  // namespace quorvel::mcp
