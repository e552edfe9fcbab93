/*
 * Compiles a JSON Schema into a tree of nodes and checks values against that tree.
 * Validator::compile goes through compileNode and compileObject, which call each other for nested
 * schemas and pass along the location used in error texts. Validator::validate starts check at the
 * root, which descends through checkObject, checkAnyOf and the list items. The walk stops at the
 * first problem and returns its text, or nothing when the value passes. Nodes are const once
 * compiled, so validation does not change them. Keywords that compileObject does not look up have
 * no effect.
 */
#include "cli/pkg/mcpserver/schema.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "cli/pkg/textfmt/json.h"

namespace mcpserver {

// Bits of the "type" keyword.
enum : unsigned {
  // Each type has its own bit, so a set of types fits one unsigned: ["string", "null"] becomes 16
  // | 1 = 17.
  kNull = 1,
  kBoolean = 2,
  kInteger = 4,
  kNumber = 8,
  kString = 16,
  kArray = 32,
  kObject = 64,
  // All seven bits together; the default for a schema without "type".
  kAnyType = 127,
};

struct Validator::Node {
  bool never = false;  // the schema `false`
  unsigned types = kAnyType;
  std::vector<std::pair<std::string, std::shared_ptr<const Node>>> properties;
  // Maps a property's name to its position in `properties`; both must be filled together.
  std::unordered_map<std::string, std::size_t> propertyIndex;
  std::vector<std::string> required;
  bool closed = false;                     // additionalProperties: false
  std::shared_ptr<const Node> additional;  // additionalProperties as a schema
  std::shared_ptr<const Node> items;
  std::optional<std::vector<Json>> allowed;        // enum, or const as a one-element list
  std::vector<std::shared_ptr<const Node>> anyOf;  // the value must pass one of these
  bool any = false;  // takes every value: nothing above narrows it, so nothing is walked
};

namespace {

using Node = Validator::Node;
using NodePtr = std::shared_ptr<const Node>;

// Gives nothing for a non-string and for an unknown type name; compileTypes turns either into an
// error.
std::optional<unsigned> typeBit(const Json& name) {
  if (!name.is_string()) return std::nullopt;
  static const std::unordered_map<std::string, unsigned> bits = {
      {"null", kNull},     {"boolean", kBoolean}, {"integer", kInteger}, {"number", kNumber},
      {"string", kString}, {"array", kArray},     {"object", kObject}};
  auto it = bits.find(name.get<std::string>());
  if (it == bits.end()) return std::nullopt;
  return it->second;
}

// Declared ahead because compileObject needs it for subschemas while compileNode calls
// compileObject.
core::result<NodePtr> compileNode(const Json& schema, const std::string& where);

core::result<unsigned> compileTypes(const Json& type, const std::string& where) {
  auto bad = [&] { return core::fail(fmt::format("schema {}: \"type\" is not valid", where)); };
  if (type.is_string()) {
    auto bit = typeBit(type);
    if (!bit) return bad();
    return *bit;
  }
  // An empty list is refused: it would leave no bit set, and then no value could pass.
  if (!type.is_array() || type.empty()) return bad();
  unsigned bits = 0;
  for (const auto& t : type) {
    auto bit = typeBit(t);
    if (!bit) return bad();
    bits |= *bit;
  }
  return bits;
}

// Every keyword is optional, and an absent one leaves the Node default, which restricts nothing.
// An error in a subschema ends the compilation and is passed up with the location where it arose.
core::result<NodePtr> compileObject(const Json& schema, const std::string& where) {
  auto node = std::make_shared<Node>();
  if (auto it = schema.find("type"); it != schema.end()) {
    auto types = compileTypes(*it, where);
    if (!types) return core::fail(types.error());
    node->types = *types;
  }
  if (auto it = schema.find("properties"); it != schema.end()) {
    if (!it->is_object())
      return core::fail(fmt::format("schema {}: \"properties\" is not an object", where));
    for (auto p = it->begin(); p != it->end(); ++p) {
      auto child = compileNode(p.value(), where + "/properties/" + p.key());
      if (!child) return core::fail(child.error());
      // Must come before the emplace_back: the current size is the position the new entry is about
      // to get, 0 for the first property.
      node->propertyIndex.emplace(p.key(), node->properties.size());
      node->properties.emplace_back(p.key(), *child);
    }
  }
  if (auto it = schema.find("required"); it != schema.end()) {
    if (!it->is_array())
      return core::fail(fmt::format("schema {}: \"required\" is not a list", where));
    for (const auto& name : *it) {
      if (!name.is_string())
        return core::fail(fmt::format("schema {}: \"required\" holds a non-string", where));
      node->required.push_back(name.get<std::string>());
    }
  }
  if (auto it = schema.find("additionalProperties"); it != schema.end()) {
    if (it->is_boolean()) {
      // A boolean becomes a flag and needs no child node; `true` has the same effect as leaving
      // the keyword out.
      node->closed = !it->get<bool>();
    } else {
      auto child = compileNode(*it, where + "/additionalProperties");
      if (!child) return core::fail(child.error());
      node->additional = *child;
    }
  }
  if (auto it = schema.find("items"); it != schema.end()) {
    auto child = compileNode(*it, where + "/items");
    if (!child) return core::fail(child.error());
    node->items = *child;
  }
  if (auto it = schema.find("enum"); it != schema.end()) {
    if (!it->is_array()) return core::fail(fmt::format("schema {}: \"enum\" is not a list", where));
    node->allowed = std::vector<Json>(it->begin(), it->end());
  }
  if (auto it = schema.find("const"); it != schema.end()) node->allowed = std::vector<Json>{*it};
  if (auto it = schema.find("anyOf"); it != schema.end()) {
    if (!it->is_array() || it->empty()) {
      return core::fail(fmt::format("schema {}: \"anyOf\" is not a non-empty list", where));
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
      auto branch = compileNode((*it)[i], fmt::format("{}/anyOf/{}", where, i));
      if (!branch) return core::fail(branch.error());
      node->anyOf.push_back(*branch);
    }
  }
  // A subschema restricts nothing when it is absent or itself takes every value.
  auto takesAll = [](const NodePtr& n) { return n == nullptr || n->any; };
  // Computed last because it depends on all the fields above and on the finished children.
  // {"description": "Any value"} sets none of them and yields true, while {"type": "object"}
  // narrows `types` to 64 and yields false. A new restricting keyword must be added to this
  // condition, or check would skip it.
  node->any = node->types == kAnyType && node->properties.empty() && node->required.empty() &&
              !node->closed && takesAll(node->additional) && takesAll(node->items) &&
              !node->allowed && node->anyOf.empty();
  return NodePtr(std::move(node));
}

core::result<NodePtr> compileNode(const Json& schema, const std::string& where) {
  if (schema.is_boolean()) {
    auto node = std::make_shared<Node>();
    // `true` leaves a default node, which rejects nothing; `false` marks the node so that check
    // refuses every value.
    node->never = !schema.get<bool>();
    return NodePtr(std::move(node));
  }
  if (!schema.is_object()) {
    return core::fail(
        fmt::format("schema {}: not an object or a boolean", where.empty() ? "/" : where));
  }
  return compileObject(schema, where);
}

// Counts 5.0 as an integer but not 2.5. The finiteness test is needed because the truncation of
// infinity equals infinity.
bool isIntegral(const Json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

bool matchesType(const Json& v, unsigned types) {
  switch (v.type()) {
    case Json::value_t::null:
      return types & kNull;
    case Json::value_t::boolean:
      return types & kBoolean;
    case Json::value_t::string:
      return types & kString;
    case Json::value_t::array:
      return types & kArray;
    case Json::value_t::object:
      return types & kObject;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // "number" admits whole numbers too, and "integer" admits a float without a fraction.
      return (types & kNumber) || ((types & kInteger) && isIntegral(v));
    default:
      return false;
  }
}

// The words follow the order of the table, not that of the schema: the set 17 reads "null or
// string".
std::string typeList(unsigned types) {
  static const std::pair<unsigned, const char*> names[] = {
      {kNull, "null"},     {kBoolean, "boolean"}, {kInteger, "integer"}, {kNumber, "number"},
      {kString, "string"}, {kArray, "array"},     {kObject, "object"}};
  std::string out;
  for (const auto& [bit, name] : names) {
    if (!(types & bit)) continue;
    if (!out.empty()) out += " or ";
    out += name;
  }
  return out;
}

// JSON Pointer escaping of one reference token.
void appendPointerToken(std::string& out, std::string_view key) {
  // Works character by character, so the "~" of an escape just written is not escaped again:
  // "a/b~c" becomes "a~1b~0c".
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

// Where the walk is: a chain of steps up to the root, kept on the stack. The pointer text is
// written only for a problem, so a value that passes costs no string per member.
struct Path {
  // Null only for the root. It points to a Path in a calling function's frame, so a Path must not
  // outlive the check call it is passed to.
  const Path* parent = nullptr;
  std::string_view key;  // the member's name; unused for an array element
  std::size_t index = 0;
  bool element = false;

  void append(std::string& out) const {
    if (parent == nullptr) return;
    // The parent writes first, so the steps come out from the root downwards, as in /ids/1.
    parent->append(out);
    out += '/';
    if (element) {
      out += std::to_string(index);
    } else {
      appendPointerToken(out, key);
    }
  }
};

// A problem at the root gets no location prefix; deeper ones read like "at /ids/1: got string,
// want integer".
std::string problemAt(const Path& path, const std::string& what) {
  if (path.parent == nullptr) return what;
  std::string at;
  path.append(at);
  return fmt::format("at {}: {}", at, what);
}

// Declared ahead because checkObject and checkAnyOf call back into it.
std::optional<std::string> check(const Node& node, const Json& v, const Path& path);

std::optional<std::string> checkObject(const Node& node, const Json& v, const Path& path) {
  // Runs before the members are looked at, so a missing property is reported ahead of a wrong
  // value in another one.
  for (const auto& name : node.required) {
    if (!v.contains(name)) return problemAt(path, fmt::format("missing property \"{}\"", name));
  }
  // Without any of these three keywords no member can fail, so large free-form objects are not
  // walked.
  if (node.properties.empty() && !node.closed && node.additional == nullptr) return std::nullopt;
  for (auto it = v.begin(); it != v.end(); ++it) {
    Path child{&path, it.key()};
    auto known = node.propertyIndex.find(it.key());
    // A declared property is checked by its own schema alone; `closed` and `additional` concern
    // only the names that "properties" lacks.
    if (known != node.propertyIndex.end()) {
      if (auto p = check(*node.properties[known->second].second, it.value(), child)) return p;
    } else if (node.closed) {
      // Reported at the object itself, since the message already names the member.
      return problemAt(path, fmt::format("unexpected property \"{}\"", it.key()));
    } else if (node.additional) {
      if (auto p = check(*node.additional, it.value(), child)) return p;
    }
  }
  return std::nullopt;
}

// The types a node's "type" and its "anyOf" branches leave open, as far as "type" alone tells.
unsigned openTypes(const Node& node) {
  if (node.never) return 0;
  unsigned types = node.types;
  if (!node.anyOf.empty()) {
    unsigned branches = 0;
    for (const auto& b : node.anyOf) branches |= openTypes(*b);
    // A value must satisfy both "type" and "anyOf", hence the intersection. With branches null and
    // integer and no "type" of its own, a node gives 127 & (1 | 4) = 5.
    types &= branches;
  }
  return types;
}

// A value that passes no branch: when its type fits none of them, the types they take; else what
// the first branch of its type finds wrong with it (for a nullable value, the value's own schema).
std::optional<std::string> checkAnyOf(const Node& node, const Json& v, const Path& path) {
  const Node* sameType = nullptr;
  for (const auto& branch : node.anyOf) {
    // One passing branch is enough; the problems of branches tried before it are dropped.
    if (!check(*branch, v, path)) return std::nullopt;
    if (sameType == nullptr && matchesType(v, openTypes(*branch))) sameType = branch.get();
  }
  // Runs the chosen branch again to get its message, as the loop kept none. For a nullable object
  // with a bad id, the object branch names that id. A string given to a nullable integer fits no
  // branch and gives "got string, want null or integer".
  if (sameType != nullptr) return check(*sameType, v, path);
  unsigned types = 0;
  for (const auto& branch : node.anyOf) types |= openTypes(*branch);
  return problemAt(path, fmt::format("got {}, want {}", jsonTypeName(v), typeList(types)));
}

// "anyOf" goes before the node's own type so that the more specific branch message wins. Passing
// it does not end the check: the type, the allowed values and the members still apply.
std::optional<std::string> check(const Node& node, const Json& v, const Path& path) {
  if (node.any) return std::nullopt;
  if (node.never) return problemAt(path, "no value is allowed here");
  if (!node.anyOf.empty()) {
    if (auto p = checkAnyOf(node, v, path)) return p;
  }
  if (!matchesType(v, node.types)) {
    return problemAt(path, fmt::format("got {}, want {}", jsonTypeName(v), typeList(node.types)));
  }
  if (node.allowed) {
    bool found = false;
    // Compares with the JSON library's equality, under which the integer 1 and the float 1.0 are
    // equal.
    for (const auto& a : *node.allowed) found = found || a == v;
    if (!found)
      return problemAt(path, fmt::format("{} is not one of the allowed values", toText(v)));
  }
  if (v.is_object()) return checkObject(node, v, path);
  if (v.is_array() && node.items) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The temporary Path lives until the call returns, which is as long as the deeper steps need
      // it.
      if (auto p = check(*node.items, v[i], Path{&path, {}, i, true})) return p;
    }
  }
  return std::nullopt;
}

}  // namespace

core::result<Validator> Validator::compile(const Json& schema) {
  auto root = compileNode(schema, "");
  if (!root) return core::fail(root.error());
  return Validator(*root);
}

std::optional<std::string> Validator::validate(const Json& value) const {
  // A default Path has no parent, which marks the root for problemAt.
  return check(*root_, value, Path{});
}

// Supplies the "got" word in problem texts, so it has to agree with isIntegral: 5.0 is called
// "integer" and 2.5 "number".
std::string_view jsonTypeName(const Json& value) {
  // null, boolean, string, array, object, integer, floating point, other
  static constexpr textfmt::JSONKindWords kWords = {"null",   "boolean", "string", "array",
                                                    "object", "integer", "number", "value"};
  // A float with no fraction is an integer to a schema.
  if (value.is_number_float() && isIntegral(value)) return kWords.integer;
  return textfmt::jsonKindWord(value, kWords);
}

}  // namespace mcpserver
