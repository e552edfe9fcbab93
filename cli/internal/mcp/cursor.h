// cursor: the opaque paging cursor that the MCP list tools hand out as next_cursor.
//
// The backend pages by number (`page`) and size (`rows`); MCP clients page by passing back the
// cursor they were given. A cursor names the page it asks for and carries the fingerprint of the
// exact query it was made for, so a cursor reused with other filters, another page size or
// another organisation is refused instead of silently paging through a different result set.
//
// Text form: the record as compact JSON, {"p":2,"q":"85b2ae60f82179b9"} (with "o" after "q" when
// the offset is above 0), in unpadded URL-safe Base64 (textfmt/base64.h). Every failure is an API
// `Error` of code 5 (validation) with "cursor is not valid" or "cursor belongs to a different
// query; repeat the call with the same filters". Pure functions over per-call values; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/quorvelclient/url.h"

namespace quorvel::mcp {

struct cursor {
  std::int64_t Page = 0;    // "p": the backend page the cursor asks for; 1 or more
  std::string Query = {};   // "q": fingerprint of the query it belongs to
  std::int64_t Offset = 0;  // "o": row offset within that page; left out when 0
};

// The position a cursor text decodes to against a query.
struct cursorPosition {
  std::int64_t Page = 1;
  std::string Fingerprint = {};  // empty for the empty cursor
  std::int64_t Offset = 0;
};

inline constexpr std::string_view kCursorNotValid = "cursor is not valid";
inline constexpr std::string_view kCursorOtherQuery =
    "cursor belongs to a different query; repeat the call with the same filters";

// 16 lower-case hex digits: the first 8 bytes of the SHA-256 of the query without `page`,
// encoded with keys in ascending byte order and form escaping.
std::string queryFingerprint(const client::Query& query);

std::string encodeCursor(const cursor& c);
// The record inside a cursor text; fails when the text is not Base64 of the JSON record. The
// values are not checked here.
core::result<cursor> decodeCursor(std::string_view text);

std::string encodeCursorPosition(std::int64_t page, std::int64_t offset,
                                 const client::Query& query);
// The empty text is page 1 of any query; anything else must have been made for `query`.
core::result<cursorPosition> decodeCursorPosition(std::string_view text,
                                                  const client::Query& query);

// Decodes the cursor against `query` and, for a page above 1, sets the query's `page`.
// Answers the page.
core::result<std::int64_t> applyCursor(client::Query& query, std::string_view text);

}  // namespace quorvel::mcp
