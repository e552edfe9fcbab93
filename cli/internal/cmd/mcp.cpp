#include "cli/internal/cmd/mcp.h"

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
#include "cli/internal/hosted/hosted_server.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/core/heap.h"
#include "cli/pkg/decimal/lazy_gmp.h"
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
// so that a missing one stops them at once, never in the middle of a request, and take a
// long-lived server's heap (core::useServerHeap says why).
void prepareServer() {
  core::useServerHeap();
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
  auto server = mcp::NewServer(factory, logger, {.minimal = minimal, .readOnly = readOnly});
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

// The options of `mcp serve` as given: text where the value is checked when the command runs,
// so that the help shows a default taken from the environment as it is written there.
struct serveFlags {
  std::string listen;
  std::string backendURL;
  std::string allowedHosts;
  std::string allowedOrigins;
  std::size_t maxBackendRequests = 0;
  std::size_t maxCallerRequests = 0;
  std::size_t maxQueuedRequests = 0;
  std::string maxBodyMemory;
  std::string requestTimeout;
  std::string tokenCheckTimeout;
  std::string maxResponseSize;
  std::string adminListen;
};

// A size as the options take it: a whole number of bytes, or of KiB, MiB or GiB when followed
// by that unit; nothing for zero, an overflow or any other text.
constexpr std::pair<std::string_view, int> kSizeUnits[] = {{"GiB", 30}, {"MiB", 20}, {"KiB", 10}};

std::optional<std::size_t> parseSize(std::string_view text) {
  int shift = 0;
  for (auto [unit, bits] : kSizeUnits) {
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

// A size the way parseSize reads it, in the largest unit that holds it whole ("16MiB").
std::string sizeText(std::size_t n) {
  for (auto [unit, bits] : kSizeUnits) {
    if (n != 0 && n % (std::size_t{1} << bits) == 0) {
      return std::to_string(n >> bits) + std::string(unit);
    }
  }
  return std::to_string(n);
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

// A duration the way parseDuration reads it: whole seconds as "30s", else milliseconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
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

// A text from the environment, or `fallback` when the variable is unset or empty.
std::string textFromEnv(const core::System& sys, const char* name, std::string fallback) {
  std::string text = sys.getenv(name);
  return text.empty() ? fallback : text;
}

// The flags' values before the command line: each variable of `sys`'s environment that is set,
// else the setting's default.
serveFlags flagsFromEnv(const core::System& sys) {
  const hosted::Settings d;
  serveFlags f;
  std::string port = sys.getenv("PORT");
  f.listen = port.empty() ? d.listen : ":" + port;
  f.backendURL = sys.getenv("QUORVEL_MCP_BACKEND_URL");
  f.allowedHosts = sys.getenv("QUORVEL_MCP_ALLOWED_HOSTS");
  f.allowedOrigins = sys.getenv("QUORVEL_MCP_ALLOWED_ORIGINS");
  f.adminListen = textFromEnv(sys, "QUORVEL_MCP_ADMIN_LISTEN", d.adminListen);
  f.maxResponseSize =
      textFromEnv(sys, "QUORVEL_MCP_MAX_RESPONSE_SIZE", sizeText(d.endpoint.MaxResponseBytes));
  f.maxBodyMemory =
      textFromEnv(sys, "QUORVEL_MCP_MAX_BODY_MEMORY", sizeText(d.endpoint.MaxBodyMemory));
  f.requestTimeout =
      textFromEnv(sys, "QUORVEL_MCP_REQUEST_TIMEOUT", durationText(d.requestTimeout));
  f.tokenCheckTimeout = textFromEnv(sys, "QUORVEL_MCP_TOKEN_CHECK_TIMEOUT",
                                    durationText(d.endpoint.TokenCheckTimeout));
  f.maxBackendRequests =
      countFromEnv(sys, "QUORVEL_MCP_MAX_BACKEND_REQUESTS", d.endpoint.MaxRequestsPerBackend);
  f.maxCallerRequests =
      countFromEnv(sys, "QUORVEL_MCP_MAX_CALLER_REQUESTS", d.endpoint.MaxRequestsPerCaller);
  f.maxQueuedRequests = countFromEnv(sys, "QUORVEL_MCP_MAX_QUEUED_REQUESTS", d.maxQueuedRequests);
  return f;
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

// The settings the flags give; a usage error for the first value that does not parse, with
// what would.
core::result<hosted::Settings> settingsFrom(const serveFlags& o) {
  const hosted::Settings d;
  if (!o.backendURL.empty() && !httpURL(o.backendURL)) {
    return core::fail(Wrap(ErrorCode::Usage, "invalid --backend-url " +
                                                 textfmt::quote(o.backendURL) +
                                                 " \u2014 use an http or https URL"));
  }
  auto invalid = [](const char* flag, const std::string& value, const std::string& hint) {
    return core::fail(Wrap(ErrorCode::Usage, std::string("invalid ") + flag + " " +
                                                 textfmt::quote(value) + " \u2014 " + hint));
  };
  const std::string kSizeHint = "use a number of bytes, or of KiB, MiB or GiB, such as ";
  const std::string kTimeHint = "use a number of seconds or milliseconds, such as " +
                                durationText(d.requestTimeout) + " or 500ms";
  std::optional<std::size_t> maxResponse = parseSize(o.maxResponseSize);
  if (!maxResponse) {
    return invalid("--max-response-size", o.maxResponseSize,
                   kSizeHint + sizeText(d.endpoint.MaxResponseBytes));
  }
  std::optional<std::size_t> maxBodyMemory = parseSize(o.maxBodyMemory);
  if (!maxBodyMemory) {
    return invalid("--max-body-memory", o.maxBodyMemory,
                   kSizeHint + sizeText(d.endpoint.MaxBodyMemory));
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
  hosted::Settings settings = d;
  settings.listen = o.listen;
  settings.adminListen = o.adminListen;
  settings.endpoint.BackendURL = o.backendURL;
  settings.endpoint.AllowedHosts = std::move(*allowed);
  settings.endpoint.AllowedOrigins = std::move(*origins);
  settings.endpoint.MaxRequestsPerBackend = o.maxBackendRequests;
  settings.endpoint.MaxRequestsPerCaller = o.maxCallerRequests;
  settings.endpoint.MaxBodyMemory = *maxBodyMemory;
  settings.endpoint.TokenCheckTimeout = *tokenCheckTimeout;
  settings.endpoint.MaxResponseBytes = *maxResponse;
  settings.maxQueuedRequests = o.maxQueuedRequests;
  settings.requestTimeout = *requestTimeout;
  return settings;
}

status serveHosted(Invocation& inv, const serveFlags& flags) {
  prepareServer();
  core::result<hosted::Settings> settings = settingsFrom(flags);
  if (!settings) return core::fail(settings.error());
  // Before any thread starts (the outgoing transport's, the server's), so that they all inherit
  // the blocked signals.
  SignalScope signals(inv.ctx);
  hosted::HostedServer server(std::move(*settings), stderrLogger(inv.err));
  return server.run(signals.context());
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
  auto o = std::make_shared<serveFlags>(flagsFromEnv(sys));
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
