/*
 * Converts errors of other kinds into a ToolError and writes that as the JSON text a tool answers
 * with. toolError copies the fields of the first API Error in the chain and keeps the original
 * error behind the new one; text() then leaves out the empty parts.
 */
#include "cli/internal/mcp/errors.h"

#include <algorithm>

#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::mcp {

std::string ToolError::text() const {
  nlohmann::ordered_json inner;
  inner["code"] = Code;
  inner["message"] = Message;
  if (Status != 0) inner["status"] = Status;
  if (Details && !Details->empty()) {
    if (!Details->is_object()) {
      return R"({"error":{"code":"error","message":"unserialisable error"}})";
    }
    inner["details"] = *Details;  // a sorted map: its keys stay in ascending order
  }
  nlohmann::ordered_json outer;
  outer["error"] = std::move(inner);
  return textfmt::toJSON(outer, {.escapeHTML = true});
}

std::string toolErrorCode(client::ErrorCode apiCode) {
  std::string code(client::codeLabel(apiCode));
  if (code.empty()) return "error";
  std::ranges::replace(code, '-', '_');
  return code;
}

core::error toError(ToolError e) {
  return core::error::with(std::make_shared<ToolError>(std::move(e)));
}

core::error toolError(const core::error& err) {
  // Converting twice changes nothing, so a handler may pass on an error that was converted deeper
  // down.
  if (err.as<ToolError>()) return err;
  ToolError t;
  if (const client::Error* api = client::firstError(err)) {
    t.Code = toolErrorCode(api->Code);
    t.Message = api->Message;
    t.Status = api->Status;
    t.Details = api->Body;
    t.Cause = client::shownCause(*api);
    if (!t.Cause.empty() && !api->CauseWithheld) {
      // A body that is no object gives way to the cause; kept, it would send text() to its
      // fallback.
      if (!t.Details || !t.Details->is_object()) t.Details = nlohmann::json::object();
      (*t.Details)["cause"] = t.Cause;
    }
  } else {
    t.Code = "error";
    t.Message = err.text();
  }
  return core::error::with(std::make_shared<ToolError>(std::move(t)), err);
}

}  // namespace quorvel::mcp
