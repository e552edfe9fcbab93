// tools_intent: the tools shaped around what a client wants to do rather than around one REST
// collection, starting with the search that turns a name or a reference into a typed id.
//
// `quorvel_search` asks the backend's global search (`searchQuorvel`) and answers each match
// with its entity type, id, label and link into the web app. The record types that search can
// name are the catalogue's kinds with a search type (`entityTypes`): the REST collection each is
// fetched from and the web-app page that shows it. With `search` and `fetch` (tools_compat.h) it
// makes the search family of the tool registry.
//
// The table is constant and the handlers keep no state; each call obtains its own client from
// the factory, and every failure goes through toolError.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::mcp {

// One record type of the search endpoint (its "type" value).
struct entityType {
  std::string_view Type;
  std::string_view APIPath;  // the REST collection; the record is APIPath + id + "/"
  std::string_view WebPath;  // the web-app page of a record is WebPath + id + "/"
};

// Every type a fetch can address, in the order messages list them.
std::span<const entityType> entityTypes();
// The REST collection and the web-app path of a type; nothing for a type outside the table
// (the match is exact and case-sensitive).
std::optional<std::string_view> apiPathByType(std::string_view type);
std::optional<std::string_view> webPathByType(std::string_view type);

// The link to a record in the web app: the base URL's scheme and host (with any port) and the
// type's web path with the id. Empty for a type outside the table or a base URL without a
// scheme and host. The base URL's own path, user information and query are dropped.
std::string frontendURL(std::string_view baseURL, std::string_view type, std::int64_t id);

struct searchInput {
  scope Scope = {};
  std::string Query = {};
  std::int64_t Limit = 0;

  static auto fields() {
    using R = searchInput;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope),
        mcpserver::field(&R::Query, "query",
                         "Text to search for, at least 3 characters. Matches project references "
                         "and names, client names, contact names and emails, and staff names."),
        mcpserver::optionalField(&R::Limit, "limit", "Maximum results, 1 to 100. Default 20."));
  }
};

struct searchResult {
  std::string EntityType = {};
  std::int64_t ID = 0;
  std::string Name = {};
  std::string URL = {};

  static auto fields() {
    using R = searchResult;
    return mcpserver::fields(
        mcpserver::field(&R::EntityType, "entity_type", "project, quote, client, contact or user"),
        mcpserver::field(&R::ID, "id"),
        mcpserver::field(&R::Name, "name",
                         "Human-readable label, for example 'P-1042 · Roof survey'"),
        mcpserver::field(&R::URL, "url", "Link to the record in the Quorvel web app"));
  }
};

struct searchOutput {
  std::vector<searchResult> Results = {};
  bool Truncated = false;

  static auto fields() {
    return mcpserver::fields(mcpserver::field(&searchOutput::Results, "results"),
                             mcpserver::field(&searchOutput::Truncated, "truncated",
                                              "True when more results matched than limit allowed"));
  }
};

// GET /api/search/ with `query` (an org-id, or nothing) and the search text. The matches come in
// the backend's order, groups first to last, at most `limit` of them; Truncated tells that a
// further match was dropped. A body that is not the array of groups is a code-1 Error "decode
// search response".
core::result<searchOutput> searchQuorvel(const core::Context& ctx, const client::Client& c,
                                         client::Query query, std::string_view text,
                                         std::int64_t limit);

// What the search tools share: a text shorter than 3 bytes (measured as `measured`, the text as
// the tool counts it) is refused before any client is made; then the client for the call and
// searchQuorvel. Every failure is already a ToolError.
core::result<searchOutput> searchForTool(const ClientFactory& factory, const core::Context& ctx,
                                         const mcpserver::Request& req, std::string_view measured,
                                         client::Query query, std::string_view text,
                                         std::int64_t limit);

// Registers quorvel_search.
void registerSearchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory);

}  // namespace quorvel::mcp
