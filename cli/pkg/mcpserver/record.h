// Records: C++ structs described once, from which JSON Schemas, decoding and encoding follow.
//
// A record is a struct with a static `fields()` that lists its members with their JSON names,
// descriptions and whether they may be left out:
//
//   struct GetInput {
//     Scope scope;          // a record of its own, embedded: its fields become top-level ones
//     std::int64_t id = 0;
//     static auto fields() {
//       return mcpserver::fields(
//           mcpserver::embed(&GetInput::scope),
//           mcpserver::field(&GetInput::id, "id", "Numeric id of the record"));
//     }
//   };
//
// `field` is a required member; `optionalField` is one that is not required and that encoding
// leaves out when it holds its zero value (0, false, empty text, empty list or map, nullopt, a
// null JSON value). Member types and their schemas:
//
//   integers (not bool)           {"type":"integer"}
//   floating point                {"type":"number"}
//   bool                          {"type":"boolean"}
//   std::string                   {"type":"string"}
//   std::vector<T>                {"anyOf":[{"type":"null"},{"type":"array","items":<T>}]}
//   std::optional<T>              {"anyOf":[{"type":"null"},<T>]} (a nullable reference)
//   a nested record               {"type":"object","properties":...} by these same rules
//   std::map<std::string, T>      {"type":"object","additionalProperties":<T>}
//   Object (values of any type)   {"type":"object","additionalProperties":true}
//   nlohmann::json, Json          {} (any JSON value)
//
// A nullable schema is written as a choice between null and the value's own schema rather than
// as a list of type names, and a value of any type as the empty schema rather than `true`: the
// same values pass either way, but the tools that translate tool schemas for a model provider's
// strict mode take a "type" of one name only, and a schema that is an object.
//
// A record's schema lists its properties in field order, each with the field's description,
// names every required field under "required" (left out when none is), and sets
// "additionalProperties" to false. Decoding starts from a value-initialised record, so members
// that the JSON leaves out keep their zero (or default member) values. Everything here is pure;
// nothing throws.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"
#include "cli/pkg/mcpserver/schema.h"

namespace mcpserver {

// A free-form JSON object: text keys, any values; encodes with its keys in ascending order.
using Object = std::map<std::string, nlohmann::json>;

// The members of a JSON object as an Object; a value that is not an object holds none.
inline Object toObject(const nlohmann::json& v) {
  Object out;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), it.value());
  }
  return out;
}

// An Object as a JSON object (members in key order).
inline nlohmann::json toJSONObject(const Object& o) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : o) out[k] = v;
  return out;
}

template <class R, class M>
struct FieldSpec {
  M R::*member;
  std::string_view name;
  std::string_view description;
  bool optional;
};

template <class R, class E>
struct EmbedSpec {
  E R::*member;
};

template <class R, class M>
constexpr FieldSpec<R, M> field(M R::*member, std::string_view name,
                                std::string_view description = {}) {
  return {member, name, description, false};
}

template <class R, class M>
constexpr FieldSpec<R, M> optionalField(M R::*member, std::string_view name,
                                        std::string_view description = {}) {
  return {member, name, description, true};
}

template <class R, class E>
constexpr EmbedSpec<R, E> embed(E R::*member) {
  return {member};
}

template <class... Specs>
constexpr std::tuple<Specs...> fields(Specs... specs) {
  return {specs...};
}

template <class T>
concept Record = requires {
  T::fields();
};

// Codec<T> knows the schema of T and how T goes to and from JSON:
//   static Json schema(std::string& problem);   // sets `problem` on a faulty description
//   static bool empty(const T&);
//   static std::optional<std::string> encode(const T&, Json& out);
//   static std::optional<std::string> decode(const Json& in, T& out, const std::string& path);
// encode and decode answer nothing on success and the problem otherwise.
template <class T>
struct Codec;

namespace detail {

inline std::string at(const std::string& path, std::string_view what) {
  if (path.empty()) return std::string(what);
  return "at " + path + ": " + std::string(what);
}

inline std::string mismatch(const std::string& path, const Json& in, std::string_view want) {
  return at(path, "got " + std::string(jsonTypeName(in)) + ", want " + std::string(want));
}

// `schema` with "description" placed after "type" (first when it has none); the schema `true`
// becomes an object so that it can carry the text.
inline Json withDescription(const Json& schema, std::string_view description) {
  if (description.empty()) return schema;
  Json out = Json::object();
  if (schema.is_object() && schema.contains("type")) out["type"] = schema["type"];
  out["description"] = description;
  if (schema.is_object()) {
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      if (it.key() != "type") out[it.key()] = it.value();
    }
  }
  return out;
}

// Whether a schema already admits null on its own: one with no "type" and no choice (every
// value), of type "null", or a choice with a branch of type "null".
inline bool admitsNull(const Json& schema) {
  if (!schema.is_object()) return schema == Json(true);
  if (auto choice = schema.find("anyOf"); choice != schema.end() && choice->is_array()) {
    for (const auto& branch : *choice) {
      if (branch.is_object() && branch.value("type", Json()) == "null") return true;
    }
    return false;
  }
  auto type = schema.find("type");
  return type == schema.end() || *type == "null";
}

// `schema` that also admits null: {"anyOf":[{"type":"null"},schema]}.
inline Json nullable(Json schema) {
  if (admitsNull(schema)) return schema;
  Json out = Json::object();
  out["anyOf"] = Json::array({Json{{"type", "null"}}, std::move(schema)});
  return out;
}

template <class T, class F>
void visitSpecs(F& f);

template <class R, class M, class F>
void visitSpec(const FieldSpec<R, M>& s, F& f) {
  f(s.name, s.description, s.optional, std::type_identity<M>{});
}

template <class R, class E, class F>
void visitSpec(const EmbedSpec<R, E>&, F& f) {
  visitSpecs<E>(f);
}

// Calls f(name, description, optional, std::type_identity<M>) for every field of T in order,
// the fields of embedded records in their place.
template <class T, class F>
void visitSpecs(F& f) {
  std::apply([&](const auto&... entry) { (visitSpec(entry, f), ...); }, T::fields());
}

template <class Obj, class F>
bool visitValues(Obj& obj, F& f);

template <class Obj, class R, class M, class F>
bool visitValue(Obj& obj, const FieldSpec<R, M>& s, F& f) {
  return f(s.name, s.optional, obj.*(s.member));
}

template <class Obj, class R, class E, class F>
bool visitValue(Obj& obj, const EmbedSpec<R, E>& s, F& f) {
  return visitValues(obj.*(s.member), f);
}

// Calls f(name, optional, member) for every field of `obj` (const or not) until f answers false.
template <class Obj, class F>
bool visitValues(Obj& obj, F& f) {
  using T = std::remove_const_t<Obj>;
  return std::apply([&](const auto&... entry) { return (visitValue(obj, entry, f) && ...); },
                    T::fields());
}

// Encodes `member` with its codec: copied when it is const, moved out when it is not.
template <class M>
std::optional<std::string> encodeMember(M& member, Json& out) {
  using C = Codec<std::remove_const_t<M>>;
  if constexpr (std::is_const_v<M>) {
    return C::encode(member, out);
  } else {
    return C::encode(std::move(member), out);
  }
}

}  // namespace detail

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct Codec<T> {
  static Json schema(std::string&) { return Json{{"type", "integer"}}; }
  static bool empty(T v) { return v == 0; }
  static std::optional<std::string> encode(T v, Json& out) {
    out = v;
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, T& out, const std::string& path) {
    if (in.is_number_unsigned()) return store(in.get<std::uint64_t>(), in, out, path);
    if (in.is_number_integer()) return store(in.get<std::int64_t>(), in, out, path);
    if (in.is_number_float()) {
      double d = in.get<double>();
      // 2^63 bounds the doubles that convert to int64 without overflow.
      if (std::trunc(d) != d || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
        return outOfRange(in, path);
      }
      return store(static_cast<std::int64_t>(d), in, out, path);
    }
    return detail::mismatch(path, in, "integer");
  }

 private:
  template <class V>
  static std::optional<std::string> store(V v, const Json& in, T& out, const std::string& path) {
    if (!std::in_range<T>(v)) return outOfRange(in, path);
    out = static_cast<T>(v);
    return std::nullopt;
  }
  static std::string outOfRange(const Json& in, const std::string& path) {
    return detail::at(path, "number " + toText(in) + " does not fit the integer type");
  }
};

template <std::floating_point T>
struct Codec<T> {
  static Json schema(std::string&) { return Json{{"type", "number"}}; }
  static bool empty(T v) { return v == 0; }
  static std::optional<std::string> encode(T v, Json& out) {
    if (!std::isfinite(v))
      return std::string("unsupported value: ") + (std::isnan(v) ? "NaN" : "infinity");
    out = static_cast<double>(v);
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, T& out, const std::string& path) {
    if (!in.is_number()) return detail::mismatch(path, in, "number");
    out = in.get<T>();
    return std::nullopt;
  }
};

template <>
struct Codec<bool> {
  static Json schema(std::string&) { return Json{{"type", "boolean"}}; }
  static bool empty(bool v) { return !v; }
  static std::optional<std::string> encode(bool v, Json& out) {
    out = v;
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, bool& out, const std::string& path) {
    if (!in.is_boolean()) return detail::mismatch(path, in, "boolean");
    out = in.get<bool>();
    return std::nullopt;
  }
};

template <>
struct Codec<std::string> {
  static Json schema(std::string&) { return Json{{"type", "string"}}; }
  static bool empty(const std::string& v) { return v.empty(); }
  static std::optional<std::string> encode(const std::string& v, Json& out) {
    out = v;
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, std::string& out,
                                           const std::string& path) {
    if (!in.is_string()) return detail::mismatch(path, in, "string");
    out = in.get<std::string>();
    return std::nullopt;
  }
};

// Any JSON value, in either of nlohmann's object orderings.
template <class J>
requires std::same_as<J, nlohmann::json> || std::same_as<J, nlohmann::ordered_json>
struct Codec<J> {
  static Json schema(std::string&) { return Json::object(); }
  static bool empty(const J& v) { return v.is_null(); }
  static std::optional<std::string> encode(const J& v, Json& out) {
    out = Json(v);
    return std::nullopt;
  }
  // A value already of the output's kind is moved, not copied.
  static std::optional<std::string> encode(J&& v, Json& out) {
    if constexpr (std::same_as<J, Json>) {
      out = std::move(v);
    } else {
      out = Json(v);
    }
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, J& out, const std::string&) {
    out = J(in);
    return std::nullopt;
  }
};

template <class E>
struct Codec<std::vector<E>> {
  static Json schema(std::string& problem) {
    Json s = Json::object();
    s["type"] = "array";
    s["items"] = Codec<E>::schema(problem);
    return detail::nullable(std::move(s));
  }
  static bool empty(const std::vector<E>& v) { return v.empty(); }
  static std::optional<std::string> encode(const std::vector<E>& v, Json& out) {
    return encodeItems(v, out);
  }
  static std::optional<std::string> encode(std::vector<E>&& v, Json& out) {
    return encodeItems(v, out);
  }
  static std::optional<std::string> decode(const Json& in, std::vector<E>& out,
                                           const std::string& path) {
    out.clear();
    if (in.is_null()) return std::nullopt;
    if (!in.is_array()) return detail::mismatch(path, in, "array");
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      E item{};
      if (auto p = Codec<E>::decode(in[i], item, path + "/" + std::to_string(i))) return p;
      out.push_back(std::move(item));
    }
    return std::nullopt;
  }

 private:
  // V is const (each item copied) or not (each item moved out).
  template <class V>
  static std::optional<std::string> encodeItems(V& v, Json& out) {
    out = Json::array();
    out.get_ref<Json::array_t&>().reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      Json item;
      if (auto p = detail::encodeMember(v[i], item)) return "[" + std::to_string(i) + "]: " + *p;
      out.push_back(std::move(item));
    }
    return std::nullopt;
  }
};

template <class E>
struct Codec<std::optional<E>> {
  static Json schema(std::string& problem) { return detail::nullable(Codec<E>::schema(problem)); }
  static bool empty(const std::optional<E>& v) { return !v.has_value(); }
  static std::optional<std::string> encode(const std::optional<E>& v, Json& out) {
    if (!v) {
      out = nullptr;
      return std::nullopt;
    }
    return Codec<E>::encode(*v, out);
  }
  static std::optional<std::string> decode(const Json& in, std::optional<E>& out,
                                           const std::string& path) {
    out.reset();
    if (in.is_null()) return std::nullopt;
    E value{};
    if (auto p = Codec<E>::decode(in, value, path)) return p;
    out = std::move(value);
    return std::nullopt;
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static Json schema(std::string& problem) {
    Json s = Json::object();
    s["type"] = "object";
    // Values of any type are written `true` here, the way a free-form object is usually written.
    Json values = Codec<V>::schema(problem);
    s["additionalProperties"] = values.is_object() && values.empty() ? Json(true) : values;
    return s;
  }
  static bool empty(const std::map<std::string, V>& v) { return v.empty(); }
  static std::optional<std::string> encode(const std::map<std::string, V>& v, Json& out) {
    out = Json::object();
    for (const auto& [key, value] : v) {
      Json item;
      if (auto p = Codec<V>::encode(value, item)) return key + ": " + *p;
      out[key] = std::move(item);
    }
    return std::nullopt;
  }
  static std::optional<std::string> decode(const Json& in, std::map<std::string, V>& out,
                                           const std::string& path) {
    out.clear();
    if (!in.is_object()) return detail::mismatch(path, in, "object");
    for (auto it = in.begin(); it != in.end(); ++it) {
      V value{};
      if (auto p = Codec<V>::decode(it.value(), value, path + "/" + it.key())) return p;
      out.emplace(it.key(), std::move(value));
    }
    return std::nullopt;
  }
};

template <Record T>
struct Codec<T> {
  static Json schema(std::string& problem) {
    Json properties = Json::object();
    Json required = Json::array();
    auto add = [&](std::string_view name, std::string_view description, bool optional, auto type) {
      using M = typename decltype(type)::type;
      std::string key(name);
      if (key.empty() && problem.empty()) problem = "a field has an empty JSON name";
      if (properties.contains(key) && problem.empty()) {
        problem = "JSON name \"" + key + "\" is used by two fields";
      }
      properties[key] = detail::withDescription(Codec<M>::schema(problem), description);
      if (!optional) required.push_back(key);
    };
    detail::visitSpecs<T>(add);
    Json s = Json::object();
    s["type"] = "object";
    s["properties"] = std::move(properties);
    if (!required.empty()) s["required"] = std::move(required);
    s["additionalProperties"] = false;
    return s;
  }

  static bool empty(const T&) { return false; }

  static std::optional<std::string> encode(const T& v, Json& out) { return encodeFields(v, out); }
  static std::optional<std::string> encode(T&& v, Json& out) { return encodeFields(v, out); }

  static std::optional<std::string> decode(const Json& in, T& out, const std::string& path) {
    if (!in.is_object()) return detail::mismatch(path, in, "object");
    std::optional<std::string> problem;
    auto take = [&](std::string_view name, bool, auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      auto it = in.find(std::string(name));
      if (it == in.end()) return true;
      problem = Codec<M>::decode(*it, member, path + "/" + std::string(name));
      return !problem;
    };
    detail::visitValues(out, take);
    return problem;
  }

 private:
  // V is const (each field copied) or not (each field moved out).
  template <class V>
  static std::optional<std::string> encodeFields(V& v, Json& out) {
    out = Json::object();
    // Room for every member first: an ordered object's members copy (their names are const)
    // whenever its list grows, and a copy of a member is a copy of everything under it.
    std::size_t fields = 0;
    auto count = [&fields](std::string_view, bool, const auto&) { return ++fields, true; };
    detail::visitValues(std::as_const(v), count);
    out.get_ref<Json::object_t&>().reserve(fields);
    std::optional<std::string> problem;
    auto put = [&](std::string_view name, bool optional, auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if (optional && Codec<M>::empty(member)) return true;
      Json item;
      if (auto p = detail::encodeMember(member, item)) {
        problem = std::string(name) + ": " + *p;
        return false;
      }
      out[std::string(name)] = std::move(item);
      return true;
    };
    detail::visitValues(v, put);
    return problem;
  }
};

// The schema of T, or the fault in T's description.
template <class T>
core::result<Json> schemaOf() {
  std::string problem;
  Json s = Codec<T>::schema(problem);
  if (!problem.empty()) return core::fail(problem);
  return s;
}

template <class T>
core::result<Json> encodeValue(const T& value) {
  Json out;
  if (auto p = Codec<T>::encode(value, out)) return core::fail(*p);
  return out;
}

// The same, taking apart a value that is no longer needed (an rvalue; never a caller's lvalue):
// what can be moved into the output is.
template <class T>
requires(!std::is_reference_v<T>) core::result<Json> encodeValue(T&& value) {
  Json out;
  if (auto p = detail::encodeMember(value, out)) return core::fail(*p);
  return out;
}

// T decoded from `in`; members that `in` leaves out keep the values of a value-initialised T.
template <class T>
core::result<T> decodeValue(const Json& in) {
  T value{};
  if (auto p = Codec<T>::decode(in, value, "")) return core::fail(*p);
  return value;
}

}  // namespace mcpserver
