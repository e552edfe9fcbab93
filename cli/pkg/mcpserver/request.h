// Request: one incoming MCP message as the server, its middleware and its handlers see it.
//
// A Request refers to the message and to the transport's metadata; it lives for one call of
// Server::handle and must not be kept beyond it (copy what is needed). `RequestMeta` is what the
// transport knows about the message besides its JSON: the HTTP headers of the POST that carried
// it and the token information that an authentication layer attached. The standard-input/output
// transport attaches neither.
//
// Era: a request whose params._meta names "io.modelcontextprotocol/protocolVersion" with a
// stateless (2026-07-28 or later) revision is modern; everything else is served under the
// `initialize` handshake's rules (legacy).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"
#include "cli/pkg/mcpserver/json.h"

namespace mcpserver {

inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// What a bearer-token check learned about the caller.
struct TokenInfo {
  std::string userId = {};
  std::vector<std::string> scopes = {};
  std::optional<std::chrono::system_clock::time_point> expiry = {};
  Json extra = Json::object();  // free-form values the verifier attached
};

struct RequestMeta {
  std::optional<core::Headers> headers = {};  // present only for a message that came over HTTP
  std::optional<TokenInfo> token = {};        // present only when a token check accepted the caller
};

// params._meta of a message when it is an object, else nullptr.
const Json* metaOf(const Json& message);

// Why a request of a stateless revision is malformed: its params._meta (`meta`, nullptr when it
// has none) lacks a field that every such request must carry (the protocol version, a text; the
// client's capabilities, an object) or holds it with the wrong type. The error is an Invalid
// params RpcError (-32602); nothing when the fields are there. Over HTTP such a request is
// answered 400.
std::optional<core::error> malformedMeta(const Json* meta);

// The UnsupportedProtocolVersion error (-32022) for a request that names `requested`: its data
// lists the supported versions and echoes the requested one.
core::error unsupportedVersion(std::string_view requested);

class Request {
 public:
  // `message` must be a request or a notification (see jsonrpc::classify).
  Request(const Json& message, const RequestMeta& meta);

  std::string_view method() const { return method_; }
  // The params object, or a null value when the message has none.
  const Json& params() const { return *params_; }
  // The id of a request; nullptr for a notification.
  const Json* id() const { return id_; }
  bool isNotification() const { return id_ == nullptr; }
  const RequestMeta& meta() const { return *meta_; }

  // params._meta when it is an object, else nullptr.
  const Json* requestMeta() const { return requestMeta_; }
  // The protocol version named in params._meta; empty when none is named.
  std::string_view protocolVersion() const { return protocolVersion_; }
  // True when the named version is a stateless revision this library serves.
  bool modern() const { return modern_; }

  // params.name of a tools/call request (empty when absent or not a text).
  std::string_view toolName() const;
  // params.uri of a resources/read request (empty when absent or not a text).
  std::string_view uri() const;

 private:
  std::string_view stringParam(const char* name) const;

  const Json* params_;
  const Json* id_ = nullptr;
  const RequestMeta* meta_;
  const Json* requestMeta_ = nullptr;
  std::string_view method_;
  std::string_view protocolVersion_;
  bool modern_ = false;
};

}  // namespace mcpserver
