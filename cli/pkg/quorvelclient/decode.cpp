#include "cli/pkg/quorvelclient/decode.h"

#include "cli/pkg/core/headers.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

core::error typeError(std::string_view name, std::string_view want, const nlohmann::json& got) {
  return core::error("cannot decode " + std::string(jsonKind(got)) + " into member \"" +
                     std::string(name) + "\" of type " + std::string(want));
}

}  // namespace

core::result<nlohmann::json> parseJSON(std::string_view text) {
  textfmt::JSONScan scan = textfmt::scanJSON(text);
  if (scan.depth > textfmt::kMaxJSONDepth) {
    return core::fail("JSON nested deeper than " + std::to_string(textfmt::kMaxJSONDepth) +
                      " levels");
  }
  try {
    if (scan.loneSurrogates) {
      return nlohmann::json::parse(textfmt::validUTF8(textfmt::replaceLoneSurrogates(text)));
    }
    return nlohmann::json::parse(textfmt::validUTF8(text));
  } catch (const nlohmann::json::exception& e) {
    return core::fail(e.what());
  }
}

const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (core::iequals(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::optional<core::error> expectObject(const nlohmann::json& v) {
  if (v.is_object() || v.is_null()) return std::nullopt;
  return core::error("cannot decode " + std::string(jsonKind(v)) + " into an object");
}

std::optional<core::error> decodeMember(const nlohmann::json& obj, std::string_view name,
                                        std::string& out) {
  const nlohmann::json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return typeError(name, "string", *v);
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<core::error> decodeMember(const nlohmann::json& obj, std::string_view name,
                                        std::int64_t& out) {
  const nlohmann::json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return typeError(name, "int64", *v);
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (!v->is_number_integer()) return typeError(name, "int64", *v);
  out = v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<core::error> decodeMember(const nlohmann::json& obj, std::string_view name,
                                        bool& out) {
  const nlohmann::json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) return typeError(name, "bool", *v);
  out = v->get<bool>();
  return std::nullopt;
}

core::result<const nlohmann::json*> arrayMember(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = member(obj, name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_array()) return core::fail(typeError(name, "array", *v));
  return v;
}

std::string_view jsonKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

}  // namespace quorvel::client
