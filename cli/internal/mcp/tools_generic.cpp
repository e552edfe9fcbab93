/*
 * Builds the registry rows of the read-only list and get tools and the backend queries behind
 * them. A fixed table holds the tools with inputs and texts of their own, and genericToolRows
 * picks from it what the catalogue marks, then fills the gaps with plain tools made from the
 * catalogue rows. A row does nothing until its callback is run with a server builder, which
 * registers the handler. On a call, a list handler turns its input into a path and a query with
 * the functions stored in the row, and a get handler appends the id to its base path.
 */
#include "cli/internal/mcp/tools_generic.h"

#include <algorithm>

namespace quorvel::mcp {
namespace {

using catalog::Kind;

// Leaves the annotations unset: listToolWithPath and getTool fill in the read-only ones when the
// tool is registered.
mcpserver::ToolInfo def(std::string name, const char* title, const char* description) {
  return {.name = std::move(name), .title = title, .description = description};
}

// A tool of a kind that has an input and texts of its own: the catalogue's generic tool it
// stands for (kList or kShow) and its row.
struct ownTool {
  // Kind and verb together are the key by which genericToolRows matches this entry against the
  // catalogue and decides that no plain tool is needed.
  Kind kind;
  catalog::Verb verb;
  toolRow row;
};

// A list tool's row; `filters` names its filters in the golden list_filters.json.
template <class In>
toolRow listRow(mcpserver::ToolInfo info, std::string filters, pathChooser<In> path,
                queryBuilder<In> build) {
  // Copied, not moved, because info with its name is still needed by the callback captured below.
  std::string name = info.name;
  return {std::move(name),
          toolFamily::generic,
          toolModes::every,
          "list",
          std::move(filters),
          [=](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
            // The callback owns copies of info, path and build, so the row can outlive the
            // arguments it was made from. They are passed on by copy too, which leaves the row
            // usable for a further registration.
            listToolWithPath<In>(b, f, info, path, build);
          }};
}

template <class In>
ownTool ownList(Kind kind, const char* title, const char* description, std::string filters,
                queryBuilder<In> build, pathChooser<In> path = {}) {
  // An empty chooser stands for a fixed path, that of the kind. The string is built once here and
  // copied into the chooser, and this has to happen before path is moved into the row.
  if (!path) path = [p = std::string(catalog::path(kind))](const In&) { return p; };
  return {kind, catalog::kList,
          listRow<In>(def(toolName(catalog::row(kind).key, "list"), title, description),
                      std::move(filters), std::move(path), std::move(build))};
}

// Counterpart of listRow for a single record. The braces in the filters place stay empty because a
// get tool has no filters to name, and basePath is kept in the callback until registration.
toolRow getRow(mcpserver::ToolInfo info, std::string basePath) {
  std::string name = info.name;
  return {std::move(name),
          toolFamily::generic,
          toolModes::every,
          "get",
          {},
          [=](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
            getTool(b, f, info, basePath);
          }};
}

// Takes recordBase and not path, since the catalogue lets a kind's records be read from a
// different base than its list.
ownTool ownGet(Kind kind, const char* title, const char* description) {
  return {kind, catalog::kShow,
          getRow(def(toolName(catalog::row(kind).key, "get"), title, description),
                 std::string(catalog::recordBase(kind)))};
}

// include_unaccepted works by switching the collection, here from projects to quotes. It is not a
// query parameter, so projectsQuery leaves it out.
std::string projectsPath(const projectsListInput& in) {
  return std::string(catalog::path(in.IncludeUnaccepted ? Kind::quotes : Kind::projects));
}

// The tools with inputs and texts of their own, in registration order.
const std::vector<ownTool>& ownTools() {
  // Built on the first call and kept for the life of the program, so references into it stay
  // valid; C++ makes the initialisation of a local static thread-safe. The order of the entries is
  // the order of registration. The quotes list shares the projects input but passes no chooser, so
  // it reads the quotes path whatever include_unaccepted says.
  static const std::vector<ownTool> tools = {
      ownList<projectsListInput>(
          Kind::projects, "List projects",
          "List projects with reference, name, computed phase, client, manager, key dates, "
          "quote item counts and, for users allowed to see financials, price and hours. "
          "Money is a decimal string in the organisation's currency.",
          "projects", projectsQuery, projectsPath),
      ownList<projectsListInput>(
          Kind::quotes, "List quotes",
          "List quotes and projects regardless of acceptance, same rows and filters as "
          "quorvel_projects_list. Use phase=quotes for quotes still awaiting a decision.",
          "projects", projectsQuery),
      ownGet(Kind::projects, "Get a project",
             "Full detail of one project or quote by id: every lifecycle date and who set it, "
             "client and billing client, contacts, manager, address, details and notes, "
             "hours, price and work in progress. Quote items and tasks are separate lists."),
      ownList<quoteItemsListInput>(
          Kind::quoteItems, "List quote items",
          "List quote items, the financial source of truth: name, reference, unit price, "
          "quantity, acceptance date, billable flag, service, project with client. Item "
          "value is price times quantity_total. Newest first unless ordering is set.",
          "quote_items", quoteItemsQuery),
      ownGet(Kind::quoteItems, "Get a quote item",
             "Full detail of one quote item by id, including its cost breakdown, status and "
             "project."),
      ownList<tasksListInput>(
          Kind::tasks, "List tasks",
          "List tasks with start and end dates, closed date, type, project (with reference "
          "and manager) and assigned users. Open tasks only unless include_closed is set. "
          "Newest first. The client is on the project: use quorvel_projects_get if needed.",
          "tasks", tasksQuery),
      ownGet(Kind::tasks, "Get a task",
             "Full detail of one task by id: dates, hours, details, department, type, "
             "assigned users and its quote item with project and client."),
      ownList<diaryListInput>(
          Kind::diary, "List diary entries",
          "List diary (timesheet) entries: start and end times, hours, details text, status, "
          "user, task, quote item and project. Give a start and end date, or project_ids.",
          "diary", diaryQuery),
      ownGet(Kind::diary, "Get a diary entry", "Full detail of one diary entry by id."),
      ownList<clientsListInput>(
          Kind::clients, "List clients",
          "List clients (customer organisations and people) with counts and values: "
          "projects_count, quoted_value, accepted_value, invoiced_value, paid_value, "
          "unpaid_value, manager, category, inactive.",
          "clients", clientsQuery),
      ownGet(Kind::clients, "Get a client",
             "Full detail of one client by id: address, contacts, manager, category, notes, "
             "tags, inactive date."),
      ownList<usersListInput>(
          Kind::users, "List staff",
          "List staff members with department, position, contact details and today's leave.",
          "users", usersQuery),
      ownGet(Kind::users, "Get a staff member", "Full detail of one staff member by id."),
  };
  return tools;
}

// With no filters to add, the query is just what the scope gives.
listQuery plainQuery(const plainListInput& in) { return {in.Scope.query(), in.Paging}; }

// "a supplier", "an invoice".
std::string withArticle(std::string_view noun) {
  // Looks at the first letter only, in lower case: invoice gives "an invoice", supplier "a
  // supplier". The emptiness test has to come first, as front() on an empty view is undefined.
  bool vowel =
      !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

// The list tool of a kind without one of its own: its texts from the kind's names.
toolRow plainListRow(const catalog::Row& kind) {
  // Owned strings, so that the chooser captured below does not depend on how long the catalogue
  // row lives.
  std::string plural(kind.plural), path(kind.path);
  return listRow<plainListInput>(
      {.name = toolName(kind.key, "list"),
       .title = "List " + plural,
       .description = "List " + plural +
                      " a page at a time, each row exactly as the REST API returns it, with the "
                      "total count."},
      {}, [path](const plainListInput&) { return path; }, plainQuery);
}

// The get tool of a kind without one of its own.
toolRow plainGetRow(const catalog::Row& kind) {
  // An empty recordPath means that the records are read under the list's own path.
  return getRow({.name = toolName(kind.key, "get"),
                 .title = "Get " + withArticle(kind.singular),
                 .description = "Full detail of one " + std::string(kind.singular) + " by id."},
                std::string(kind.recordPath.empty() ? kind.path : kind.recordPath));
}

}  // namespace

// Makes two passes. The first walks the fixed table and keeps the entries whose kind and verb are
// marked in kinds; the second walks kinds and adds plain tools for the marked verbs that the table
// does not cover. An empty span therefore gives no rows.
std::vector<toolRow> genericToolRows(std::span<const catalog::Row> kinds) {
  // mcpTools is a set of bits, one per verb, so a kind can be marked for a list tool, a get tool,
  // both or neither.
  auto offers = [&](Kind kind, catalog::Verb verb) {
    return std::any_of(kinds.begin(), kinds.end(), [&](const catalog::Row& r) {
      return r.kind == kind && (r.mcpTools & verb) != 0;
    });
  };
  // Asks the table itself and not the rows gathered so far, so the answer does not depend on which
  // kinds were passed in.
  auto hasOwn = [](Kind kind, catalog::Verb verb) {
    return std::any_of(ownTools().begin(), ownTools().end(),
                       [&](const ownTool& t) { return t.kind == kind && t.verb == verb; });
  };
  std::vector<toolRow> rows;
  for (const ownTool& t : ownTools()) {
    if (offers(t.kind, t.verb)) rows.push_back(t.row);
  }
  for (const catalog::Row& kind : kinds) {
    // List and get are decided separately: a kind with its own list but no get in the table, such
    // as quotes, still receives a plain get tool if it is marked for one.
    if ((kind.mcpTools & catalog::kList) && !hasOwn(kind.kind, catalog::kList)) {
      rows.push_back(plainListRow(kind));
    }
    if ((kind.mcpTools & catalog::kShow) && !hasOwn(kind.kind, catalog::kShow)) {
      rows.push_back(plainGetRow(kind));
    }
  }
  return rows;
}

listQuery projectsQuery(const projectsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  // A list goes out as its key repeated for each id, for example client-ids[]=1&client-ids[]=4
  // before percent-encoding.
  setList(q, "client-ids[]", in.ClientIDs);
  setList(q, "managed-by-ids[]", in.ManagedByIDs);
  setString(q, "phase", in.Phase);
  setStrings(q, "tags[]", in.Tags);
  setString(q, "modified[from]", in.ModifiedFrom);
  setString(q, "modified[to]", in.ModifiedTo);
  setString(q, "ordering", in.Ordering);
  // Paging travels beside the query and not in it, because fetchOrderedPage takes the two
  // separately.
  return {std::move(q), in.Paging};
}

listQuery quoteItemsQuery(const quoteItemsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "project-ids[]", in.ProjectIDs);
  setList(q, "client-ids[]", in.ClientIDs);
  // Each end of the acceptance range has its own key and is taken from its own argument, so a
  // range can be open on one side.
  setString(q, "accepted[from]", in.AcceptedFrom);
  setString(q, "accepted[to]", in.AcceptedTo);
  setString(q, "ordering", in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery tasksQuery(const tasksListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "project-ids[]", in.ProjectIDs);
  setList(q, "quote-item-ids[]", in.QuoteItemIDs);
  setList(q, "user-ids[]", in.UserIDs);
  // The two dates are passed on independently; nothing at this point checks that they come as a
  // pair or in order.
  setString(q, "start", in.Start);
  setString(q, "end", in.End);
  setBool(q, "include-closed", in.IncludeClosed);
  return {std::move(q), in.Paging};
}

listQuery diaryQuery(const diaryListInput& in) {
  client::Query q = in.Scope.query();
  // Sent on every call, with no argument of the tool to turn it off.
  setBool(q, "project-detail", true);
  setString(q, "date[from]", in.Start);
  setString(q, "date[to]", in.End);
  setList(q, "project-ids[]", in.ProjectIDs);
  setList(q, "user-ids[]", in.UserIDs);
  setList(q, "task-ids[]", in.TaskIDs);
  setString(q, "search", in.Search);
  // The default order is spelled out in the request, so newest first does not rest on the
  // backend's own default.
  setString(q, "ordering", in.Ordering.empty() ? std::string("-start") : in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery clientsQuery(const clientsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "manager-ids[]", in.ManagerIDs);
  setList(q, "category-ids[]", in.CategoryIDs);
  setStrings(q, "tags[]", in.Tags);
  // Passed on as given: the accepted words are described to the caller in the input's field text,
  // not checked here.
  setString(q, "status", in.Status);
  setString(q, "ordering", in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery usersQuery(const usersListInput& in) {
  client::Query q = in.Scope.query();
  // Zero, the field's default, means no filter, and negative ids are dropped as well. The key is
  // singular and has no brackets; the one-element vector is there only because setList takes a
  // list.
  if (in.DepartmentID > 0) setList(q, "department-id", std::vector{in.DepartmentID});
  if (in.ManagerID > 0) setList(q, "manager-id", std::vector{in.ManagerID});
  // The argument is inverted for the backend: include_inactive false is sent as exclude-inactive
  // true, while include_external below keeps its sense.
  setBool(q, "exclude-inactive", !in.IncludeInactive);
  setBool(q, "include-external", in.IncludeExternal);
  return {std::move(q), in.Paging};
}

void getTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
             std::string basePath) {
  // Set before def is moved into addTool; afterwards it would no longer reach the tool.
  def.annotations = readOnlyAnnotations();
  b.addTool<getInput, mcpserver::Object>(
      std::move(def),
      [factory, basePath = std::move(basePath)](
          const core::Context& ctx, const mcpserver::Request& req,
          const getInput& in) -> core::result<mcpserver::Object> {
        // A client is obtained for each call, because the handler holds only the factory and the
        // base path. Its error is returned as it is, unlike a backend failure, which toolError
        // converts first.
        auto c = clientForCall(factory, ctx, req);
        if (!c) return core::fail(c.error());
        // The base path has to end in a slash, as only the id and the closing slash are added:
        // "/api/clients/" with id 42 gives "/api/clients/42/".
        auto record = c->GetObject(ctx, basePath + std::to_string(in.ID) + "/", in.Scope.query());
        if (!record) return core::fail(toolError(record.error()));
        // A null body holds no members: it answers the empty object.
        return mcpserver::toObject(*record);
      });
}

}  // namespace quorvel::mcp
