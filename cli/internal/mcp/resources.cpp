/*
 * Serves single records, whole projects and the recent diary as readable MCP resources. Each
 * handler is built in layers: withClient obtains a client for every read, and recordHandler puts
 * an id check in front of it for the two record templates. The innermost function then fetches
 * from the backend and wraps the result with jsonResource. The diary handler skips the id check
 * and takes its window and cursor from the template variables instead. registerResources binds the
 * handlers to their URI templates.
 */
#include "cli/internal/mcp/resources.h"

#include <charconv>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/tools_diary.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// The page size of the quote items, tasks and diary reads. The template descriptions below state
// 200 in words, so they have to change with it.
constexpr std::int64_t kFirstRows = 200;

// A decimal integer filling the whole text; nothing otherwise.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 with `end` short
  // of the text's end and is refused. A number too large for 64 bits sets `ec`. A minus sign is
  // accepted, which leaves range checks to the callers.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// A handler that asks the factory for a client, then runs `read` with it.
template <class F>
mcpserver::ResourceHandler withClient(ClientFactory factory, F read) {
  // The handler owns its factory and `read`, so it can outlive this call. The client lives just
  // for one read, and when the factory fails, its error is returned without `read` being run.
  return
      [factory = std::move(factory), read = std::move(read)](
          const core::Context& ctx, const mcpserver::Request& req, const mcpserver::UriVars& vars)
          -> core::result<std::vector<mcpserver::ResourceContents>> {
        auto c = factory(ctx, req);
        if (!c) return core::fail(c.error());
        return read(ctx, *c, std::string(req.uri()), vars);
      };
}

// The handler of a record template: the id from the URI before any client is made.
template <class F>
mcpserver::ResourceHandler recordHandler(ClientFactory factory, F read) {
  auto inner = withClient(std::move(factory), std::move(read));
  return [inner = std::move(inner)](const core::Context& ctx, const mcpserver::Request& req,
                                    const mcpserver::UriVars& vars)
             -> core::result<std::vector<mcpserver::ResourceContents>> {
    // Checking here means a malformed id costs neither a client nor a request. It also lets the
    // inner functions dereference resourceID for the same URI without testing it again.
    if (auto id = resourceID(req.uri()); !id) return core::fail(id.error());
    return inner(ctx, req, vars);
  };
}

// The value of a matched template variable; empty when the URI left it out.
std::string var(const mcpserver::UriVars& vars, const std::string& name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace

core::result<std::int64_t> resourceID(std::string_view uri) {
  std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return core::fail(mcpserver::resourceNotFound(uri));
  std::string_view rest = uri.substr(scheme + 3);
  // Done before the search for a slash, so that a slash inside the query or fragment is not taken
  // for the start of the path. Without either mark, find_first_of returns npos and the whole text
  // is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  auto id = decimalInteger(core::trim(path, "/"));
  if (!id || *id <= 0) return core::fail(mcpserver::resourceNotFound(uri));
  return *id;
}

core::error resourceError(std::string_view uri, const core::error& failure) {
  const client::Error* e = client::firstError(failure);
  if (e && e->Code == client::ErrorCode::NotFound) return mcpserver::resourceNotFound(uri);
  return failure;
}

mcpserver::ResourceHandler objectResource(ClientFactory factory, catalog::Kind kind) {
  return recordHandler(
      std::move(factory),
      [kind](const core::Context& ctx, const client::Client& c, const std::string& uri,
             const mcpserver::UriVars&) -> core::result<std::vector<mcpserver::ResourceContents>> {
        auto rec = c.GetObject(ctx, catalog::itemPath(kind, *resourceID(uri)));
        if (!rec) return core::fail(resourceError(uri, rec.error()));
        return jsonResource(uri, *rec);
      });
}

// Makes three requests one after another: the project, its quote items, its tasks. The first
// failure ends the read, so a partial project is never returned.
mcpserver::ResourceHandler projectResource(ClientFactory factory) {
  return recordHandler(
      std::move(factory),
      [](const core::Context& ctx, const client::Client& c, const std::string& uri,
         const mcpserver::UriVars&) -> core::result<std::vector<mcpserver::ResourceContents>> {
        const std::int64_t id = *resourceID(uri);
        auto project = c.GetObject(ctx, catalog::itemPath(catalog::Kind::projects, id));
        // Just this request goes through resourceError. A not-found answer from either list below
        // says nothing about whether the project exists, so those errors are passed on unchanged.
        if (!project) return core::fail(resourceError(uri, project.error()));
        const paging first{.Rows = kFirstRows};
        client::Query q;
        q["ordering"] = {"id"};
        setList(q, "project-ids[]", std::vector{id});
        auto items = fetchPage(ctx, c, catalog::path(catalog::Kind::quoteItems), q, first);
        if (!items) return core::fail(items.error());
        // The same query object serves both lists: the ordering applies to the quote items alone,
        // while the project filter stays for the tasks.
        q.erase("ordering");
        auto tasks = fetchPage(ctx, c, catalog::path(catalog::Kind::tasks), q, first);
        if (!tasks) return core::fail(tasks.error());
        nlohmann::json out = nlohmann::json::object();
        out["project"] = std::move(*project);
        out["quote_items"] = std::move(items->Rows);
        // Only the rows are kept. With 250 tasks the reader gets the first 200 and no cursor to
        // the rest.
        out["tasks"] = std::move(tasks->Rows);
        return jsonResource(uri, out);
      });
}

// The handler keeps a reference to `sys`, which must therefore outlive the server. Today's date is
// read anew on each read, so the window moves with the clock.
mcpserver::ResourceHandler diaryRecentResource(ClientFactory factory, const core::System& sys) {
  return withClient(std::move(factory),
                    [&sys](const core::Context& ctx, const client::Client& c,
                           const std::string& uri, const mcpserver::UriVars& vars)
                        -> core::result<std::vector<mcpserver::ResourceContents>> {
                      // A missing or non-numeric `days` becomes 0, for which recentDiary uses its
                      // default window. Limits on larger values are also left to recentDiary.
                      diaryRecentInput in{.Days = decimalInteger(var(vars, "days")).value_or(0),
                                          .Limit = kFirstRows,
                                          .Cursor = var(vars, "cursor")};
                      auto out = recentDiary(ctx, c, in, civil::today(sys));
                      if (!out) return core::fail(out.error());
                      auto encoded = mcpserver::encodeValue(*out);
                      if (!encoded) return core::fail(encoded.error());
                      return jsonResource(uri, *encoded);
                    });
}

void registerResources(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                       const core::System& sys) {
  mcpserver::ResourceTemplate templates[] = {
      {.uriTemplate = "quorvel://clients/{id}",
       .name = "client",
       .title = "Client",
       .description = "Full detail of one client, as quorvel_clients_get returns it.",
       .read = objectResource(factory, catalog::Kind::clients)},
      {.uriTemplate = "quorvel://projects/{id}",
       .name = "project",
       .title = "Project",
       .description = "One project's detail with its quote items and open tasks (up to 200 each).",
       .read = projectResource(factory)},
      {.uriTemplate = "quorvel://diary/recent{?days,cursor}",
       .name = "diary-recent",
       .title = "Recent diary entries",
       .description = "Diary entries from the last N days (default 7, max 90), newest first, up "
                      "to 200 per page; follow next_cursor with the cursor parameter.",
       .read = diaryRecentResource(factory, sys)},
  };
  // By reference and not const, because each template gets its MIME type here and is then moved
  // into the builder.
  for (mcpserver::ResourceTemplate& t : templates) {
    t.mimeType = kJSONMimeType;
    b.addResourceTemplate(std::move(t));
  }
}

}  // namespace quorvel::mcp
