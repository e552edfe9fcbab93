#include "cli/internal/mcp/tools_generic.h"

namespace quorvel::mcp {
namespace {

mcpserver::ToolInfo def(const char* name, const char* title, const char* description) {
  return {.name = name, .title = title, .description = description};
}

// A list tool's row; `filters` names its filters in the golden list_filters.json.
template <class In>
toolRow listRow(mcpserver::ToolInfo info, std::string filters, pathChooser<In> path,
                queryBuilder<In> build) {
  std::string name = info.name;
  return {std::move(name),
          toolFamily::generic,
          toolModes::every,
          "list",
          std::move(filters),
          [=](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
            listToolWithPath<In>(b, f, info, path, build);
          }};
}

template <class In>
toolRow listRow(mcpserver::ToolInfo info, std::string filters, std::string path,
                queryBuilder<In> build) {
  return listRow<In>(std::move(info), std::move(filters),
                     pathChooser<In>([path = std::move(path)](const In&) { return path; }),
                     std::move(build));
}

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

std::string projectsPath(const projectsListInput& in) {
  return in.IncludeUnaccepted ? "/api/quotes/" : "/api/projects/";
}

}  // namespace

std::vector<toolRow> genericToolRows() {
  return {
      listRow<projectsListInput>(
          def("quorvel_projects_list", "List projects",
              "List projects with reference, name, computed phase, client, manager, key dates, "
              "quote item counts and, for users allowed to see financials, price and hours. "
              "Money is a decimal string in the organisation's currency."),
          "projects", pathChooser<projectsListInput>(projectsPath), projectsQuery),
      listRow<projectsListInput>(
          def("quorvel_quotes_list", "List quotes",
              "List quotes and projects regardless of acceptance, same rows and filters as "
              "quorvel_projects_list. Use phase=quotes for quotes still awaiting a decision."),
          "projects", std::string("/api/quotes/"), projectsQuery),
      getRow(def("quorvel_projects_get", "Get a project",
                 "Full detail of one project or quote by id: every lifecycle date and who set it, "
                 "client and billing client, contacts, manager, address, details and notes, "
                 "hours, price and work in progress. Quote items and tasks are separate lists."),
             "/api/projects/"),
      listRow<quoteItemsListInput>(
          def("quorvel_quote_items_list", "List quote items",
              "List quote items, the financial source of truth: name, reference, unit price, "
              "quantity, acceptance date, billable flag, service, project with client. Item "
              "value is price times quantity_total. Newest first unless ordering is set."),
          "quote_items", std::string("/api/quote-items/"), quoteItemsQuery),
      getRow(def("quorvel_quote_items_get", "Get a quote item",
                 "Full detail of one quote item by id, including its cost breakdown, status and "
                 "project."),
             "/api/quote-items/"),
      listRow<tasksListInput>(
          def("quorvel_tasks_list", "List tasks",
              "List tasks with start and end dates, closed date, type, project (with reference "
              "and manager) and assigned users. Open tasks only unless include_closed is set. "
              "Newest first. The client is on the project: use quorvel_projects_get if needed."),
          "tasks", std::string("/api/tasks/"), tasksQuery),
      getRow(def("quorvel_tasks_get", "Get a task",
                 "Full detail of one task by id: dates, hours, details, department, type, "
                 "assigned users and its quote item with project and client."),
             "/api/tasks/"),
      listRow<diaryListInput>(
          def("quorvel_diary_list", "List diary entries",
              "List diary (timesheet) entries: start and end times, hours, details text, status, "
              "user, task, quote item and project. Give a start and end date, or project_ids."),
          "diary", std::string("/api/diary/"), diaryQuery),
      getRow(def("quorvel_diary_get", "Get a diary entry", "Full detail of one diary entry by id."),
             "/api/diary/"),
      listRow<clientsListInput>(
          def("quorvel_clients_list", "List clients",
              "List clients (customer organisations and people) with counts and values: "
              "projects_count, quoted_value, accepted_value, invoiced_value, paid_value, "
              "unpaid_value, manager, category, inactive."),
          "clients", std::string("/api/clients/"), clientsQuery),
      getRow(def("quorvel_clients_get", "Get a client",
                 "Full detail of one client by id: address, contacts, manager, category, notes, "
                 "tags, inactive date."),
             "/api/clients/"),
      listRow<usersListInput>(
          def("quorvel_users_list", "List staff",
              "List staff members with department, position, contact details and today's "
              "leave."),
          "users", std::string("/api/users/"), usersQuery),
      getRow(
          def("quorvel_users_get", "Get a staff member", "Full detail of one staff member by id."),
          "/api/users/"),
  };
}

listQuery projectsQuery(const projectsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "client-ids[]", in.ClientIDs);
  setList(q, "managed-by-ids[]", in.ManagedByIDs);
  setString(q, "phase", in.Phase);
  setStrings(q, "tags[]", in.Tags);
  setString(q, "modified[from]", in.ModifiedFrom);
  setString(q, "modified[to]", in.ModifiedTo);
  setString(q, "ordering", in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery quoteItemsQuery(const quoteItemsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "project-ids[]", in.ProjectIDs);
  setList(q, "client-ids[]", in.ClientIDs);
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
  setString(q, "start", in.Start);
  setString(q, "end", in.End);
  setBool(q, "include-closed", in.IncludeClosed);
  return {std::move(q), in.Paging};
}

listQuery diaryQuery(const diaryListInput& in) {
  client::Query q = in.Scope.query();
  setBool(q, "project-detail", true);
  setString(q, "date[from]", in.Start);
  setString(q, "date[to]", in.End);
  setList(q, "project-ids[]", in.ProjectIDs);
  setList(q, "user-ids[]", in.UserIDs);
  setList(q, "task-ids[]", in.TaskIDs);
  setString(q, "search", in.Search);
  setString(q, "ordering", in.Ordering.empty() ? std::string("-start") : in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery clientsQuery(const clientsListInput& in) {
  client::Query q = in.Scope.query();
  setString(q, "search", in.Search);
  setList(q, "manager-ids[]", in.ManagerIDs);
  setList(q, "category-ids[]", in.CategoryIDs);
  setStrings(q, "tags[]", in.Tags);
  setString(q, "status", in.Status);
  setString(q, "ordering", in.Ordering);
  return {std::move(q), in.Paging};
}

listQuery usersQuery(const usersListInput& in) {
  client::Query q = in.Scope.query();
  if (in.DepartmentID > 0) setList(q, "department-id", std::vector{in.DepartmentID});
  if (in.ManagerID > 0) setList(q, "manager-id", std::vector{in.ManagerID});
  setBool(q, "exclude-inactive", !in.IncludeInactive);
  setBool(q, "include-external", in.IncludeExternal);
  return {std::move(q), in.Paging};
}

void getTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
             std::string basePath) {
  def.annotations = readOnlyAnnotations();
  b.addTool<getInput, mcpserver::Object>(
      std::move(def),
      [factory, basePath = std::move(basePath)](
          const core::Context& ctx, const mcpserver::Request& req,
          const getInput& in) -> core::result<mcpserver::Object> {
        auto c = clientForCall(factory, ctx, req);
        if (!c) return core::fail(c.error());
        auto record = c->GetObject(ctx, basePath + std::to_string(in.ID) + "/", in.Scope.query());
        if (!record) return core::fail(toolError(record.error()));
        // A null body holds no members: it answers the empty object.
        return mcpserver::toObject(*record);
      });
}

}  // namespace quorvel::mcp
