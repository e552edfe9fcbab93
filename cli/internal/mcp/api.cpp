/*
 * Turns tool arguments into backend query values and fetches single pages of a list. Both public
 * fetches pass their own client call to one shared template, which sets the page size, applies the
 * cursor, runs the call and builds the next cursor. The query is taken by value, so these changes
 * never reach the caller's copy.
 */
#include "cli/internal/mcp/api.h"

#include <limits>

#include "cli/internal/mcp/cursor.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {

client::Query scope::query() const {
  client::Query q;
  if (OrgID > 0) q["org-id"] = {std::to_string(OrgID)};
  return q;
}

std::int64_t paging::rows() const {
  if (Rows <= 0) return 20;
  if (Rows > 200) return 200;
  return Rows;
}

void setList(client::Query& q, const std::string& key, std::span<const std::int64_t> ids) {
  // Returning early matters because `q[key]` would create the key even with no values to put under
  // it.
  if (ids.empty()) return;
  auto& values = q[key];
  for (std::int64_t id : ids) values.push_back(std::to_string(id));
}

void setString(client::Query& q, const std::string& key, const std::string& text) {
  if (!text.empty()) q[key] = {text};
}

void setStrings(client::Query& q, const std::string& key, std::span<const std::string> texts) {
  for (const std::string& t : texts) {
    if (!t.empty()) q[key].push_back(t);
  }
}

void setBool(client::Query& q, const std::string& key, bool flag) {
  if (flag) q[key] = {"true"};
}

namespace {

// `list` is the client's call that fetches and decodes one page.
template <class J, class List>
core::result<fetchedPageOf<J>> fetchPageWith(std::string_view path, client::Query query,
                                             const paging& p, List list) {
  // Set before the cursor is applied, so the cursor code sees the size really sent: a request for
  // 500 rows counts as 200.
  query["rows"] = {std::to_string(p.rows())};
  auto page = applyCursor(query, p.Cursor);
  // A bad cursor ends the call here, before the backend is asked.
  if (!page) return core::fail(page.error());
  auto listed = list(path, query);
  if (!listed) return core::fail(listed.error());

  fetchedPageOf<J> out;
  out.Rows = std::move(listed->Rows);
  out.Count = listed->Count;
  // A page number at the top of the range has no successor to point at.
  if (!listed->Next.empty() && *page < std::numeric_limits<std::int64_t>::max()) {
    // The backend's own next link only tells that more rows exist; it is not followed. After page
    // 3 the cursor points at page 4 and is built from this same query.
    out.NextCursor = encodeCursorPosition(*page + 1, 0, query);
  }
  return out;
}

}  // namespace

core::result<fetchedPage> fetchPage(const core::Context& ctx, const client::Client& c,
                                    std::string_view path, client::Query query, const paging& p) {
  return fetchPageWith<nlohmann::json>(
      path, std::move(query), p,
      [&](std::string_view at, const client::Query& q) { return c.ListRows(ctx, at, q); });
}

core::result<orderedPage> fetchOrderedPage(const core::Context& ctx, const client::Client& c,
                                           std::string_view path, client::Query query,
                                           const paging& p) {
  return fetchPageWith<nlohmann::ordered_json>(
      path, std::move(query), p,
      [&](std::string_view at, const client::Query& q) { return c.ListOrderedRows(ctx, at, q); });
}

}  // namespace quorvel::mcp
