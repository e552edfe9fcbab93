// The hosted MCP endpoint: the Quorvel MCP server over stateless streamable HTTP, for many
// tenants at once.
//
// `newHandler` is the route table. Before any route, a Host value that is not a host with an
// optional port is refused (400 "malformed Host header"); a path not in clean form (doubled
// slashes, dot segments) is redirected (307) to its clean form. Then "/mcp" goes to `newEndpoint`,
// "/mcp/" is redirected (308, method and body kept) to "/mcp" with the same query, and every
// other path, those under "/mcp/" and "/.well-known/" included, gets 404 "404 page not found".
//
// `newEndpoint` serves "/mcp". A request passes, in this order: the request id (the caller's
// X-Request-ID, or a new one written into the request's headers); the allow-list of hosts
// (`AllowedHosts`; when set, any other Host gets 403 before the backend is called); the Origin
// check (a request with an Origin header that names neither the endpoint's own origin, the
// request's scheme and Host, nor one of `AllowedOrigins` gets 403 before the backend is called;
// one without Origin passes); the backend base URL (`backendURL`); a slot of the caller and one
// among the requests in flight to that backend (see fair shares below; when either is full, 503
// with Retry-After at once, before the backend is called); the bearer-token gate, whose verifier
// (`verify`) asks that backend for the token's MCP access with the caller's token, so that a caller
// without a valid token gets the 401 challenge whatever its method; the method (any but POST gets
// 405 with Allow "POST"); `denyWhenOff`; and the MCP transport, which picks one of four servers
// built once (full or minimal tool set by the query parameter "minimal", read-only unless the mode
// is "read_write"). Tool calls reach the backend through `clientFor`: a Client per call with the
// caller's token and request id, on the one shared outgoing transport. Backend calls follow no
// redirect to another origin, read at most `MaxResponseBytes` of a response, and keep the
// transport's reason for a failure out of what callers see (it goes to the call log).
//
// Fair shares. Served by an httpserver::Server with the admission step of `Routes`, a request to
// "/mcp" is judged from its header alone, before its body is read and without a worker thread:
// every check above up to the token gate runs there, the token is verified by an asynchronous
// request to the backend (Client::McpAccessAsync, within `TokenCheckTimeout`), and only a verified
// caller's request goes on to have its body read and a worker run it. A request without a bearer
// token is answered 401 at once. While admitted and until answered, a request holds a slot of its
// caller (the token's SHA-256 fingerprint) among `MaxRequestsPerCaller`, one of its backend origin
// among `MaxRequestsPerBackend`, and room for its declared body in `MaxBodyMemory`; when any is
// full it gets 503 with Retry-After at once. At most kMaxTokenChecks token checks wait on backends
// at once (503 beyond). Without the admission step (`newHandler` alone), the handler takes the
// slots and verifies the token itself. A tool call's backend requests begin no retry that would end
// past the request's deadline (httpserver::Request::deadline).
//
// Refusals counted in `Metrics`, by reason: "host" for a Host not allowed, malformed, or foreign
// on a loopback connection, and for a foreign Origin; "load" for the 503 of a full backend; "token"
// for a 401 of the gate; "access_mode" for the access refusal; "size" for a body over the
// transport's limit.
//
// Nothing is kept between requests: every request is verified afresh. Plain-text answers have the
// form of mcpserver::plainError; the access refusal is JSON.
//
// Threads: the handlers are safe to call from any number of threads at once; the options, the
// four servers and the outgoing transport are shared and read-only, and the count of requests
// in flight per backend is kept under a lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/hosted/metrics.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/jsonlog/logger.h"
#include "cli/pkg/mcpserver/http.h"
#include "cli/pkg/mcpserver/origin.h"
#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/transport.h"

namespace quorvel::hosted {

// The default of HTTPOptions::MaxRequestsPerBackend.
inline constexpr std::size_t kMaxRequestsPerBackend = 64;

// The default of HTTPOptions::MaxRequestsPerCaller: a quarter of one origin's share, so that one
// caller never holds a backend alone.
inline constexpr std::size_t kMaxRequestsPerCaller = 16;

// The default of HTTPOptions::MaxBodyMemory.
inline constexpr std::size_t kMaxBodyMemory = std::size_t{256} << 20;

// The default of HTTPOptions::TokenCheckTimeout.
inline constexpr std::chrono::milliseconds kTokenCheckTimeout{10'000};

// The most token checks waiting on backends at once: each costs a socket and a few KiB, never
// a thread, so the bound is the descriptors' rather than the workers'.
inline constexpr std::size_t kMaxTokenChecks = 4096;

// The default limit of one backend response: a tool call must not make the process buffer
// whatever a backend cares to send.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{16} << 20;

struct HTTPOptions {
  // Base URL of the backend REST API; empty: derived from each request's Host.
  std::string BackendURL;
  // Carries every backend call. None: `newEndpoint` makes one (30 seconds per request, idle
  // connections kept for reuse, `MaxResponseBytes`, redirects to other origins refused).
  std::shared_ptr<const client::Transport> HTTPClient;
  // The most of one backend response that the transport `newEndpoint` makes will read.
  std::size_t MaxResponseBytes = kMaxResponseBytes;
  // None: no call log and no warning about instances without MCP access control.
  std::optional<jsonlog::Logger> Logger;
  // Host patterns (mcpserver::parseHostPatterns); when not empty, only these Host values are
  // served.
  std::vector<std::string> AllowedHosts;
  // Origins served besides the endpoint's own (mcpserver::parseOriginPatterns).
  std::vector<mcpserver::OriginPattern> AllowedOrigins;
  // The most requests in flight at once to one backend origin (`backendOrigin`), from the
  // token check to the answer; more are answered 503 at once, so that a backend that hangs
  // holds a bounded share of the server's workers and leaves the others to other backends.
  // 0: no limit.
  std::size_t MaxRequestsPerBackend = kMaxRequestsPerBackend;
  // The most requests in flight at once from one caller (a token's fingerprint; requests
  // without a token share one), from admission to the answer. 0: no limit.
  std::size_t MaxRequestsPerCaller = kMaxRequestsPerCaller;
  // The most bytes of request bodies that admitted requests may hold at once, by what they
  // declare (a body of unknown length counts as kServerBodyLimit). 0: no limit.
  std::size_t MaxBodyMemory = kMaxBodyMemory;
  // The longest the admission step's token check may take; the request's own deadline may
  // make it shorter.
  std::chrono::milliseconds TokenCheckTimeout = kTokenCheckTimeout;
  // None: nothing is counted. Set: `newHandler` counts its answers by route and status and the
  // requests in flight, `newEndpoint` its refusals and tool calls, and the transport `newEndpoint`
  // makes (not one given in `HTTPClient`) every backend exchange.
  std::shared_ptr<hosted::Metrics> Metrics;
};

// The transport's body limit, and the most the HTTP server in front should read: more than the
// limit, so that an oversized body is answered by the endpoint (after the token check), but
// bounded, so that no request can make the server buffer without end.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kServerBodyLimit = 2 * kMaxBodyBytes;

// The route table; an error when the servers cannot be built.
core::result<httpserver::Handler> newHandler(HTTPOptions options);

// The route table and the admission step in front of it (httpserver::Options::admit), sharing
// one set of slots. The admission step answers every request but one to "/mcp" itself, from
// its header alone (no other route reads a body).
struct Routes {
  httpserver::Handler handler;
  httpserver::Admitter admit;
};
core::result<Routes> newRoutes(HTTPOptions options);
// The handler of "/mcp".
core::result<httpserver::Handler> newEndpoint(HTTPOptions options);

// The httpserver::Options::onRefuse hook that counts the server's own refusals in `metrics`:
// each as an answer of no route, 413 and 431 as refusals for "size", 503 for "load".
std::function<void(int)> countServerRefusals(std::shared_ptr<Metrics> metrics);

// The token of an Authorization value ("bearer <token>", any case), or empty text.
std::string bearerToken(std::string_view authorization);

// The backend base URL for a request: `BackendURL` without trailing slashes when set; otherwise
// the scheme and the request's Host: the scheme is the first X-Forwarded-Proto entry when one is
// given (only "http" or "https", in any case; anything else is an error, so a request cannot
// steer the token to another kind of URL), else "http" for a loopback Host and "https" for any
// other. An invalid Host is an error too.
core::result<std::string> backendURL(const HTTPOptions& o, const httpserver::Request& req);

// The origin of a base URL in one spelling per origin: scheme and host in lower case, the host's
// trailing dots and the port's leading zeros dropped, and the scheme's default port left out.
std::string backendOrigin(std::string_view baseURL);

// Whether a Host value names this machine (mcpserver::isLoopbackHost).
bool isLoopbackHost(std::string_view host);

// 16 lower-case hex digits from the system's random source.
std::string newRequestID();

// The ClientFactory of the four servers: a Client per call from the POST's token information
// (its "backend_url"), its Authorization header and its X-Request-ID.
mcp::ClientFactory clientFor(HTTPOptions o);

// A Client on the options' shared transport, sending X-Request-ID when `requestID` is set, its
// failures' causes withheld from callers. `o.HTTPClient` must be set.
client::Client newClient(const HTTPOptions& o, std::string baseURL, std::string token,
                         std::string requestID);

// The token verifier: asks the request's backend for the token's MCP access. A refusal by the
// backend (403 with a code) is accepted with mode "off" and the refusal in the extras; a
// rejected token (401, or 403 without a code) fails as mcpserver::invalidToken; anything else
// fails as "could not verify the token with <base>: <cause>".
core::result<std::optional<mcpserver::TokenInfo>> verify(const HTTPOptions& o,
                                                         const core::Context& ctx,
                                                         const std::string& token,
                                                         const mcpserver::HTTPCall& call);

// What `verify` makes of the backend's answer about a token's access at `base`.
core::result<std::optional<mcpserver::TokenInfo>> judge(const HTTPOptions& o,
                                                        const std::string& base,
                                                        core::result<client::Access> access);

// The access mode of token information: "off" without any, its "mode" extra when that is text,
// else empty text.
std::string modeOf(const std::optional<mcpserver::TokenInfo>& info);

// Refuses mode "off" with 403 and the JSON access-denied body; passes every other mode on.
mcpserver::HTTPStage denyWhenOff(mcpserver::HTTPStage next);

// The server chooser's pick: 2 × minimal + read-only, minimal from the first "minimal" query
// value ("1", "yes" or "true" in any case), read-only unless the mode is exactly "read_write".
int serverIndex(const mcpserver::HTTPCall& call);

}  // namespace quorvel::hosted
