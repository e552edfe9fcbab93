// ToolError: how every MCP tool of the server reports a failure.
//
// Its text is a small JSON document, {"error":{"code":…,"message":…,"status":…,"details":…}},
// that a language-model client can read and act on. `toolError` is the one conversion every
// handler applies to any error it meets: an API `Error` anywhere in the chain gives the code,
// message, status and body; anything else is code "error" with the error's full text. A request
// that got no usable response, or a step that names its cause apart (client::shownCause), also
// gives its cause: in `Cause` for the call log always, and as details {"cause": …} unless the
// Error withholds it from callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {

struct ToolError : core::payload {
  std::string Code;  // "usage", "auth", "not_found", "validation", "network" or "error"
  std::string Message;
  int Status = 0;                         // left out of the text when 0
  std::optional<nlohmann::json> Details;  // an object; left out when absent or empty
  std::string Cause;  // the shown cause (client::shownCause), for the call log; never in the text

  std::string text() const override;
};

// The tool-error code of an API error code: its label (client::codeLabel) spelt with '_' for
// '-', as in "not_found"; "error" for the generic code and any value without a label.
std::string toolErrorCode(client::ErrorCode apiCode);

// The error as a ToolError (never called without an error).
core::error toolError(const core::error& err);

core::error toError(ToolError e);

}  // namespace quorvel::mcp
