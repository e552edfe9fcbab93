// records: the backend's answers that the typed calls decode: a list page, the signed-in user
// and the token's MCP access.
//
// The decoders take the response body and return the record or the decoder's error (the
// caller names the call in its own error). Member names match as in decode.h; a body that is
// the JSON literal null decodes into an empty record. Pure; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"

namespace quorvel::client {

// One page of a list response.
struct Page {
  std::int64_t Count = 0;            // "count": total matches as the backend reports them
  std::string Next;                  // "next": link to the next page; empty when none
  std::string Previous;              // "previous"
  std::vector<std::string> Results;  // "results": each record as its raw JSON text
};

// One page of a list response with its records as values (J: nlohmann::json, or
// nlohmann::ordered_json with each object's members in ascending order of name), for callers
// that read them rather than print them.
template <class J>
struct RowsPageOf {
  std::int64_t Count = 0;
  std::string Next;
  std::string Previous;
  std::vector<J> Rows;  // "results": each record as parsed, in the body's order
};
using RowsPage = RowsPageOf<nlohmann::json>;
using OrderedRowsPage = RowsPageOf<nlohmann::ordered_json>;

// The signed-in user.
struct Me {
  std::int64_t ID = 0;    // "id"
  std::string Email;      // "email"
  bool IsActive = false;  // "is_active"
};

// The backend's answer on MCP access.
struct Access {
  std::string Mode;     // "mode": only "read_write" grants the write tools
  Me User;              // "user"
  bool Legacy = false;  // not in the body: the instance predates MCP access control
};

// A paginated object, or a bare array (after leading blanks) taken as one complete page whose
// Count is its length. Each result keeps its exact bytes from the body.
core::result<Page> decodePage(std::string_view body);

// The same page by the same rules, the body parsed once and each record kept as the value the
// parse made of it.
core::result<RowsPage> decodeRowsPage(std::string_view body);
// The same, parsed by parseOrderedJSON: records ready to be written out as they are.
core::result<OrderedRowsPage> decodeOrderedRowsPage(std::string_view body);

// /api/users/me/: "id" and "email", and IsActive from the member "active" (false when absent);
// "is_active" is checked for its type but not used.
core::result<Me> decodeWhoami(std::string_view body);

// /api/mcp/access/: "mode" and "user" (with its "is_active").
core::result<Access> decodeAccess(std::string_view body);

}  // namespace quorvel::client
