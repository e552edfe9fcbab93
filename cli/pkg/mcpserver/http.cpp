#include "cli/pkg/mcpserver/http.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/mcpserver/version.h"
#include "cli/pkg/textfmt/base64.h"
#include "cli/pkg/textfmt/percent.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace mcpserver {
namespace {

constexpr std::string_view kFirstStatelessVersion = "2026-07-28";

// Every value of a header joined as one list, the way repeated list headers combine.
std::string joined(const core::Headers& h, std::string_view name) {
  std::string out;
  for (const auto& v : h.values(name)) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

// The value a mirrored header stands for: the decoded "=?base64?…?=" form, or the plain value
// when it holds only visible ASCII, blanks and tabs.
std::optional<std::string> headerValue(std::string_view v) {
  constexpr std::string_view open = "=?base64?", close = "?=";
  if (v.size() >= open.size() + close.size() && v.starts_with(open) && v.ends_with(close)) {
    auto decoded =
        textfmt::base64Decode(v.substr(open.size(), v.size() - open.size() - close.size()),
                              textfmt::Base64Alphabet::standard, true);
    return decoded ? std::optional(std::move(*decoded)) : std::nullopt;
  }
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u >= 0x7F) return std::nullopt;
  }
  return std::string(v);
}

std::string stringAt(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The protocol version a message names in params._meta; empty when none.
std::string bodyVersion(const Json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return {};
  auto meta = params->find("_meta");
  if (meta == params->end()) return {};
  return stringAt(*meta, kMetaProtocolVersion);
}

// Why a stateless-revision request's headers do not mirror its body; nothing when they do.
std::optional<std::string> headerMismatch(const core::Headers& h, const Json& message,
                                          const std::string& version) {
  struct Mirror {
    std::string_view header;
    std::string body;
    bool required;
  };
  std::string method = stringAt(message, "method");
  std::vector<Mirror> mirrors = {{"Mcp-Protocol-Version", version, true},
                                 {"Mcp-Method", method, true}};
  static const Json none;
  auto found = message.find("params");
  const Json& params = found != message.end() ? *found : none;
  if (method == "tools/call" || method == "prompts/get") {
    mirrors.push_back({"Mcp-Name", stringAt(params, "name"), params.contains("name")});
  } else if (method == "resources/read") {
    mirrors.push_back({"Mcp-Name", stringAt(params, "uri"), params.contains("uri")});
  }
  for (const auto& m : mirrors) {
    if (!h.has(m.header)) {
      if (!m.required) continue;
      return fmt::format("Header mismatch: missing {} header", m.header);
    }
    std::string raw = h.get(m.header);
    auto value = headerValue(raw);
    if (!value) return fmt::format("Header mismatch: {} header value is malformed", m.header);
    if (*value != m.body) {
      return fmt::format("Header mismatch: {} header value '{}' does not match body value '{}'",
                         m.header, *value, m.body);
    }
  }
  return std::nullopt;
}

// The HTTP status of a stateless-revision answer.
int statusFor(const Answer& answer) {
  if (!answer.errorCode) return 200;
  switch (*answer.errorCode) {
    case kUnsupportedProtocolVersion:
    case kHeaderMismatch:
    case kMissingRequiredClientCapability:
      return 400;
    case kMethodNotFound:
      return 404;
    default:
      return 200;
  }
}

httpserver::Response jsonAnswer(int status, const Json& body) {
  return httpserver::Response::json(status, toText(body));
}

httpserver::Response accepted() {
  httpserver::Response r;
  r.status = 202;
  return r;
}

std::string supportedList() {
  std::string out;
  for (const auto& v : supportedVersions()) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

// The checks that come before the body is read as JSON; nothing when the request passes.
std::optional<httpserver::Response> refuse(const HTTPCall& call, const StreamableHTTPOptions& o) {
  const httpserver::Request& req = call.http;
  if (o.protectLoopbackHost && req.localLoopback) {
    std::string host = call.headers.get("Host");
    if (!isLoopbackHost(host)) {
      return plainError(403, "Forbidden: invalid Host header " + textfmt::quote(host));
    }
  }
  std::string version = call.headers.get("Mcp-Protocol-Version");
  if (!version.empty() && !isSupportedVersion(version) && version < kFirstStatelessVersion) {
    return plainError(400, "Bad Request: Unsupported protocol version (supported versions: " +
                               supportedList() + ")");
  }
  if (mediaType(call.headers.get("Content-Type")) != "application/json") {
    return plainError(415, "Content-Type must be 'application/json'");
  }
  std::string accept = joined(call.headers, "Accept");
  if (!acceptAdmits(accept, "application/json") || !acceptAdmits(accept, "text/event-stream")) {
    return plainError(400, "Accept must contain both 'application/json' and 'text/event-stream'");
  }
  if (req.body.size() > o.maxBodyBytes) {
    return plainError(413, fmt::format("request body exceeds {} bytes", o.maxBodyBytes));
  }
  return std::nullopt;
}

Json* memberAt(Json& container, std::size_t i) {
  if (container.is_array()) return &container.get_ref<Json::array_t&>()[i];
  return &(container.get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
}

// Frees a parsed message, children before parents, holding nothing but the path to the member
// being freed (the parser bounds its depth). The value's own destructor first moves the members
// of each container onto a stack of its own, which for a long array costs as much memory as the
// array again, at the moment the memory should be going down.
void dispose(Json& root) {
  struct Level {
    Json* node;
    std::size_t next = 0;  // the first member not yet looked at
  };
  std::vector<Level> path{{&root}};
  while (!path.empty()) {
    Level& top = path.back();
    Json& node = *top.node;
    std::size_t n = node.is_structured() ? node.size() : 0;
    Json* child = nullptr;
    while (top.next < n && child == nullptr) {
      Json* m = memberAt(node, top.next++);
      if (m->is_structured() && !m->empty()) child = m;
    }
    if (child != nullptr) {
      path.push_back({child});
      continue;
    }
    // Only scalars and empty containers are left: destroying them takes no memory.
    if (node.is_array()) node.get_ref<Json::array_t&>().clear();
    if (node.is_object()) node.get_ref<Json::object_t&>().clear();
    node = nullptr;
    path.pop_back();
  }
}

// What one JSON-RPC message of a POST comes to: the HTTP status it gets when it is the whole body,
// and its response text (none for a notification or a response).
struct Outcome {
  int status = 202;
  std::optional<std::string> text;
};

Outcome refused(int status, const Json& id, const core::error& why) {
  return {status, toText(jsonrpc::errorResponse(id, why))};
}

// A request that the stateless revisions' rules refuse before the server sees it; nothing when
// it passes them. `version` is what the body names in _meta (empty when nothing, or not a text),
// `claimed` the Mcp-Protocol-Version header.
std::optional<Outcome> refuseStateless(const core::Headers& h, const Json& message, const Json& id,
                                       const std::string& version, const std::string& claimed) {
  const Json* meta = metaOf(message);
  if (version.empty()) {
    // The header speaks for a body that names no version: a version the server does not know
    // is unsupported, a known one makes the body a request of that revision, which lacks its
    // required fields.
    if (!isSupportedVersion(claimed)) return refused(400, id, unsupportedVersion(claimed));
    if (auto malformed = malformedMeta(meta)) return refused(400, id, *malformed);
  }
  if (auto why = headerMismatch(h, message, version)) {
    return Outcome{400, toText(jsonrpc::errorResponse(id, kHeaderMismatch, *why))};
  }
  if (isModernVersion(version)) {
    if (auto malformed = malformedMeta(meta)) return refused(400, id, *malformed);
  }
  return std::nullopt;
}

// Answers one message of the POST as the transport answers a body that is that message alone.
Outcome answerMessage(const Server& server, const StreamableHTTPOptions& o, HTTPCall& call,
                      const RequestMeta& meta, const Json& message, bool inBatch) {
  jsonrpc::Classified c = jsonrpc::classify(message);
  if (c.kind == jsonrpc::Kind::invalid) return refused(400, c.id, *c.reason);
  if (inBatch) {
    if (auto why = jsonrpc::refuseInBatch(message)) return refused(400, c.id, *why);
  }
  if (c.kind != jsonrpc::Kind::request) {
    (void)server.answer(call.http.serverCtx, message, meta);
    return {};
  }

  std::string version = bodyVersion(message);
  std::string claimed = call.headers.get("Mcp-Protocol-Version");
  // An `initialize` whose body names no version opens a legacy session whatever the header
  // says: a client that speaks both eras may send its newest version there.
  bool dualEraInitialize =
      version.empty() && isModernVersion(claimed) && stringAt(message, "method") == "initialize";
  bool stateless = version >= kFirstStatelessVersion ||
                   (claimed >= kFirstStatelessVersion && !dualEraInitialize);
  if (stateless) {
    if (auto refusal = refuseStateless(call.headers, message, c.id, version, claimed)) {
      return std::move(*refusal);
    }
  }
  core::Context ctx = stateless && o.propagateCancel ? call.http.ctx : call.http.serverCtx;
  std::optional<Answer> answer = server.answer(ctx, message, meta);
  if (!answer) return {};
  return {stateless ? statusFor(*answer) : 200, std::move(answer->text)};
}

httpserver::Response respond(Outcome outcome) {
  if (!outcome.text) return accepted();
  return httpserver::Response::json(outcome.status, std::move(*outcome.text));
}

// A batch, in a POST of the one revision that has them: every member answered in turn as it
// would be alone (one after another, so a batch holds no more of the server at once than one
// request does), the responses gathered into one array. The POST's body limit and the parser's
// value bound have already applied to the batch as a whole.
httpserver::Response answerBatch(const Server& server, const StreamableHTTPOptions& o,
                                 HTTPCall& call, const RequestMeta& meta, const Json& batch) {
  if (auto why = jsonrpc::refuseBatch(batch)) return respond(refused(400, nullptr, *why));
  std::vector<std::string> responses;
  for (const Json& member : batch) {
    Outcome one = answerMessage(server, o, call, meta, member, true);
    if (one.text) responses.push_back(std::move(*one.text));
  }
  std::optional<std::string> text = jsonrpc::batchResponse(responses);
  if (!text) return accepted();
  return httpserver::Response::json(200, std::move(*text));
}

// The revision a POST is of, for the rules that depend on it before any message is read: the
// header's, or, without one, 2025-03-26, the revision before the header existed.
std::string postRevision(const HTTPCall& call) {
  std::string claimed = call.headers.get("Mcp-Protocol-Version");
  return claimed.empty() ? std::string(kBatchVersion) : claimed;
}

httpserver::Response serve(const ServerChooser& chooser, const StreamableHTTPOptions& o,
                           HTTPCall& call) {
  if (call.http.method != "POST") {
    httpserver::Response r = plainError(405, "method not allowed");
    r.headers.add("Allow", "POST");
    return r;
  }
  if (auto refusal = refuse(call, o)) return std::move(*refusal);

  core::result<Json> message = jsonrpc::parse(call.http.body);
  if (!message) return jsonAnswer(400, jsonrpc::errorResponse(nullptr, message.error()));
  struct Disposer {
    Json& message;
    ~Disposer() { dispose(message); }
  } disposer{*message};
  bool batch = message->is_array() && hasBatches(postRevision(call));
  if (!batch) {
    // Refused before a server is chosen: a batch of another revision, or no message at all.
    jsonrpc::Classified c = jsonrpc::classify(*message);
    if (c.kind == jsonrpc::Kind::invalid) return respond(refused(400, c.id, *c.reason));
  }

  const Server& server = chooser(call);
  RequestMeta meta{call.headers, call.token};
  if (batch) return answerBatch(server, o, call, meta, *message);
  return respond(answerMessage(server, o, call, meta, *message, false));
}

}  // namespace

httpserver::Response plainError(int status, std::string_view message) {
  httpserver::Response r = httpserver::Response::text(status, std::string(message) + "\n");
  r.headers.add("X-Content-Type-Options", "nosniff");
  return r;
}

HTTPStage streamableHTTP(ServerChooser chooser, StreamableHTTPOptions options) {
  return [chooser = std::move(chooser), options](HTTPCall& call) {
    return serve(chooser, options, call);
  };
}

bool acceptAdmits(std::string_view accept, std::string_view type) {
  std::string_view major = type.substr(0, type.find('/'));
  for (std::string_view item : core::splitList(accept)) {
    std::string range = core::asciiLower(core::trim(item.substr(0, item.find(';')), core::kBlanks));
    if (range == "*/*" || range == type) return true;
    if (range.size() == major.size() + 2 && range.starts_with(major) && range.ends_with("/*")) {
      return true;
    }
  }
  return false;
}

std::string mediaType(std::string_view contentType) {
  return core::asciiLower(core::trim(contentType.substr(0, contentType.find(';')), core::kBlanks));
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    // A pair with a malformed escape is skipped, as if it were not there.
    auto k = textfmt::percentDecodeStrict(pair.substr(0, eq), textfmt::Plus::blank);
    auto v = textfmt::percentDecodeStrict(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
        textfmt::Plus::blank);
    if (!k || !v) continue;
    if (*k == key) return std::move(*v);
  }
  return std::nullopt;
}

}  // namespace mcpserver
