/*
 * Turns query values into tests on rendered records, and sorts and pages the result. Each filter
 * constructor returns a key with a build function; build checks the values and returns a test, an
 * empty function when there is nothing to test, or an error. Tests and sort keys reach into a
 * record through valuesAt, which returns pointers into it instead of copies. Settings are captured
 * by value, so a test does not depend on the filter that built it.
 */
#include "cli/internal/sandbox/listing.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/decimal/decimal.h"

namespace quorvel::sandbox {
namespace {

// Walks one path segment per call. For "users.id" and a record with users 3 and 5, the list is
// entered first, then each element is asked for "id", which gives two values.
void collect(const json& v, std::string_view path, std::vector<const json*>& out) {
  // Comes before the end-of-path test, so a list at the end of a path is also split into its
  // elements, and an empty list yields nothing.
  if (v.is_array()) {
    for (const json& e : v) collect(e, path, out);
    return;
  }
  if (path.empty()) {
    out.push_back(&v);
    return;
  }
  // A null or plain value halfway along the path ends the search without a result, whereas a null
  // at the very end is returned as a value.
  if (!v.is_object()) return;
  std::size_t dot = path.find('.');
  auto it = v.find(path.substr(0, dot));
  if (it == v.end()) return;
  collect(*it, dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1), out);
}

// An object stands for its id, so a client with id 12 gives "12". Numbers and booleans become
// their JSON text.
std::string textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) return v.contains("id") ? textOf(v["id"]) : "";
  if (v.is_null()) return "";
  return v.dump();
}

std::optional<std::int64_t> parseId(const std::string& s) {
  // Eighteen characters always fit into 64 bits, so the conversion at the end cannot overflow.
  // Longer numbers are refused even if they would fit.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::size_t start = s[0] == '-' ? 1 : 0;
  // Refuses a lone minus sign as well as blanks, a plus sign or trailing letters, which std::stoll
  // would partly accept.
  if (start == s.size() || s.find_first_not_of("0123456789", start) != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(s);
}

std::optional<Day> dateAt(const json& record, const std::string& path,
                          const std::string& fallback) {
  for (const std::string* p : {&path, &fallback}) {
    if (p->empty()) continue;
    for (const json* v : valuesAt(record, *p)) {
      // The first text found decides, even if it does not parse as a date; the fallback is used
      // only when the main path holds no text at all.
      if (v->is_string()) return civil::parseDatePrefix(v->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

Filter dateBound(std::string key, std::string path, std::string fallback, bool from) {
  return {key, [=](const std::vector<std::string>& values, Day) -> core::result<Keep> {
            // Of a repeated key the last value counts, and an empty one means no limit.
            if (values.empty() || values.back().empty()) return Keep{};
            auto bound = civil::parseDate(values.back());
            if (!bound) return core::fail("Enter a valid date.");
            return [=, b = *bound](const json& r) {
              auto d = dateAt(r, path, fallback);
              // The bound itself is included in both directions. A record without a date fails
              // either test.
              return d && (from ? *d >= b : *d <= b);
            };
          }};
}

// -1, 0, 1 for a before, equal to, after b.
int compare(const json* a, const json* b) {
  bool an = a == nullptr || a->is_null(), bn = b == nullptr || b->is_null();
  // Null and missing values are equal to each other and come before anything else. orderBy flips
  // the sign for a descending key, which puts them last there.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  if (a->is_object() && b->is_object()) {
    return compare(a->contains("name") ? &(*a)["name"] : nullptr,
                   b->contains("name") ? &(*b)["name"] : nullptr);
  }
  if (a->is_string() && b->is_string()) {
    const auto &sa = a->get_ref<const std::string&>(), &sb = b->get_ref<const std::string&>();
    auto da = decimal::parse(sa), db = decimal::parse(sb);
    // Compared as numbers, "9" comes before "10"; as text it would come after.
    if (da && db) return cmp(*da, *db) < 0 ? -1 : (cmp(*da, *db) > 0 ? 1 : 0);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }
  if (a->is_number() && b->is_number()) {
    double x = a->get<double>(), y = b->get<double>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a->is_boolean() && b->is_boolean()) return int(a->get<bool>()) - int(b->get<bool>());
  return 0;
}

bool matches(const json& member, const std::string& want) {
  if (member.is_array()) {
    // Elements are compared by exact text, with objects taken by id, so a list of users matches on
    // one user's id.
    return std::any_of(member.begin(), member.end(),
                       [&](const json& e) { return textOf(e) == want; });
  }
  std::string w = core::asciiLower(want);
  if (member.is_null()) return w.empty() || w == "null";
  if (member.is_boolean()) {
    // A boolean accepts the usual spellings in any case: "Yes" matches true and "off" matches
    // false. Another word matches neither.
    return member.get<bool>() ? truthy(w) : (w == "false" || w == "0" || w == "no" || w == "off");
  }
  // Uses the value as given, not its lower-case copy, so plain text has to match in case too.
  return textOf(member) == want;
}

}  // namespace

// The pointers refer into the record, so it has to outlive them and stay unchanged while they are
// used.
std::vector<const json*> valuesAt(const json& record, std::string_view path) {
  std::vector<const json*> out;
  collect(record, path, out);
  return out;
}

bool truthy(std::string_view flag) {
  std::string f = core::asciiLower(flag);
  return f == "true" || f == "1" || f == "yes" || f == "on";
}

Filter idsIn(std::string key, std::string path) {
  return {key, [=](const std::vector<std::string>& values, Day) -> core::result<Keep> {
            if (values.empty()) return Keep{};
            std::set<std::int64_t> ids;
            for (const std::string& v : values) {
              auto id = parseId(v);
              // One bad value refuses the whole key, and an empty value counts as bad here, unlike
              // in the date filters.
              if (!id) return core::fail("Enter a whole number.");
              ids.insert(*id);
            }
            return [=](const json& r) {
              for (const json* v : valuesAt(r, path)) {
                // The type is tested before reading, so a null link simply does not match.
                if (v->is_number_integer() && ids.contains(v->get<std::int64_t>())) return true;
              }
              return false;
            };
          }};
}

Filter tagsAll(std::string key, std::string path) {
  return {key, [=](const std::vector<std::string>& values, Day) -> core::result<Keep> {
            std::vector<std::string> wanted;
            for (const std::string& v : values) {
              if (!v.empty()) wanted.push_back(v);
            }
            // With only empty values the filter sets no condition, the same as an absent key.
            if (wanted.empty()) return Keep{};
            return [=](const json& r) {
              std::set<std::string> have;
              for (const json* v : valuesAt(r, path)) {
                if (v->is_string()) have.insert(v->get<std::string>());
              }
              // The record may hold further tags. The comparison is exact, including case.
              return std::all_of(wanted.begin(), wanted.end(),
                                 [&](const std::string& t) { return have.contains(t); });
            };
          }};
}

Filter dateFrom(std::string key, std::string path, std::string fallback) {
  return dateBound(std::move(key), std::move(path), std::move(fallback), true);
}

Filter dateTo(std::string key, std::string path, std::string fallback) {
  return dateBound(std::move(key), std::move(path), std::move(fallback), false);
}

Filter search(std::vector<std::string> paths) {
  return {"search", [=](const std::vector<std::string>& values, Day) -> core::result<Keep> {
            std::vector<std::string> words;
            for (const std::string& v : values) {
              std::string w;
              // The added blank closes the last word: "Oak table" becomes "oak" and "table".
              // Without it "table" would never be stored.
              for (char c : core::asciiLower(v) + " ") {
                if (std::isspace(static_cast<unsigned char>(c))) {
                  if (!w.empty()) words.push_back(std::exchange(w, {}));
                } else {
                  w += c;
                }
              }
            }
            if (words.empty()) return Keep{};
            return [=](const json& r) {
              std::string hay;
              for (const std::string& p : paths) {
                for (const json* v : valuesAt(r, p)) {
                  // The line break keeps members apart. Search words contain no white space, so a
                  // word cannot match across the end of one member and the start of the next. Only
                  // text members are searched.
                  if (v->is_string()) hay += core::asciiLower(v->get<std::string>()) + "\n";
                }
              }
              // The words may be found in different members and in any order, and each may be part
              // of a longer word.
              return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                return hay.find(w) != std::string::npos;
              });
            };
          }};
}

Filter oneOf(std::string key, std::string absent,
             std::vector<std::pair<std::string, Check>> tests) {
  return {key, [=](const std::vector<std::string>& values, Day today) -> core::result<Keep> {
            // The default also applies to an empty value. It has to be the name of one of the
            // tests; otherwise a request without the key would be refused as well.
            std::string pick = values.empty() || values.back().empty() ? absent : values.back();
            for (const auto& [name, test] : tests) {
              // The day is fixed when the filter is built, so all records of one request are
              // judged by the same date.
              if (name == pick) return [=](const json& r) { return test(r, today); };
            }
            return core::fail("Select a valid choice. " + pick +
                              " is not one of the available choices.");
          }};
}

Filter unlessFlag(std::string key, Check test) {
  return {key, [=](const std::vector<std::string>& values, Day today) -> core::result<Keep> {
            // A missing key or any value that is not truthy leaves the test in force, which is how
            // a default restriction is set.
            if (!values.empty() && truthy(values.back())) return Keep{};
            return [=](const json& r) { return test(r, today); };
          }};
}

Filter whenFlag(std::string key, Check test) {
  return {key, [=](const std::vector<std::string>& values, Day today) -> core::result<Keep> {
            // The reverse of unlessFlag: without a truthy value no record is dropped.
            if (values.empty() || !truthy(values.back())) return Keep{};
            return [=](const json& r) { return test(r, today); };
          }};
}

// Listing a key this way keeps it from being treated as an unclaimed key and compared by
// memberEquals.
Filter ignored(std::string key) {
  return {key, [](const std::vector<std::string>&, Day) -> core::result<Keep> { return Keep{}; }};
}

Keep memberEquals(std::string key, std::vector<std::string> values) {
  return [key = std::move(key), values = std::move(values)](const json& r) {
    // The key is taken as one member name, so dots in it are not followed. With several values,
    // one match is enough.
    auto it = r.find(key);
    if (it == r.end()) return true;
    return std::any_of(values.begin(), values.end(),
                       [&](const std::string& want) { return matches(*it, want); });
  };
}

// Reads the ordering into paths, looks up the values to sort by, sorts a list of positions and
// then moves the records into that order.
void orderBy(std::vector<Row>& records, std::string_view ordering,
             const std::map<std::string, std::string>& aliases) {
  std::vector<std::pair<std::string, bool>> keys;  // path, descending
  while (!ordering.empty()) {
    std::size_t comma = ordering.find(',');
    std::string name(ordering.substr(0, comma));
    ordering = comma == std::string_view::npos ? std::string_view{} : ordering.substr(comma + 1);
    bool desc = name.starts_with('-');
    // Removed before the alias lookup, so one alias serves both directions.
    if (desc) name.erase(0, 1);
    if (name.empty()) continue;
    auto alias = aliases.find(name);
    const std::string& source = alias != aliases.end() ? alias->second : name;
    std::string path;
    for (std::size_t i = 0; i < source.size(); ++i) {
      // "client__name" becomes "client.name". Alias targets go through the same step. Near the end
      // of the text, compare looks at the characters that are left and does not read past them.
      bool join = source.compare(i, 2, "__") == 0;
      path += join ? '.' : source[i];
      if (join) ++i;
    }
    keys.emplace_back(std::move(path), desc);
  }
  if (keys.empty()) return;
  // Each record's sort values are looked up once, not at every comparison.
  std::vector<std::vector<const json*>> values(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const auto& [path, desc] : keys) {
      // When a path runs through a list, only the first value counts for sorting.
      auto v = valuesAt(*records[i], path);
      values[i].push_back(v.empty() ? nullptr : v.front());
    }
  }
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting positions leaves the rows where they are, so a position still finds its looked-up
  // values. A later key is consulted only when the earlier ones are equal.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      int c = compare(values[a][k], values[b][k]);
      // Turning the comparison round, rather than reversing the result, keeps equal records in
      // their original order for descending keys too.
      if (c != 0) return keys[k].second ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<Row> sorted;
  sorted.reserve(records.size());
  // Each position occurs once in the order, so each row is moved exactly once.
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

std::optional<PageWindow> pageOf(std::size_t count, PageSpec want) {
  // A size of 0 is raised to 1, which keeps the division below valid.
  std::size_t size = std::max<std::size_t>(want.size, 1);
  // Rounds up: 45 records at 20 per page give 64 / 20 = 3 pages. With no records there is still
  // one, empty page.
  std::size_t pages = std::max<std::size_t>(1, (count + size - 1) / size);
  if (want.number < 1 || want.number > pages) return std::nullopt;
  // Page numbers start at 1, and the check above keeps the subtraction from wrapping. Page 3 of
  // those 45 records begins at 40 and ends at 45, not 60.
  std::size_t begin = (want.number - 1) * size;
  return PageWindow{begin, std::min(count, begin + size), want.number, pages};
}

}  // namespace quorvel::sandbox
