/*
 * Turns stored records into the JSON the API shows, and request bodies into stored members, driven
 * by the field and link tables of a Kind. Reading goes through render, which resolves ids against
 * Tables and then lets the kind's compute hook add to the result. Writing goes through mergeBody,
 * which finds each field's value, converts it and stores it, or notes an error under the field's
 * name. Both sides rest on the flat form: the bare id that a write stores is what a link later
 * follows.
 */
#include "cli/internal/sandbox/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/internal/sandbox/kinds.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/decimal/decimal.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::sandbox {

bool Record::belongsTo(std::int64_t organisation) const {
  if (org == organisation) return true;
  // A record without the private list, or with something other than an array there, belongs to its
  // own organisation alone.
  auto it = data.find("_orgs");
  if (it == data.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const json& o) { return o == organisation; });
}

// The pointer leads into the map's own node, so it stays valid while other rows come and go, but
// not once this one is erased.
const Record* Tables::find(std::string_view kind, std::int64_t id) const {
  const Rows& r = rows(kind);
  auto it = r.find(id);
  return it == r.end() ? nullptr : &it->second;
}

const Tables::Rows& Tables::rows(std::string_view kind) const {
  // An unknown kind gets this shared empty map, so reading does not add a kind.
  static const Rows empty;
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? empty : it->second;
}

Tables::Rows& Tables::mutableRows(std::string_view kind) {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Rows{}).first;
  return it->second;
}

std::int64_t Tables::peekNextId(std::string_view kind) const {
  auto it = nextIds_.find(kind);
  return it == nextIds_.end() ? 1 : it->second;
}

std::int64_t Tables::takeNextId(std::string_view kind) {
  auto it = nextIds_.find(kind);
  if (it == nextIds_.end()) it = nextIds_.emplace(std::string(kind), 1).first;
  // The first call returns 1 and leaves 2 behind. Rows put in through mutableRows do not move the
  // counter.
  return it->second++;
}

namespace {

std::optional<std::int64_t> idOf(const json& v) {
  // A float such as 3.0 or a text such as "3" is not an id here; linkId is where digit texts are
  // let in.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The record reached by following `chain` from `from`, or nullptr.
const Record* follow(const Tables& tables, const Record& from,
                     const std::vector<std::pair<std::string, std::string>>& chain) {
  const Record* cur = &from;
  for (const auto& [member, kind] : chain) {
    auto it = cur->data.find(member);
    if (it == cur->data.end()) return nullptr;
    auto id = idOf(*it);
    // A null or missing reference, or an id without a row, ends the walk, and the whole link
    // counts as absent.
    if (!id) return nullptr;
    cur = tables.find(kind, *id);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

const Link* linkNamed(const Kind& kind, std::string_view member) {
  for (const Link& l : kind.links) {
    if (l.member == member) return &l;
  }
  return nullptr;
}

json shaped(const Tables& tables, const Record& target, std::string_view targetKind,
            const std::vector<std::string>& shape) {
  const Kind* tk = findKind(targetKind);
  json out = json::object();
  for (const std::string& m : shape) {
    // A link inside the shape is cut down to id and name and not shaped in turn, so two kinds that
    // refer to each other cannot recurse without end. A many link is not resolved here: the stored
    // member of that name is copied, or null if there is none.
    const Link* nested = tk ? linkNamed(*tk, m) : nullptr;
    if (nested != nullptr && !nested->many) {
      const Record* r = follow(tables, target, nested->chain);
      out[m] =
          r ? json{{"id", r->data.value("id", json())}, {"name", r->data.value("name", json())}}
            : json();
    } else {
      out[m] = target.data.value(m, json());
    }
  }
  return out;
}

json renderLink(const Tables& tables, const Record& record, const Link& link) {
  // A many link drops ids that lead to no record and gives an empty list at worst, while a single
  // link gives null.
  if (link.many) {
    json list = json::array();
    const auto& [member, kind] = link.chain.front();
    auto it = record.data.find(member);
    if (it == record.data.end() || !it->is_array()) return list;
    for (const json& v : *it) {
      auto id = idOf(v);
      const Record* r = id ? tables.find(kind, *id) : nullptr;
      if (r) list.push_back(shaped(tables, *r, kind, link.shape));
    }
    return list;
  }
  const Record* r = follow(tables, record, link.chain);
  return r ? shaped(tables, *r, link.chain.back().second, link.shape) : json();
}

std::string shown(const json& v) {
  return v.is_string() ? v.get<std::string>()
                       : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One id of a link, or an error message.
core::result<std::int64_t> linkId(const Field& f, const WriteContext& ctx, const json& v) {
  std::optional<std::int64_t> id = idOf(v);
  if (!id && v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // At most 17 digits pass, and the largest such number fits in 64 bits, so stoll cannot throw.
    // A sign, a blank or a longer text falls through to the error below.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 18) {
      id = std::stoll(s);
    }
  }
  if (!id) {
    if (v.is_string())
      return core::fail(fmt::format("Invalid pk \"{}\" - object does not exist.", shown(v)));
    return core::fail(
        fmt::format("Incorrect type. Expected pk value, received {}.", jsonTypeName(v)));
  }
  const Record* r = ctx.tables.find(f.target, *id);
  // A record of another organisation gets the same message as one that does not exist, so the
  // reply does not tell them apart.
  if (r == nullptr || !r->belongsTo(ctx.org)) {
    return core::fail(fmt::format("Invalid pk \"{}\" - object does not exist.", *id));
  }
  return *id;
}

// The stored form of one field value, or an error message. `v` is not null.
core::result<json> convert(const Field& f, const WriteContext& ctx, const json& v) {
  switch (f.type) {
    case FieldType::Text:
      if (!v.is_string()) return core::fail("Not a valid string.");
      // A required text of blanks alone is refused, while an optional one may be empty. The text
      // is stored as sent, outer blanks included.
      if (f.required &&
          v.get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos) {
        return core::fail("This field may not be blank.");
      }
      return v;
    case FieldType::Date: {
      if (v.is_string()) {
        if (auto d = civil::parseDate(v.get_ref<const std::string&>()))
          return civil::formatDate(*d);
      }
      return core::fail("Date has wrong format. Use one of these formats instead: YYYY-MM-DD.");
    }
    case FieldType::Timestamp: {
      if (v.is_string()) {
        if (auto t = civil::parseTimestamp(v.get_ref<const std::string&>()))
          return civil::formatTimestamp(*t);
      }
      return core::fail(
          "Datetime has wrong format. Use one of these formats instead: "
          "YYYY-MM-DDThh:mm[:ss[.uuuuuu]][+HH:MM|-HH:MM|Z].");
    }
    case FieldType::Decimal: {
      std::optional<mpq_class> d;
      if (v.is_string()) d = decimal::parse(v.get_ref<const std::string&>());
      // A JSON number goes through its text, so 12.5 and "12.5" reach the same parser and are
      // stored alike.
      if (v.is_number()) d = decimal::parse(shown(v));
      if (!d) return core::fail("A valid number is required.");
      return decimal::format(*d);
    }
    case FieldType::Bool:
      if (!v.is_boolean()) return core::fail("Must be a valid boolean.");
      return v;
    case FieldType::Int:
      if (!v.is_number_integer()) return core::fail("A valid integer is required.");
      return v;
    case FieldType::Link: {
      auto id = linkId(f, ctx, v);
      if (!id) return core::fail(id.error());
      return *id;
    }
    case FieldType::Links: {
      if (!v.is_array()) {
        return core::fail(
            fmt::format("Expected a list of items but got type \"{}\".", jsonTypeName(v)));
      }
      json ids = json::array();
      for (const json& e : v) {
        auto id = linkId(f, ctx, e);
        if (!id) return core::fail(id.error());
        ids.push_back(*id);
      }
      return ids;
    }
    case FieldType::Tags: {
      if (!v.is_array()) {
        return core::fail(
            fmt::format("Expected a list of items but got type \"{}\".", jsonTypeName(v)));
      }
      for (const json& e : v) {
        if (!e.is_string()) return core::fail("Not a valid string.");
      }
      return v;
    }
    case FieldType::Choice:
      for (const std::string& c : f.choices) {
        if (v.is_string() && v.get_ref<const std::string&>() == c) return v;
      }
      return core::fail(fmt::format("\"{}\" is not a valid choice.", shown(v)));
    case FieldType::Completion:
      if (!v.is_boolean()) return core::fail("Must be a valid boolean.");
      return v;
  }
  // Each case above returns, so only a type outside the enumeration gets here.
  return core::fail("Invalid value.");
}

// The body member that carries the field, if any.
const json* bodyValue(const Field& f, const json& body) {
  // The field's own name wins over its aliases, and a null there counts as given.
  auto it = body.find(f.name);
  if (it != body.end()) return &*it;
  for (const std::string& a : f.aliases) {
    it = body.find(a);
    if (it != body.end()) return &*it;
  }
  return nullptr;
}

void store(const Field& f, const WriteContext& ctx, json& record, const json& value) {
  if (f.type != FieldType::Completion) {
    record[f.name] = value;
    return;
  }
  // The flag itself is not stored. Sending true again keeps the date already there: a record
  // completed on 2024-03-01 keeps that date whatever today is.
  if (!value.get<bool>()) {
    record[f.target] = nullptr;
  } else if (!record.contains(f.target) || record[f.target].is_null()) {
    record[f.target] = civil::formatDate(ctx.today);
  }
}

}  // namespace

json render(const Kind& kind, const Tables& tables, const Record& record, Day today) {
  json out = json::object();
  for (auto it = record.data.begin(); it != record.data.end(); ++it) {
    if (!it.key().starts_with("_")) out[it.key()] = it.value();
  }
  // Links come after the stored members and replace one of the same name. The compute hook runs
  // last, so it can read both in out.
  for (const Link& l : kind.links) out[l.member] = renderLink(tables, record, l);
  if (kind.compute) kind.compute(tables, today, record, out);
  return out;
}

// Checking goes on after a field has failed, so a single answer can list all the errors. Valid
// members are merged at once, which leaves record partly changed when errors come back; a caller
// that must refuse the write as a whole needs to pass a copy.
json mergeBody(const Kind& kind, const WriteContext& ctx, json& record) {
  json errors = json::object();
  for (const Field& f : kind.fields) {
    const json* v = bodyValue(f, ctx.body);
    if (v == nullptr) {
      // The record is looked at as well as the body, since a default set earlier satisfies a
      // required field. An update leaves absent fields as they are.
      bool missing = !record.contains(f.name) || record[f.name].is_null();
      if (ctx.creating && f.required && missing) errors[f.name] = {"This field is required."};
      continue;
    }
    if (v->is_null()) {
      if (f.required || f.type == FieldType::Completion) {
        errors[f.name] = {"This field may not be null."};
      } else {
        // Null clears a field. Lists become empty arrays instead, so the stored member stays an
        // array.
        record[f.name] =
            f.type == FieldType::Links || f.type == FieldType::Tags ? json::array() : json();
      }
      continue;
    }
    auto converted = convert(f, ctx, *v);
    if (!converted) {
      errors[f.name] = {converted.error().text()};
      continue;
    }
    store(f, ctx, record, *converted);
  }
  return errors;
}

std::string_view jsonTypeName(const json& v) {
  // null, boolean, string, array, object, integer, floating point, other
  static constexpr textfmt::JSONKindWords kWords = {"NoneType", "bool", "str",   "list",
                                                    "dict",     "int",  "float", "int"};
  return textfmt::jsonKindWord(v, kWords);
}

}  // namespace quorvel::sandbox
