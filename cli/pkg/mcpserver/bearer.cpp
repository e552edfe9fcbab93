/*
 * Decides whether a call may reach the next stage, from its Authorization header, the verifier's
 * answer and the required scopes and expiry. Checks run in a fixed order and the first failure
 * yields the response, built in one place so that the challenge is added consistently. An empty
 * optional from the check means the call may go on, by then carrying its token information.
 */
#include "cli/pkg/mcpserver/bearer.h"

#include "cli/pkg/core/ascii.h"

#include <algorithm>
#include <cctype>

#include "cli/pkg/textfmt/textfmt.h"

namespace mcpserver {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    // After trailing blanks both indexes stand at the end, so this test keeps an empty field from
    // being added and upsetting the count of two.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string withDetail(std::string head, const std::string& detail) {
  return detail.empty() ? head : head + ": " + detail;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

httpserver::Response refuse(int status, std::string_view message, const BearerOptions& o) {
  httpserver::Response r = plainError(status, message);
  // Only these two statuses get the challenge; a 400 or 500 leaves without it, even when the
  // options name scopes or a metadata URL.
  if (status == 401 || status == 403) {
    if (std::string challenge = bearerChallenge(o); !challenge.empty()) {
      r.headers.add("WWW-Authenticate", challenge);
    }
  }
  return r;
}

}  // namespace

std::string InvalidTokenError::text() const { return withDetail("invalid token", detail); }
std::string OAuthError::text() const { return withDetail("oauth error", detail); }

core::error invalidToken(std::string detail) {
  // The payload type, not the message, is what `checkBearerToken` later looks for when it picks a
  // status.
  return core::error::with(std::make_shared<InvalidTokenError>(std::move(detail)));
}

core::error oauthError(std::string detail) {
  return core::error::with(std::make_shared<OAuthError>(std::move(detail)));
}

std::string bearerToken(std::string_view authorization) {
  auto f = fields(authorization);
  if (f.size() != 2) return {};
  if (!core::iequals(f[0], "bearer")) return {};
  return std::string(f[1]);
}

std::string bearerChallenge(const BearerOptions& o) {
  std::vector<std::string> params;
  if (!o.resourceMetadataURL.empty()) {
    params.push_back("resource_metadata=" + textfmt::quote(o.resourceMetadataURL));
  }
  if (!o.scopes.empty()) params.push_back("scope=" + textfmt::quote(joined(o.scopes, " ")));
  if (params.empty()) return {};
  return "Bearer " + joined(params, ", ");
}

std::optional<httpserver::Response> checkBearerToken(HTTPCall& call, const TokenVerifier& verify,
                                                     const BearerOptions& o) {
  std::string token = bearerToken(call.headers.get("Authorization"));
  if (token.empty()) return refuse(401, "no bearer token", o);

  core::result<std::optional<TokenInfo>> info = verify(call.http.ctx, token, call);
  if (!info) {
    const core::error& err = info.error();
    // The rejected-token test comes first, so an error chain holding both payloads answers 401
    // rather than 400.
    int status = core::find<InvalidTokenError>(err) ? 401 : core::find<OAuthError>(err) ? 400 : 500;
    return refuse(status, err.text(), o);
  }
  if (!*info) return refuse(500, "token validation failed", o);

  for (const auto& scope : o.scopes) {
    // Scopes compare exactly, case included; their order and any extra ones in the token don't
    // matter.
    if (std::find((*info)->scopes.begin(), (*info)->scopes.end(), scope) == (*info)->scopes.end()) {
      return refuse(403, "insufficient scope", o);
    }
  }
  if ((*info)->expiry) {
    auto now = o.now ? o.now() : std::chrono::system_clock::now();
    // The comparison is strict: with expiry at second 100 and a skew of 10, a call at exactly 110
    // still passes and anything later is refused.
    if (*(*info)->expiry + o.clockSkew < now) return refuse(401, "token expired", o);
  } else if (!o.acceptNoExpiry) {
    return refuse(401, "token missing expiration", o);
  }
  // Attached last, so a refused call never carries information from a token that failed a later
  // check.
  call.token = std::move(**info);
  return std::nullopt;
}

HTTPStage requireBearerToken(TokenVerifier verify, BearerOptions options, HTTPStage next) {
  return [verify = std::move(verify), options = std::move(options),
          next = std::move(next)](HTTPCall& call) {
    if (auto refused = checkBearerToken(call, verify, options)) return std::move(*refused);
    return next(call);
  };
}

}  // namespace mcpserver
