// tools_generic: the read-only list and get tools over the backend's main collections.
//
// Every list tool is one instance of `listToolWithPath`:
// an input record, a query builder and a path chooser over that record; it answers one page of
// rows exactly as the REST API returns them, the total count and the cursor of the next page.
// Every get tool is one instance of `getTool` over a base path and answers the record as is.
// genericToolRows gives the tools of the kinds the catalogue marks for them as rows of the tool
// registry (registry.h).
//
// Handlers keep no state; each call obtains its own client from the factory. Every failure goes
// through toolError.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/registry.h"
#include "cli/internal/mcp/server.h"
#include "cli/internal/mcp/tools.h"
#include "cli/pkg/quorvelclient/catalog.h"

namespace quorvel::mcp {

struct projectsListInput {
  scope Scope = {};
  paging Paging = {};
  std::string Search = {};
  std::vector<std::int64_t> ClientIDs = {};
  std::vector<std::int64_t> ManagedByIDs = {};
  std::string Phase = {};
  std::vector<std::string> Tags = {};
  bool IncludeUnaccepted = false;
  std::string ModifiedFrom = {};
  std::string ModifiedTo = {};
  std::string Ordering = {};

  static auto fields() {
    using R = projectsListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::Search, "search",
                      "Words that must all appear in the project reference, name or client name"),
        optionalField(&R::ClientIDs, "client_ids", "Only projects for these client ids"),
        optionalField(&R::ManagedByIDs, "managed_by_ids",
                      "Only projects managed by these user ids"),
        optionalField(&R::Phase, "phase",
                      "Lifecycle filter: open (accepted, not finished), quotes (awaiting "
                      "acceptance), won, lost, abandoned, suspended, finished, invoiced, "
                      "delivered, or all. Omit for every accepted project, abandoned ones "
                      "included."),
        optionalField(&R::Tags, "tags", "Only projects carrying all of these tags"),
        optionalField(&R::IncludeUnaccepted, "include_unaccepted",
                      "Also return quotes that have not been accepted yet. Default false: "
                      "accepted projects only."),
        optionalField(&R::ModifiedFrom, "modified_from",
                      "Only projects modified on or after this date, YYYY-MM-DD"),
        optionalField(&R::ModifiedTo, "modified_to",
                      "Only projects modified on or before this date, YYYY-MM-DD"),
        optionalField(&R::Ordering, "ordering",
                      "Sort key: reference, name, client, deadline, accepted, quoted, delivered, "
                      "price, status, phase, id. Prefix with - for descending."));
  }
};

struct quoteItemsListInput {
  scope Scope = {};
  paging Paging = {};
  std::string Search = {};
  std::vector<std::int64_t> ProjectIDs = {};
  std::vector<std::int64_t> ClientIDs = {};
  std::string AcceptedFrom = {};
  std::string AcceptedTo = {};
  std::string Ordering = {};

  static auto fields() {
    using R = quoteItemsListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::Search, "search", "Text in the item name, details or notes"),
        optionalField(&R::ProjectIDs, "project_ids", "Only quote items on these project ids"),
        optionalField(&R::ClientIDs, "client_ids", "Only quote items for these client ids"),
        optionalField(&R::AcceptedFrom, "accepted_from",
                      "Accepted on or after this date, YYYY-MM-DD"),
        optionalField(&R::AcceptedTo, "accepted_to", "Accepted on or before this date, YYYY-MM-DD"),
        optionalField(&R::Ordering, "ordering",
                      "Sort key: id, name, price, quantity, created, modified, accepted, "
                      "project_reference, client_name. Prefix with - for descending."));
  }
};

struct tasksListInput {
  scope Scope = {};
  paging Paging = {};
  std::string Search = {};
  std::vector<std::int64_t> ProjectIDs = {};
  std::vector<std::int64_t> QuoteItemIDs = {};
  std::vector<std::int64_t> UserIDs = {};
  std::string Start = {};
  std::string End = {};
  bool IncludeClosed = false;

  static auto fields() {
    using R = tasksListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::Search, "search",
                      "Words that must all appear in the task, quote item, department, type or "
                      "project name or reference"),
        optionalField(&R::ProjectIDs, "project_ids", "Only tasks on these project ids"),
        optionalField(&R::QuoteItemIDs, "quote_item_ids", "Only tasks on these quote item ids"),
        optionalField(&R::UserIDs, "user_ids", "Only tasks assigned to these user ids"),
        optionalField(&R::Start, "start",
                      "With end: only tasks overlapping the window, YYYY-MM-DD"),
        optionalField(&R::End, "end", "With start: only tasks overlapping the window, YYYY-MM-DD"),
        optionalField(&R::IncludeClosed, "include_closed",
                      "Include completed tasks. Default false: open tasks only. A task is open "
                      "while its closed date, and its quote item's, is empty or in the future."));
  }
};

struct diaryListInput {
  scope Scope = {};
  paging Paging = {};
  std::string Start = {};
  std::string End = {};
  std::vector<std::int64_t> ProjectIDs = {};
  std::vector<std::int64_t> UserIDs = {};
  std::vector<std::int64_t> TaskIDs = {};
  std::string Search = {};
  std::string Ordering = {};

  static auto fields() {
    using R = diaryListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::Start, "start",
                      "First day of the window, YYYY-MM-DD. Required unless project_ids is "
                      "given."),
        optionalField(&R::End, "end",
                      "Last day of the window, YYYY-MM-DD. Required unless project_ids is given."),
        optionalField(&R::ProjectIDs, "project_ids", "Only entries booked to these project ids"),
        optionalField(&R::UserIDs, "user_ids", "Only entries by these user ids"),
        optionalField(&R::TaskIDs, "task_ids", "Only entries on these task ids"),
        optionalField(&R::Search, "search",
                      "Text in the entry details or the project, task, quote item or user name"),
        optionalField(&R::Ordering, "ordering",
                      "Sort key: start, hours, details, task__name, user_name, id. Default -start "
                      "(newest first)."));
  }
};

struct clientsListInput {
  scope Scope = {};
  paging Paging = {};
  std::string Search = {};
  std::vector<std::int64_t> ManagerIDs = {};
  std::vector<std::int64_t> CategoryIDs = {};
  std::vector<std::string> Tags = {};
  std::string Status = {};
  std::string Ordering = {};

  static auto fields() {
    using R = clientsListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::Search, "search", "Match on client name"),
        optionalField(&R::ManagerIDs, "manager_ids",
                      "Only clients whose account manager is one of these user ids"),
        optionalField(&R::CategoryIDs, "category_ids", "Only clients in these category ids"),
        optionalField(&R::Tags, "tags", "Only clients carrying all of these tags"),
        optionalField(&R::Status, "status", "active (default), inactive, or all"),
        optionalField(&R::Ordering, "ordering",
                      "Sort field, for example name or -name for descending"));
  }
};

struct usersListInput {
  scope Scope = {};
  paging Paging = {};
  std::int64_t DepartmentID = 0;
  std::int64_t ManagerID = 0;
  bool IncludeInactive = false;
  bool IncludeExternal = false;

  static auto fields() {
    using R = usersListInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope), mcpserver::embed(&R::Paging),
        optionalField(&R::DepartmentID, "department_id", "Only staff in this department id"),
        optionalField(&R::ManagerID, "manager_id", "Only staff reporting to this user id"),
        optionalField(&R::IncludeInactive, "include_inactive",
                      "Include staff who have left. Default false."),
        optionalField(&R::IncludeExternal, "include_external",
                      "Include external (non-employee) users. Default false."));
  }
};

// The input of the list tool of a kind without one of its own: the organisation and the page.
struct plainListInput {
  scope Scope = {};
  paging Paging = {};

  static auto fields() {
    return mcpserver::fields(mcpserver::embed(&plainListInput::Scope),
                             mcpserver::embed(&plainListInput::Paging));
  }
};

struct getInput {
  scope Scope = {};
  std::int64_t ID = 0;

  static auto fields() {
    return mcpserver::fields(mcpserver::embed(&getInput::Scope),
                             mcpserver::field(&getInput::ID, "id", "Numeric id of the record"));
  }
};

struct listOutput {
  std::vector<nlohmann::ordered_json> Results = {};  // members in ascending order of name
  std::int64_t Count = 0;
  std::string NextCursor = {};

  static auto fields() {
    return mcpserver::fields(
        mcpserver::field(&listOutput::Results, "results",
                         "Rows exactly as the REST API returns them"),
        mcpserver::field(&listOutput::Count, "count",
                         "Total rows matching the filters, across all pages"),
        mcpserver::optionalField(&listOutput::NextCursor, "next_cursor",
                                 "Pass as cursor to fetch the next page; absent on the last "
                                 "page"));
  }
};

// What a query builder answers: the backend query and the paging arguments, unchanged.
struct listQuery {
  client::Query Query = {};
  paging Paging = {};
};

template <class In>
using queryBuilder = std::function<listQuery(const In&)>;
template <class In>
using pathChooser = std::function<std::string(const In&)>;

// The query builders of the list tools: scope's query first, then the filters.
listQuery projectsQuery(const projectsListInput& in);
listQuery quoteItemsQuery(const quoteItemsListInput& in);
listQuery tasksQuery(const tasksListInput& in);
listQuery diaryQuery(const diaryListInput& in);
listQuery clientsQuery(const clientsListInput& in);
listQuery usersQuery(const usersListInput& in);

// Registers a read-only list tool over input record In; `def` gets the read-only annotations.
template <class In>
void listToolWithPath(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                      mcpserver::ToolInfo def, pathChooser<In> path, queryBuilder<In> build) {
  def.annotations = readOnlyAnnotations();
  b.addTool<In, listOutput>(
      std::move(def),
      [factory, path = std::move(path), build = std::move(build)](
          const core::Context& ctx, const mcpserver::Request& req,
          const In& in) -> core::result<listOutput> {
        auto c = clientForCall(factory, ctx, req);
        if (!c) return core::fail(c.error());
        listQuery q = build(in);
        auto page = fetchOrderedPage(ctx, *c, path(in), std::move(q.Query), q.Paging);
        if (!page) return core::fail(toolError(page.error()));
        return listOutput{std::move(page->Rows), page->Count, std::move(page->NextCursor)};
      });
}

// Registers a read-only get tool answering the record at basePath + id + "/".
void getTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
             std::string basePath);

// The generic tools' rows of the tool registry, in registration order: for each kind the
// catalogue marks for a list or a get tool, that tool. The kinds with inputs and texts of their
// own come first, in their fixed order; every other marked kind follows in catalogue order with
// a plain list tool (organisation and paging) and a plain get tool, named and described from its
// row.
std::vector<toolRow> genericToolRows(std::span<const catalog::Row> kinds = catalog::kRows);

}  // namespace quorvel::mcp
