/*
 * Turns a parsed JSON-RPC message into the view that handlers use, and builds the errors for
 * unusable request metadata. The Request constructor looks up each member once and keeps pointers
 * and string views into the message, so the accessors copy nothing. A member of the wrong type is
 * treated like an absent one there; malformedMeta is the function that reports such problems.
 */
#include "cli/pkg/mcpserver/request.h"

#include <fmt/format.h>

#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/mcpserver/version.h"

namespace mcpserver {
namespace {

// Gives params_ a target when the message has no params object, so params() can dereference it
// without a check.
const Json& nullJson() {
  static const Json null;
  return null;
}

core::error invalidMeta(std::string_view key, std::string_view what) {
  return rpcError(kInvalidParams, fmt::format("Invalid params: _meta[\"{}\"] {}", key, what));
}

}  // namespace

// Each level is checked because params may be absent or, in JSON-RPC, an array. The result points
// into `message`.
const Json* metaOf(const Json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return nullptr;
  auto meta = params->find("_meta");
  return meta != params->end() && meta->is_object() ? &*meta : nullptr;
}

std::optional<core::error> malformedMeta(const Json* meta) {
  struct Required {
    std::string_view key;
    // The type test as a member function pointer, so one loop handles both rows.
    bool (Json::*hasType)() const noexcept;
    std::string_view type;
  };
  static constexpr Required kRequired[] = {
      {kMetaProtocolVersion, &Json::is_string, "must be a string"},
      {kMetaClientCapabilities, &Json::is_object, "must be an object"},
  };
  // Stops at the first problem in table order, so without any _meta the error names the protocol
  // version.
  for (const auto& r : kRequired) {
    const Json* value = nullptr;
    if (meta != nullptr) {
      if (auto it = meta->find(std::string(r.key)); it != meta->end()) value = &*it;
    }
    if (value == nullptr) return invalidMeta(r.key, "is required");
    if (!(value->*r.hasType)()) return invalidMeta(r.key, r.type);
  }
  return std::nullopt;
}

core::error unsupportedVersion(std::string_view requested) {
  Json data = Json::object();
  data["supported"] = Json::array();
  for (const auto& v : supportedVersions()) data["supported"].push_back(v);
  data["requested"] = requested;
  return rpcError(kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data));
}

Request::Request(const Json& message, const RequestMeta& meta)
    : params_(&nullJson()), meta_(&meta) {
  if (auto it = message.find("method"); it != message.end() && it->is_string()) {
    // get_ref yields the string inside the message; a view of a copy from get would dangle after
    // this statement.
    method_ = it->get_ref<const std::string&>();
  }
  // Kept whatever its type: a message with "id": null still counts as a request, not a
  // notification.
  if (auto it = message.find("id"); it != message.end()) id_ = &*it;
  if (auto it = message.find("params"); it != message.end() && it->is_object()) params_ = &*it;
  requestMeta_ = metaOf(message);
  if (requestMeta_ != nullptr) {
    auto version = requestMeta_->find(std::string(kMetaProtocolVersion));
    if (version != requestMeta_->end() && version->is_string()) {
      protocolVersion_ = version->get_ref<const std::string&>();
      // Stays false for a missing version and for one that isModernVersion rejects;
      // protocolVersion_ is filled in the latter case.
      modern_ = isModernVersion(protocolVersion_);
    }
  }
}

std::string_view Request::stringParam(const char* name) const {
  if (!params_->is_object()) return {};
  auto it = params_->find(name);
  if (it == params_->end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string_view Request::toolName() const { return stringParam("name"); }
std::string_view Request::uri() const { return stringParam("uri"); }

}  // namespace mcpserver
