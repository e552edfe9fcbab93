/*
 * Turns the backend's JSON lists into typed rows, looks up a client's projects, and shapes diary
 * rows for tool results. Each `decodeRow` chains its members through a `rowReader`, which calls
 * `decodeRow` again for nested records, so one failure travels outward gathering member names. The
 * lookups build a query, fetch one page, decode it with `decodeRows` and hand any error straight
 * back. For a client filter, `filterByProjects` comes first and leaves a reference with an empty
 * name, which `nameClient` can then fill. No state is kept between calls.
 */
#include "cli/internal/mcp/rows.h"

#include <utf8proc.h>

#include <cmath>
#include <utility>

#include "cli/internal/mcp/api.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// Reads the members of one row in turn and keeps the first failure. The row must be an object
// or null (which holds no members).
class rowReader {
 public:
  // Seeds the result with the object check, so a row that is neither an object nor null fails
  // before any member is read.
  explicit rowReader(const nlohmann::json& v) : v_(v), result_(client::expectObject(v)) {}

  // Returns itself so that members can be chained. After a failure the remaining members are
  // skipped, so with two bad members the one listed first in the chain is reported, and members
  // read before it keep their decoded values.
  template <class T>
  rowReader& operator()(std::string_view name, T& out) {
    // Overload resolution picks the `read` for the type of `out`: the optional and vector forms
    // are more specialised than the plain one, so they win for those types.
    if (result_) result_ = read(name, out);
    return *this;
  }

  core::result<void> done() const { return result_; }

 private:
  template <class T>
  core::result<void> read(std::string_view name, T& out) {
    return client::decodeMember(v_, name, out);
  }

  // Absent or null: none; otherwise decoded like the plain member.
  template <class T>
  core::result<void> read(std::string_view name, std::optional<T>& out) {
    // Clearing first means a reused record cannot keep an old value when the member is absent,
    // null or fails to decode.
    out.reset();
    const nlohmann::json* m = client::member(v_, name);
    if (m == nullptr || m->is_null()) return {};
    T value{};
    // Decoding into a local leaves `out` empty on failure instead of holding a half-filled record.
    if (auto decoded = readValue(name, *m, value); !decoded) return decoded;
    out = std::move(value);
    return {};
  }

  // Absent or null: empty; otherwise an array of records.
  template <class T>
  core::result<void> read(std::string_view name, std::vector<T>& out) {
    out.clear();
    const nlohmann::json* m = client::member(v_, name);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_array()) {
      return core::fail("cannot decode " + std::string(client::jsonKind(*m)) + " into member \"" +
                        std::string(name) + "\" of type array");
    }
    for (const nlohmann::json& e : *m) {
      T item{};
      // A null element is not skipped: `decodeRow` accepts it as the empty record, so the list
      // keeps its length and positions.
      if (auto decoded = decodeRow(e, item); !decoded)
        return core::fail(named(name, decoded.error()));
      out.push_back(std::move(item));
    }
    return {};
  }

  // Text is looked up again by name because `decodeMember` takes the enclosing object. As a
  // non-template it is preferred over the template below for strings.
  core::result<void> readValue(std::string_view name, const nlohmann::json&, std::string& out) {
    return client::decodeMember(v_, name, out);
  }

  // Nested records recurse through `decodeRow`. Each level adds its own member name, so a bad
  // client name inside a project is reported under "project" and then "client".
  template <class T>
  core::result<void> readValue(std::string_view name, const nlohmann::json& m, T& out) {
    if (auto decoded = decodeRow(m, out); !decoded) return core::fail(named(name, decoded.error()));
    return {};
  }

  static core::error named(std::string_view name, const core::error& problem) {
    return core::error::wrap("member \"" + std::string(name) + "\"", problem);
  }

  // Held by reference: the row must outlive the reader, which holds here because each reader is a
  // temporary within a single return statement.
  const nlohmann::json& v_;
  core::result<void> result_;  // the first failure, once there is one
};

// The quotes list as the project lookups ask for it: every project and quote, whatever its
// state. `extra` adds the lookup's own keys.
client::Query selectionQuery(std::int64_t orgID, client::Query extra) {
  // The scope comes first, then `extra`, then the fixed flags, so a fixed flag replaces a key of
  // the same name in `extra`.
  client::Query q = scope{orgID}.query();
  for (auto& [k, v] : extra) q[k] = std::move(v);
  q["include-completed"] = {"true"};
  q["selection"] = {"true"};
  q["with-abandoned"] = {"true"};
  q["with-invoiced"] = {"true"};
  return q;
}

// U+200B, the zero width space, lies just past the range ending at U+200A, so it counts as
// ordinary text.
bool isWhiteSpace(utf8proc_int32_t cp) {
  // The Unicode White_Space property.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

core::result<void> decodeRow(const nlohmann::json& v, ref& out) {
  return rowReader(v)("id", out.ID)("name", out.Name).done();
}

core::result<void> decodeRow(const nlohmann::json& v, projectRef& out) {
  return rowReader(v)("id", out.ID)("name", out.Name)("reference", out.Reference)("client",
                                                                                  out.Client)
      .done();
}

core::result<void> decodeRow(const nlohmann::json& v, taskRow& out) {
  return rowReader(v)("id", out.ID)("name", out.Name)("start", out.Start)("end", out.End)(
             "closed", out.Closed)("project", out.Project)("users", out.Users)
      .done();
}

core::result<void> decodeRow(const nlohmann::json& v, diaryRow& out) {
  return rowReader(v)("id", out.ID)("start", out.Start)("end", out.End)("hours", out.Hours)(
             "details", out.Details)("user", out.User)("task", out.Task)(
             "quote_item", out.QuoteItem)("project", out.Project)
      .done();
}

core::result<void> decodeRow(const nlohmann::json& v, quoteItemProject& out) {
  return rowReader(v)("id", out.ID)("currency", out.Currency).done();
}

core::result<void> decodeRow(const nlohmann::json& v, quoteItemRow& out) {
  return rowReader(v)("id", out.ID)("name", out.Name)("reference", out.Reference)(
             "billable", out.Billable)("accepted", out.Accepted)("closed", out.Closed)(
             "price", out.Price)("quantity_total", out.QuantityTotal)("project", out.Project)
      .done();
}

core::result<void> decodeRow(const nlohmann::json& v, projectRow& out) {
  return rowReader(v)("id", out.ID)("reference", out.Reference)("name", out.Name)(
             "phase", out.Phase)("client", out.Client)("managed_by", out.ManagedBy)(
             "accepted", out.Accepted)("deadline", out.Deadline)("delivered", out.Delivered)(
             "quoted", out.Quoted)("price_accepted", out.PriceAccepted)(
             "price_open", out.PriceOpen)("currency", out.Currency)
      .done();
}

core::result<void> decodeRow(const nlohmann::json& v, clientRow& out) {
  return rowReader(v)("id", out.ID)("name", out.Name)("projects_count", out.ProjectsCount)(
             "accepted_value", out.AcceptedValue)("unpaid_value", out.UnpaidValue)
      .done();
}

core::error decodeRowFailure(const core::error& cause) {
  return client::Wrap(client::ErrorCode::Generic, "decode row", cause);
}

core::result<std::vector<std::int64_t>> projectIDsForClient(const core::Context& ctx,
                                                            const client::Client& c,
                                                            std::int64_t orgID,
                                                            std::int64_t clientID) {
  client::Query q = selectionQuery(orgID, {});
  // The list filter takes several ids, so a single client is sent as a list of one.
  setList(q, "client-ids[]", std::vector{clientID});
  auto page = c.ListRows(ctx, catalog::path(catalog::Kind::quotes), q);
  if (!page) return core::fail(page.error());
  // Only the ids are wanted, but `ref` checks the name too, so a row with a name of the wrong type
  // fails the whole lookup.
  auto rows = decodeRows<ref>(page->Rows);
  if (!rows) return core::fail(rows.error());
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size());
  for (const ref& r : *rows) ids.push_back(r.ID);
  return ids;
}

// Changes `query` in place. With neither id above 0, the query stays as it was and the result is
// the default one, meaning no filter.
core::result<projectFilter> filterByProjects(const core::Context& ctx, const client::Client& c,
                                             client::Query& query, std::int64_t orgID,
                                             std::int64_t projectID, std::int64_t clientID) {
  projectFilter out;
  if (projectID > 0) {
    setList(query, "project-ids[]", std::vector{projectID});
    return out;
  }
  if (clientID <= 0) return out;
  auto ids = projectIDsForClient(ctx, c, orgID, clientID);
  if (!ids) return core::fail(ids.error());
  if (ids->empty()) {
    // `query` has not been narrowed at this point, so the caller must check `NoProjects` before
    // sending it; otherwise the request would not be limited to this client. `Client` is also left
    // unset.
    out.NoProjects = true;
    return out;
  }
  setList(query, "project-ids[]", *ids);
  out.Client = refOut{clientID, ""};
  return out;
}

void nameClient(const core::Context& ctx, const client::Client& c, std::int64_t orgID,
                refOut& client) {
  auto rec =
      c.GetObject(ctx, catalog::itemPath(catalog::Kind::clients, client.ID), scope{orgID}.query());
  // On failure the reference keeps the name it came with, which is empty when it was made by
  // `filterByProjects`. A record that does arrive but has no text name sets the name to empty.
  if (!rec || !rec->is_object()) return;
  auto name = rec->find("name");
  client.Name = name != rec->end() && name->is_string() ? name->get<std::string>() : "";
}

core::result<std::map<std::int64_t, projectRef>> projectsByID(const core::Context& ctx,
                                                              const client::Client& c,
                                                              std::int64_t orgID,
                                                              std::span<const std::int64_t> ids) {
  std::map<std::int64_t, projectRef> out;
  if (ids.empty()) return out;
  client::Query q = selectionQuery(orgID, {{"clients", {"true"}}});
  setList(q, "ids[]", ids);
  auto page = c.ListRows(ctx, catalog::path(catalog::Kind::quotes), q);
  if (!page) return core::fail(page.error());
  auto rows = decodeRows<projectRef>(page->Rows);
  if (!rows) return core::fail(rows.error());
  // When an id occurs twice, the later row wins. Reading `p.ID` beside the move is fine because
  // moving the record leaves its integer unchanged. An id the backend does not answer for is
  // simply missing from the map.
  for (projectRef& p : *rows) out.insert_or_assign(p.ID, std::move(p));
  return out;
}

std::int64_t truncatedInteger(const nlohmann::json& v) {
  // Must come before the signed test: the library's `is_number_integer` is also true for unsigned
  // values, and 18446744073709551615 read as signed would turn into -1 instead of giving 0.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number_float()) return 0;
  double d = std::trunc(v.get<double>());
  // 2^63 bounds the doubles that convert to int64 without overflow; NaN fails both tests.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(d);
}

std::optional<civil::Day> parseDate(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return civil::parseDatePrefix(*text);
}

client::Query diaryWindowQuery(std::int64_t orgID, std::int64_t days, civil::Day today) {
  client::Query q = scope{orgID}.query();
  q["project-detail"] = {"true"};
  q["ordering"] = {"-start"};
  // Both ends are dates to include: 30 days before 2024-05-15 gives from 2024-04-15 to 2024-05-15,
  // which is 31 dates, and 0 days gives today alone.
  q["date[from]"] = {civil::formatDate(today - std::chrono::days{days})};
  q["date[to]"] = {civil::formatDate(today)};
  return q;
}

std::optional<refOut> refOf(const std::optional<ref>& r) {
  if (!r || r->ID == 0) return std::nullopt;
  return refOut{r->ID, r->Name};
}

std::optional<refOut> projectOf(const std::optional<projectRef>& p) {
  if (!p) return std::nullopt;
  return refOut{p->ID, p->Name};
}

// Builds the text one code point at a time and stops as soon as one too many has been added. For
// "abcdef" with `max` 4, "d" is the fourth, so `cut` becomes 3; "e" makes the count 5 and ends the
// loop; the text is cut back to "abc" and the ellipsis added.
std::string summarise(const std::optional<std::string>& details, std::size_t max) {
  // With `max` 0 even a lone ellipsis would be too long, so the answer is empty.
  if (!details || max == 0) return {};
  const std::string& s = *details;
  std::string out;
  std::size_t count = 0;  // code points in `out`
  std::size_t cut = 0;    // where the code point that an ellipsis would replace begins
  bool pendingSpace = false;
  auto take = [&](std::string_view piece) {
    // Remembers the offset before the last allowed code point is appended. It is used only if
    // another follows, so text of exactly `max` code points is returned whole.
    if (++count == max) cut = out.size();
    out += piece;
    return count <= max;
  };
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;  // a stray byte counts as one
    if (n > 0 && isWhiteSpace(cp)) {
      // A blank is only noted here and written when more text follows. That drops white space at
      // both ends, and trailing blanks never cause an ellipsis.
      pendingSpace = !out.empty();
    } else {
      // The blank counts towards `max` like any other code point, so it can be the one that
      // overflows; the text after it is then not needed.
      if (std::exchange(pendingSpace, false) && !take(" ")) break;
      if (!take(std::string_view(s).substr(i, len))) break;
    }
    i += len;
  }
  if (count <= max) return out;
  out.resize(cut);
  return out + "\u2026";
}

std::vector<diaryEntryOut> toDiaryOut(const std::vector<diaryRow>& rows,
                                      const std::optional<refOut>& client) {
  std::vector<diaryEntryOut> out;
  out.reserve(rows.size());
  for (const diaryRow& r : rows) {
    diaryEntryOut e;
    e.ID = r.ID;
    e.Start = r.Start;
    // Only absent or null hours become "0"; an empty text passes through unchanged.
    e.Hours = r.Hours.value_or("0");
    e.Author = refOf(r.User);
    // A given client applies to every row, even one without a project.
    if (client) {
      e.Client = client;
    } else if (r.Project) {
      e.Client = refOf(r.Project->Client);
    }
    // Uses `projectOf`, not `refOf`, so a project whose id is 0 still appears in the entry.
    e.Project = projectOf(r.Project);
    e.Task = refOf(r.Task);
    e.Summary = summarise(r.Details, kSummaryLength);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvel::mcp
