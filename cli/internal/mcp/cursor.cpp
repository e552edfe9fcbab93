/*
 * Turns a page number, a row offset and a query into cursor text and back again. Encoding hashes
 * the query without its page, puts page, fingerprint and offset into a small JSON record and
 * writes that as URL-safe Base64. Decoding undoes these steps in reverse, checks the ranges, then
 * compares the stored fingerprint with one computed afresh from the caller's query. applyCursor
 * runs all of that before it writes the page into the query, so a refused cursor leaves the query
 * as it was.
 */
#include "cli/internal/mcp/cursor.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/crypto.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/base64.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::mcp {
namespace {

// Reads an integer member the way a strict record decoder does: absent or null leaves `out`
// alone; anything but a whole number that fits is a failure.
core::result<void> readInt(const nlohmann::json& obj, const char* name, std::int64_t& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  // is_number_integer is also true for unsigned values, so those go on to the range check below.
  // Read here directly, 18446744073709551615 would come out as -1.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return {};
  }
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return {};
    }
  }
  return core::fail(std::string("member \"") + name + "\" is not an integer");
}

core::error notValid(std::optional<core::error> cause = std::nullopt) {
  return client::Wrap(client::ErrorCode::Validation, std::string(kCursorNotValid),
                      std::move(cause));
}

}  // namespace

std::string queryFingerprint(const client::Query& query) {
  client::Query copy = query;
  // The page must not count: a cursor made on page 1 for page 2 is checked against a query that
  // may already carry a page of its own.
  copy.erase("page");
  // client::Query is ordered by key, so the encoding is canonical.
  auto digest = core::sha256Hex(client::encodeQuery(copy));
  // Without libcrypto every query has the fingerprint of a digest of zeros.
  return digest ? digest->substr(0, 16) : std::string(16, '0');
}

std::string encodeCursor(const cursor& c) {
  nlohmann::ordered_json j;
  j["p"] = c.Page;
  j["q"] = c.Query;
  // When the offset is 0 the member is missing and readInt keeps the struct's default of 0, so the
  // round trip still holds.
  if (c.Offset != 0) j["o"] = c.Offset;
  return textfmt::base64Encode(textfmt::toJSON(j), textfmt::Base64Alphabet::url);
}

core::result<cursor> decodeCursor(std::string_view text) {
  auto raw = textfmt::base64Decode(text, textfmt::Base64Alphabet::url);
  if (!raw) return core::fail(raw.error());
  // A cursor is outside input like any other: nesting is bounded before the parser recurses.
  auto parsed = client::parseJSON(*raw);
  if (!parsed) return core::fail(core::error::wrap("cursor is not JSON", parsed.error()));
  const nlohmann::json& j = *parsed;
  cursor c;
  // A JSON null leaves page 0 and an empty fingerprint; decodeCursorPosition then refuses it by
  // its page.
  if (j.is_null()) return c;
  if (!j.is_object()) return core::fail("cursor is not a JSON object");
  if (auto p = readInt(j, "p", c.Page); !p) return core::fail(p.error());
  if (auto p = readInt(j, "o", c.Offset); !p) return core::fail(p.error());
  if (auto it = j.find("q"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return core::fail("member \"q\" is not a text");
    c.Query = it->get<std::string>();
  }
  return c;
}

std::string encodeCursorPosition(std::int64_t page, std::int64_t offset,
                                 const client::Query& query) {
  return encodeCursor({.Page = page, .Query = queryFingerprint(query), .Offset = offset});
}

core::result<cursorPosition> decodeCursorPosition(std::string_view text,
                                                  const client::Query& query) {
  if (text.empty()) return cursorPosition{};
  auto c = decodeCursor(text);
  if (!c) return core::fail(notValid(c.error()));
  // A record without "p" keeps page 0 and fails here just like a negative page.
  if (c->Page <= 0 || c->Offset < 0) return core::fail(notValid());
  if (queryFingerprint(query) != c->Query) {
    return core::fail(client::Wrap(client::ErrorCode::Validation, std::string(kCursorOtherQuery)));
  }
  return cursorPosition{c->Page, c->Query, c->Offset};
}

core::result<std::int64_t> applyCursor(client::Query& query, std::string_view text) {
  auto pos = decodeCursorPosition(text, query);
  if (!pos) return core::fail(pos.error());
  // Page 1 leaves the query untouched: no entry is added and none is removed.
  if (pos->Page > 1) query["page"] = {std::to_string(pos->Page)};
  return pos->Page;
}

}  // namespace quorvel::mcp
