// decode: tolerant JSON parsing and member-by-member decoding of the client's records.
//
// The backend's bodies, the configuration file and command-line payloads are decoded with the
// same rules: invalid UTF-8 never fails a parse (each bad byte, and each lone surrogate escape,
// becomes U+FFFD), nesting is bounded, member names match exactly
// or else without regard to ASCII case, a null member leaves the field as it was, and a member
// of the wrong type is an error. Nothing here throws; every function is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"

namespace quorvel::client {

// Parses one JSON text from outside. Invalid UTF-8 bytes and lone surrogate escapes read as
// U+FFFD; nesting deeper than textfmt::kMaxJSONDepth is refused before parsing. A syntax error
// becomes the error's message.
core::result<nlohmann::json> parseJSON(std::string_view text);

// The same text by the same rules into an ordered value whose objects hold their members in
// ascending order of name, the last of two members with one name winning: what parseJSON's
// value holds, in the container that output is written from, without a tree node per member.
core::result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text);

// The helpers below take either kind of value (J is nlohmann::json or nlohmann::ordered_json).

// The member `name` of the object `obj`: an exact match first, else the first member whose
// name equals it without regard to ASCII case; nullptr when absent or `obj` is no object.
template <class J>
const J* member(const J& obj, std::string_view name);

// An error unless `v` is an object or null (a null decodes into nothing).
template <class J>
core::result<void> expectObject(const J& v);

// Decode member `name` of `obj` into `out`. Absent or null leaves `out` unchanged; a value of
// another type (a float for an integer, a number for a text) is an error naming the member.
template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, std::string& out);
template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, std::int64_t& out);
template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, bool& out);

// Member `name` of `obj` when it holds an array; nullptr when absent or null; an error naming
// the member when it holds a value of another type.
template <class J>
core::result<const J*> arrayMember(const J& obj, std::string_view name);

// The JSON type name used in decode errors: "object", "array", "string", "number", "bool".
template <class J>
std::string_view jsonKind(const J& v);

}  // namespace quorvel::client
