// listing: the generic pieces of a list endpoint: filters built from query keys, ordering and
// paging over rendered records.
//
// A `Filter` reads every value of its query key (none when the key is absent, so a filter can
// also set a default such as "open tasks only") and yields a test on rendered records, no test,
// or a message that the endpoint answers as a 400 field error under that key. The constructors
// below cover every filter the route table uses. Member paths are dotted ("project.client.id");
// lists met along a path are searched element by element ("users.id").
//
// Pure functions over values; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/sandbox/records.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/error.h"

namespace quorvel::sandbox {

using Keep = std::function<bool(const json&)>;
using Check = std::function<bool(const json& record, Day today)>;

struct Filter {
  std::string key;
  std::function<core::result<Keep>(const std::vector<std::string>& values, Day today)> build;
};

// The values at a dotted member path; lists along the way are flattened.
std::vector<const json*> valuesAt(const json& record, std::string_view path);

// The member at `path` is one of the ids given (any of them, for a path through a list).
Filter idsIn(std::string key, std::string path);
// The list at `path` holds every non-empty value given.
Filter tagsAll(std::string key, std::string path);
// The date (first 10 characters) at `path` is on or after / on or before the value. With
// `fallback`, a record whose `path` is null is judged by that member instead.
Filter dateFrom(std::string key, std::string path, std::string fallback = "");
Filter dateTo(std::string key, std::string path, std::string fallback = "");
// Every word of the value appears, ignoring ASCII case, in one of the members at `paths`.
Filter search(std::vector<std::string> paths);
// The value picks one named test; `absent` names the one used without the key. An unknown
// value is refused with "Select a valid choice. <value> is not one of the available choices.".
Filter oneOf(std::string key, std::string absent, std::vector<std::pair<std::string, Check>> tests);
// `test` applies unless the key is true / only when it is true.
Filter unlessFlag(std::string key, Check test);
Filter whenFlag(std::string key, Check test);
// A key the endpoint accepts and does not act on.
Filter ignored(std::string key);

// Keys no filter claims are compared with the record member of that name: an object member by
// its "id", a list member by containment, others by their text form. A key the record lacks
// keeps every record.
Keep memberEquals(std::string key, std::vector<std::string> values);

bool truthy(std::string_view flag);

// Sorts by a comma-separated list of member paths, each optionally prefixed with "-".
// `aliases` maps public ordering names to paths; "__" in a name stands for ".". Decimal texts
// compare as numbers; nulls sort first; an object compares by its "name". Stable.
void orderBy(std::vector<Row>& records, std::string_view ordering,
             const std::map<std::string, std::string>& aliases);

struct PageSpec {
  std::size_t size;
  std::size_t number;
};
struct PageWindow {
  std::size_t begin, end;     // indices into the ordered records
  std::size_t number, pages;  // this page and the number of pages (at least 1)
};
// The slice of `count` records that page `number` of `size` covers; nothing when the page does
// not exist (page 1 always does).
std::optional<PageWindow> pageOf(std::size_t count, PageSpec want);

}  // namespace quorvel::sandbox
