#include "cli/pkg/quorvelclient/decode.h"

#include "cli/pkg/core/headers.h"

namespace quorvel::client {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
// Overlong forms, surrogates and code points above U+10FFFF are not well formed.
std::size_t sequenceLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

core::error typeError(std::string_view name, std::string_view want, const nlohmann::json& got) {
  return core::error("cannot decode " + std::string(jsonKind(got)) + " into member \"" +
                     std::string(name) + "\" of type " + std::string(want));
}

}  // namespace

std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceLength(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

core::result<nlohmann::json> parseJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(validUTF8(text));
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

std::string dumpJSON(const nlohmann::json& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::client
