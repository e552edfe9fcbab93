// Error: the one failure record of the backend API client, and its classification.
//
// Every failure the program reports is, wherever it can be, an `Error` carried inside a
// core::error chain. Its `Code` gives at once the process exit status (exitStatus) and the
// failure's label (codeLabel), from which the MCP tool-error codes derive their spelling.
// Records are built once by their creator and only read afterwards.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"

namespace quorvel::client {

// The class of a failure. The numbers are the process's exit statuses, which the root's help and
// the manual pages list, and the "code" of the command line's error envelope.
enum class ErrorCode : int {
  Generic = 1,
  Usage = 2,
  Auth = 3,
  NotFound = 4,
  Validation = 5,
  Network = 6,
};

// The exit status, and the number the error envelope writes, for a failure of class `code`.
constexpr int exitStatus(ErrorCode code) { return static_cast<int>(code); }

// The one table of labels, in the command line's spelling: "error", "usage", "auth",
// "not-found", "validation", "network"; empty for a value outside the enumeration (an Error's
// unset code). The tool errors spell the same labels with '_' (mcp::toolErrorCode).
std::string_view codeLabel(ErrorCode code);

struct Error : core::payload {
  ErrorCode Code = {};  // no enumerator (and no label) until its creator sets it
  int Status = 0;       // HTTP status of the failed response; 0 when none was involved
  std::string Message;
  std::string Method;
  std::string URL;
  std::optional<nlohmann::json> Body;  // the decoded error body (an object); absent when none
  std::optional<core::error> Cause;
  // The message names only the step that failed, and the cause says why beside it (shownCause).
  bool CauseShown = false;
  // The cause is for the operator's log, not for remote callers (a tool error leaves it out).
  bool CauseWithheld = false;

  // The text form: "[label] message (HTTP status) [METHOD URL]" and its shorter variants.
  std::string text() const override;
};

// The error value carrying `e`, with e.Cause as the next link of the chain.
core::error toError(Error e);

// Why a failure whose message names only its step happened, shown beside the message (the error
// envelope's and the tool error's "cause"): the text of the cause of a request that got no
// usable response ("request failed", "read response"), in the transport's own words (a refused
// connection, a name that does not resolve, a certificate problem, a time-out), or of an Error
// made by WrapStep. Empty for any other Error.
std::string shownCause(const Error& e);

// A new Error with code, message and cause set and every other field empty.
core::error Wrap(ErrorCode code, std::string message,
                 std::optional<core::error> cause = std::nullopt);

// Wrap for a step of the program's own that failed ("read token", "read <path>", "write
// config"): the message stays the step's name, and the cause is shown beside it.
core::error WrapStep(ErrorCode code, std::string message, core::error cause);

// The first Error in the chain of `err`, starting with `err` itself; nullptr when none.
const Error* firstError(const core::error& err);

// Classifies a response outside 200..299. Method and URL are left for the caller to fill in.
Error errorFromResponse(int status, const core::Headers& headers, std::string_view body);

// "name: message" from the first member holding a non-empty text or a list that begins with
// one; empty when nothing qualifies.
std::string firstFieldError(const nlohmann::json& body);

struct Denial {
  std::string code;
  std::string detail;
  bool denied = false;
};

// Recognises an MCP access refusal: a 403 Error in the chain whose body has a non-empty "code".
Denial AccessDenial(const core::error& err);

}  // namespace quorvel::client
