#include "cli/pkg/quorvelclient/records.h"

#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

// ---- raw element spans ----------------------------------------------------------------
// These walk text that nlohmann has already accepted as JSON, so they only need to find
// where values begin and end, not to check anything.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

std::size_t stringEnd(std::string_view s, std::size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\') ++i;
  }
  return i + 1;
}

// End of the value that starts at `i`.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// The raw texts of the elements of the array that starts at `i`.
std::vector<std::string> arrayElements(std::string_view s, std::size_t i) {
  std::vector<std::string> out;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] != ']') {
    std::size_t end = valueEnd(s, i);
    out.emplace_back(s.substr(i, end - i));
    i = skipSpace(s, end);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return out;
}

// Start of the value of the last top-level member named `key` in the object at `i`.
std::size_t memberValue(std::string_view s, std::size_t i, const std::string& key) {
  std::size_t found = std::string_view::npos;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    std::size_t keyEnd = stringEnd(s, i);
    auto name = nlohmann::json::parse(s.substr(i, keyEnd - i), nullptr, false);
    i = skipSpace(s, skipSpace(s, keyEnd) + 1);  // past the colon
    if (name.is_string() && name.get_ref<const std::string&>() == key) found = i;
    i = skipSpace(s, valueEnd(s, i));
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return found;
}

// The key of `obj` that member() picks for `name`.
std::string matchedKey(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = member(obj, name);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (&*it == v) return it.key();
  }
  return {};
}

// ---- records ------------------------------------------------------------------------------

core::result<void> decodeMe(const nlohmann::json& v, Me& me) {
  if (auto e = expectObject(v); !e) return e;
  if (auto e = decodeMember(v, "id", me.ID); !e) return e;
  if (auto e = decodeMember(v, "email", me.Email); !e) return e;
  return decodeMember(v, "is_active", me.IsActive);
}

// The members of a paginated object other than its records; the "results" array, or nullptr
// when there is none.
template <class J, class P>
core::result<const J*> decodePageMembers(const J& parsed, P& page) {
  if (auto e = expectObject(parsed); !e) return core::fail(e.error());
  if (auto e = decodeMember(parsed, "count", page.Count); !e) return core::fail(e.error());
  if (auto e = decodeMember(parsed, "next", page.Next); !e) return core::fail(e.error());
  if (auto e = decodeMember(parsed, "previous", page.Previous); !e) return core::fail(e.error());
  return arrayMember(parsed, "results");
}

}  // namespace

core::result<Page> decodePage(std::string_view body) {
  const std::string text = textfmt::validUTF8(body);
  auto parsed = parseJSON(text);
  if (!parsed) return core::fail(parsed.error());
  // The parser skips a byte order mark at the very start; so must the raw spans.
  const std::size_t start = skipSpace(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  Page page;
  if (parsed->is_array()) {
    page.Results = arrayElements(text, start);
    page.Count = static_cast<std::int64_t>(page.Results.size());
    return page;
  }
  auto results = decodePageMembers(*parsed, page);
  if (!results) return core::fail(results.error());
  if (*results == nullptr) return page;
  std::size_t at = memberValue(text, start, matchedKey(*parsed, "results"));
  if (at != std::string_view::npos) page.Results = arrayElements(text, at);
  return page;
}

namespace {

template <class J>
core::result<RowsPageOf<J>> decodeRows(core::result<J> parsed) {
  if (!parsed) return core::fail(parsed.error());
  RowsPageOf<J> page;
  if (parsed->is_array()) {
    page.Rows = std::move(parsed->template get_ref<typename J::array_t&>());
    page.Count = static_cast<std::int64_t>(page.Rows.size());
    return page;
  }
  auto results = decodePageMembers(*parsed, page);
  if (!results) return core::fail(results.error());
  if (*results == nullptr) return page;
  // The array belongs to `parsed`, which is ours to take apart.
  page.Rows = std::move(const_cast<J*>(*results)->template get_ref<typename J::array_t&>());
  return page;
}

}  // namespace

core::result<RowsPage> decodeRowsPage(std::string_view body) { return decodeRows(parseJSON(body)); }

core::result<OrderedRowsPage> decodeOrderedRowsPage(std::string_view body) {
  return decodeRows(parseOrderedJSON(body));
}

core::result<Me> decodeWhoami(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed) return core::fail(parsed.error());
  Me me;
  if (auto e = decodeMe(*parsed, me); !e) return core::fail(e.error());
  bool active = false;
  if (auto e = decodeMember(*parsed, "active", active); !e) return core::fail(e.error());
  me.IsActive = active;
  return me;
}

core::result<Access> decodeAccess(std::string_view body) {
  auto parsed = parseJSON(body);
  if (!parsed) return core::fail(parsed.error());
  Access access;
  if (auto e = expectObject(*parsed); !e) return core::fail(e.error());
  if (auto e = decodeMember(*parsed, "mode", access.Mode); !e) return core::fail(e.error());
  if (const nlohmann::json* user = member(*parsed, "user")) {
    if (auto e = decodeMe(*user, access.User); !e) return core::fail(e.error());
  }
  return access;
}

}  // namespace quorvel::client
