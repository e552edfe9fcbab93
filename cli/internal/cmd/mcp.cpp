#include "cli/internal/cmd/mcp.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "cli/internal/cmd/connect.h"
#include "cli/internal/cmd/signals.h"
#include "cli/internal/mcp/admin.h"
#include "cli/internal/mcp/http.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/core/heap.h"
#include "cli/pkg/decimal/lazy_gmp.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/jsonlog/cloud.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/mcpserver/origin.h"
#include "cli/pkg/mcpserver/stdio.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/lazy_utf8proc.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

using client::ErrorCode;
using client::Wrap;

const char* kMcpLong =
    "Runs the Quorvel MCP (Model Context Protocol) server on stdin/stdout so a\n"
    "local client such as Claude Desktop or Claude Code can call Quorvel tools.\n"
    "Every tool call goes to the configured Quorvel instance with the configured\n"
    "Personal Access Token, exactly like the rest of the CLI.\n"
    "\n"
    "Claude Code:\n"
    "  claude mcp add quorvel -- quorvel mcp\n"
    "\n"
    "Claude Desktop (claude_desktop_config.json):\n"
    "  { \"mcpServers\": { \"quorvel\": { \"command\": \"quorvel\", \"args\": [\"mcp\"] } } }\n"
    "\n"
    "Logs go to stderr as JSON lines; stdout carries the protocol.";

// What the servers do as they start. They open the libraries that the tools load on first call,
// so that a missing one stops them at once, never in the middle of a request. And the heap grows
// again by the allocator's default step: the room a command leaves for its one request would be
// kept at the top of every thread's heap of a long-lived server.
void prepareServer() {
  core::growHeapBy(core::kDefaultHeapGrowth);
  textfmt::loadUnicode();
  decimal::loadGMP();
}

status serveLocal(Invocation& inv, bool minimal) {
  prepareServer();
  auto cfg = client::LoadConfig(inv.sys, inv.err);
  if (!cfg) return core::fail(cfg.error());
  if (cfg->BaseURL.empty()) {
    return core::fail(Wrap(ErrorCode::Usage,
                           "no base URL configured \u2014 set QUORVEL_BASE_URL or run "
                           "`quorvel config set base_url <url>`"));
  }
  if (cfg->Token.empty()) {
    return core::fail(Wrap(ErrorCode::Auth, "not authenticated \u2014 run `quorvel auth login`"));
  }
  auto made = newCLIClient(cfg->BaseURL, cfg->Token);
  if (!made) return core::fail(made.error());
  client::Client c = std::move(*made);
  jsonlog::Logger logger = stderrLogger(inv.err);

  SignalScope signals(inv.ctx);
  const core::Context& ctx = signals.context();
  auto access = c.McpAccess(ctx);
  if (!access) {
    client::Denial d = client::AccessDenial(access.error());
    if (d.denied) return core::fail(Wrap(ErrorCode::Auth, d.detail, access.error()));
    return core::fail(access.error());
  }
  if (access->Legacy) {
    logger.warn("instance predates MCP access control; serving every tool",
                {{"backend_url", cfg->BaseURL}});
  }
  bool readOnly = access->Mode != "read_write";
  mcp::ClientFactory factory = [c](const core::Context&,
                                   const mcpserver::Request&) -> core::result<client::Client> {
    return c;
  };
  auto server = mcp::NewServer(factory, logger, minimal, readOnly);
  if (!server) return core::fail(server.error());
  return mcpserver::serveStdio(ctx, **server, inv.inFd < 0 ? 0 : inv.inFd, 1);
}

const char* kServeLong =
    "Runs the hosted MCP endpoint at /mcp. Requests must carry a bearer\n"
    "token (a Personal Access Token or an OAuth access token from the Quorvel\n"
    "instance); the sidecar forwards it on every API call and validates nothing\n"
    "itself. A request with a missing, expired or revoked token, whatever its\n"
    "method, gets a 401 with the WWW-Authenticate challenge that points OAuth\n"
    "clients at the instance.\n"
    "\n"
    "The Quorvel instance to call is derived from each request's Host header, so\n"
    "one deployment serves every tenant. --backend-url overrides that for split\n"
    "hosts and local runs. GET is not served (405 once the token is valid): the\n"
    "server is stateless and offers no notification stream. A browser page of\n"
    "another origin is refused (403) unless --allowed-origins names it.\n"
    "\n"
    "A request is judged from its headers before its body is read: the token is\n"
    "checked with the instance without holding a worker, and each caller (token)\n"
    "and each instance has a share of the requests in flight; past a share, or\n"
    "the queue for workers, or the memory for request bodies, a request gets 503\n"
    "with Retry-After at once. --request-timeout bounds a request whole, retries\n"
    "and their waits included.\n"
    "\n"
    "--admin-listen serves /healthz, /readyz and /metrics (Prometheus) on an\n"
    "address of its own. On SIGTERM /readyz turns 503 at once; the endpoint stops\n"
    "accepting, closes idle connections, answers the requests it has read (with\n"
    "Connection: close) and exits within 10 seconds; a request still running\n"
    "then is answered 503 and the exit status is 1.";

constexpr auto kShutdownLimit = std::chrono::seconds(10);

// The defaults of the limits below the endpoint's own: requests waiting for a worker, and the
// overall time of one request (its token check, backend calls, retries and their waits).
constexpr std::size_t kMaxQueuedRequests = 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

struct serveOpts {
  std::string listen;
  std::string backendURL;
  std::string allowedHosts;
  std::string allowedOrigins;
  std::size_t maxBackendRequests = mcp::kMaxRequestsPerBackend;
  std::size_t maxCallerRequests = mcp::kMaxRequestsPerCaller;
  std::size_t maxQueuedRequests = kMaxQueuedRequests;
  std::string maxBodyMemory;
  std::string requestTimeout;
  std::string tokenCheckTimeout;
  std::string maxResponseSize;
  std::string adminListen;
};

// Each connection and each backend request in flight holds a descriptor, and the usual soft
// limit (1024) is far below what a busy endpoint holds; the hard limit is the operator's.
void raiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &r);
  }
}

// The admin listener serves a few quick answers to probes and scrapers on loopback or a private
// network: few workers, small requests.
httpserver::Options adminOptions() {
  httpserver::Options o;
  o.readHeaderTimeout = std::chrono::seconds(10);
  o.bodyLimit = 64 * 1024;
  o.maxWorkers = 8;
  return o;
}

// A size as the options take it: a whole number of bytes, or of KiB, MiB or GiB when followed
// by that unit; nothing for zero, an overflow or any other text.
std::optional<std::size_t> parseSize(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kUnits[] = {
      {"KiB", 10}, {"MiB", 20}, {"GiB", 30}};
  int shift = 0;
  for (auto [unit, bits] : kUnits) {
    if (text.ends_with(unit)) {
      text.remove_suffix(unit.size());
      shift = bits;
    }
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n == 0 || n > (SIZE_MAX >> shift)) return std::nullopt;
  return n << shift;
}

// A duration as the options take it: a whole number of seconds ("30s", or bare) or of
// milliseconds ("500ms"); nothing for zero or any other text.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  long long scale = 1000;
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
    scale = 1;
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 9) return std::nullopt;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n == 0) return std::nullopt;
  return std::chrono::milliseconds(n * scale);
}

// A count from the environment, or `fallback` when the variable is unset or not a number.
std::size_t countFromEnv(const core::System& sys, const char* name, std::size_t fallback) {
  std::string text = sys.getenv(name);
  if (text.empty() || text.size() > 12) return fallback;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The option's help with its default shown the way the other commands show theirs.
std::string withDefault(std::string help, const std::string& value) {
  if (value.empty()) return help;
  return help + " (default " + textfmt::quote(value) + ")";
}

bool httpURL(const std::string& url) {
  std::string head = core::asciiLower(std::string_view(url).substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

status serveHosted(Invocation& inv, const serveOpts& o) {
  prepareServer();
  if (!o.backendURL.empty() && !httpURL(o.backendURL)) {
    return core::fail(Wrap(ErrorCode::Usage, "invalid --backend-url " +
                                                 textfmt::quote(o.backendURL) +
                                                 " \u2014 use an http or https URL"));
  }
  // The usage error of an option's value that does not parse, with what would.
  auto invalid = [](const char* flag, const std::string& value, const char* hint) {
    return core::fail(Wrap(ErrorCode::Usage, std::string("invalid ") + flag + " " +
                                                 textfmt::quote(value) + " \u2014 " + hint));
  };
  constexpr const char* kSizeHint = "use a number of bytes, or of KiB, MiB or GiB, such as ";
  constexpr const char* kTimeHint = "use a number of seconds or milliseconds, such as 30s or 500ms";
  std::optional<std::size_t> maxResponse = parseSize(o.maxResponseSize);
  if (!maxResponse) {
    return invalid("--max-response-size", o.maxResponseSize,
                   (std::string(kSizeHint) + "16MiB").c_str());
  }
  std::optional<std::size_t> maxBodyMemory = parseSize(o.maxBodyMemory);
  if (!maxBodyMemory) {
    return invalid("--max-body-memory", o.maxBodyMemory,
                   (std::string(kSizeHint) + "256MiB").c_str());
  }
  std::optional<std::chrono::milliseconds> requestTimeout = parseDuration(o.requestTimeout);
  if (!requestTimeout) return invalid("--request-timeout", o.requestTimeout, kTimeHint);
  std::optional<std::chrono::milliseconds> tokenCheckTimeout = parseDuration(o.tokenCheckTimeout);
  if (!tokenCheckTimeout) return invalid("--token-check-timeout", o.tokenCheckTimeout, kTimeHint);
  auto allowed = mcpserver::parseHostPatterns(o.allowedHosts);
  if (!allowed) {
    return core::fail(Wrap(ErrorCode::Usage,
                           "--allowed-hosts: " + allowed.error().text() +
                               " \u2014 use host names and *.suffix patterns, comma-separated, "
                               "each with :port or :* where a Host carries a port",
                           allowed.error()));
  }
  auto origins = mcpserver::parseOriginPatterns(o.allowedOrigins);
  if (!origins) {
    return core::fail(Wrap(ErrorCode::Usage,
                           "--allowed-origins: " + origins.error().text() +
                               " \u2014 use origins such as https://app.example, with "
                               "host names or *.suffix patterns, comma-separated",
                           origins.error()));
  }

  // Before any thread starts (the outgoing transport's, the server's), so that they all inherit
  // the blocked signals.
  SignalScope signals(inv.ctx);
  const core::Context& ctx = signals.context();
  jsonlog::Logger logger = stderrLogger(inv.err);
  // Counted only where someone can read them.
  std::shared_ptr<mcp::Metrics> metrics;
  if (!o.adminListen.empty()) {
    auto opened = mcp::Metrics::Open();
    if (!opened)
      return core::fail(Wrap(client::ErrorCode::Generic, "--admin-listen", opened.error()));
    metrics = *opened;
  }
  auto readiness = std::make_shared<mcp::Readiness>();
  auto routes = mcp::NewRoutes({.BackendURL = o.backendURL,
                                .HTTPClient = nullptr,
                                .MaxResponseBytes = *maxResponse,
                                .Logger = logger,
                                .AllowedHosts = *allowed,
                                .AllowedOrigins = *origins,
                                .MaxRequestsPerBackend = o.maxBackendRequests,
                                .MaxRequestsPerCaller = o.maxCallerRequests,
                                .MaxBodyMemory = *maxBodyMemory,
                                .TokenCheckTimeout = *tokenCheckTimeout,
                                .Metrics = metrics});
  if (!routes) return core::fail(routes.error());

  httpserver::Options options;
  options.readHeaderTimeout = std::chrono::seconds(10);
  options.bodyLimit = mcp::kServerBodyLimit;
  options.maxQueued = o.maxQueuedRequests;
  options.requestTimeout = *requestTimeout;
  options.admit = routes->admit;
  if (metrics) options.onRefuse = mcp::countServerRefusals(metrics);
  httpserver::Server server(routes->handler, options);
  raiseDescriptorLimit();
#if defined(__GLIBC__)
  // Blocks of 64 KiB and more (a connection's full read buffer, request bodies, the arrays of a
  // parsed message) are mapped on their own and go back to the system when freed; from a
  // thread's heap they would not while anything above them lives.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  // Below that, a thread's heap keeps up to 4 MiB free at its top instead of giving back all
  // beyond 128 KiB: otherwise each request's answer and buffers are returned to the system when
  // freed and faulted in again by the next request, a third of the CPU a tools/list costs.
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif

  if (o.backendURL.empty() && allowed->empty()) {
    logger.warn(
        "the backend is derived from each request's Host header and no --allowed-hosts is set: "
        "callers' tokens go to any host a request names");
  }
  if (auto started = server.start(o.listen); !started) {
    return core::fail(Wrap(ErrorCode::Network, "listen " + o.listen, started.error()));
  }
  // Logged once the port is bound, with the address actually bound, so ":0" is usable.
  logger.info("mcp serving",
              {{"listen", server.address()}, {"path", "/mcp"}, {"backend_url", o.backendURL}});
  // Started after the endpoint, so that /readyz answers only once /mcp does.
  std::optional<httpserver::Server> admin;
  if (metrics) {
    admin.emplace(mcp::AdminHandler(metrics, readiness), adminOptions());
    if (auto started = admin->start(o.adminListen); !started) {
      (void)server.shutdown(kShutdownLimit);
      return core::fail(Wrap(ErrorCode::Network, "listen " + o.adminListen, started.error()));
    }
    logger.info("admin serving",
                {{"listen", admin->address()}, {"paths", "/healthz /readyz /metrics"}});
  }
  while (ctx.sleepFor(std::chrono::hours(1))) {
  }

  // The drain: not ready at once, then the endpoint's graceful shutdown. The admin listener
  // answers throughout, so probes see the drain, and stops last within what is left of the
  // limit; its answers take no time, so its own shutdown cannot fail the command.
  readiness->drain();
  auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  logger.info("mcp draining",
              {{"limit_seconds", static_cast<std::int64_t>(kShutdownLimit.count())}});
  core::result<void> stopped = server.shutdown(kShutdownLimit);
  if (admin) {
    auto left = std::max(deadline - std::chrono::steady_clock::now(),
                         std::chrono::steady_clock::duration::zero());
    (void)admin->shutdown(left);
  }
  if (!stopped) return core::fail(stopped.error());
  return {};
}

}  // namespace

jsonlog::Logger stderrLogger(std::ostream& err) {
  jsonlog::Options o;
  o.replaceAttr = jsonlog::CloudLoggingAttrs;
  if (&err == &std::cerr) return jsonlog::Logger(stderr, o);
  return jsonlog::Logger(err, o);
}

std::unique_ptr<Command> newMcpCmd(Globals) {
  auto c = makeCommand("mcp", "Serve Quorvel as an MCP server over stdio (for local MCP clients).");
  c->longHelp = kMcpLong;
  auto minimal = std::make_shared<bool>(false);
  c->options = [minimal](CLI::App& app) {
    app.add_flag("--minimal", *minimal,
                 "register the generic list and get tools only (smaller tool-description "
                 "footprint)");
  };
  c->run = [minimal](Invocation& inv) { return serveLocal(inv, *minimal); };
  c->add(newMcpServeCmd());
  c->examples = {
      {"quorvel mcp --minimal",
       "Serve the generic list and get tools only, over standard input "
       "and output."},
      {"quorvel mcp serve --listen :8080 --allowed-hosts '*.example.com'",
       "Serve the hosted endpoint at /mcp on port 8080 to callers of the example.com hosts, "
       "each with a token of its own."},
  };
  return c;
}

std::unique_ptr<Command> newMcpServeCmd(const core::System& sys) {
  auto c = makeCommand("serve", "Serve Quorvel as a stateless streamable-HTTP MCP server.");
  c->longHelp = kServeLong;
  auto o = std::make_shared<serveOpts>();
  std::string port = sys.getenv("PORT");
  o->listen = ":" + (port.empty() ? std::string("8080") : port);
  o->backendURL = sys.getenv("QUORVEL_MCP_BACKEND_URL");
  o->allowedHosts = sys.getenv("QUORVEL_MCP_ALLOWED_HOSTS");
  o->allowedOrigins = sys.getenv("QUORVEL_MCP_ALLOWED_ORIGINS");
  o->maxResponseSize = sys.getenv("QUORVEL_MCP_MAX_RESPONSE_SIZE");
  o->adminListen = sys.getenv("QUORVEL_MCP_ADMIN_LISTEN");
  if (o->maxResponseSize.empty()) {
    o->maxResponseSize = std::to_string(mcp::kMaxResponseBytes >> 20) + "MiB";
  }
  o->maxBackendRequests =
      countFromEnv(sys, "QUORVEL_MCP_MAX_BACKEND_REQUESTS", mcp::kMaxRequestsPerBackend);
  o->maxCallerRequests =
      countFromEnv(sys, "QUORVEL_MCP_MAX_CALLER_REQUESTS", mcp::kMaxRequestsPerCaller);
  o->maxQueuedRequests = countFromEnv(sys, "QUORVEL_MCP_MAX_QUEUED_REQUESTS", kMaxQueuedRequests);
  o->maxBodyMemory = sys.getenv("QUORVEL_MCP_MAX_BODY_MEMORY");
  if (o->maxBodyMemory.empty())
    o->maxBodyMemory = std::to_string(mcp::kMaxBodyMemory >> 20) + "MiB";
  o->requestTimeout = sys.getenv("QUORVEL_MCP_REQUEST_TIMEOUT");
  if (o->requestTimeout.empty()) o->requestTimeout = std::to_string(kRequestTimeout.count()) + "s";
  o->tokenCheckTimeout = sys.getenv("QUORVEL_MCP_TOKEN_CHECK_TIMEOUT");
  if (o->tokenCheckTimeout.empty()) {
    o->tokenCheckTimeout = std::to_string(mcp::kTokenCheckTimeout.count() / 1000) + "s";
  }
  c->options = [o](CLI::App& app) {
    app.add_option("--listen", o->listen,
                   withDefault("address to listen on (default from $PORT)", o->listen))
        ->type_name("string");
    app.add_option("--backend-url", o->backendURL,
                   withDefault("Quorvel API base URL; empty derives it from each request's Host "
                               "header (default from $QUORVEL_MCP_BACKEND_URL)",
                               o->backendURL))
        ->type_name("string");
    app.add_option("--allowed-hosts", o->allowedHosts,
                   withDefault("comma-separated Host names and *.suffix patterns to serve; a "
                               "Host with a port is served only where a pattern names that port "
                               "(api.example.com:8443) or any port (localhost:*); empty serves "
                               "any (default from $QUORVEL_MCP_ALLOWED_HOSTS)",
                               o->allowedHosts))
        ->type_name("string");
    app.add_option("--allowed-origins", o->allowedOrigins,
                   withDefault("comma-separated origins (https://app.example, "
                               "https://*.example.com) and host patterns whose browser pages may "
                               "call the endpoint besides its own; a request without Origin is "
                               "always served (default from $QUORVEL_MCP_ALLOWED_ORIGINS)",
                               o->allowedOrigins))
        ->type_name("string");
    app.add_option("--max-backend-requests", o->maxBackendRequests,
                   fmt::format("most requests in flight to one backend; more get 503 (0: no "
                               "limit) (default {} from $QUORVEL_MCP_MAX_BACKEND_REQUESTS)",
                               o->maxBackendRequests))
        ->type_name("int");
    app.add_option("--max-caller-requests", o->maxCallerRequests,
                   fmt::format("most requests in flight from one token (requests without one "
                               "count as one caller); more get 503 (0: no limit) (default {} "
                               "from $QUORVEL_MCP_MAX_CALLER_REQUESTS)",
                               o->maxCallerRequests))
        ->type_name("int");
    app.add_option("--max-queued-requests", o->maxQueuedRequests,
                   fmt::format("most requests waiting for a worker when all are busy; more get "
                               "503 (default {} from $QUORVEL_MCP_MAX_QUEUED_REQUESTS)",
                               o->maxQueuedRequests))
        ->type_name("int");
    app.add_option("--max-body-memory", o->maxBodyMemory,
                   withDefault("most bytes of request bodies held at once, in bytes or with a "
                               "KiB, MiB or GiB suffix; more get 503 (default from "
                               "$QUORVEL_MCP_MAX_BODY_MEMORY)",
                               o->maxBodyMemory))
        ->type_name("string");
    app.add_option("--request-timeout", o->requestTimeout,
                   withDefault("longest one request may take, token check, backend calls and "
                               "their retries included, in s or ms (default from "
                               "$QUORVEL_MCP_REQUEST_TIMEOUT)",
                               o->requestTimeout))
        ->type_name("string");
    app.add_option("--token-check-timeout", o->tokenCheckTimeout,
                   withDefault("longest the check of a caller's token with the backend may "
                               "take, in s or ms (default from $QUORVEL_MCP_TOKEN_CHECK_TIMEOUT)",
                               o->tokenCheckTimeout))
        ->type_name("string");
    app.add_option("--max-response-size", o->maxResponseSize,
                   withDefault("most of one backend response to read, in bytes or with a KiB, "
                               "MiB or GiB suffix; a larger one fails the call (default from "
                               "$QUORVEL_MCP_MAX_RESPONSE_SIZE)",
                               o->maxResponseSize))
        ->type_name("string");
    app.add_option("--admin-listen", o->adminListen,
                   withDefault("address for /healthz, /readyz and /metrics; empty serves none "
                               "(default from $QUORVEL_MCP_ADMIN_LISTEN)",
                               o->adminListen))
        ->type_name("string");
  };
  c->run = [o](Invocation& inv) { return serveHosted(inv, *o); };
  return c;
}

}  // namespace quorvel::cmd
