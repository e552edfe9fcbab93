/*
 * Turns message text into a Json value, sorts that value into request, notification, response or
 * invalid, and builds the objects that answer it. Refusals are returned as errors carrying an
 * RpcError, which the second errorResponse() overload unpacks into code, message and data. Nothing
 * here keeps state between calls, so pairing requests with responses is left to the caller, with
 * idKey() as the map key. For a batch, refuseBatch() judges the array, refuseInBatch() and
 * classify() judge a member, and batchResponse() joins texts that are already serialized.
 */
#include "cli/pkg/mcpserver/jsonrpc.h"

#include <fmt/format.h>

#include <memory>

#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/json_count.h"

namespace mcpserver {

core::error rpcError(int code, std::string message, Json data) {
  return core::error::with(std::make_shared<RpcError>(code, std::move(message), std::move(data)));
}

namespace jsonrpc {
namespace {

// Fractional numbers fail, so 1.0 is no id although 1 is; null fails too.
bool isValidId(const Json& id) { return id.is_string() || id.is_number_integer(); }

Classified invalid(Json id, std::string why) {
  return {Kind::invalid, std::move(id), rpcError(kInvalidRequest, "Invalid Request: " + why)};
}

}  // namespace

core::result<Json> parse(std::string_view text) {
  // The parsed form of a message stays in proportion to the message.
  auto message = textfmt::parseOutsideJSON<Json>(
      text, {.maxDepth = kMaxDepth, .maxValues = textfmt::kMaxJSONValues});
  if (message) return message;
  // An exceeded bound is told apart from bad syntax by the payload in the error chain; the
  // parser's text for bad syntax goes into data, leaving the message fixed.
  if (const auto* over = core::find<textfmt::JSONOverBound>(message.error())) {
    return core::fail(rpcError(kInvalidRequest, "Invalid Request: " + over->text()));
  }
  return core::fail(rpcError(kParseError, "Parse error", Json(message.error().text())));
}

Classified classify(const Json& message) {
  if (message.is_array()) return invalid(nullptr, "batches are not supported");
  if (!message.is_object()) return invalid(nullptr, "a message must be a JSON object");
  auto idIt = message.find("id");
  bool hasId = idIt != message.end();
  // The id is settled before the other checks so that later refusals can still be addressed to the
  // sender's request.
  Json id = hasId && isValidId(*idIt) ? *idIt : Json(nullptr);
  if (hasId && !isValidId(*idIt)) return invalid(nullptr, "id must be a string or an integer");
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return invalid(id, "jsonrpc must be \"2.0\"");
  }
  auto method = message.find("method");
  // Method is looked at before result or error, so a message holding both a method and a result
  // counts as a request or notification.
  if (method == message.end()) {
    if (hasId && (message.contains("result") || message.contains("error"))) {
      return {Kind::response, id, std::nullopt};
    }
    return invalid(id, "method is missing");
  }
  if (!method->is_string()) return invalid(id, "method must be a string");
  auto params = message.find("params");
  // An explicit null passes like absent params, while an array is refused with kInvalidParams
  // instead of kInvalidRequest.
  if (params != message.end() && !params->is_object() && !params->is_null()) {
    return {Kind::invalid, id,
            rpcError(kInvalidParams, "Invalid params: params must be an object")};
  }
  return {hasId ? Kind::request : Kind::notification, id, std::nullopt};
}

Json resultResponse(const Json& id, Json result) {
  Json r = Json::object();
  r["jsonrpc"] = "2.0";
  r["id"] = id;
  r["result"] = std::move(result);
  return r;
}

Json errorResponse(const Json& id, int code, std::string_view message, const Json& data) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  // Null data leaves the member out entirely, whereas resultResponse() writes a null result as it
  // is.
  if (!data.is_null()) error["data"] = data;
  Json r = Json::object();
  r["jsonrpc"] = "2.0";
  r["id"] = id;
  r["error"] = std::move(error);
  return r;
}

Json errorResponse(const Json& id, const core::error& err) {
  if (const RpcError* rpc = core::find<RpcError>(err)) {
    return errorResponse(id, rpc->code, rpc->message, rpc->data);
  }
  return errorResponse(id, kHandlerErrorCode, err.text());
}

std::optional<Json> cancelledRequestId(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  if (method == message.end() || *method != "notifications/cancelled") return std::nullopt;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::nullopt;
  auto id = params->find("requestId");
  if (id == params->end() || !isValidId(*id)) return std::nullopt;
  return *id;
}

std::optional<core::error> refuseBatch(const Json& batch) {
  if (batch.empty()) return rpcError(kInvalidRequest, "Invalid Request: a batch must not be empty");
  // Exactly 100 members pass; 101 are refused.
  if (batch.size() > kMaxBatchMembers) {
    return rpcError(
        kInvalidRequest,
        fmt::format("Invalid Request: a batch holds at most {} messages", kMaxBatchMembers));
  }
  return std::nullopt;
}

std::optional<core::error> refuseInBatch(const Json& member) {
  // Non-objects pass here because classify() refuses them with its own reason.
  if (!member.is_object()) return std::nullopt;
  auto method = member.find("method");
  if (method == member.end() || *method != "initialize") return std::nullopt;
  return rpcError(kInvalidRequest, "Invalid Request: initialize must not be part of a batch");
}

std::optional<std::string> batchResponse(std::span<const std::string> responses) {
  if (responses.empty()) return std::nullopt;
  // Two brackets plus one separator per text: lengths 3 and 4 reserve 11 bytes, and the output
  // takes 10.
  std::size_t size = 2;
  for (const auto& r : responses) size += r.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& r : responses) {
    if (out.size() > 1) out += ',';
    out += r;
  }
  out += ']';
  return out;
}

// Quotes stay in the key, so the string "1" and the integer 1 don't collide.
std::string idKey(const Json& id) { return toText(id); }

}  // namespace jsonrpc
}  // namespace mcpserver
