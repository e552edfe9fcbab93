#include "cli/internal/mcp/tools_overdue.h"

#include <algorithm>

#include "cli/internal/mcp/cursor.h"
#include "cli/internal/mcp/tools.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

constexpr std::int64_t kBatch = 200;

// One overdue task of the batch with its end date read.
struct due {
  const taskRow* Task;
  civil::Day End;
};

// The batch's overdue tasks, earliest end first; ties keep the backend's order. Tasks without a
// readable end date are left out.
std::vector<due> overdueOf(const std::vector<taskRow>& rows, civil::Day today) {
  std::vector<due> kept;
  for (const taskRow& t : rows) {
    auto end = parseDate(t.End);
    if (end && *end < today) kept.push_back({&t, *end});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const due& a, const due& b) { return a.End < b.End; });
  return kept;
}

}  // namespace

core::result<tasksOverdueOutput> tasksOverdue(const core::Context& ctx, const client::Client& c,
                                              const tasksOverdueInput& in, civil::Day today) {
  const std::int64_t limit = in.Limit <= 0 ? 25 : std::min<std::int64_t>(in.Limit, 100);
  tasksOverdueOutput out;

  client::Query q = in.Scope.query();
  q["end-to"] = {civil::formatDate(today - std::chrono::days{1})};
  if (in.AssigneeID > 0) setList(q, "user-ids[]", std::vector{in.AssigneeID});
  auto filter = filterByProjects(ctx, c, q, in.Scope.OrgID, in.ProjectID, in.ClientID);
  if (!filter) return core::fail(filter.error());
  if (filter->NoProjects) return out;
  // The cursor's fingerprint covers the page size, as fetchPage sends it.
  q["rows"] = {std::to_string(kBatch)};

  auto page = fetchPage(ctx, c, catalog::path(catalog::Kind::tasks), q,
                        paging{.Rows = kBatch, .Cursor = in.Cursor});
  if (!page) return core::fail(page.error());
  out.NextCursor = std::move(page->NextCursor);
  auto rows = decodeRows<taskRow>(page->Rows);
  if (!rows) return core::fail(rows.error());
  const std::vector<due> kept = overdueOf(*rows, today);
  const auto total = static_cast<std::int64_t>(kept.size());
  out.TotalOverdue = total;

  auto pos = decodeCursorPosition(in.Cursor, q);
  if (!pos) return core::fail(pos.error());
  if (pos->Offset > total) {
    return core::fail(client::Wrap(client::ErrorCode::Validation, std::string(kTaskPageChanged)));
  }
  const std::int64_t end = std::min(pos->Offset + limit, total);
  if (end < total) out.NextCursor = encodeCursorPosition(pos->Page, end, q);
  const std::span<const due> selected(kept.data() + pos->Offset, kept.data() + end);

  std::map<std::int64_t, projectRef> projects;
  if (!filter->Client) {
    std::vector<std::int64_t> ids;
    for (const due& d : selected) {
      const auto& p = d.Task->Project;
      if (p && std::find(ids.begin(), ids.end(), p->ID) == ids.end()) ids.push_back(p->ID);
    }
    auto found = projectsByID(ctx, c, in.Scope.OrgID, ids);
    if (!found) return core::fail(found.error());
    projects = std::move(*found);
  } else if (!selected.empty()) {
    nameClient(ctx, c, in.Scope.OrgID, *filter->Client);
  }

  out.Tasks.reserve(selected.size());
  for (const due& d : selected) {
    const taskRow& t = *d.Task;
    overdueTask task{.ID = t.ID,
                     .Name = t.Name,
                     .End = t.End.value_or(""),
                     .DaysOverdue = civil::daysBetween(d.End, today),
                     .Project = projectOf(t.Project),
                     .Client = filter->Client,
                     .Assignee = std::nullopt};
    if (!filter->Client && t.Project) {
      if (auto it = projects.find(t.Project->ID); it != projects.end()) {
        task.Client = refOf(it->second.Client);
      }
    }
    if (!t.Users.empty()) task.Assignee = refOf(t.Users.front());
    out.Tasks.push_back(std::move(task));
  }
  return out;
}

void registerTasksOverdueTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                              const core::System& sys) {
  datedTool<tasksOverdueInput, tasksOverdueOutput>(
      b, factory, sys,
      {.name = "quorvel_tasks_overdue",
       .title = "Overdue tasks",
       .description = "Open tasks whose end date has passed, most overdue first, with project, "
                      "client and first assignee. Filter by client, project or assignee."},
      tasksOverdue);
}

}  // namespace quorvel::mcp
