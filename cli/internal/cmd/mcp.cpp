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
#include <variant>
#include <vector>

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

// The options of `mcp serve`, a row each, in the order help shows them. A row names the flag, the
// variable its default comes from, the kind of value it takes, the member of hosted::Settings it
// sets and its help (to which the default and its variable are added). The kind says how the
// value is read: a count as a number by the parser; a size, a duration or a list as text checked
// when the command runs, so that the help shows a default from the environment as it is written
// there; a text as it is, or checked by the row's `valid`.
struct ServeOption {
  enum Kind { count, size, duration, text, list };
  template <class T>
  using Field = T& (*)(hosted::Settings&);
  using Member =
      std::variant<Field<std::size_t>, Field<std::chrono::milliseconds>, Field<std::string>,
                   Field<std::vector<std::string>>, Field<std::vector<mcpserver::OriginPattern>>>;

  std::string_view flag;
  std::string_view variable;
  Kind kind;
  Member member;
  std::string_view help;
  // A text's check and a list's form, for the message of a value that does not pass.
  bool (*valid)(std::string_view) = nullptr;
  std::string_view hint = {};
  // Written before the variable's value: $PORT holds a port alone.
  std::string_view variablePrefix = {};
};

bool httpURL(std::string_view url) {
  std::string head = core::asciiLower(url.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

using hosted::HTTPOptions;
using hosted::Settings;

// The member a row sets: one of Settings, or of the endpoint's options within it.
template <auto M>
constexpr auto& of(Settings& s) {
  return s.*M;
}
template <auto M>
constexpr auto& ofEndpoint(Settings& s) {
  return s.endpoint.*M;
}

constexpr ServeOption kServeOptions[] = {
    {"--listen", "PORT", ServeOption::text, of<&Settings::listen>, "address to listen on", nullptr,
     "", ":"},
    {"--backend-url", "QUORVEL_MCP_BACKEND_URL", ServeOption::text,
     ofEndpoint<&HTTPOptions::BackendURL>,
     "Quorvel API base URL; empty derives it from each request's Host header",
     [](std::string_view url) { return url.empty() || httpURL(url); }, "use an http or https URL"},
    {"--allowed-hosts", "QUORVEL_MCP_ALLOWED_HOSTS", ServeOption::list,
     ofEndpoint<&HTTPOptions::AllowedHosts>,
     "comma-separated Host names and *.suffix patterns to serve; a Host with a port is served "
     "only where a pattern names that port (api.example.com:8443) or any port (localhost:*); "
     "empty serves any",
     nullptr,
     "use host names and *.suffix patterns, comma-separated, each with :port or :* where a Host "
     "carries a port"},
    {"--allowed-origins", "QUORVEL_MCP_ALLOWED_ORIGINS", ServeOption::list,
     ofEndpoint<&HTTPOptions::AllowedOrigins>,
     "comma-separated origins (https://app.example, https://*.example.com) and host patterns "
     "whose browser pages may call the endpoint besides its own; a request without Origin is "
     "always served",
     nullptr,
     "use origins such as https://app.example, with host names or *.suffix patterns, "
     "comma-separated"},
    {"--max-backend-requests", "QUORVEL_MCP_MAX_BACKEND_REQUESTS", ServeOption::count,
     ofEndpoint<&HTTPOptions::MaxRequestsPerBackend>,
     "most requests in flight to one backend; more get 503 (0: no limit)"},
    {"--max-caller-requests", "QUORVEL_MCP_MAX_CALLER_REQUESTS", ServeOption::count,
     ofEndpoint<&HTTPOptions::MaxRequestsPerCaller>,
     "most requests in flight from one token (requests without one count as one caller); more "
     "get 503 (0: no limit)"},
    {"--max-queued-requests", "QUORVEL_MCP_MAX_QUEUED_REQUESTS", ServeOption::count,
     of<&Settings::maxQueuedRequests>,
     "most requests waiting for a worker when all are busy; more get 503"},
    {"--max-body-memory", "QUORVEL_MCP_MAX_BODY_MEMORY", ServeOption::size,
     ofEndpoint<&HTTPOptions::MaxBodyMemory>,
     "most bytes of request bodies held at once, in bytes or with a KiB, MiB or GiB suffix; more "
     "get 503"},
    {"--request-timeout", "QUORVEL_MCP_REQUEST_TIMEOUT", ServeOption::duration,
     of<&Settings::requestTimeout>,
     "longest one request may take, token check, backend calls and their retries included, in s "
     "or ms"},
    {"--token-check-timeout", "QUORVEL_MCP_TOKEN_CHECK_TIMEOUT", ServeOption::duration,
     ofEndpoint<&HTTPOptions::TokenCheckTimeout>,
     "longest the check of a caller's token with the backend may take, in s or ms"},
    {"--max-response-size", "QUORVEL_MCP_MAX_RESPONSE_SIZE", ServeOption::size,
     ofEndpoint<&HTTPOptions::MaxResponseBytes>,
     "most of one backend response to read, in bytes or with a KiB, MiB or GiB suffix; a larger "
     "one fails the call"},
    {"--admin-listen", "QUORVEL_MCP_ADMIN_LISTEN", ServeOption::text, of<&Settings::adminListen>,
     "address for /healthz, /readyz and /metrics; empty serves none"},
};

// Whether the kinds agree with the members they set, checked as the program is compiled.
template <class T>
constexpr bool sets(const ServeOption& row) {
  return std::holds_alternative<ServeOption::Field<T>>(row.member);
}
constexpr bool kindsMatchMembers() {
  for (const ServeOption& row : kServeOptions) {
    bool ok = false;
    switch (row.kind) {
      case ServeOption::count:
      case ServeOption::size:
        ok = sets<std::size_t>(row);
        break;
      case ServeOption::duration:
        ok = sets<std::chrono::milliseconds>(row);
        break;
      case ServeOption::text:
        ok = sets<std::string>(row);
        break;
      case ServeOption::list:
        ok =
            sets<std::vector<std::string>>(row) || sets<std::vector<mcpserver::OriginPattern>>(row);
        break;
    }
    if (!ok) return false;
  }
  return true;
}
static_assert(kindsMatchMembers(), "a row of kServeOptions sets a member of another kind");

// The value of each option as given, a row's at its index: a count as the parser reads it,
// any other kind as text.
struct ServeValue {
  std::string text;
  std::size_t count = 0;
};
using ServeValues = std::vector<ServeValue>;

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
  std::optional<std::uint64_t> n = core::parseDecimal(text, SIZE_MAX >> shift);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<std::size_t>(*n) << shift;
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

// The longest duration the options take, in seconds or milliseconds alike: far past any use,
// and far enough from the clock's range that adding it to "now" cannot overflow.
constexpr std::uint64_t kMaxDuration = 999'999'999;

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
  std::optional<std::uint64_t> n = core::parseDecimal(text, kMaxDuration);
  if (!n || *n == 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(*n) * scale);
}

// A duration the way parseDuration reads it: whole seconds as "30s", else milliseconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// A member's default, written as its option takes it. A list's is empty: any is served.
void writeDefault(const ServeOption& row, ServeValue& v, const std::size_t& m) {
  if (row.kind == ServeOption::size) {
    v.text = sizeText(m);
  } else {
    v.count = m;
  }
}
void writeDefault(const ServeOption&, ServeValue& v, const std::chrono::milliseconds& m) {
  v.text = durationText(m);
}
void writeDefault(const ServeOption&, ServeValue& v, const std::string& m) { v.text = m; }
template <class T>
void writeDefault(const ServeOption&, ServeValue&, const std::vector<T>&) {}

// The options' values before the command line: each variable of `sys`'s environment that is
// set, else the member's default. A count whose variable holds no number keeps its default.
ServeValues valuesFromEnv(const core::System& sys) {
  hosted::Settings d;
  ServeValues values;
  for (const ServeOption& row : kServeOptions) {
    ServeValue v;
    std::visit([&](auto field) { writeDefault(row, v, field(d)); }, row.member);
    std::string set = sys.getenv(std::string(row.variable));
    if (!set.empty() && row.kind == ServeOption::count) {
      v.count = core::parseDecimal(set, SIZE_MAX).value_or(v.count);
    } else if (!set.empty()) {
      v.text = std::string(row.variablePrefix) + set;
    }
    values.push_back(std::move(v));
  }
  return values;
}

// The option's help with its variable, and its default shown the way the other commands show
// theirs.
std::string optionHelp(const ServeOption& row, const ServeValue& v) {
  if (row.kind == ServeOption::count) {
    return fmt::format("{} (default {} from ${})", row.help, v.count, row.variable);
  }
  std::string help = fmt::format("{} (default from ${})", row.help, row.variable);
  if (v.text.empty()) return help;
  return help + " (default " + textfmt::quote(v.text) + ")";
}

// A usage error for a value that does not parse, with what would.
core::error invalid(const ServeOption& row, const std::string& value, std::string_view hint) {
  return Wrap(ErrorCode::Usage,
              fmt::format("invalid {} {} \u2014 {}", row.flag, textfmt::quote(value), hint));
}

// Sets a member from its option's value; a usage error for a value that does not parse.
status assign(const ServeOption& row, const ServeValue& v, std::size_t& m) {
  if (row.kind == ServeOption::count) {
    m = v.count;
    return {};
  }
  std::optional<std::size_t> n = parseSize(v.text);
  if (!n) {
    return core::fail(invalid(
        row, v.text, "use a number of bytes, or of KiB, MiB or GiB, such as " + sizeText(m)));
  }
  m = *n;
  return {};
}
status assign(const ServeOption& row, const ServeValue& v, std::chrono::milliseconds& m) {
  std::optional<std::chrono::milliseconds> d = parseDuration(v.text);
  if (!d) {
    return core::fail(invalid(
        row, v.text,
        "use a number of seconds or milliseconds, such as " + durationText(m) + " or 500ms"));
  }
  m = *d;
  return {};
}
status assign(const ServeOption& row, const ServeValue& v, std::string& m) {
  if (row.valid != nullptr && !row.valid(v.text)) return core::fail(invalid(row, v.text, row.hint));
  m = v.text;
  return {};
}
core::result<std::vector<std::string>> parseList(std::string_view text, std::vector<std::string>&) {
  return mcpserver::parseHostPatterns(text);
}
core::result<std::vector<mcpserver::OriginPattern>> parseList(
    std::string_view text, std::vector<mcpserver::OriginPattern>&) {
  return mcpserver::parseOriginPatterns(text);
}
template <class T>
status assign(const ServeOption& row, const ServeValue& v, std::vector<T>& m) {
  auto list = parseList(v.text, m);
  if (!list) {
    return core::fail(Wrap(ErrorCode::Usage,
                           fmt::format("{}: {} \u2014 {}", row.flag, list.error().text(), row.hint),
                           list.error()));
  }
  m = std::move(*list);
  return {};
}

// The settings the options give, set row by row from a default-built Settings; the first value
// that does not parse is a usage error that says what would.
core::result<hosted::Settings> settingsFrom(const ServeValues& values) {
  hosted::Settings settings;
  for (std::size_t i = 0; i < std::size(kServeOptions); ++i) {
    const ServeOption& row = kServeOptions[i];
    status set =
        std::visit([&](auto field) { return assign(row, values[i], field(settings)); }, row.member);
    if (!set) return core::fail(set.error());
  }
  return settings;
}

status serveHosted(Invocation& inv, const hosted::Settings& settings) {
  prepareServer();
  // Before any thread starts (the outgoing transport's, the server's), so that they all inherit
  // the blocked signals.
  SignalScope signals(inv.ctx);
  hosted::HostedServer server(settings, stderrLogger(inv.err));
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

std::unique_ptr<Command> newMcpServeCmd(const core::System& sys, ServeAction serve) {
  auto c = makeCommand("serve", "Serve Quorvel as a stateless streamable-HTTP MCP server.");
  c->longHelp = kServeLong;
  auto values = std::make_shared<ServeValues>(valuesFromEnv(sys));
  c->options = [values](CLI::App& app) {
    for (std::size_t i = 0; i < std::size(kServeOptions); ++i) {
      const ServeOption& row = kServeOptions[i];
      ServeValue& v = (*values)[i];
      std::string flag(row.flag), help = optionHelp(row, v);
      if (row.kind == ServeOption::count) {
        app.add_option(flag, v.count, help)->type_name("int");
      } else {
        app.add_option(flag, v.text, help)->type_name("string");
      }
    }
  };
  if (!serve) serve = serveHosted;
  c->run = [values, serve](Invocation& inv) -> status {
    core::result<hosted::Settings> settings = settingsFrom(*values);
    if (!settings) return core::fail(settings.error());
    return serve(inv, *settings);
  };
  return c;
}

}  // namespace quorvel::cmd
