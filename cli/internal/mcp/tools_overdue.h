// tools_overdue: quorvel_tasks_overdue, the open tasks whose end date has passed, most overdue
// first.
//
// The backend cannot sort by lateness across pages, so the tool works in batches: one backend
// page of up to 200 open tasks that ended before today, sorted here (earliest end first, ties in
// the backend's order), handed out `limit` tasks at a time. Its cursor holds both the backend
// page and the position inside the sorted batch; the last slice of a batch hands on the next
// backend page. Every call fetches its batch again, so a position past the end of a batch that
// has since shrunk is refused rather than silently skipping tasks.
//
// `tasksOverdue` makes its requests one after the other on one Client and returns the plain
// failure (the tool handler passes it through toolError); only the request for the client's
// name may fail without failing the call. "Today" is passed in, read once per call from the
// clock seam. Nothing survives a call but the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/rows.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

struct tasksOverdueInput {
  scope Scope = {};
  std::int64_t Limit = 0;
  std::int64_t ClientID = 0;
  std::int64_t ProjectID = 0;
  std::int64_t AssigneeID = 0;
  std::string Cursor = {};

  static auto fields() {
    using R = tasksOverdueInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope),
        optionalField(&R::Limit, "limit", "Tasks to return, 1 to 100. Default 25."),
        optionalField(&R::ClientID, "client_id", "Only tasks on this client's projects"),
        optionalField(&R::ProjectID, "project_id", "Only tasks on this project"),
        optionalField(&R::AssigneeID, "assignee_id", "Only tasks assigned to this user"),
        optionalField(&R::Cursor, "cursor",
                      "next_cursor from a previous call, with the same filters"));
  }
};

struct overdueTask {
  std::int64_t ID = 0;
  std::string Name = {};
  std::string End = {};
  std::int64_t DaysOverdue = 0;
  std::optional<refOut> Project = {};
  std::optional<refOut> Client = {};
  std::optional<refOut> Assignee = {};

  static auto fields() {
    using R = overdueTask;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Name, "name"),
                             field(&R::End, "end", "Due date, in the past"),
                             field(&R::DaysOverdue, "days_overdue"), field(&R::Project, "project"),
                             field(&R::Client, "client"),
                             field(&R::Assignee, "assignee", "First assigned user"));
  }
};

struct tasksOverdueOutput {
  std::vector<overdueTask> Tasks = {};
  std::int64_t TotalOverdue = 0;
  std::string NextCursor = {};

  static auto fields() {
    using R = tasksOverdueOutput;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::Tasks, "tasks", "Most overdue first"),
        field(&R::TotalOverdue, "total_overdue",
              "Overdue tasks found in this batch of up to 200 open tasks; page with next_cursor "
              "for more"),
        mcpserver::optionalField(&R::NextCursor, "next_cursor"));
  }
};

inline constexpr std::string_view kTaskPageChanged =
    "the task page has changed; restart without a cursor";

core::result<tasksOverdueOutput> tasksOverdue(const core::Context& ctx, const client::Client& c,
                                              const tasksOverdueInput& in, civil::Day today);

void registerTasksOverdueTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                              const core::System& sys = core::realSystem());

}  // namespace quorvel::mcp
