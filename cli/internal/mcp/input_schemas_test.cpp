// Every tool's inputSchema, as tools/list sends it, against the golden file of its input shape in
// testdata/input_schemas/: one file per shape, so each shape's property names, types,
// descriptions, order and required members are written down once. A list tool's schema is the
// list shape with that tool's own filters (list_filters.json) after the paging properties.
//
// To change a description on purpose, change the golden file with it: the failure names each
// JSON pointer where the two differ, with the golden and the actual value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cli/internal/mcp/registry.h"
#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

const std::filesystem::path kGoldenDir =
    std::filesystem::path(QUORVEL_MCP_TESTDATA) / "input_schemas";

// The shape of each tool's input, and for a list tool the key of its filters in list_filters.json,
// as the tool registry gives them.
struct inputShape {
  std::string shape;
  std::string filters = {};
};

const std::map<std::string, inputShape>& shapes() {
  static const std::map<std::string, inputShape> byTool = [] {
    std::map<std::string, inputShape> out;
    for (const toolRow& row : toolRegistry()) out[row.name] = {row.shape, row.filters};
    return out;
  }();
  return byTool;
}

// A golden file parsed in its member order; null (and a test failure) when unreadable.
json golden(const std::string& name) {
  const auto path = kGoldenDir / (name + ".json");
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return json();
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::exception& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return json();
  }
}

// The schema a tool's input must have: its shape's golden, with a list tool's filters appended.
json expectedSchema(const inputShape& s) {
  json schema = golden(s.shape);
  if (s.filters.empty() || !schema.is_object()) return schema;
  json filters = golden("list_filters");
  if (!filters.contains(s.filters)) {
    ADD_FAILURE() << "list_filters.json has no \"" << s.filters << "\"";
    return schema;
  }
  for (const auto& [name, property] : filters[s.filters].items()) {
    schema["properties"][name] = property;
  }
  return schema;
}

std::string at(const json& v, const json::json_pointer& p) {
  return v.contains(p) ? mcpserver::toText(v.at(p)) : "(absent)";
}

// One line per JSON pointer where `actual` differs from `want`, with both values; when only the
// order of members differs, both texts.
std::string difference(const json& want, const json& actual) {
  std::string out;
  for (const json& op : json::diff(want, actual)) {
    json::json_pointer p(op["path"].get<std::string>());
    out += "  " + p.to_string() + ": golden " + at(want, p) + ", actual " + at(actual, p) + "\n";
  }
  if (out.empty()) {
    out = "  the same members in another order\n  golden " + mcpserver::toText(want) +
          "\n  actual " + mcpserver::toText(actual) + "\n";
  }
  return out;
}

// Every tool of the full read-write server, by name, as tools/list describes it.
std::map<std::string, json> listedTools() {
  ToolHarness h([](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
    registerTools(b, f, {});
  });
  std::map<std::string, json> out;
  for (const json& tool : h.tools()) out[tool["name"]] = tool;
  return out;
}

TEST(InputSchemas, EveryToolMatchesTheGoldenOfItsShape) {
  auto tools = listedTools();
  ASSERT_FALSE(tools.empty());
  for (const auto& [name, tool] : tools) {
    auto shape = shapes().find(name);
    if (shape == shapes().end()) {
      ADD_FAILURE() << name << " is not in the tool registry";
      continue;
    }
    json want = expectedSchema(shape->second);
    const json& actual = tool["inputSchema"];
    EXPECT_TRUE(want == actual) << "inputSchema of " << name << " against " << shape->second.shape
                                << ".json"
                                << (shape->second.filters.empty()
                                        ? ""
                                        : " with the \"" + shape->second.filters + "\" filters")
                                << ":\n"
                                << difference(want, actual);
  }
  for (const auto& [name, shape] : shapes()) {
    EXPECT_TRUE(tools.contains(name)) << name << " is not registered";
  }
}

// Where a schema, or a schema inside it, takes a form that tools translating schemas for a model
// provider's strict mode refuse: a "type" that lists several names, or a boolean schema where a
// list's items or a choice's branch are described. One line each, with its JSON pointer.
void nonPortable(const json& schema, const std::string& at, std::string& out) {
  if (!schema.is_object()) return;
  if (auto t = schema.find("type"); t != schema.end() && !t->is_string()) {
    out += "  " + at + "/type: " + mcpserver::toText(*t) + "\n";
  }
  if (auto items = schema.find("items"); items != schema.end()) {
    if (!items->is_object()) out += "  " + at + "/items: " + mcpserver::toText(*items) + "\n";
    nonPortable(*items, at + "/items", out);
  }
  if (auto choice = schema.find("anyOf"); choice != schema.end()) {
    for (std::size_t i = 0; i < choice->size(); ++i) {
      std::string where = at + "/anyOf/" + std::to_string(i);
      if (!(*choice)[i].is_object()) out += "  " + where + ": not an object schema\n";
      nonPortable((*choice)[i], where, out);
    }
  }
  for (const char* key : {"properties"}) {
    if (auto members = schema.find(key); members != schema.end() && members->is_object()) {
      for (const auto& [name, member] : members->items()) {
        nonPortable(member, at + "/" + key + "/" + name, out);
      }
    }
  }
  if (auto more = schema.find("additionalProperties"); more != schema.end()) {
    nonPortable(*more, at + "/additionalProperties", out);
  }
}

TEST(ToolSchemas, EveryInputAndOutputSchemaTakesThePortableForms) {
  auto tools = listedTools();
  ASSERT_FALSE(tools.empty());
  std::size_t outputs = 0;
  for (const auto& [name, tool] : tools) {
    for (const char* member : {"inputSchema", "outputSchema"}) {
      if (!tool.contains(member)) continue;
      outputs += std::string(member) == "outputSchema";
      std::string out;
      nonPortable(tool[member], "", out);
      EXPECT_EQ(out, "") << member << " of " << name << ":\n" << out;
    }
  }
  EXPECT_GT(outputs, 0u);
}

// A golden file or filter set that no tool uses is stale.
TEST(InputSchemas, EveryGoldenIsUsed) {
  std::set<std::string> used = {"list_filters"}, filtersUsed;
  for (const auto& [name, shape] : shapes()) {
    used.insert(shape.shape);
    if (!shape.filters.empty()) filtersUsed.insert(shape.filters);
  }
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir)) {
    files.insert(entry.path().stem().string());
  }
  EXPECT_EQ(files, used);
  std::set<std::string> filters;
  const json listFilters = golden("list_filters");
  for (const auto& [key, value] : listFilters.items()) filters.insert(key);
  EXPECT_EQ(filters, filtersUsed);
}

}  // namespace
}  // namespace quorvel::mcp
