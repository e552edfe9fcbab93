// JSON-RPC 2.0 messages as MCP uses them: parsing, classification and responses.
//
// MCP sends one message per JSON text: a request (method and a string or integer id), a
// notification (method, no id) or a response. Revision 2025-03-26 alone also has batches: a JSON
// array of such messages, answered with an array of the members' responses. classify() takes one
// message and calls a batch an invalid request; a transport that serves batches takes them apart
// itself (refuseBatch, refuseInBatch, batchResponse) and classifies each member. `RpcError` is the
// payload that makes a core::error travel as a JSON-RPC error object with its own code; any other
// error becomes a JSON-RPC error with code `kHandlerErrorCode` and the error's text as message.
//
// All functions are pure and safe to call from any thread; none throws.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"
#include "cli/pkg/textfmt/json.h"

namespace mcpserver {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// Resource not found, as revisions up to 2025-11-25 number it; later revisions use -32602.
inline constexpr int kResourceNotFound = -32002;
inline constexpr int kUnsupportedProtocolVersion = -32022;
// The code of a JSON-RPC error made from an error that carries no RpcError payload.
inline constexpr int kHandlerErrorCode = 0;

// A JSON-RPC error object carried inside a core::error. Its text is the message alone.
struct RpcError : core::payload {
  RpcError(int c, std::string m, Json d = nullptr)
      : code(c), message(std::move(m)), data(std::move(d)) {}
  std::string text() const override { return message; }

  int code;
  std::string message;
  Json data;  // null when absent
};

core::error rpcError(int code, std::string message, Json data = nullptr);

namespace jsonrpc {

// Nesting deeper than this is refused before anything walks the value recursively.
inline constexpr std::size_t kMaxDepth = textfmt::kMaxJSONDepth;

// Parses one message text. Failures carry an RpcError: kParseError for text that is not JSON,
// kInvalidRequest for JSON nested deeper than kMaxDepth or holding more than
// textfmt::kMaxJSONValues values.
core::result<Json> parse(std::string_view text);

enum class Kind { request, notification, response, invalid };

struct Classified {
  Kind kind = Kind::invalid;
  Json id;  // the request's id; null for notifications and when unreadable
  std::optional<core::error> reason;  // why an invalid message is invalid (an RpcError)
};

// What `message` is. A request has "jsonrpc":"2.0", a string "method", an id that is a string or
// an integer, and "params" absent or an object; a notification is the same without "id"; a
// response has an id and "result" or "error" but no method.
Classified classify(const Json& message);

Json resultResponse(const Json& id, Json result);
Json errorResponse(const Json& id, int code, std::string_view message, const Json& data = nullptr);
// The error response for `err`: its RpcError when the chain holds one, else kHandlerErrorCode
// with the error's text.
Json errorResponse(const Json& id, const core::error& err);

// The requestId of a "notifications/cancelled" message, when it is one and names a string or
// integer id.
std::optional<Json> cancelledRequestId(const Json& message);

// The most members a batch may have; a longer one is refused whole. Each member costs a handler's
// run, so the bound keeps what one message can ask for in proportion to what one message is.
inline constexpr std::size_t kMaxBatchMembers = 100;

// Why a batch (a JSON array) is refused whole, as one invalid request: it is empty, or it has
// more than kMaxBatchMembers members. Nothing when its members are to be answered one by one.
std::optional<core::error> refuseBatch(const Json& batch);

// Why a member of a batch is refused although it would be served alone: an `initialize`, which
// must come on its own before any other request. Nothing for every other member.
std::optional<core::error> refuseInBatch(const Json& member);

// The response to a batch: the members' response texts as one JSON array; nothing when no member
// has a response (notifications and responses only).
std::optional<std::string> batchResponse(std::span<const std::string> responses);

// A stable text key for an id (its JSON text), for maps of requests in flight.
std::string idKey(const Json& id);

}  // namespace jsonrpc
}  // namespace mcpserver
