/*
 * Turns a method, a path and a query into an authenticated HTTP exchange, and its outcome into a
 * body, a decoded value or an API error. A call passes three stages: request() builds and checks
 * the request, send() or getAsync() carries it out with retries, and body() sorts the result. The
 * blocking and the callback route share the first and last stage and the decoders, so both report
 * failures alike. failure() strikes the token from causes, and fromResponse() from messages and
 * bodies, before the error reaches the caller.
 */
#include "cli/pkg/quorvelclient/client.h"

#include <cmath>

#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/retry.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kRedacted = "[redacted]";

const char* const kNoBaseURL =
    "no base URL configured — set QUORVEL_BASE_URL, run `quorvel config set base_url <url>`, "
    "or pass --base-url to `auth login`";
const char* const kNoToken = "not authenticated — run `quorvel auth login`";

// JSON has no NaN or infinity; rather than let them turn into null, refuse the body.
core::result<void> checkEncodable(const json& v) {
  // The walk is depth first and stops at the first bad number. Only floats need the test, since
  // integers are finite by type; an empty array or object passes.
  if (v.is_number_float() && !std::isfinite(v.get<double>())) {
    double d = v.get<double>();
    return core::fail(std::string("unsupported value: ") + (std::isnan(d) ? "NaN"
                                                            : d > 0       ? "+Inf"
                                                                          : "-Inf"));
  }
  if (v.is_structured()) {
    // Iterating an object yields its values; the keys are strings and need no check.
    for (const json& e : v) {
      if (auto checked = checkEncodable(e); !checked) return checked;
    }
  }
  return {};
}

void redact(std::string& s, const std::string& secret) {
  // An empty secret matches at every position, so the loop below would insert markers without end.
  if (secret.empty()) return;
  // The search resumes behind the marker just written. A secret such as "red" occurs inside
  // "[redacted]" itself, and searching from `at` again would never finish.
  for (std::size_t at = s.find(secret); at != std::string::npos;
       at = s.find(secret, at + kRedacted.size())) {
    s.replace(at, secret.size(), kRedacted);
  }
}

// In keys as well as values: a backend may name the token as the field it rejects.
void redact(json& v, const std::string& secret) {
  if (secret.empty()) return;
  if (v.is_string()) {
    redact(v.get_ref<std::string&>(), secret);
  } else if (v.is_array()) {
    for (json& e : v) redact(e, secret);
  } else if (v.is_object()) {
    // Keys of a JSON object cannot be changed in place, so the object is rebuilt, but only when
    // some key holds the secret. The values are already redacted by then and are just moved
    // across.
    bool inKey = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      redact(it.value(), secret);
      inKey = inKey || it.key().find(secret) != std::string::npos;
    }
    if (!inKey) return;
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string key = it.key();
      redact(key, secret);
      out.emplace(std::move(key), std::move(it.value()));  // a key redacted alike keeps the first
    }
    v = std::move(out);
  }
}

}  // namespace

std::string userAgent() { return std::string("quorvel-cli/") + QUORVEL_VERSION; }

Client::Client(std::string baseURL, std::string token, std::chrono::milliseconds attemptTimeout)
    : baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      transport_(NewTransport(TransportOptions{.attemptTimeout = attemptTimeout})) {}

// A null `transport` is replaced by a new one with default options, so transport_ is set whichever
// constructor ran.
Client::Client(std::string baseURL, std::string token, core::Headers headers,
               std::shared_ptr<const Transport> transport)
    : baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      headers_(std::move(headers)),
      transport_(transport ? std::move(transport) : NewTransport()) {}

Client Client::withDeadline(std::chrono::steady_clock::time_point deadline) const {
  // The copy shares the transport, and with it the connections. Only send() looks at deadline_;
  // getAsync() goes by the deadline passed to it.
  Client c = *this;
  c.deadline_ = deadline;
  return c;
}

Client Client::withCausesWithheld() const {
  Client c = *this;
  c.causesWithheld_ = true;
  return c;
}

core::error Client::failure(ErrorCode code, std::string message, const HTTPRequest& req,
                            std::optional<core::error> cause) const {
  Error e;
  e.Code = code;
  e.Message = std::move(message);
  e.Method = req.method;
  e.URL = redactURL(req.url);
  if (cause) {
    // The cause's text is shown to users as it is; it must not carry the token.
    std::string text = cause->text();
    redact(text, token_);
    // A cause without the token is kept as it is, so core::find can still reach typed errors
    // inside it. Redacting reduces it to plain text.
    if (text != cause->text()) cause = core::error(std::move(text));
  }
  e.Cause = std::move(cause);
  e.CauseWithheld = causesWithheld_;
  return toError(std::move(e));
}

core::error Client::fromResponse(const HTTPResponse& resp, const HTTPRequest& req) const {
  // Message and body both derive from what the backend sent, so both are redacted below, the body
  // in its keys too.
  Error e = errorFromResponse(resp.status, resp.headers, resp.body);
  e.Method = req.method;
  e.URL = redactURL(req.url);
  // A backend that echoes the token back must not put it into our error output.
  redact(e.Message, token_);
  if (e.Body) redact(*e.Body, token_);
  return toError(std::move(e));
}

core::result<HTTPResponse> Client::send(const core::Context& ctx, const HTTPRequest& req) const {
  // A placeholder that the first attempt overwrites.
  core::result<HTTPResponse> res = core::fail("no attempt made");
  // The loop is left from inside: the last attempt breaks out below before any wait is computed.
  // With three attempts there are at most two waits, 200 ms and then 400 ms unless Retry-After
  // asks otherwise. A response of any status comes back as a success here; body() judges the
  // status.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto started = std::chrono::steady_clock::now();
    res = transport_->exchange(ctx, req);
    // An attempt that used up its whole time limit met a backend that does not answer; another
    // would only wait as long again, so a time-out ends the request like a response would. The
    // transport says so; the clock check covers a stand-in transport that does not.
    bool timedOut = !res && (core::find<TimedOut>(res.error()) != nullptr ||
                             std::chrono::steady_clock::now() - started >=
                                 transport_->options().attemptTimeout);
    // A method that is not safe to repeat is sent once, since the backend may have acted on it
    // even though no answer arrived.
    if (!retriesSafely(req.method) || attempt == kAttempts || !transient(res) || timedOut) break;
    // Uses the wall clock because Retry-After may name a calendar date; the deadline check below
    // uses the steady clock, which clock adjustments do not move.
    std::chrono::milliseconds wait = backoff(res, attempt, std::chrono::system_clock::now());
    // A wait that would end past the deadline is not begun: the answer in hand is the last.
    if (deadline_ && std::chrono::steady_clock::now() + wait >= *deadline_) break;
    // A cancelled wait drops the response in hand and reports the cancellation instead, which
    // body() then wraps as "request failed".
    if (!ctx.sleepFor(wait)) return core::fail(ctx.err().value_or(core::error("context canceled")));
  }
  return res;
}

core::result<HTTPRequest> Client::request(std::string_view method, std::string_view path,
                                          const Query& query,
                                          const std::optional<json>& body) const {
  // These two checks come before any URL exists, so their errors carry no method or URL. With both
  // settings missing, the base URL is reported first.
  if (baseURL_.empty()) return core::fail(Wrap(ErrorCode::Usage, kNoBaseURL));
  if (token_.empty()) return core::fail(Wrap(ErrorCode::Auth, kNoToken));
  auto url = joinURL(baseURL_, path);
  if (!url) return core::fail(Wrap(ErrorCode::Generic, "build URL", url.error()));

  HTTPRequest req;
  req.method = method;
  req.url = withQuery(std::move(*url), query);
  if (body) {
    if (auto checked = checkEncodable(*body); !checked) {
      return core::fail(Wrap(ErrorCode::Generic, "encode request body", checked.error()));
    }
    req.body = textfmt::toJSON(*body);
  }
  // The extra headers go in before the fixed ones, so the later set calls have the last word on a
  // name that both use.
  req.headers = headers_;
  req.headers.set("Authorization", "Bearer " + token_);
  req.headers.set("Accept", "application/json");
  req.headers.set("User-Agent", userAgent());
  if (req.body) req.headers.set("Content-Type", "application/json");

  // Requests that cannot be sent as they are fail at once, as no attempt would do better.
  std::optional<core::error> refused;
  // checkRequest is asked only once scheme and host have passed, so the more specific reason wins.
  if (std::string scheme = urlScheme(req.url); scheme != "http" && scheme != "https") {
    refused = core::error("unsupported protocol scheme " + textfmt::quote(scheme));
  } else if (urlHost(req.url).empty()) {
    refused = core::error("no Host in request URL");
  } else {
    if (auto checked = checkRequest(req); !checked) refused = checked.error();
  }
  // Goes through failure() like a transport error, so the cause is redacted and marked in the same
  // way and the user sees the same "request failed".
  if (refused) return core::fail(failure(ErrorCode::Network, "request failed", req, refused));
  return req;
}

core::result<std::string> Client::body(const HTTPRequest& req,
                                       core::result<HTTPResponse> res) const {
  // Without a response there are two cases: a Refusal explains itself and becomes the message,
  // while other errors become the cause under a general message.
  if (!res) {
    if (const Refusal* r = core::find<Refusal>(res.error())) {
      return core::fail(failure(ErrorCode::Network, r->message, req, std::nullopt));
    }
    return core::fail(failure(ErrorCode::Network, "request failed", req, res.error()));
  }
  // Tested before the status: a 500 whose body broke off is reported as a read failure, not as an
  // API error decoded from half a body.
  if (res->bodyError)
    return core::fail(failure(ErrorCode::Network, "read response", req, res->bodyError));
  // A 204 with no content gives an empty string, which is a success. A 3xx that gets this far is
  // an error like a 4xx.
  if (res->status >= 200 && res->status <= 299) return std::move(res->body);
  return core::fail(fromResponse(*res, req));
}

core::result<std::string> Client::Do(const core::Context& ctx, std::string_view method,
                                     std::string_view path, const Query& query,
                                     const std::optional<json>& body) const {
  auto req = request(method, path, query, body);
  if (!req) return core::fail(req.error());
  // The parameter `body` hides the member function of that name, hence `this->`.
  return this->body(*req, send(ctx, *req));
}

core::result<void> Client::GetJSON(const core::Context& ctx, std::string_view path,
                                   const Query& query, json* destination) const {
  auto body = Do(ctx, "GET", path, query);
  if (!body) return core::fail(body.error());
  // Without a destination the body is not parsed at all, so a 2xx answer that is not JSON
  // succeeds.
  if (destination == nullptr) return {};
  auto parsed = parseJSON(*body);
  if (!parsed) return core::fail(Wrap(ErrorCode::Generic, "decode response", parsed.error()));
  *destination = std::move(*parsed);
  return {};
}

core::result<json> Client::GetObject(const core::Context& ctx, std::string_view path,
                                     const Query& query) const {
  json v;
  if (auto got = GetJSON(ctx, path, query, &v); !got) return core::fail(got.error());
  if (auto e = expectObject(v); !e) {
    return core::fail(Wrap(ErrorCode::Generic, "decode response", e.error()));
  }
  return v;
}

namespace {

// P is deduced from the decoder passed in. A failed request passes through unchanged and keeps its
// own code and status; only a body that does not decode gets the "decode list response" wrapping.
template <class P>
core::result<P> decodeList(core::result<std::string> body,
                           core::result<P> (*decode)(std::string_view)) {
  if (!body) return core::fail(body.error());
  auto page = decode(*body);
  if (!page) return core::fail(Wrap(ErrorCode::Generic, "decode list response", page.error()));
  return page;
}

}  // namespace

core::result<Page> Client::ListPage(const core::Context& ctx, std::string_view path,
                                    const Query& query) const {
  return decodeList(Do(ctx, "GET", path, query), decodePage);
}

core::result<RowsPage> Client::ListRows(const core::Context& ctx, std::string_view path,
                                        const Query& query) const {
  return decodeList(Do(ctx, "GET", path, query), decodeRowsPage);
}

core::result<OrderedRowsPage> Client::ListOrderedRows(const core::Context& ctx,
                                                      std::string_view path,
                                                      const Query& query) const {
  return decodeList(Do(ctx, "GET", path, query), decodeOrderedRowsPage);
}

namespace {

// Takes the result of the GET rather than making the call, so that Whoami and McpAccessAsync can
// both use it.
core::result<Me> whoamiFrom(core::result<std::string> body) {
  if (!body) return core::fail(body.error());
  auto me = decodeWhoami(*body);
  if (!me) return core::fail(Wrap(ErrorCode::Generic, "decode /users/me/", me.error()));
  return me;
}

// The access an answer of the access path grants; nothing when the instance predates MCP
// access control (404) and the user must come from Whoami.
std::optional<core::result<Access>> accessFrom(core::result<std::string> body) {
  // Three outcomes: a decoded access, an error to report, or nullopt for a 404 alone. A 401 or a
  // time-out must not pass for an old instance, since legacyAccess grants "read_write".
  if (!body) {
    const Error* e = firstError(body.error());
    if (e == nullptr || e->Status != 404) return core::result<Access>(core::fail(body.error()));
    return std::nullopt;
  }
  auto access = decodeAccess(*body);
  if (!access)
    return core::result<Access>(
        core::fail(Wrap(ErrorCode::Generic, "decode /mcp/access/", access.error())));
  return access;
}

core::result<Access> legacyAccess(core::result<Me> me) {
  if (!me) return core::fail(me.error());
  return Access{"read_write", *me, true};
}

}  // namespace

core::result<Me> Client::Whoami(const core::Context& ctx) const {
  return whoamiFrom(Do(ctx, "GET", catalog::kMePath));
}

core::result<Access> Client::McpAccess(const core::Context& ctx) const {
  // The condition tests the optional, not the result inside it: a failed result is returned here,
  // and only the 404 case goes on to Whoami.
  if (auto access = accessFrom(Do(ctx, "GET", catalog::kAccessPath))) return std::move(*access);
  return legacyAccess(Whoami(ctx));
}

void Client::getAsync(const core::Context& ctx, std::shared_ptr<const HTTPRequest> req,
                      std::chrono::steady_clock::time_point deadline, int attempt,
                      std::chrono::milliseconds delay,
                      std::function<void(core::result<std::string>)> then) const {
  // The delay is waited out before the attempt, so it comes off the attempt's share: with the
  // deadline 5000 ms away and a delay of 400 ms, 4600 ms are left.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now() - delay);
  Transport::StartOptions how{
      .timeout = left, .delay = delay, .maxBodyBytes = kMaxAccessAnswerBytes};
  // The callback holds the transport for the next attempt; NewTransport's transports may be
  // let go of last on their own thread.
  transport_->start(ctx, *req, how,
                    [self = *this, ctx, req, deadline, attempt,
                     then = std::move(then)](core::result<HTTPResponse> res) mutable {
                      // Narrower than the test in send(): a 429 or a 500 is handed on at once,
                      // while a 503 is tried again.
                      if (attempt < kAttempts && momentary(res) && !ctx.done()) {
                        auto wait = backoff(res, attempt, std::chrono::system_clock::now());
                        // A wait that would end at or past the deadline is not begun.
                        if (std::chrono::steady_clock::now() + wait < deadline) {
                          // Moving the captures is sound because the callback returns right here
                          // and does not touch them again. The client copy, the context and the
                          // request travel on with the next attempt.
                          return self.getAsync(ctx, std::move(req), deadline, attempt + 1, wait,
                                               std::move(then));
                        }
                      }
                      // Reached only when no further attempt was started, so `then` runs once for
                      // the whole chain of attempts.
                      then(self.body(*req, std::move(res)));
                    });
}

void Client::McpAccessAsync(const core::Context& ctx, std::chrono::milliseconds timeout,
                            std::function<void(core::result<Access>)> done) const {
  // Fixed once for both GETs: if the access path takes 3 s of a 5 s timeout to answer 404, the
  // user lookup has the remaining 2 s, retries included.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Holds copies of the client and the context, because this function returns while the requests
  // are still under way.
  auto get = [self = *this, ctx, deadline](std::string_view path, auto then) {
    auto req = self.request("GET", path);
    // A request that cannot be built is reported on the calling thread, so `done` may run before
    // this function returns.
    if (!req) return then(core::result<std::string>(core::fail(req.error())));
    // Attempts share one request through the pointer, which keeps it alive from callback to
    // callback without copying it.
    self.getAsync(ctx, std::make_shared<const HTTPRequest>(std::move(*req)), deadline, 1,
                  std::chrono::milliseconds::zero(), std::move(then));
  };
  get(catalog::kAccessPath, [get, done](core::result<std::string> body) {
    // On a 404 the second GET starts from inside this callback, which is why `get` itself is
    // captured by value.
    if (auto access = accessFrom(std::move(body))) return done(std::move(*access));
    get(catalog::kMePath,
        [done](core::result<std::string> me) { done(legacyAccess(whoamiFrom(std::move(me)))); });
  });
}

}  // namespace quorvel::client
