#include "cli/internal/hosted/http.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "cli/internal/mcp/logging.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/core/crypto.h"
#include "cli/pkg/mcpserver/bearer.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/mcpserver/origin.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/url.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::hosted {
namespace {

using mcpserver::HTTPCall;
using mcpserver::plainError;

constexpr std::string_view kResourceMetadataPath = "/.well-known/oauth-protected-resource";

std::string extraText(const mcpserver::TokenInfo& t, const char* key) {
  auto it = t.extra.find(key);
  return it != t.extra.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The path as a path router serves it: no empty or "." segments, ".." applied, a trailing
// slash kept.
std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (path.ends_with('/')) out += '/';
  return out;
}

httpserver::Response redirect(int status, std::string location) {
  httpserver::Response r;
  r.status = status;
  r.headers.add("Location", std::move(location));
  return r;
}

std::string withQuery(std::string path, const std::string& query) {
  return query.empty() ? path : path + "?" + query;
}

// The scheme the caller used: the first X-Forwarded-Proto entry when a proxy in front says so,
// else "http" for a loopback Host and "https" for any other.
core::result<std::string> requestScheme(const httpserver::Request& req) {
  std::string forwarded = req.headers.get("X-Forwarded-Proto");
  if (forwarded.empty()) return isLoopbackHost(req.headers.get("Host")) ? "http" : "https";
  std::string scheme = core::asciiLower(
      core::trim(std::string_view(forwarded).substr(0, forwarded.find(',')), core::kBlanks));
  if (scheme != "http" && scheme != "https") {
    return core::fail("unsupported X-Forwarded-Proto " + textfmt::quote(forwarded));
  }
  return scheme;
}

// How long a caller refused for want of a slot is asked to wait before trying again.
constexpr std::string_view kRetryAfterSeconds = "1";

// Requests in flight per key (a backend origin, a caller's fingerprint), each key up to a
// limit. A slot is held from admission to the end of the request; keys without requests in
// flight take no room.
class Slots {
 public:
  explicit Slots(std::size_t limit) : limit_(limit) {}

  // Releases its slot when destroyed; empty when the key had none free.
  class Slot {
   public:
    Slot() = default;
    Slot(Slots* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)) {}
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        key_ = std::move(o.key_);
      }
      return *this;
    }
    ~Slot() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    void release() {
      if (owner_ != nullptr) owner_->give(key_);
      owner_ = nullptr;
    }
    Slots* owner_ = nullptr;
    std::string key_;
  };

  Slot take(std::string key) {
    if (limit_ == 0) return Slot(this, {});
    std::lock_guard lock(mu_);
    std::size_t& n = inFlight_[key];
    if (n >= limit_) {
      if (n == 0) inFlight_.erase(key);
      return {};
    }
    ++n;
    return Slot(this, std::move(key));
  }

 private:
  void give(const std::string& key) {
    if (limit_ == 0) return;
    std::lock_guard lock(mu_);
    auto it = inFlight_.find(key);
    if (it != inFlight_.end() && --it->second == 0) inFlight_.erase(it);
  }

  const std::size_t limit_;
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> inFlight_;
};

// Bytes of request bodies held at once, up to a limit; a reservation gives its bytes back when
// destroyed.
class Budget {
 public:
  explicit Budget(std::size_t limit) : limit_(limit) {}

  class Reservation {
   public:
    Reservation() = default;
    Reservation(Budget* owner, std::size_t n) : owner_(owner), n_(n) {}
    Reservation(Reservation&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), n_(o.n_) {}
    Reservation& operator=(Reservation&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
        n_ = o.n_;
      }
      return *this;
    }
    ~Reservation() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    void release() {
      if (owner_ != nullptr) owner_->used_ -= n_;
      owner_ = nullptr;
    }
    Budget* owner_ = nullptr;
    std::size_t n_ = 0;
  };

  Reservation take(std::size_t n) {
    if (limit_ == 0) return Reservation(this, 0);
    std::size_t used = used_.load();
    do {
      if (n > limit_ - std::min(used, limit_)) return {};
    } while (!used_.compare_exchange_weak(used, used + n));
    return Reservation(this, n);
  }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// What the admission step of a POST learned and holds for it until it is answered.
struct Admitted {
  Slots::Slot caller, origin;
  Budget::Reservation body;
  std::string requestID;
  core::result<std::optional<mcpserver::TokenInfo>> verified = core::fail("token not checked");
};

struct EndpointState {
  explicit EndpointState(HTTPOptions o)
      : options(std::move(o)),
        origins(options.MaxRequestsPerBackend),
        callers(options.MaxRequestsPerCaller),
        checks(kMaxTokenChecks),
        bodies(options.MaxBodyMemory) {}

  HTTPOptions options;
  std::array<std::shared_ptr<const mcpserver::Server>, 4> servers;
  mcpserver::HTTPStage afterGate;  // denyWhenOff, then the transport
  Slots origins;
  Slots callers;
  Slots checks;  // one key: the token checks waiting on backends
  Budget bodies;
};

// Counts a refusal, when counting, and answers it.
httpserver::Response refused(const EndpointState& s, RefusalReason reason,
                             httpserver::Response response) {
  if (s.options.Metrics) s.options.Metrics->refusal(reason);
  return response;
}

// The reason of a refusal by the stages after the token gate, if the answer is one: the access
// refusal, the transport's own (a foreign Host on a loopback connection, a body over the limit).
std::optional<RefusalReason> laterRefusal(const HTTPCall& call, int status) {
  if (status == 403) {
    return modeOf(call.token) == "off" ? RefusalReason::accessMode : RefusalReason::host;
  }
  if (status == 413) return RefusalReason::size;
  return std::nullopt;
}

// A browser names the page that made a request in its Origin; only the endpoint's own origin
// and the allowed ones may reach it, so that no page elsewhere (or at a name rebound to this
// address) can use a browser's standing to call it. Requests without an Origin come from no
// browser page and pass.
std::optional<httpserver::Response> foreignOrigin(const HTTPOptions& o,
                                                  const httpserver::Request& req) {
  std::vector<std::string> values = req.headers.values("Origin");
  if (values.empty()) return std::nullopt;
  core::result<std::string> scheme = requestScheme(req);
  auto own =
      scheme ? mcpserver::parseOrigin(*scheme + "://" + req.headers.get("Host")) : std::nullopt;
  for (const std::string& value : values) {
    auto origin = mcpserver::parseOrigin(value);
    if (origin &&
        ((own && *origin == *own) || mcpserver::originMatches(o.AllowedOrigins, *origin))) {
      continue;
    }
    return plainError(403, "Forbidden: origin " + textfmt::quote(value) + " is not allowed");
  }
  return std::nullopt;
}

// 503 with Retry-After, counted as a refusal for load.
httpserver::Response overloaded(const EndpointState& s, std::string message) {
  httpserver::Response r = plainError(503, "Service Unavailable: " + std::move(message));
  r.headers.add("Retry-After", std::string(kRetryAfterSeconds));
  return refused(s, RefusalReason::load, std::move(r));
}

// The caller's share: a fingerprint of its token (the token itself is kept nowhere), or the one
// share of every request without a token.
std::string callerKey(const httpserver::Request& req) {
  std::string token = bearerToken(req.headers.get("Authorization"));
  if (token.empty()) return {};
  // Without a digest (no libcrypto), every token shares one bucket: the limit still holds.
  auto digest = core::sha256Hex(token);
  if (!digest) return "t:";
  return "t:" + digest->substr(0, 32);
}

// The stages of a request before the token gate, in order: the allow-list of hosts, the
// Origin of a browser page, the backend base URL, a slot of the caller and one of the backend
// origin. An answer when one refuses.
std::optional<httpserver::Response> beforeGate(EndpointState& s, const httpserver::Request& req,
                                               std::string& base, Admitted& held) {
  const HTTPOptions& o = s.options;
  std::string host = req.headers.get("Host");
  if (!o.AllowedHosts.empty() && !mcpserver::hostMatches(o.AllowedHosts, host)) {
    return refused(s, RefusalReason::host,
                   plainError(403, "Forbidden: host " + textfmt::quote(host) + " is not allowed"));
  }
  if (auto answer = foreignOrigin(o, req)) {
    return refused(s, RefusalReason::host, std::move(*answer));
  }
  core::result<std::string> url = backendURL(o, req);
  if (!url) {
    return refused(s, RefusalReason::host, plainError(400, "Bad Request: " + url.error().text()));
  }
  base = std::move(*url);
  // Taken before the token check, which is the first thing to wait on the backend.
  held.caller = s.callers.take(callerKey(req));
  if (!held.caller) return overloaded(s, "too many requests in flight from this caller");
  std::string origin = backendOrigin(base);
  held.origin = s.origins.take(origin);
  if (!held.origin) {
    return overloaded(s, "too many requests in flight to " + textfmt::quote(origin));
  }
  return std::nullopt;
}

mcpserver::BearerOptions gateOptions(const std::string& base) {
  return {.resourceMetadataURL = base + std::string(kResourceMetadataPath) + "/mcp",
          .acceptNoExpiry = true};
}

// The token gate's answer, counted as a refusal when it is a 401.
std::optional<httpserver::Response> gate(EndpointState& s, HTTPCall& call,
                                         const mcpserver::TokenVerifier& verifier,
                                         const std::string& base) {
  auto answer = mcpserver::checkBearerToken(call, verifier, gateOptions(base));
  if (answer && answer->status == 401) return refused(s, RefusalReason::token, std::move(*answer));
  return answer;
}

httpserver::Response servePost(EndpointState& s, const httpserver::Request& req) {
  HTTPCall call(req);
  const HTTPOptions& o = s.options;
  // Admitted: the stages before the gate, and the token check, have run already.
  auto* admitted = static_cast<Admitted*>(req.admission.get());
  Admitted own;
  if (call.headers.get("X-Request-ID").empty()) {
    call.headers.set("X-Request-ID", admitted ? admitted->requestID : newRequestID());
  }
  std::string base;
  if (admitted == nullptr) {
    if (auto answer = beforeGate(s, req, base, own)) return std::move(*answer);
  } else {
    base = backendURL(o, req).value_or(std::string());
  }
  auto verifier = [&o, admitted](const core::Context& ctx, const std::string& token,
                                 const HTTPCall& c) {
    if (admitted != nullptr) return admitted->verified;
    return verify(o, ctx, token, c);
  };
  if (auto answer = gate(s, call, verifier, base)) return std::move(*answer);
  if (call.token && req.deadline != std::chrono::steady_clock::time_point::max()) {
    call.token->extra["deadline_ns"] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(req.deadline.time_since_epoch())
            .count();
  }
  // After the gate, so that a caller without a valid token is told how to get one whatever
  // the method it tried first.
  if (req.method != "POST") {
    httpserver::Response r = plainError(405, "method not allowed");
    r.headers.add("Allow", "POST");
    return r;
  }
  httpserver::Response answer = s.afterGate(call);
  if (auto reason = laterRefusal(call, answer.status)) {
    return refused(s, *reason, std::move(answer));
  }
  return answer;
}

// The room a request's body will take: what it declares, or the most the server reads.
std::size_t declaredBody(const httpserver::Request& req) {
  std::string length = req.headers.get("Content-Length");
  if (length.empty()) return req.headers.has("Transfer-Encoding") ? kServerBodyLimit : 0;
  return core::parseDecimal(length, kServerBodyLimit).value_or(kServerBodyLimit);
}

// The admission step of a POST to "/mcp": every stage up to the token gate without a worker,
// the token verified asynchronously, and room for the body once the caller is known.
void admitPost(const std::shared_ptr<EndpointState>& state, const httpserver::Request& head,
               std::function<void(httpserver::Admission)> done) {
  EndpointState& s = *state;
  auto held = std::make_shared<Admitted>();
  held->requestID = head.headers.get("X-Request-ID");
  if (held->requestID.empty()) held->requestID = newRequestID();
  std::string base;
  if (auto answer = beforeGate(s, head, base, *held)) return done({std::move(*answer), nullptr});
  // No token, or no bearer one: the gate answers without asking anyone.
  std::string token = bearerToken(head.headers.get("Authorization"));
  HTTPCall call(head);
  if (token.empty()) {
    auto never = [](const core::Context&, const std::string&,
                    const HTTPCall&) -> core::result<std::optional<mcpserver::TokenInfo>> {
      return core::fail("no token to verify");
    };
    return done({gate(s, call, never, base), nullptr});
  }
  Slots::Slot check = s.checks.take({});
  if (!check) return done({overloaded(s, "too many token checks in flight"), nullptr});

  auto timeout = s.options.TokenCheckTimeout;
  if (head.deadline != std::chrono::steady_clock::time_point::max()) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    head.deadline - std::chrono::steady_clock::now()));
  }
  client::Client c = newClient(s.options, base, token, held->requestID);
  auto bodySize = declaredBody(head);
  c.McpAccessAsync(
      head.ctx, timeout,
      [state, held, base, bodySize, check = std::make_shared<Slots::Slot>(std::move(check)),
       call = std::make_shared<HTTPCall>(std::move(call)),
       done = std::move(done)](core::result<client::Access> access) mutable {
        *check = {};
        EndpointState& s = *state;
        held->verified = judge(s.options, base, std::move(access));
        auto stored = [&held](const core::Context&, const std::string&, const HTTPCall&) {
          return held->verified;
        };
        if (auto answer = gate(s, *call, stored, base)) return done({std::move(*answer), nullptr});
        held->body = s.bodies.take(bodySize);
        if (!held->body) return done({overloaded(s, "too many request bodies in memory"), nullptr});
        done({std::nullopt, held});
      });
}

// The route table's answer, and the route that gave it.
std::pair<std::string_view, httpserver::Response> route(const httpserver::Handler& endpoint,
                                                        const httpserver::Request& req) {
  if (!mcpserver::validHostHeader(req.headers.get("Host"))) {
    return {"none", plainError(400, "malformed Host header")};
  }
  if (std::string clean = cleanPath(req.path); clean != req.path) {
    // A clean path never begins with "//"; escaped, it cannot begin with "/\" either, which a
    // browser reads the same way: as the name of another site.
    return {"none", redirect(307, withQuery(client::escapePath(clean), req.query))};
  }
  if (req.path == "/mcp") return {"/mcp", endpoint(req)};
  if (req.path == "/mcp/") return {"/mcp/", redirect(308, withQuery("/mcp", req.query))};
  return {"none", plainError(404, "404 page not found")};
}

// An IPv4 address as URL parsers read a host of one to four numbers, each decimal, hexadecimal
// after "0x" or octal after "0" (127.1, 0x7f.0.0.1, 0177.0.0.1, 2130706433), the last filling
// the bytes that are left; nothing for any other host, which is then a name.
std::optional<std::uint32_t> ipv4Number(std::string_view host) {
  std::vector<std::uint64_t> parts;
  while (parts.size() < 5) {
    auto dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    int base = 10;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
      base = 8;
      part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return {};
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return {};
  std::uint64_t last = parts.back();
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return {};
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return {};
    address |= parts[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

// A URL's host in one spelling per address: an IPv4 address in any form that URL parsers
// accept, or mapped into IPv6 ([::ffff:127.0.0.1]), as dotted decimal; any other IPv6 address
// in brackets as RFC 5952 writes it; a name as it is.
std::string addressSpelling(std::string_view host) {
  namespace ip = boost::asio::ip;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    boost::system::error_code ec;
    ip::address_v6 v6 = ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (ec) return std::string(host);
    if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
    return "[" + v6.to_string() + "]";
  }
  if (auto v4 = ipv4Number(host)) return ip::address_v4(*v4).to_string();
  return std::string(host);
}

// The transport observer that counts backend exchanges in `metrics`; none without metrics.
decltype(client::TransportOptions::observer) backendObserver(std::shared_ptr<Metrics> metrics) {
  if (!metrics) return nullptr;
  return [metrics](const core::result<client::HTTPResponse>& result,
                   std::chrono::steady_clock::duration elapsed) {
    metrics->backendRequest(result, elapsed);
  };
}

}  // namespace

namespace {

core::result<std::shared_ptr<EndpointState>> endpointState(HTTPOptions options) {
  if (!options.HTTPClient) {
    // Enough idle handles that a busy endpoint keeps its backend connections open for reuse.
    options.HTTPClient = client::NewTransport({.attemptTimeout = std::chrono::seconds(30),
                                               .maxIdleHandles = 256,
                                               .maxBodyBytes = options.MaxResponseBytes,
                                               .crossOriginRedirects = false,
                                               .observer = backendObserver(options.Metrics)});
  }
  auto state = std::make_shared<EndpointState>(options);
  mcp::serverHooks hooks = options.Metrics ? toolServerHooks(options.Metrics) : mcp::serverHooks{};
  for (int i = 0; i < 4; ++i) {
    auto server = mcp::NewServer(clientFor(options), options.Logger,
                                 {.minimal = i >= 2, .readOnly = i % 2 == 1}, hooks);
    if (!server) return core::fail(server.error());
    state->servers[i] = *server;
  }
  // The chooser refers to the state that owns it, so a raw pointer cannot dangle.
  const EndpointState* raw = state.get();
  state->afterGate = denyWhenOff(mcpserver::streamableHTTP(
      [raw](const HTTPCall& call) -> const mcpserver::Server& {
        return *raw->servers[serverIndex(call)];
      },
      {.maxBodyBytes = kMaxBodyBytes}));
  return state;
}

}  // namespace

core::result<httpserver::Handler> newHandler(HTTPOptions options) {
  auto routes = newRoutes(std::move(options));
  if (!routes) return core::fail(routes.error());
  return std::move(routes->handler);
}

core::result<Routes> newRoutes(HTTPOptions options) {
  std::shared_ptr<Metrics> metrics = options.Metrics;
  auto state = endpointState(std::move(options));
  if (!state) return core::fail(state.error());
  httpserver::Handler endpoint = [state = *state](const httpserver::Request& req) {
    return servePost(*state, req);
  };
  Routes out;
  if (!metrics) {
    out.handler = [endpoint](const httpserver::Request& req) {
      return route(endpoint, req).second;
    };
  } else {
    out.handler = [endpoint, metrics](const httpserver::Request& req) {
      auto inFlight = metrics->inFlight();
      auto [name, answer] = route(endpoint, req);
      // The one 400 that no route gives is the malformed Host.
      if (name == "none" && answer.status == 400) metrics->refusal(RefusalReason::host);
      metrics->request(name, answer.status);
      return std::move(answer);
    };
  }
  // Only a request to the endpoint itself has its token checked and may read a body (every
  // method: a caller without a valid token is told how to get one whatever it tried first);
  // every other request is answered here, from its header, by the route table.
  out.admit = [state = *state, handler = out.handler, metrics](
                  const httpserver::Request& head,
                  std::function<void(httpserver::Admission)> done) {
    if (head.path != "/mcp" || !mcpserver::validHostHeader(head.headers.get("Host"))) {
      return done({handler(head), nullptr});
    }
    if (metrics) {
      done = [metrics, done = std::move(done)](httpserver::Admission a) {
        if (a.answer) metrics->request("/mcp", a.answer->status);
        done(std::move(a));
      };
    }
    admitPost(state, head, std::move(done));
  };
  return out;
}

core::result<httpserver::Handler> newEndpoint(HTTPOptions options) {
  auto state = endpointState(std::move(options));
  if (!state) return core::fail(state.error());
  return [state = *state](const httpserver::Request& req) { return servePost(*state, req); };
}

std::function<void(int)> countServerRefusals(std::shared_ptr<Metrics> metrics) {
  return [metrics](int status) {
    metrics->request("none", status);
    if (status == 413 || status == 431) metrics->refusal(RefusalReason::size);
    if (status == 503) metrics->refusal(RefusalReason::load);
  };
}

std::string bearerToken(std::string_view authorization) {
  return mcpserver::bearerToken(authorization);
}

core::result<std::string> backendURL(const HTTPOptions& o, const httpserver::Request& req) {
  if (!o.BackendURL.empty()) {
    std::string_view url = o.BackendURL;
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
  }
  std::string host = req.headers.get("Host");
  if (!mcpserver::validHostHeader(host)) {
    return core::fail("malformed Host header " + textfmt::quote(host));
  }
  core::result<std::string> scheme = requestScheme(req);
  if (!scheme) return core::fail(scheme.error());
  return *scheme + "://" + host;
}

std::string backendOrigin(std::string_view baseURL) {
  std::string scheme = client::urlScheme(baseURL);
  std::string authority = core::asciiLower(client::urlHost(baseURL));
  std::string_view host = authority, port;
  std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = std::string_view(authority).substr(0, colon);
    port = std::string_view(authority).substr(colon + 1);
  }
  while (host.ends_with('.')) host.remove_suffix(1);
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port = {};
  std::string out = scheme + "://" + addressSpelling(host);
  if (!port.empty()) out += ":" + std::string(port);
  return out;
}

bool isLoopbackHost(std::string_view host) { return mcpserver::isLoopbackHost(host); }

std::string newRequestID() {
  // Random bytes come from a store of each thread's, filled for 64 ids at a time: a call into
  // the generator for every request cost more than the rest of making the id.
  constexpr std::size_t kIDBytes = 8;
  thread_local std::array<unsigned char, 64 * kIDBytes> pool{};
  thread_local std::size_t used = pool.size();
  if (used == pool.size() && core::randomBytes(pool)) used = 0;
  if (used < pool.size()) {
    std::string out = core::lowerHex(std::span(pool).subspan(used, kIDBytes));
    used += kIDBytes;
    return out;
  }
  // No random source: the clock still makes ids that rarely repeat.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string out;
  auto n = static_cast<unsigned long long>(ns);
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n > 0);
  return out;
}

mcp::ClientFactory clientFor(HTTPOptions o) {
  return [o = std::move(o)](const core::Context&,
                            const mcpserver::Request& req) -> core::result<client::Client> {
    const mcpserver::RequestMeta& meta = req.meta();
    if (!meta.token || !meta.headers) {
      return core::fail(client::Wrap(client::ErrorCode::Auth, "no bearer token on this request"));
    }
    client::Client c = newClient(o, extraText(*meta.token, "backend_url"),
                                 bearerToken(meta.headers->get("Authorization")),
                                 meta.headers->get("X-Request-ID"));
    // The POST's deadline, when it has one, bounds the retries of its backend requests.
    if (auto d = meta.token->extra.find("deadline_ns");
        d != meta.token->extra.end() && d->is_number_integer()) {
      auto ns = std::chrono::nanoseconds(d->get<std::int64_t>());
      c = c.withDeadline(std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(ns)));
    }
    return c;
  };
}

client::Client newClient(const HTTPOptions& o, std::string baseURL, std::string token,
                         std::string requestID) {
  core::Headers headers;
  if (!requestID.empty()) headers.add("X-Request-ID", std::move(requestID));
  return client::Client(std::move(baseURL), std::move(token), std::move(headers), o.HTTPClient)
      .withCausesWithheld();
}

core::result<std::optional<mcpserver::TokenInfo>> verify(const HTTPOptions& o,
                                                         const core::Context& ctx,
                                                         const std::string& token,
                                                         const HTTPCall& call) {
  core::result<std::string> base = backendURL(o, call.http);
  if (!base) return core::fail(base.error());
  client::Client c = newClient(o, *base, token, call.headers.get("X-Request-ID"));
  return judge(o, *base, c.McpAccess(ctx));
}

core::result<std::optional<mcpserver::TokenInfo>> judge(const HTTPOptions& o,
                                                        const std::string& base,
                                                        core::result<client::Access> access) {
  mcpserver::TokenInfo info;
  info.extra["backend_url"] = base;
  if (!access) {
    client::Denial denial = client::AccessDenial(access.error());
    if (denial.denied) {
      info.extra["mode"] = "off";
      info.extra["denied"] = denial.code;
      info.extra["denied_msg"] = denial.detail;
      return info;
    }
    const client::Error* e = client::firstError(access.error());
    if (e != nullptr && (e->Status == 401 || e->Status == 403)) {
      return core::fail(mcpserver::invalidToken(e->Message));
    }
    return core::fail(core::error::wrap("could not verify the token with " + base, access.error()));
  }
  if (access->Legacy && o.Logger) {
    o.Logger->warn("instance predates MCP access control; serving every tool",
                   {{"backend_url", base}});
  }
  info.userId = std::to_string(access->User.ID);
  info.extra["mode"] = access->Mode;
  return info;
}

std::string modeOf(const std::optional<mcpserver::TokenInfo>& info) {
  if (!info) return "off";
  return extraText(*info, "mode");
}

mcpserver::HTTPStage denyWhenOff(mcpserver::HTTPStage next) {
  return [next = std::move(next)](HTTPCall& call) {
    if (modeOf(call.token) != "off") return next(call);
    std::string reason, message;
    if (call.token) {
      reason = extraText(*call.token, "denied");
      message = extraText(*call.token, "denied_msg");
    }
    // nlohmann::json keeps members sorted: code, message, reason.
    nlohmann::json body = {
        {"error", {{"code", "mcp_access_denied"}, {"message", message}, {"reason", reason}}}};
    return httpserver::Response::json(403, textfmt::toJSON(body, {.escapeHTML = true}) + "\n");
  };
}

int serverIndex(const HTTPCall& call) {
  auto minimalValue = mcpserver::queryValue(call.http.query, "minimal");
  std::string m = minimalValue ? core::asciiLower(*minimalValue) : "";
  bool minimal = m == "1" || m == "yes" || m == "true";
  bool readOnly = modeOf(call.token) != "read_write";
  return 2 * static_cast<int>(minimal) + static_cast<int>(readOnly);
}

}  // namespace quorvel::hosted
