// api: the arguments and the page fetch that every list-shaped MCP tool shares.
//
// `scope` (org_id) and `paging` (rows, cursor) are records that tool inputs embed, so their
// members appear as top-level arguments. The set* helpers add filter values to a backend query.
// `fetchPage` asks the backend for one page under the cursor rules of cursor.h and hands back the
// rows as generic JSON and the cursor of the following page.
//
// Failures are API `Error` records (a bad cursor, a row that does not decode) or the API client's
// own errors; callers pass them through toolError. Everything here works on per-call values; a
// Client may be shared, nothing else is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/record.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::mcp {

// The organisation a call acts for; 0 means the user's default organisation.
struct scope {
  std::int64_t OrgID = 0;

  // A new query holding org-id when OrgID is above 0.
  client::Query query() const;

  static auto fields() {
    return mcpserver::fields(mcpserver::optionalField(
        &scope::OrgID, "org_id",
        "Organisation id, for users who belong to more than one organisation. Omit to use the "
        "user's default organisation."));
  }
};

struct paging {
  std::int64_t Rows = 0;
  std::string Cursor = {};

  // The effective page size: 20 when Rows is 0 or less, at most 200.
  std::int64_t rows() const;

  static auto fields() {
    return mcpserver::fields(
        mcpserver::optionalField(&paging::Rows, "rows", "Rows to return, 1 to 200. Default 20."),
        mcpserver::optionalField(&paging::Cursor, "cursor",
                                 "Opaque cursor from a previous result's next_cursor. Leave empty "
                                 "for the first page and keep every other argument the same when "
                                 "paging."));
  }
};

// Appends each id, in order and in decimal, as one more value under `key`.
void setList(client::Query& q, const std::string& key, std::span<const std::int64_t> ids);
// Sets `key` to the text when it is non-empty.
void setString(client::Query& q, const std::string& key, const std::string& text);
// Appends one value per non-empty text.
void setStrings(client::Query& q, const std::string& key, std::span<const std::string> texts);
// Sets `key` to "true" when the flag is set.
void setBool(client::Query& q, const std::string& key, bool flag);

// One page of a backend list, its rows as values of J (nlohmann::json, or nlohmann::ordered_json
// with each object's members in ascending order of name).
template <class J>
struct fetchedPageOf {
  std::vector<J> Rows = {};     // the page's results, in the backend's order
  std::int64_t Count = 0;       // matches across all pages, as the backend counts them
  std::string NextCursor = {};  // empty on the last page
};
using fetchedPage = fetchedPageOf<nlohmann::json>;
using orderedPage = fetchedPageOf<nlohmann::ordered_json>;

// Sets the query's rows from `p`, applies its cursor, and fetches the page at `path`.
core::result<fetchedPage> fetchPage(const core::Context& ctx, const client::Client& c,
                                    std::string_view path, client::Query query, const paging& p);
// The same page with its rows as ordered values, ready to be written out as they are.
core::result<orderedPage> fetchOrderedPage(const core::Context& ctx, const client::Client& c,
                                           std::string_view path, client::Query query,
                                           const paging& p);

}  // namespace quorvel::mcp
