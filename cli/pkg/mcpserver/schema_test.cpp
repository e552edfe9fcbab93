/*
 * These tests compile schemas from JSON text, validate values against them and compare the
 * message, with an empty string standing for a value that conforms. One table of values runs
 * against two spellings of the same record schema, so nullable members written as type lists and
 * as anyOf must give the same messages. The rest covers which branch of a choice supplies the
 * message, boolean schemas, escaped member names in paths, and schemas that must not compile.
 */
#include "cli/pkg/mcpserver/schema.h"

#include <gtest/gtest.h>

namespace mcpserver {
namespace {

TEST(Validator, ReportsTheFirstProblem) {
  // The row {"m": "x"} passes below because the schema for `rows` items leaves out
  // additionalProperties, so undeclared members are allowed. `free` has no type, so an array
  // passes and only its empty items schema applies.
  const char* record = R"({
    "type": "object",
    "properties": {
      "id": {"type": "integer"},
      "tags": {"type": ["null", "array"], "items": {"type": "string"}},
      "ref": {"type": ["null", "object"], "properties": {"n": {"type": "string"}},
              "required": ["n"], "additionalProperties": false},
      "data": {"type": "object", "additionalProperties": true},
      "counts": {"type": "object", "additionalProperties": {"type": "integer"}},
      "any": true,
      "mode": {"enum": ["a", "b"]},
      "rows": {"type": "array", "items": {"type": "object", "properties": {"n": {"type": "integer"}}}},
      "free": {"items": {}, "additionalProperties": {}}
    },
    "required": ["id"],
    "additionalProperties": false
  })";
  struct Case {
    const char* value;
    const char* want;  // empty: valid
  };
  // Array positions in a path count from zero, so the 2 in ["a", 2] is at /tags/1. A missing or
  // unexpected property is reported at the object concerned, /ref and not /ref/n, and a problem at
  // the root has no "at" prefix.
  Case cases[] = {
      {R"({"id": 1})", ""},
      {R"({"id": 1.0})", ""},
      {R"({"id": 1, "tags": null, "ref": null, "any": [1, {"x": null}]})", ""},
      {R"({"id": 1, "tags": ["a"], "ref": {"n": "x"}, "data": {"k": [1]}, "counts": {"a": 2}})",
       ""},
      {R"({"id": 1, "mode": "b"})", ""},
      {R"({})", R"(missing property "id")"},
      {R"({"id": 1, "limit": 5})", R"(unexpected property "limit")"},
      {R"({"id": "1"})", "at /id: got string, want integer"},
      {R"({"id": 1.5})", "at /id: got number, want integer"},
      {R"({"id": null})", "at /id: got null, want integer"},
      {R"({"id": 1, "tags": ["a", 2]})", "at /tags/1: got integer, want string"},
      {R"({"id": 1, "tags": "a"})", "at /tags: got string, want null or array"},
      {R"({"id": 1, "ref": {}})", R"(at /ref: missing property "n")"},
      {R"({"id": 1, "ref": {"n": "x", "m": 1}})", R"(at /ref: unexpected property "m")"},
      {R"({"id": 1, "counts": {"a": true}})", "at /counts/a: got boolean, want integer"},
      {R"({"id": 1, "mode": "c"})", R"(at /mode: "c" is not one of the allowed values)"},
      {R"({"id": 1, "rows": [{"n": 1}, {"m": "x"}], "free": [{"a": [true]}, "b"]})", ""},
      {R"({"id": 1, "rows": [{"n": 1}, {"n": "x"}]})", "at /rows/1/n: got string, want integer"},
      {R"([1])", "got array, want object"},
  };
  // The nullable members again, as a choice between null and the value's own schema (the form
  // records take): the same values pass, and a value that fails is told the same.
  Json choices = Json::parse(record);
  // The string "a" fits neither branch, so the message has to gather the types of both to say
  // "want null or array", as the type list does.
  choices["properties"]["tags"] = Json::parse(
      R"({"anyOf": [{"type": "null"}, {"type": "array", "items": {"type": "string"}}]})");
  Json ref = choices["properties"]["ref"];
  ref["type"] = "object";
  choices["properties"]["ref"] = Json{{"anyOf", Json::array({Json{{"type", "null"}}, ref})}};
  // An empty schema constrains nothing, so it must behave like the `true` it replaces.
  choices["properties"]["any"] = Json::object();
  for (const Json& schema : {Json::parse(record), choices}) {
    auto v = Validator::compile(schema);
    ASSERT_TRUE(v) << v.error().text();
    for (const auto& c : cases) {
      auto got = v->validate(Json::parse(c.value));
      EXPECT_EQ(got.value_or(""), c.want) << c.value << " against " << schema.dump();
    }
  }
}

// The value 1 fits the type of no branch, so the message lists the types of all four: object is
// named once although two branches have it, and after string although its branches come first.
TEST(Validator, AChoicePassesWhenOneBranchDoes) {
  auto v = Validator::compile(Json::parse(R"({"anyOf": [
      {"type": "null"},
      {"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n"]},
      {"type": "object", "properties": {"s": {"type": "string"}}, "required": ["s"]},
      {"type": "string", "enum": ["a"]}]})"));
  ASSERT_TRUE(v) << v.error().text();
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"null", ""},
      {R"({"n": 1})", ""},
      {R"({"s": "x"})", ""},
      {R"("a")", ""},
      // The first branch of the value's type tells what is wrong with it.
      {R"({"s": 1})", R"(missing property "n")"},
      {R"("b")", R"("b" is not one of the allowed values)"},
      {"1", "got integer, want null or string or object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v->validate(Json::parse(c.value)).value_or(""), c.want) << c.value;
  }
}

TEST(Validator, BooleanSchemasAndEscapedPaths) {
  auto never = Validator::compile(Json(false));
  ASSERT_TRUE(never);
  EXPECT_EQ(never->validate(Json(1)).value_or(""), "no value is allowed here");
  auto always = Validator::compile(Json(true));
  ASSERT_TRUE(always);
  // Comparing with nullopt is stricter than value_or(""), which could not tell a conforming value
  // from an empty message.
  EXPECT_EQ(always->validate(Json::parse(R"({"a":[null]})")), std::nullopt);
  // Paths escape names as JSON Pointer does: "/" becomes "~1" and "~" becomes "~0", so "a/b" is
  // written a~1b and cannot be taken for two steps.
  auto nested = Validator::compile(Json::parse(
      R"({"type":"object","properties":{"a/b":{"type":"object","properties":{"c~d":{"type":"string"}}}}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->validate(Json::parse(R"({"a/b":{"c~d":1}})")).value_or(""),
            "at /a~1b/c~0d: got integer, want string");
}

// Each text is well-formed JSON, so parsing succeeds and the refusal has to come from compile().
TEST(Validator, RefusesMalformedSchemas) {
  const char* cases[] = {
      R"("object")",
      R"({"type": "float"})",
      R"({"type": []})",
      R"({"properties": []})",
      R"({"properties": {"a": 3}})",
      R"({"required": "a"})",
      R"({"items": 1})",
      R"({"anyOf": []})",
      R"({"anyOf": {}})",
      R"({"anyOf": [3]})",
  };
  for (const char* c : cases) EXPECT_FALSE(Validator::compile(Json::parse(c))) << c;
}

}  // namespace
}  // namespace mcpserver
