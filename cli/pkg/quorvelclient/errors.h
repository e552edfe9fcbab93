// Error: the one failure record of the backend API client, and its classification.
//
// Every failure the program reports is, wherever it can be, an `Error` carried inside a
// core::error chain. Its `Code` is at once the process exit status and the basis of the MCP
// tool-error codes. Records are built once by their creator and only read afterwards.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"

namespace quorvel::client {

inline constexpr int CodeGeneric = 1;
inline constexpr int CodeUsage = 2;
inline constexpr int CodeAuth = 3;
inline constexpr int CodeNotFound = 4;
inline constexpr int CodeValidation = 5;
inline constexpr int CodeNetwork = 6;

// "error", "usage", "auth", "not-found", "validation", "network"; empty outside 1..6.
std::string_view codeLabel(int code);

struct Error : core::payload {
  int Code = 0;
  int Status = 0;  // HTTP status of the failed response; 0 when none was involved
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
core::error Wrap(int code, std::string message, std::optional<core::error> cause = std::nullopt);

// Wrap for a step of the program's own that failed ("read token", "read <path>", "write
// config"): the message stays the step's name, and the cause is shown beside it.
core::error WrapStep(int code, std::string message, core::error cause);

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
