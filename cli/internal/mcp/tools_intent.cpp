#include "cli/internal/mcp/tools_intent.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/tools.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// The kinds search returns, as the catalogue gives them: a quote is a project not yet accepted,
// so its record is read from the projects collection while the web app shows it under /quotes/.
const std::vector<entityType>& kinds() {
  static const std::vector<entityType> types = [] {
    std::vector<entityType> out;
    for (catalog::Kind k : catalog::searchKinds()) {
      const catalog::Row& r = catalog::row(k);
      out.push_back({r.searchType, catalog::recordBase(k), r.webPath});
    }
    return out;
  }();
  return types;
}

const entityType* findType(std::string_view type) {
  auto it = std::find_if(kinds().begin(), kinds().end(),
                         [&](const entityType& e) { return e.Type == type; });
  return it == kinds().end() ? nullptr : &*it;
}

// Every match of the search answer, in order: an array of groups, each an object whose "values"
// array holds objects with "type", "id" and "name". A null anywhere stands for nothing; a member
// of another type fails the whole answer.
core::result<std::vector<searchResult>> decodeMatches(std::string_view body) {
  auto groups = client::parseJSON(body);
  if (!groups) return core::fail(groups.error());
  std::vector<searchResult> out;
  if (groups->is_null()) return out;
  if (!groups->is_array()) {
    return core::fail("cannot decode " + std::string(client::jsonKind(*groups)) + " into an array");
  }
  for (const nlohmann::json& group : *groups) {
    std::string label;
    if (auto e = client::expectObject(group); !e) return core::fail(e.error());
    if (auto e = client::decodeMember(group, "group", label); !e) return core::fail(e.error());
    auto values = client::arrayMember(group, "values");
    if (!values) return core::fail(values.error());
    if (*values == nullptr) continue;
    for (const nlohmann::json& v : **values) {
      searchResult r;
      if (auto e = client::expectObject(v); !e) return core::fail(e.error());
      if (auto e = client::decodeMember(v, "type", r.EntityType); !e) return core::fail(e.error());
      if (auto e = client::decodeMember(v, "id", r.ID); !e) return core::fail(e.error());
      if (auto e = client::decodeMember(v, "name", r.Name); !e) return core::fail(e.error());
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

std::span<const entityType> entityTypes() { return kinds(); }

std::optional<std::string_view> apiPathByType(std::string_view type) {
  const entityType* e = findType(type);
  return e ? std::optional(e->APIPath) : std::nullopt;
}

std::optional<std::string_view> webPathByType(std::string_view type) {
  const entityType* e = findType(type);
  return e ? std::optional(e->WebPath) : std::nullopt;
}

std::string frontendURL(std::string_view baseURL, std::string_view type, std::int64_t id) {
  auto path = webPathByType(type);
  if (!path) return {};
  std::string scheme = client::urlScheme(baseURL), host = client::urlHost(baseURL);
  if (scheme.empty() || host.empty()) return {};
  return scheme + "://" + host + std::string(*path) + std::to_string(id) + "/";
}

core::result<searchOutput> searchQuorvel(const core::Context& ctx, const client::Client& c,
                                         client::Query query, std::string_view text,
                                         std::int64_t limit) {
  query["query"] = {std::string(text)};
  auto body = c.Do(ctx, "GET", catalog::kSearchPath, query);
  if (!body) return core::fail(body.error());
  auto matches = decodeMatches(*body);
  if (!matches) {
    return core::fail(
        client::Wrap(client::ErrorCode::Generic, "decode search response", matches.error()));
  }
  searchOutput out;
  for (searchResult& r : *matches) {
    if (std::cmp_greater_equal(out.Results.size(), limit)) {
      out.Truncated = true;
      break;
    }
    r.URL = frontendURL(c.BaseURL(), r.EntityType, r.ID);
    out.Results.push_back(std::move(r));
  }
  return out;
}

core::result<searchOutput> searchForTool(const ClientFactory& factory, const core::Context& ctx,
                                         const mcpserver::Request& req, std::string_view measured,
                                         client::Query query, std::string_view text,
                                         std::int64_t limit) {
  if (measured.size() < 3) {
    return core::fail(toolError(
        client::Wrap(client::ErrorCode::Validation, "query must be at least 3 characters")));
  }
  auto c = clientForCall(factory, ctx, req);
  if (!c) return core::fail(c.error());
  auto found = searchQuorvel(ctx, *c, std::move(query), text, limit);
  if (!found) return core::fail(toolError(found.error()));
  return found;
}

void registerSearchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory) {
  b.addTool<searchInput, searchOutput>(
      {.name = "quorvel_search",
       .title = "Search Quorvel",
       .description = "Find projects, quotes, clients, contacts and staff by name or reference. "
                      "Use it to resolve a name the user mentions into an id before calling "
                      "other tools.",
       .annotations = readOnlyAnnotations()},
      [factory](const core::Context& ctx, const mcpserver::Request& req,
                const searchInput& in) -> core::result<searchOutput> {
        std::int64_t limit = in.Limit <= 0 ? 20 : std::min<std::int64_t>(in.Limit, 100);
        return searchForTool(factory, ctx, req, in.Query, in.Scope.query(), in.Query, limit);
      });
}

}  // namespace quorvel::mcp
