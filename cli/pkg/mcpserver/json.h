// Json: the JSON value of the MCP server library, and its one way to text.
//
// Messages, schemas and tool outputs keep their members in the order they were built or read
// (nlohmann::ordered_json), so a record's fields come out in declaration order. toText() writes
// compact JSON the way every part of the program writes it: integers stay integers, doubles take
// their shortest round-trip form, invalid UTF-8 is replaced instead of thrown on, and nothing is
// HTML-escaped. Pure functions; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/textfmt/json.h"

namespace mcpserver {

using Json = nlohmann::ordered_json;

inline std::string toText(const Json& v) { return textfmt::toJSON(v); }

}  // namespace mcpserver
