// The bearer-token gate: the stage in front of an MCP endpoint that takes the caller's token from
// the Authorization header, has a verifier judge it, and attaches what the verifier learned.
//
// Per call: the first Authorization value must split at runs of white space into exactly two
// fields, the first "bearer" in any case, else 401 "no bearer token". The verifier then runs
// with the request's context. Its failure is judged by kind, not wording: an error whose chain
// holds an InvalidTokenError answers 401, one holding an OAuthError 400, any other 500, each
// with the error's full text. A verifier that answers neither information nor error gets 500
// "token validation failed". Then every required scope must be among the token's (403
// "insufficient scope"), and the expiry must not have passed (401 "token expired"); information
// without an expiry answers 401 "token missing expiration" unless `acceptNoExpiry`.
//
// Every 401 and 403 of the gate carries a WWW-Authenticate challenge (RFC 6750, with the
// resource-metadata pointer of RFC 9728): "Bearer " and the parameters resource_metadata="…"
// and scope="…", each present only when set, joined by ", ", values in the quoted form of
// textfmt::quote; no header when neither is set. Answers are in the plain-text form.
//
// Pure apart from the verifier; safe from any thread when the verifier is.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/http.h"
#include "cli/pkg/mcpserver/request.h"

namespace mcpserver {

// The verifier rejects the token: "invalid token", then ": " and the detail when there is one.
struct InvalidTokenError : core::payload {
  explicit InvalidTokenError(std::string d = {}) : detail(std::move(d)) {}
  std::string text() const override;
  std::string detail;
};

// The verifier met an OAuth protocol fault: "oauth error", then ": " and the detail.
struct OAuthError : core::payload {
  explicit OAuthError(std::string d = {}) : detail(std::move(d)) {}
  std::string text() const override;
  std::string detail;
};

core::error invalidToken(std::string detail = {});
core::error oauthError(std::string detail = {});

// Judges a token. Answers the caller's information, an error, or (a faulty verifier) neither.
using TokenVerifier = std::function<core::result<std::optional<TokenInfo>>(
    const core::Context&, const std::string& token, const HTTPCall&)>;

struct BearerOptions {
  std::string resourceMetadataURL = {};  // named in the challenge when not empty
  std::vector<std::string> scopes = {};  // every one must be granted
  bool acceptNoExpiry = false;
  std::chrono::seconds clockSkew{0};
  std::function<std::chrono::system_clock::time_point()> now = {};  // none: the system clock
};

// The token of an Authorization value, or empty text when the value is not "bearer <token>".
std::string bearerToken(std::string_view authorization);

// The WWW-Authenticate value for these options; empty when it would carry no parameter.
std::string bearerChallenge(const BearerOptions& options);

// Runs the gate for one call: on success the token information is attached to `call` and
// nothing is returned; otherwise the answer to send.
std::optional<httpserver::Response> checkBearerToken(HTTPCall& call, const TokenVerifier& verify,
                                                     const BearerOptions& options);

// The gate as a stage in front of `next`, with the same options for every call.
HTTPStage requireBearerToken(TokenVerifier verify, BearerOptions options, HTTPStage next);

}  // namespace mcpserver
