#include "cli/internal/sandbox/oauth.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

#include "cli/internal/sandbox/consent_page.h"
#include "cli/internal/sandbox/query.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/core/crypto.h"
#include "cli/pkg/textfmt/base64.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/percent.h"

namespace quorvel::sandbox {

using httpserver::Request;
using httpserver::Response;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kResourceMetadataPath = "/.well-known/oauth-protected-resource";
constexpr std::string_view kServerMetadataPath = "/.well-known/oauth-authorization-server";
constexpr std::string_view kRegisterPath = "/register";
constexpr std::string_view kAuthorizePath = "/authorize";
constexpr std::string_view kTokenPath = "/token";

constexpr std::size_t kMaxRedirectURIs = 8;
constexpr std::size_t kMaxURILength = 2000;
constexpr std::size_t kMaxClientName = 200;
constexpr std::size_t kMaxState = 1024;

std::string dumpJSON(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Answers that carry a secret, or depend on one, are never stored by a cache on the way.
Response noStore(Response r) {
  r.headers.set("Cache-Control", "no-store");
  r.headers.set("Pragma", "no-cache");
  return r;
}

Response oauthError(int status, std::string_view error, std::string_view description) {
  return noStore(
      Response::json(status, dumpJSON({{"error", error}, {"error_description", description}})));
}

Response methodNotAllowed(std::string_view allow) {
  Response r = oauthError(405, "invalid_request", "method not allowed");
  r.headers.set("Allow", std::string(allow));
  return r;
}

// A code, token, ticket or client id: 32 bytes of the random source, in URL-safe Base64.
core::result<std::string> secretText() {
  std::array<unsigned char, 32> bytes{};
  if (auto ok = core::randomBytes(bytes); !ok) return core::fail(ok.error());
  return textfmt::base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      textfmt::Base64Alphabet::url);
}

// What a secret is filed under: its digest, so that the state holds nothing a caller could use.
core::result<std::string> fileName(std::string_view secret) { return core::sha256Hex(secret); }

// BASE64URL(SHA-256(verifier)), the S256 challenge of a PKCE verifier.
core::result<std::string> s256(std::string_view verifier) {
  auto hex = core::sha256Hex(verifier);
  if (!hex) return core::fail(hex.error());
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
    bytes.push_back(static_cast<char>(textfmt::hexDigitValue((*hex)[i]) * 16 +
                                      textfmt::hexDigitValue((*hex)[i + 1])));
  }
  return textfmt::base64Encode(bytes, textfmt::Base64Alphabet::url);
}

// A PKCE verifier or challenge: 43 to 128 unreserved characters.
bool pkceText(std::string_view s) {
  if (s.size() < 43 || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

// The scheme and authority of a URL, and where its path begins.
struct URLParts {
  std::string scheme;     // lower case
  std::string authority;  // as written
  std::string host;       // lower case; an IPv6 literal keeps its brackets
  std::size_t pathStart = 0;
};

std::optional<URLParts> splitURL(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  URLParts p;
  p.scheme = core::asciiLower(url.substr(0, colon));
  std::size_t start = colon + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  p.authority = std::string(url.substr(start, end - start));
  p.pathStart = end;
  std::string_view a = p.authority;
  if (a.empty() || a.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (a.front() == '[') {
    std::size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = core::asciiLower(a.substr(0, close + 1));
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    std::size_t c = a.find(':');
    p.host = core::asciiLower(a.substr(0, c));
    if (c != std::string_view::npos) port = a.substr(c + 1);
  }
  if (p.host.empty() || p.host == "[]") return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return p;
}

bool loopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 1;
  int digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0 && digits <= 3;
}

// Why a redirect URI cannot be registered, or nothing when it can: https, or http to a loopback
// host (the native client's own listener); no fragment, no user part, nothing unprintable.
std::optional<std::string> redirectProblem(std::string_view uri) {
  if (uri.size() > kMaxURILength) return "a redirect URI is longer than 2000 characters";
  if (std::any_of(uri.begin(), uri.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b >= 0x7f;
      })) {
    return "a redirect URI holds a blank or a character outside printable ASCII";
  }
  if (uri.find('#') != std::string_view::npos) return "a redirect URI must not have a fragment";
  auto parts = splitURL(uri);
  if (!parts) return "a redirect URI must be an absolute http or https URL";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && loopbackHost(parts->host)) return std::nullopt;
  return "a redirect URI must use https, or http to localhost or a loopback address";
}

// A URL with its scheme and host in lower case, the rest as written: the form in which two
// names of one resource compare equal.
std::string canonicalURL(std::string_view url) {
  auto parts = splitURL(url);
  if (!parts) return std::string(url);
  std::string out = parts->scheme + "://" + core::asciiLower(parts->authority);
  out += url.substr(parts->pathStart);
  return out;
}

bool isForm(const Request& req) {
  std::string type = req.headers.get("Content-Type");
  std::string_view media = core::trim(std::string_view(type).substr(0, type.find(';')), " \t");
  return core::iequals(media, "application/x-www-form-urlencoded");
}

// The first key of `keys` that `q` holds more than once: OAuth requests name each once.
std::optional<std::string_view> repeated(const Query& q,
                                         std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (q.values(k).size() > 1) return k;
  }
  return std::nullopt;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The redirect to `uri` with `kv` added to its query.
Response redirectTo(std::string uri, const Params& kv) {
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : kv) {
    uri += sep;
    uri += k;
    uri += '=';
    textfmt::appendFormEncoded(uri, v);
    sep = '&';
  }
  Response r = noStore(Response::text(302, ""));
  r.headers.set("Location", std::move(uri));
  return r;
}

// --- what the authority holds ----------------------------------------------------------------

// Every entry has its place in the order of making (`made`), by which the oldest goes first when
// there is no more room, and the time it expires.
struct Client {
  std::string name;
  std::vector<std::string> redirectURIs;
  std::uint64_t made = 0;
  Clock::time_point expires = Clock::time_point::max();
};

struct Consent {
  std::string clientId, redirectURI, state, challenge;
  std::uint64_t made;
  Clock::time_point expires;
};

struct Code {
  std::string clientId, redirectURI, challenge;
  std::uint64_t made;
  Clock::time_point redeemBy;
  // Kept past `redeemBy` once redeemed, until the token it gave expires, so that a second use
  // can revoke that token.
  Clock::time_point expires;
  std::string token;  // the file name of the token it gave; empty until redeemed
};

struct Token {
  std::uint64_t made;
  Clock::time_point expires;
};

// Drops what has expired and, while `m` is full, what is oldest, so that one more fits.
template <class Map>
void makeRoom(Map& m, std::size_t max, Clock::time_point now) {
  std::erase_if(m, [&](const auto& kv) { return kv.second.expires <= now; });
  while (!m.empty() && m.size() >= max) {
    auto oldest = std::min_element(m.begin(), m.end(), [](const auto& a, const auto& b) {
      return a.second.made < b.second.made;
    });
    m.erase(oldest);
  }
}

}  // namespace

struct Authority::State {
  std::string origin;
  std::uint64_t made = 0;                                // how many entries were made so far
  std::map<std::string, Client, std::less<>> clients;    // by client id (public, not secret)
  std::map<std::string, Consent, std::less<>> consents;  // by file name of the ticket
  std::map<std::string, Code, std::less<>> codes;        // by file name of the code
  std::map<std::string, Token, std::less<>> tokens;      // by file name of the token
};

struct Authority::Call {
  const Request& req;
  Query query;  // the query string, or the form of a POST
  Clock::time_point now;
  std::string origin;
  std::string resource;
};

Authority::Authority(const core::System& clock, const Store& store, DemoToken signedIn,
                     AuthorityOptions options)
    : clock_(clock),
      store_(store),
      signedIn_(std::move(signedIn)),
      options_(std::move(options)),
      state_(std::make_unique<State>()) {}

Authority::~Authority() = default;

void Authority::setOrigin(std::string origin) {
  std::lock_guard lock(mu_);
  state_->origin = std::move(origin);
}

std::string Authority::resource() const {
  if (!options_.resource.empty()) return options_.resource;
  std::lock_guard lock(mu_);
  return state_->origin.empty() ? std::string() : state_->origin + "/mcp";
}

std::optional<Response> Authority::handle(const Request& req) const {
  using Fn = Response (Authority::*)(const Call&) const;
  struct Route {
    std::string path;
    std::string_view method;
    Fn fn;
  };
  std::string resource = this->resource();
  std::string resourcePath;
  if (auto parts = splitURL(resource)) {
    resourcePath = resource.substr(parts->pathStart);
    resourcePath = resourcePath.substr(0, resourcePath.find_first_of("?#"));
    if (resourcePath == "/") resourcePath.clear();
  }
  // The protected-resource metadata where clients look for it: with the endpoint's path
  // inserted, with the hosted endpoint's own path /mcp (which its challenge names, whatever a
  // front before it adds), and at the root, which the MCP texts have clients try next.
  const std::vector<Route> routes = {
      {std::string(kResourceMetadataPath) + resourcePath, "GET", &Authority::resourceMetadata},
      {std::string(kResourceMetadataPath) + "/mcp", "GET", &Authority::resourceMetadata},
      {std::string(kResourceMetadataPath), "GET", &Authority::resourceMetadata},
      {std::string(kServerMetadataPath), "GET", &Authority::metadata},
      {std::string(kRegisterPath), "POST", &Authority::registerClient},
      {std::string(kAuthorizePath), "GET", &Authority::authorize},
      {std::string(kAuthorizePath), "POST", &Authority::answerConsent},
      {std::string(kTokenPath), "POST", &Authority::token},
  };
  bool known = false;
  std::string allow;
  for (const Route& r : routes) {
    if (r.path != req.path) continue;
    known = true;
    if (r.method != req.method) {
      if (allow.find(r.method) == std::string::npos) {
        allow += (allow.empty() ? "" : ", ") + std::string(r.method);
      }
      continue;
    }
    std::string origin;
    {
      std::lock_guard lock(mu_);
      origin = state_->origin;
    }
    if (origin.empty()) {
      return oauthError(503, "temporarily_unavailable", "the sandbox is not serving yet");
    }
    Call call{req, {}, clock_.now(), std::move(origin), std::move(resource)};
    if (req.method == "POST") {
      if (req.body.size() > options_.maxBody) {
        return oauthError(413, "invalid_request", "the request body is too large");
      }
      if (r.fn != &Authority::registerClient) {
        if (!isForm(req)) {
          return oauthError(400, "invalid_request",
                            "the body must be application/x-www-form-urlencoded");
        }
        call.query = Query::parse(req.body);
      }
    } else {
      call.query = Query::parse(req.query);
    }
    return (this->*r.fn)(call);
  }
  if (!known) return std::nullopt;
  return methodNotAllowed(allow);
}

Response Authority::resourceMetadata(const Call& call) const {
  return Response::json(200, dumpJSON({{"resource", call.resource},
                                       {"authorization_servers", {call.origin}},
                                       {"bearer_methods_supported", {"header"}},
                                       {"resource_name", "Quorvel (sandbox)"}}));
}

Response Authority::metadata(const Call& call) const {
  const std::string& o = call.origin;
  return Response::json(200, dumpJSON({{"issuer", o},
                                       {"authorization_endpoint", o + std::string(kAuthorizePath)},
                                       {"token_endpoint", o + std::string(kTokenPath)},
                                       {"registration_endpoint", o + std::string(kRegisterPath)},
                                       {"response_types_supported", {"code"}},
                                       {"response_modes_supported", {"query"}},
                                       {"grant_types_supported", {"authorization_code"}},
                                       {"code_challenge_methods_supported", {"S256"}},
                                       {"token_endpoint_auth_methods_supported", {"none"}},
                                       {"authorization_response_iss_parameter_supported", true}}));
}

Response Authority::registerClient(const Call& call) const {
  auto parsed = textfmt::parseOutsideJSON(call.req.body);
  if (!parsed || !parsed->is_object()) {
    return oauthError(400, "invalid_client_metadata", "the body must be a JSON object");
  }
  const json& m = *parsed;
  const json uris = m.value("redirect_uris", json());
  if (!uris.is_array() || uris.empty() || uris.size() > kMaxRedirectURIs) {
    return oauthError(400, "invalid_redirect_uri",
                      "redirect_uris must list one to eight redirect URIs");
  }
  Client client;
  for (const json& u : uris) {
    if (!u.is_string()) return oauthError(400, "invalid_redirect_uri", "a redirect URI is text");
    const std::string& s = u.get_ref<const std::string&>();
    if (auto problem = redirectProblem(s)) return oauthError(400, "invalid_redirect_uri", *problem);
    client.redirectURIs.push_back(s);
  }
  // A list of texts that, when given, must hold `needed`.
  auto lacks = [&](const char* key, std::string_view needed) {
    if (!m.contains(key)) return false;
    const json& v = m[key];
    if (!v.is_array()) return true;
    bool found = false;
    for (const json& e : v) {
      if (!e.is_string()) return true;
      found = found || e.get_ref<const std::string&>() == needed;
    }
    return !found;
  };
  if (lacks("grant_types", "authorization_code")) {
    return oauthError(400, "invalid_client_metadata",
                      "grant_types must include authorization_code, the one grant served here");
  }
  if (lacks("response_types", "code")) {
    return oauthError(400, "invalid_client_metadata", "response_types must include code");
  }
  if (m.contains("client_name")) {
    if (!m["client_name"].is_string() ||
        m["client_name"].get_ref<const std::string&>().size() > kMaxClientName) {
      return oauthError(400, "invalid_client_metadata",
                        "client_name must be text of at most 200 bytes");
    }
    client.name = m["client_name"].get<std::string>();
  }
  auto id = secretText();
  if (!id) return oauthError(500, "server_error", "no random bytes for a client id");
  json answer = {
      {"client_id", *id},
      {"client_id_issued_at",
       std::chrono::duration_cast<std::chrono::seconds>(call.now.time_since_epoch()).count()},
      {"redirect_uris", client.redirectURIs},
      // Public clients only: what a client asked for beyond these is not served.
      {"grant_types", {"authorization_code"}},
      {"response_types", {"code"}},
      {"token_endpoint_auth_method", "none"}};
  if (!client.name.empty()) answer["client_name"] = client.name;
  {
    std::lock_guard lock(mu_);
    makeRoom(state_->clients, options_.maxClients, call.now);
    client.made = ++state_->made;
    state_->clients.emplace(*id, std::move(client));
  }
  return noStore(Response::json(201, dumpJSON(answer)));
}

// GET /authorize: the request is checked, then the signed-in user is asked. Until the client
// and its redirect URI are known good, a failure is told to the person in the browser and never
// sent to the redirect URI; after that, it goes back to the client there, as OAuth has it.
Response Authority::authorize(const Call& call) const {
  const Query& q = call.query;
  std::string clientId = q.first("client_id").value_or("");
  std::string redirectURI = q.first("redirect_uri").value_or("");
  std::string clientName;
  {
    std::lock_guard lock(mu_);
    auto it = state_->clients.find(clientId);
    if (q.values("client_id").size() != 1 || it == state_->clients.end()) {
      return consentProblem(400, "The application asking for access is not registered here.");
    }
    const auto& uris = it->second.redirectURIs;
    if (q.values("redirect_uri").size() != 1 ||
        std::find(uris.begin(), uris.end(), redirectURI) == uris.end()) {
      return consentProblem(400,
                            "The address this sign-in would return to is not one the "
                            "application registered.");
    }
    clientName = it->second.name;
  }
  std::string state = q.first("state").value_or("");
  auto refuse = [&](std::string_view error, std::string_view description) {
    Params kv = {{"error", std::string(error)}, {"error_description", std::string(description)}};
    if (!state.empty() && state.size() <= kMaxState) kv.emplace_back("state", state);
    kv.emplace_back("iss", call.origin);
    return redirectTo(redirectURI, kv);
  };
  if (auto k = repeated(
          q, {"response_type", "state", "code_challenge", "code_challenge_method", "scope"})) {
    return refuse("invalid_request", fmt::format("{} is given more than once", *k));
  }
  if (q.first("response_type") != "code") {
    return refuse("unsupported_response_type", "response_type must be code");
  }
  if (state.empty() || state.size() > kMaxState) {
    return refuse("invalid_request", "state is required (at most 1024 characters)");
  }
  std::string challenge = q.first("code_challenge").value_or("");
  if (!pkceText(challenge)) {
    return refuse("invalid_request", "code_challenge is required: PKCE is required here");
  }
  if (q.first("code_challenge_method") != "S256") {
    return refuse("invalid_request", "code_challenge_method must be S256");
  }
  for (const std::string& r : q.values("resource")) {
    if (canonicalURL(r) != canonicalURL(call.resource)) {
      return refuse("invalid_target", "resource must name this instance's MCP endpoint");
    }
  }
  auto ticket = secretText();
  auto name = ticket ? fileName(*ticket) : core::result<std::string>(core::fail(ticket.error()));
  if (!name) return consentProblem(500, "The sandbox could not start this sign-in.");
  {
    std::lock_guard lock(mu_);
    makeRoom(state_->consents, options_.maxConsents, call.now);
    state_->consents.emplace(*name, Consent{clientId, redirectURI, state, challenge, ++state_->made,
                                            call.now + options_.consentLifetime});
  }
  ConsentView view;
  view.ticket = *ticket;
  view.clientName = clientName;
  if (auto parts = splitURL(redirectURI)) {
    view.redirectHost = parts->host;
    view.loopbackRedirect = loopbackHost(parts->host);
  }
  view.resource = call.resource;
  view.mode = signedIn_.mode;
  if (auto user = store_.stored("users", signedIn_.userId)) {
    view.userName = user->data.value("name", "");
    view.userEmail = user->data.value("email", "");
  }
  return consentPage(view);
}

// POST /authorize: the signed-in user's answer on the consent page, which names the sign-in by
// the ticket only that page was given. A ticket is answered once. (Anyone who reaches the
// sandbox may answer as its signed-in user, as anyone may use its printed demo tokens: it has
// no login to protect.)
Response Authority::answerConsent(const Call& call) const {
  // A browser names the page a form was sent from: an answer sent from another site's page is
  // not the signed-in user's.
  std::string from = call.req.headers.get("Origin");
  if (!from.empty() && from != call.origin) {
    return consentProblem(403, "This answer was sent from another site's page.");
  }
  std::string decision = call.query.first("decision").value_or("");
  if ((decision != "allow" && decision != "deny") ||
      repeated(call.query, {"decision", "consent"})) {
    return consentProblem(400, "Choose Allow or Deny.");
  }
  auto name = fileName(call.query.first("consent").value_or(""));
  if (!name) return consentProblem(500, "The sandbox could not read this answer.");
  Consent consent;
  {
    std::lock_guard lock(mu_);
    auto it = state_->consents.find(*name);
    bool live = it != state_->consents.end() && it->second.expires > call.now;
    if (live) consent = std::move(it->second);
    if (it != state_->consents.end()) state_->consents.erase(it);
    if (!live) {
      return consentProblem(400,
                            "This sign-in has expired or was already answered: start it again "
                            "from the application.");
    }
  }
  Params kv;
  if (decision == "deny") {
    kv = {{"error", "access_denied"}, {"error_description", "the user denied access"}};
  } else {
    auto code = secretText();
    auto codeName = code ? fileName(*code) : core::result<std::string>(core::fail(code.error()));
    if (!codeName) return consentProblem(500, "The sandbox could not finish this sign-in.");
    {
      std::lock_guard lock(mu_);
      makeRoom(state_->codes, options_.maxCodes, call.now);
      Clock::time_point by = call.now + options_.codeLifetime;
      state_->codes.emplace(*codeName, Code{consent.clientId, consent.redirectURI,
                                            consent.challenge, ++state_->made, by, by, ""});
    }
    kv = {{"code", *code}};
  }
  kv.emplace_back("state", consent.state);
  kv.emplace_back("iss", call.origin);
  return redirectTo(consent.redirectURI, kv);
}

// POST /token, grant authorization_code. A code is spent by the first attempt to redeem it,
// whether or not that attempt succeeds, so that there is no second try (at a verifier, say).
Response Authority::token(const Call& call) const {
  const Query& q = call.query;
  if (auto k = repeated(q, {"grant_type", "code", "redirect_uri", "client_id", "code_verifier"})) {
    return oauthError(400, "invalid_request", fmt::format("{} is given more than once", *k));
  }
  auto grant = q.first("grant_type");
  if (!grant) return oauthError(400, "invalid_request", "grant_type is required");
  if (*grant != "authorization_code") {
    return oauthError(400, "unsupported_grant_type", "the one grant served is authorization_code");
  }
  std::string clientId = q.first("client_id").value_or("");
  auto codeName = fileName(q.first("code").value_or(""));
  auto tokenText = secretText();
  auto tokenName =
      tokenText ? fileName(*tokenText) : core::result<std::string>(core::fail(tokenText.error()));
  if (!codeName || !tokenName) return oauthError(500, "server_error", "no digest or random bytes");
  Code code;
  {
    std::lock_guard lock(mu_);
    if (!state_->clients.contains(clientId)) {
      return oauthError(401, "invalid_client", "unknown client_id");
    }
    auto it = state_->codes.find(*codeName);
    if (it == state_->codes.end()) {
      return oauthError(400, "invalid_grant", "the code is unknown, expired or already used");
    }
    if (!it->second.token.empty()) {
      state_->tokens.erase(it->second.token);
      state_->codes.erase(it);
      return oauthError(400, "invalid_grant",
                        "the code was already used; the token it gave is revoked");
    }
    code = std::move(it->second);
    state_->codes.erase(it);
  }
  if (code.redeemBy <= call.now) {
    return oauthError(400, "invalid_grant", "the code is unknown, expired or already used");
  }
  if (code.clientId != clientId) {
    return oauthError(400, "invalid_grant", "the code was issued to another client");
  }
  if (q.first("redirect_uri") != code.redirectURI) {
    return oauthError(400, "invalid_grant",
                      "redirect_uri differs from the one of the authorization request");
  }
  std::string verifier = q.first("code_verifier").value_or("");
  auto challenge = s256(verifier);
  if (!challenge) return oauthError(500, "server_error", "no digest");
  if (!pkceText(verifier) || *challenge != code.challenge) {
    return oauthError(400, "invalid_grant", "code_verifier does not match the code_challenge");
  }
  for (const std::string& r : q.values("resource")) {
    if (canonicalURL(r) != canonicalURL(call.resource)) {
      return oauthError(400, "invalid_target", "resource must name this instance's MCP endpoint");
    }
  }
  Clock::time_point expires = call.now + options_.tokenLifetime;
  {
    std::lock_guard lock(mu_);
    makeRoom(state_->tokens, options_.maxTokens, call.now);
    state_->tokens.emplace(*tokenName, Token{++state_->made, expires});
    // The spent code stays, holding the token's name, for as long as the token lasts.
    makeRoom(state_->codes, options_.maxCodes, call.now);
    code.expires = expires;
    code.token = *tokenName;
    state_->codes.emplace(*codeName, std::move(code));
  }
  return noStore(Response::json(200, dumpJSON({{"access_token", *tokenText},
                                               {"token_type", "Bearer"},
                                               {"expires_in", options_.tokenLifetime.count()}})));
}

std::optional<DemoToken> Authority::holder(std::string_view accessToken) const {
  if (accessToken.empty()) return std::nullopt;
  auto name = fileName(accessToken);
  if (!name) return std::nullopt;
  Clock::time_point now = clock_.now();
  std::lock_guard lock(mu_);
  auto it = state_->tokens.find(*name);
  if (it == state_->tokens.end()) return std::nullopt;
  if (it->second.expires <= now) {
    state_->tokens.erase(it);
    return std::nullopt;
  }
  return signedIn_;
}

}  // namespace quorvel::sandbox
