// Client: the one way the program talks to the backend's JSON REST API.
//
// A Client holds a base URL, a bearer token, extra headers for every request and the
// Transport that carries its requests. `Do` sends one authenticated request, retries a GET or
// HEAD that meets a 429, a 5xx or a transport failure (three attempts, 200 ms × attempt apart
// or as Retry-After asks, up to 30 s), reads the whole response and turns every failure into
// an API `Error` (errors.h). The typed calls decode the answers the rest of the program needs.
//
// Every call takes a cancellation context first; cancelling it ends a back-off wait or a
// request in flight within 100 ms, as a code-6 "request failed".
//
// A request that gets no usable response fails as "request failed" or "read response" with the
// transport's reason as the Error's cause (shownCause). An exchange the Transport refuses
// (a Refusal: a redirect it may not follow, a body over its limit) is not retried and fails
// with the Refusal's text as its message and no cause.
//
// Thread safety: a Client is immutable once built and may be shared between threads; each call
// builds its own request. The token never appears in an error's text or record: echoes of it in
// a response are replaced by "[redacted]".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/records.h"
#include "cli/pkg/quorvelclient/transport.h"
#include "cli/pkg/quorvelclient/url.h"

namespace quorvel::client {

// "quorvel-cli/" and the program's version.
std::string userAgent();

// The most of an answer that McpAccessAsync reads: an access answer is a mode and a user, a
// refusal a code and a sentence, so a few KiB hold any of them (and a proxy's error page), and
// no backend can make the checks of others wait while its answer is read and decoded.
inline constexpr std::size_t kMaxAccessAnswerBytes = 16 * 1024;

class Client {
 public:
  // A Client with a Transport of its own: connections are reused across its requests, and
  // each attempt is limited to `attemptTimeout` (the command line's 30 seconds by default).
  Client(std::string baseURL, std::string token,
         std::chrono::milliseconds attemptTimeout = std::chrono::seconds(30));

  // A Client on a shared Transport (the hosted endpoint's), adding `headers` to every request.
  Client(std::string baseURL, std::string token, core::Headers headers,
         std::shared_ptr<const Transport> transport);

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Token() const { return token_; }
  const core::Headers& Headers() const { return headers_; }
  // The transport every request of this client goes through (shared by its copies).
  const std::shared_ptr<const Transport>& transport() const { return transport_; }

  // A copy whose failures mark their cause as one for the operator's log only
  // (Error::CauseWithheld): the hosted endpoint's remote callers must not learn from it which
  // networks the endpoint can reach.
  Client withCausesWithheld() const;

  // A copy that begins no retry, and no wait before one, that would end at or past `deadline`:
  // the answer in hand is then returned as it is.
  Client withDeadline(std::chrono::steady_clock::time_point deadline) const;

  // Sends `method` to BaseURL + `path` with `query` and, when given, `body` as JSON; returns
  // the body of a 2xx response.
  core::result<std::string> Do(const core::Context& ctx, std::string_view method,
                               std::string_view path, const Query& query = {},
                               const std::optional<nlohmann::json>& body = std::nullopt) const;

  // GET; when `destination` is given the body is decoded into it ("decode response").
  core::result<void> GetJSON(const core::Context& ctx, std::string_view path, const Query& query,
                             nlohmann::json* destination = nullptr) const;

  // GET of one object; a body that is the JSON literal null gives a null value.
  core::result<nlohmann::json> GetObject(const core::Context& ctx, std::string_view path,
                                         const Query& query = {}) const;

  // GET of one page of a list: a paginated object or a bare array ("decode list response").
  core::result<Page> ListPage(const core::Context& ctx, std::string_view path,
                              const Query& query = {}) const;
  // The same page with its records as values, the body parsed once (decodeRowsPage).
  core::result<RowsPage> ListRows(const core::Context& ctx, std::string_view path,
                                  const Query& query = {}) const;
  // The same page with its records as ordered values (decodeOrderedRowsPage).
  core::result<OrderedRowsPage> ListOrderedRows(const core::Context& ctx, std::string_view path,
                                                const Query& query = {}) const;

  // GET /api/users/me/ ("decode /users/me/").
  core::result<Me> Whoami(const core::Context& ctx) const;

  // GET /api/mcp/access/ ("decode /mcp/access/"). An instance that answers 404 predates MCP
  // access control: the user then comes from Whoami, with Mode "read_write" and Legacy set.
  core::result<Access> McpAccess(const core::Context& ctx) const;
  // The same without holding the calling thread (Transport::start), all of it within
  // `timeout`: each GET is tried again, up to three attempts with Do's back-off (waited on the
  // transport's thread, holding no thread of its own), only after a momentary failure (no
  // response, 502, 503, 504; retry.h), and no attempt whose wait would end at or past the
  // deadline is begun. An answer longer than kMaxAccessAnswerBytes is refused unread. `done`
  // is called once, on the transport's thread (or this one), and must be quick; cancelling
  // `ctx` ends the check promptly, whether an attempt is in flight or waiting.
  void McpAccessAsync(const core::Context& ctx, std::chrono::milliseconds timeout,
                      std::function<void(core::result<Access>)> done) const;

 private:
  // The request Do sends, or the error it fails with before sending anything.
  core::result<HTTPRequest> request(std::string_view method, std::string_view path,
                                    const Query& query = {},
                                    const std::optional<nlohmann::json>& body = std::nullopt) const;
  // What Do returns for the response (or failure) of `req`.
  core::result<std::string> body(const HTTPRequest& req, core::result<HTTPResponse> res) const;
  core::result<HTTPResponse> send(const core::Context& ctx, const HTTPRequest& req) const;
  // Attempt `attempt` of `req` on the transport's own thread after `delay`, and the attempts
  // after it; `then` gets what Do would have returned.
  void getAsync(const core::Context& ctx, std::shared_ptr<const HTTPRequest> req,
                std::chrono::steady_clock::time_point deadline, int attempt,
                std::chrono::milliseconds delay,
                std::function<void(core::result<std::string>)> then) const;
  core::error failure(ErrorCode code, std::string message, const HTTPRequest& req,
                      std::optional<core::error> cause) const;
  core::error fromResponse(const HTTPResponse& resp, const HTTPRequest& req) const;

  std::string baseURL_;
  std::string token_;
  core::Headers headers_;
  std::shared_ptr<const Transport> transport_;
  bool causesWithheld_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace quorvel::client
