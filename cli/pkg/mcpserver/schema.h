// Validator: checks JSON values against the JSON Schemas that tool records produce.
//
// The schemas this library derives from records use a small part of JSON Schema 2020-12, and the
// validator understands exactly that part: boolean schemas, "type" (one name or a list),
// "properties", "required", "additionalProperties" (a boolean or a schema), "items", "enum",
// "const" and "anyOf" (the form a nullable value takes). Other keywords ("description", "title",
// "$schema", ...) are annotations here and constrain nothing. "integer" admits any number with no
// fractional part, as the draft says.
//
// A Validator is compiled once and is immutable afterwards; validate() may run on many threads.
// Compilation fails on a schema that is not an object or a boolean, or whose keywords of that
// subset have the wrong shape; validation never fails in any other way than by reporting the
// first problem it meets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/json.h"

namespace mcpserver {

class Validator {
 public:
  static core::result<Validator> compile(const Json& schema);

  // Nothing when `value` conforms; otherwise the first problem, e.g.
  // `unexpected property "limit"` or `at /rows: got string, want integer`.
  std::optional<std::string> validate(const Json& value) const;

  struct Node;

 private:
  explicit Validator(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

// The JSON type name of a value as the validator reports it: null, boolean, integer, number,
// string, array or object.
std::string_view jsonTypeName(const Json& value);

}  // namespace mcpserver
