// records: how the sandbox keeps, checks and shows one kind of record.
//
// A record is stored flat, with references as ids ("client_id": 3), and is rendered for the
// API with those references resolved into small nested objects ("client": {"id": 3, "name":
// …}) and computed members added (a project's price from its quote items). Stored members whose
// names begin with "_" are private and never rendered. A `Kind` is the data that drives this:
// its writable fields with their types, its links and an optional hook or two; the engine below
// is the same for every kind.
//
// `Tables` is plain data with no locking; `Store` (store.h) owns one and serialises access.
// Nothing here throws: invalid input becomes field errors.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/civil/civil.h"

namespace quorvel::sandbox {

using json = nlohmann::json;
using civil::Day;
using civil::Instant;

// One rendered record, shared and never changed once built.
using Row = std::shared_ptr<const json>;

struct Record {
  std::int64_t org = 0;  // the organisation the record belongs to
  json data;             // stored members, "id" included

  // True for its own organisation, and for any listed in the private member "_orgs" (staff
  // who work for several organisations).
  bool belongsTo(std::int64_t organisation) const;
};

class Tables {
 public:
  using Rows = std::map<std::int64_t, Record>;

  const Record* find(std::string_view kind, std::int64_t id) const;
  // Every record of the kind in id order; an empty map for a kind without records.
  const Rows& rows(std::string_view kind) const;
  Rows& mutableRows(std::string_view kind);
  std::int64_t peekNextId(std::string_view kind) const;
  std::int64_t takeNextId(std::string_view kind);

 private:
  std::map<std::string, Rows, std::less<>> kinds_;
  std::map<std::string, std::int64_t, std::less<>> nextIds_;
};

enum class FieldType {
  Text,
  Date,       // YYYY-MM-DD
  Timestamp,  // ISO 8601, stored as UTC YYYY-MM-DDTHH:MM:SSZ
  Decimal,    // stored as a text with two decimals
  Bool,
  Int,
  Link,        // id of a record of `target`
  Links,       // list of ids of records of `target`
  Tags,        // list of texts
  Choice,      // one of `choices`
  Completion,  // write-only flag: true sets the date member `target` to today, false clears it
};

struct Field {
  std::string name;  // stored member, also the body member
  FieldType type = FieldType::Text;
  bool required = false;  // on create; a required text may not be blank either
  std::string target = {};
  std::vector<std::string> choices = {};
  std::vector<std::string> aliases =
      {};  // other body members accepted for it ("client" for client_id)
};

// A reference rendered as a nested object: follow `chain` of (id member, kind) steps from the
// record, then copy `shape` members of the record reached. A shape member that is itself a link
// of the reached kind is rendered as {"id", "name"}. `many`: the single step's id member holds a
// list, rendered as a list of objects.
struct Link {
  std::string member;
  std::vector<std::pair<std::string, std::string>> chain;
  std::vector<std::string> shape = {"id", "name"};
  bool many = false;
};

// What a write hook may look at besides the record being written.
struct WriteContext {
  const Tables& tables;
  std::int64_t org;
  Day today;
  const json& body;  // the request body as sent
  bool creating;
};

struct Kind {
  std::string name;
  std::vector<Field> fields;
  std::vector<Link> links;
  // Fills defaults of a new record before the body is checked (its id is already set).
  void (*onCreate)(const WriteContext&, json& record) = nullptr;
  // Runs after the body has been merged: cross-field rules (adding field errors) and stored
  // members derived from others.
  void (*check)(const WriteContext&, json& record, json& errors) = nullptr;
  // Adds computed members to a rendered record.
  void (*compute)(const Tables&, Day today, const Record&, json& out) = nullptr;
};

// The kind's rendered form of a record.
// The name the backend's error messages give a JSON value's type: dict, list, str, bool,
// NoneType, float or int.
std::string_view jsonTypeName(const json& v);

json render(const Kind& kind, const Tables& tables, const Record& record, Day today);

// Checks `body` against the kind's fields and merges the valid members into `record`. Returns
// the field errors ({"name": ["This field is required."]}), an empty object when there are
// none. `body` must be an object. Members that are not fields are ignored.
json mergeBody(const Kind& kind, const WriteContext& ctx, json& record);

}  // namespace quorvel::sandbox
