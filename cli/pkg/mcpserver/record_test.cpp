/*
 * Exercises the mapping between C++ records and JSON in three directions: deriving a schema,
 * decoding a value and encoding one. A record type takes part by listing its members in a static
 * fields(), and the same list drives all three directions. Everything is the shared sample, while
 * smaller records cover single rules. The failure tests check that a problem comes back as an
 * error result with an exact text or prefix. The last test joins the parts: it encodes a filled
 * record, validates the output against the derived schema, then decodes and encodes it again.
 */
#include "cli/pkg/mcpserver/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mcpserver {
namespace {

// Used through embed(), so its org_id appears directly in the outer JSON object and not under a
// "scope" key.
struct Scope {
  std::int64_t org_id = 0;
  static auto fields() {
    return mcpserver::fields(optionalField(&Scope::org_id, "org_id", "Organisation id"));
  }
};

struct Paging {
  std::int64_t rows = 0;
  std::string cursor;
  static auto fields() {
    return mcpserver::fields(optionalField(&Paging::rows, "rows", "Rows to return"),
                             optionalField(&Paging::cursor, "cursor", "Opaque cursor"));
  }
};

// Both members use field(), so the schema lists them as required. "name" has no description, and
// its schema then carries no "description" key at all.
struct Ref {
  std::int64_t id = 0;
  std::string name;
  static auto fields() {
    return mcpserver::fields(field(&Ref::id, "id", "Record id"), field(&Ref::name, "name"));
  }
};

// One member of every kind the library maps, two of them embedded records.
struct Everything {
  Scope scope;
  std::int64_t id = 0;
  std::string text;
  bool flag = false;
  double ratio = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::string> tags;
  Object data;
  nlohmann::json anything;
  // Optional in both senses: the key may be absent, and the schema also admits null.
  std::optional<Ref> parent;
  Ref owner;
  // Registered with field(), so the schema requires the key although its value may be null; an
  // empty one is encoded as "maybe":null.
  std::optional<std::int64_t> maybe;
  std::map<std::string, int> counts;
  Paging paging;
  static auto fields() {
    using E = Everything;
    // The order of this list is the order of the keys in the encoded text, with an embedded
    // record's members standing at the place of its embed() call. Reordering entries changes the
    // expected texts below.
    return mcpserver::fields(
        embed(&E::scope), field(&E::id, "id", "Numeric id"),
        optionalField(&E::text, "text", "Some text"), optionalField(&E::flag, "flag", "A flag"),
        optionalField(&E::ratio, "ratio", "A ratio"), optionalField(&E::ids, "ids", "Ids"),
        optionalField(&E::tags, "tags", "Tags"), field(&E::data, "data", "Free-form fields"),
        optionalField(&E::anything, "anything", "Any value"),
        optionalField(&E::parent, "parent", "Parent or null"), field(&E::owner, "owner", "Owner"),
        field(&E::maybe, "maybe", "Nullable number"), optionalField(&E::counts, "counts", "Counts"),
        embed(&E::paging));
  }
};

TEST(RecordSchema, DerivesEveryKindInFieldOrderWithEmbeddedFieldsAtTopLevel) {
  // Only the four members registered with field() are in "required". Plain lists such as ids are
  // nullable in the schema, whereas the counts map is a plain object.
  Json want = Json::parse(R"({
    "type": "object",
    "properties": {
      "org_id": {"type": "integer", "description": "Organisation id"},
      "id": {"type": "integer", "description": "Numeric id"},
      "text": {"type": "string", "description": "Some text"},
      "flag": {"type": "boolean", "description": "A flag"},
      "ratio": {"type": "number", "description": "A ratio"},
      "ids": {"description": "Ids",
              "anyOf": [{"type": "null"}, {"type": "array", "items": {"type": "integer"}}]},
      "tags": {"description": "Tags",
               "anyOf": [{"type": "null"}, {"type": "array", "items": {"type": "string"}}]},
      "data": {"type": "object", "description": "Free-form fields", "additionalProperties": true},
      "anything": {"description": "Any value"},
      "parent": {"description": "Parent or null",
                 "anyOf": [{"type": "null"},
                           {"type": "object",
                            "properties": {"id": {"type": "integer", "description": "Record id"},
                                           "name": {"type": "string"}},
                            "required": ["id", "name"], "additionalProperties": false}]},
      "owner": {"type": "object", "description": "Owner",
                "properties": {"id": {"type": "integer", "description": "Record id"},
                               "name": {"type": "string"}},
                "required": ["id", "name"], "additionalProperties": false},
      "maybe": {"description": "Nullable number", "anyOf": [{"type": "null"}, {"type": "integer"}]},
      "counts": {"type": "object", "description": "Counts", "additionalProperties": {"type": "integer"}},
      "rows": {"type": "integer", "description": "Rows to return"},
      "cursor": {"type": "string", "description": "Opaque cursor"}
    },
    "required": ["id", "data", "owner", "maybe"],
    "additionalProperties": false
  })");
  auto got = schemaOf<Everything>();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, want) << got->dump(2);
}

TEST(RecordSchema, SchemasOfTopLevelTypes) {
  struct Case {
    const char* name;
    // Filled while the table is built, so each schema is already derived when the loop runs and
    // the loop only compares.
    core::result<Json> got;
    const char* want;
  };
  // With no fields the schema keeps an empty "properties" and has no "required" key.
  struct Empty {
    static auto fields() { return mcpserver::fields(); }
  };
  // Wrapping a type in std::optional adds a null branch only where null is not admitted yet: a
  // list gives the same schema with or without the wrapper, and the any-value schema {} stays {}.
  Case cases[] = {
      {"free-form object", schemaOf<Object>(), R"({"type":"object","additionalProperties":true})"},
      {"record without fields", schemaOf<Empty>(),
       R"({"type":"object","properties":{},"additionalProperties":false})"},
      {"list of any values", schemaOf<std::vector<nlohmann::json>>(),
       R"({"anyOf":[{"type":"null"},{"type":"array","items":{}}]})"},
      {"nullable list", schemaOf<std::optional<std::vector<int>>>(),
       R"({"anyOf":[{"type":"null"},{"type":"array","items":{"type":"integer"}}]})"},
      {"nullable text", schemaOf<std::optional<std::string>>(),
       R"({"anyOf":[{"type":"null"},{"type":"string"}]})"},
      {"any value", schemaOf<nlohmann::json>(), R"({})"},
      {"nullable any value", schemaOf<std::optional<nlohmann::json>>(), R"({})"},
      {"map of any values", schemaOf<std::map<std::string, nlohmann::json>>(),
       R"({"type":"object","additionalProperties":true})"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.got) << c.name;
    EXPECT_EQ(*c.got, Json::parse(c.want)) << c.name << ": " << c.got->dump();
  }
}

// Embedding lifts the org_id of Scope to the level of the record's own org_id, so one JSON name
// would stand for two members.
struct Clash {
  Scope scope;
  std::int64_t org_id = 0;
  static auto fields() {
    return mcpserver::fields(embed(&Clash::scope), field(&Clash::org_id, "org_id"));
  }
};

// The clash compiles and comes out as an error result of schemaOf, so a caller has to check the
// result before using the schema.
TEST(RecordSchema, RefusesTwoFieldsWithOneJsonName) {
  auto got = schemaOf<Clash>();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "JSON name \"org_id\" is used by two fields");
}

TEST(RecordDecode, MissingMembersKeepZeroValuesAndEmbeddedMembersLand) {
  // Leaves out text, flag, tags and anything, and gives null for ids and maybe, so absent and null
  // members are covered by one input.
  auto got = decodeValue<Everything>(Json::parse(R"({
    "org_id": 7, "id": 42, "rows": 50, "cursor": "abc", "data": {"name": "x", "n": [1]},
    "ids": null, "parent": {"id": 3, "name": "p"}, "owner": {"id": 1, "name": "o"}, "maybe": null
  })"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->scope.org_id, 7);
  EXPECT_EQ(got->id, 42);
  EXPECT_EQ(got->paging.rows, 50);
  EXPECT_EQ(got->paging.cursor, "abc");
  EXPECT_EQ(got->text, "");
  EXPECT_FALSE(got->flag);
  // ids was null and tags was absent; both end as an empty list.
  EXPECT_TRUE(got->ids.empty());
  EXPECT_TRUE(got->tags.empty());
  EXPECT_EQ(got->data.at("name"), "x");
  EXPECT_EQ(got->data.at("n"), nlohmann::json::array({1}));
  ASSERT_TRUE(got->parent);
  EXPECT_EQ(got->parent->name, "p");
  EXPECT_EQ(got->owner.id, 1);
  EXPECT_FALSE(got->maybe);
  EXPECT_TRUE(got->anything.is_null());
}

TEST(RecordDecode, Numbers) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;  // nothing: a decoding failure
  };
  // A whole number is accepted in either spelling, so 5.0 decodes to 5. Both ends of the 64-bit
  // range are taken, and one past the upper end fails instead of wrapping. 1e30 is whole but out
  // of range, 2.5 has a fraction, and the text "5" is not converted.
  Case cases[] = {
      {R"({"id": 5})", 5},
      {R"({"id": 5.0})", 5},
      {R"({"id": -9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"id": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"id": 9223372036854775808})", std::nullopt},
      {R"({"id": 1e30})", std::nullopt},
      {R"({"id": 2.5})", std::nullopt},
      {R"({"id": "5"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The inputs have no "name", which the schema of Ref requires; decoding still succeeds, so
    // enforcing required members is left to schema validation.
    auto got = decodeValue<Ref>(Json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got) << c.json << ": " << got.error().text();
      EXPECT_EQ(got->id, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got) << c.json;
      // The prefix is a JSON Pointer to the offending member, here the top-level id.
      EXPECT_TRUE(got.error().text().starts_with("at /id: ")) << got.error().text();
    }
  }
}

TEST(RecordEncode, LeavesOutEmptyOptionalMembersAndKeepsFieldOrder) {
  Everything e;
  e.id = 9;
  // Inserted as b, a but expected as a, b: free-form objects come out sorted by key, unlike record
  // fields, which follow fields().
  e.data = {{"b", 2}, {"a", 1}};
  e.owner = {1, "o"};
  // Only cursor is set in paging, so rows, still 0, is left out while cursor is written: embedded
  // optional members are dropped one by one.
  e.paging.cursor = "next";
  auto got = encodeValue(e);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(
      toText(*got),
      R"({"id":9,"data":{"a":1,"b":2},"owner":{"id":1,"name":"o"},"maybe":null,"cursor":"next"})");
}

// A required member is written even when it is empty or zero, so results becomes [] and count 0,
// while the empty next_cursor disappears.
TEST(RecordEncode, WritesRequiredEmptyListsAsArraysAndFilledMembers) {
  struct Out {
    std::vector<nlohmann::json> results;
    std::int64_t count = 0;
    std::string next_cursor;
    static auto fields() {
      return mcpserver::fields(field(&Out::results, "results"), field(&Out::count, "count"),
                               optionalField(&Out::next_cursor, "next_cursor"));
    }
  };
  auto empty = encodeValue(Out{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(toText(*empty), R"({"results":[],"count":0})");
  // 2500000.0 is expected as 2500000, without fraction or exponent, and a null element inside a
  // list is kept.
  auto filled = encodeValue(Out{{nlohmann::json{{"x", 2500000.0}}, nullptr}, 2, "c"});
  ASSERT_TRUE(filled);
  EXPECT_EQ(toText(*filled), R"({"results":[{"x":2500000},null],"count":2,"next_cursor":"c"})");
}

// JSON has no notation for NaN, so encoding must fail; the error text starts with the name of the
// field that held it.
TEST(RecordEncode, RefusesNumbersJsonCannotCarry) {
  struct Out {
    double v = 0;
    static auto fields() { return mcpserver::fields(field(&Out::v, "v")); }
  };
  auto got = encodeValue(Out{std::nan("")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "v: unsupported value: NaN");
}

TEST(RecordEncode, OutputOfAFilledRecordPassesItsOwnSchema) {
  // data stays empty and id and owner keep their defaults. They are required, so they must still
  // be written for the output to pass.
  Everything e;
  e.scope.org_id = 1;
  e.text = "t";
  e.flag = true;
  e.ratio = 0.5;
  e.ids = {1, 2};
  e.tags = {"a"};
  e.anything = nlohmann::json::array({1, "x"});
  e.parent = Ref{2, "p"};
  e.maybe = 3;
  e.counts = {{"k", 1}};
  e.paging.rows = 10;
  auto schema = schemaOf<Everything>();
  // The derived schema is closed, so a key that the encoder writes but the schema does not know
  // would be reported as unexpected.
  auto validator = Validator::compile(*schema);
  ASSERT_TRUE(validator);
  auto encoded = encodeValue(e);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(validator->validate(*encoded), std::nullopt) << encoded->dump();
  auto back = decodeValue<Everything>(*encoded);
  ASSERT_TRUE(back) << back.error().text();
  // Everything defines no equality operator, so the round trip is compared as text, which also
  // covers the order of the keys.
  EXPECT_EQ(toText(*encodeValue(*back)), toText(*encoded));
}

}  // namespace
}  // namespace mcpserver
