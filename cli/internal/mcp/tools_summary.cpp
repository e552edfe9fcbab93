/*
 * Answers the two summary tools by making backend requests in a fixed order and folding the
 * replies into one output struct. Later requests lean on earlier ones: the client's name drives
 * the list search that finds its money totals, the organisation's currency labels them, and the
 * client's project ids select its tasks and diary. A project brings its own currency and client,
 * so it needs fewer lookups. Totals come from the count the backend gives for a list, while
 * overdue, completed and next-due figures are worked out from the rows fetched. The registration
 * functions at the end hand both summaries to datedTool.
 */
#include "cli/internal/mcp/tools_summary.h"

#include <algorithm>

#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/tools.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// Row limit of a task list request. Figures worked out from rows cover no more than this many
// tasks, while the open totals use the backend's own count and may be higher.
constexpr std::int64_t kMaxTasks = 200;
constexpr std::size_t kNextDue = 10;

// The text at `key` of an object; empty when absent or not text.
std::string textAt(const nlohmann::json& obj, const char* key) {
  // A record that is not an object, such as a JSON null, reads as empty text, so the summary still
  // answers, with an empty name.
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The client record as the summary shows it; the id is the caller's, not the answer's.
clientSummaryClient describeClient(std::int64_t id, const nlohmann::json& rec, civil::Day today) {
  clientSummaryClient out;
  out.ID = id;
  out.Name = textAt(rec, "name");
  // The day itself counts: with today 2024-05-15, a date of 2024-05-15 gives inactive and
  // 2024-05-16 does not. No readable date leaves the flag false.
  if (auto inactive = parseDate(textAt(rec, "inactive"))) out.Inactive = *inactive <= today;
  if (rec.is_object()) {
    // Category is set just when the name is text, so anything else shows as null and not as an
    // empty string.
    if (auto cat = rec.find("category"); cat != rec.end() && cat->is_object()) {
      if (auto name = cat->find("name"); name != cat->end() && name->is_string()) {
        out.Category = name->get<std::string>();
      }
    }
    if (auto mgr = rec.find("manager"); mgr != rec.end() && mgr->is_object()) {
      // Zero means no manager. An id of 4.7 is cut to 4, while a missing id or an id of 0 leaves
      // the manager null.
      std::int64_t mid = 0;
      if (auto id = mgr->find("id"); id != mgr->end()) mid = truncatedInteger(*id);
      if (mid != 0) out.Manager = refOut{mid, textAt(*mgr, "name")};
    }
  }
  return out;
}

// A task that ends today is not overdue, and one without a readable end is not counted. With today
// 2024-05-15, ends of 2024-05-14, 2024-05-15, null and 2024-05-10T12:00:00Z give 2.
std::int64_t countBefore(const std::vector<taskRow>& tasks, civil::Day today) {
  return std::count_if(tasks.begin(), tasks.end(), [&](const taskRow& t) {
    auto end = parseDate(t.End);
    return end && *end < today;
  });
}

// The open tasks walked as the project summary shows them: readable end dates first, earliest
// first; the rest after; ties keep the backend's order.
std::vector<std::pair<const taskRow*, std::optional<civil::Day>>> byEndDate(
    const std::vector<taskRow>& tasks) {
  // The pointers refer into the caller's vector, which must stay alive and unchanged while the
  // result is used.
  std::vector<std::pair<const taskRow*, std::optional<civil::Day>>> out;
  out.reserve(tasks.size());
  for (const taskRow& t : tasks) out.emplace_back(&t, parseDate(t.End));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second && b.second) return *a.second < *b.second;
    // Two undated tasks compare as equal in both directions, which the sort needs for a valid
    // order and which leaves them as the backend sent them.
    return a.second.has_value() && !b.second.has_value();
  });
  return out;
}

// The request every summary makes for the diary of some projects.
core::result<std::vector<diaryEntryOut>> newestDiary(const core::Context& ctx,
                                                     const client::Client& c, std::int64_t orgID,
                                                     std::int64_t window, civil::Day today,
                                                     std::span<const std::int64_t> projectIDs,
                                                     const std::optional<refOut>& clientRef) {
  // The limit of 10 rows keeps the newest entries of the window. A clientRef, when given, is shown
  // as the client of the entries in place of the one in the row.
  client::Query q = diaryWindowQuery(orgID, window, today);
  setList(q, "project-ids[]", projectIDs);
  auto diary = listRows<diaryRow>(ctx, c, catalog::path(catalog::Kind::diary), q, 10);
  if (!diary) return core::fail(diary.error());
  return toDiaryOut(diary->Rows, clientRef);
}

}  // namespace

std::int64_t recentWindow(std::int64_t days) {
  // Zero is also what RecentDays holds when the caller leaves it out, so an omitted value and a
  // negative one share the default.
  if (days <= 0) return 30;
  return std::min<std::int64_t>(days, 180);
}

core::result<clientSummaryOutput> clientSummary(const core::Context& ctx, const client::Client& c,
                                                const clientSummaryInput& in, civil::Day today) {
  const std::int64_t window = recentWindow(in.RecentDays);
  const std::vector<std::int64_t> clientIDs{in.ClientID};
  clientSummaryOutput out;

  // This comes first because the record's name is the search text for the list request below.
  auto rec =
      c.GetObject(ctx, catalog::itemPath(catalog::Kind::clients, in.ClientID), in.Scope.query());
  if (!rec) return core::fail(rec.error());
  out.Client = describeClient(in.ClientID, *rec, today);

  // The client rows hold bare amounts, so the currency must be known before newMoney can label
  // them.
  auto currency = orgCurrency(ctx, c, in.Scope.OrgID);
  if (!currency) return core::fail(currency.error());

  client::Query q = in.Scope.query();
  q["search"] = {out.Client.Name};
  q["status"] = {"all"};
  auto clients = listRows<clientRow>(ctx, c, catalog::path(catalog::Kind::clients), q, 50);
  if (!clients) return core::fail(clients.error());
  for (const clientRow& row : clients->Rows) {
    // A name search can also return other clients, so the row is picked by id. If the client is
    // not among the 50 rows, both amounts stay null.
    if (row.ID != in.ClientID) continue;
    if (row.AcceptedValue) out.Metrics.AcceptedValue = newMoney(*row.AcceptedValue, *currency);
    if (row.UnpaidValue) out.Metrics.InvoicedOutstanding = newMoney(*row.UnpaidValue, *currency);
  }

  // Starting again from the scope drops the search and status filters, which would otherwise leak
  // into the project request.
  q = in.Scope.query();
  setList(q, "client-ids[]", clientIDs);
  q["phase"] = {"open"};
  // One row is enough, as just the list's count is used.
  auto open = listRows<projectRow>(ctx, c, catalog::path(catalog::Kind::projects), q, 1);
  if (!open) return core::fail(open.error());
  out.Metrics.OpenProjects = open->Page.Count;

  auto projectIDs = projectIDsForClient(ctx, c, in.Scope.OrgID, in.ClientID);
  if (!projectIDs) return core::fail(projectIDs.error());

  // Without project ids there is nothing to narrow the request to this client, so it is skipped
  // and both task figures stay 0.
  if (!projectIDs->empty()) {
    q = in.Scope.query();
    setList(q, "project-ids[]", *projectIDs);
    auto tasks = listRows<taskRow>(ctx, c, catalog::path(catalog::Kind::tasks), q, kMaxTasks);
    if (!tasks) return core::fail(tasks.error());
    out.Metrics.OpenTasks = tasks->Page.Count;
    out.Metrics.OverdueTasks = countBefore(tasks->Rows, today);
  }

  q = in.Scope.query();
  setList(q, "client-ids[]", clientIDs);
  q["ordering"] = {"-id"};
  auto recent = listRows<projectRow>(ctx, c, catalog::path(catalog::Kind::quotes), q, 10);
  if (!recent) return core::fail(recent.error());
  // The list is created just when there are rows, so a client without any shows null.
  if (!recent->Rows.empty()) {
    out.RecentProjects.emplace();
    for (const projectRow& p : recent->Rows) {
      out.RecentProjects->push_back({p.ID, p.Reference, p.Name, p.Phase, p.Accepted, p.Deadline});
    }
  }

  if (!projectIDs->empty()) {
    auto diary = newestDiary(ctx, c, in.Scope.OrgID, window, today, *projectIDs,
                             refOut{in.ClientID, out.Client.Name});
    if (!diary) return core::fail(diary.error());
    out.RecentDiary = std::move(*diary);
  }
  return out;
}

core::result<projectSummaryOutput> projectSummary(const core::Context& ctx, const client::Client& c,
                                                  const projectSummaryInput& in, civil::Day today) {
  const std::int64_t window = recentWindow(in.RecentDays);
  const std::vector<std::int64_t> projectIDs{in.ProjectID};
  projectSummaryOutput out;

  auto answer =
      c.GetObject(ctx, catalog::itemPath(catalog::Kind::projects, in.ProjectID), in.Scope.query());
  if (!answer) return core::fail(answer.error());
  projectRow project;
  // A project record that does not decode ends the call, since the currency and client used below
  // come from it.
  if (auto problem = decodeRow(*answer, project); !problem) {
    return core::fail(client::Wrap(client::ErrorCode::Generic, "decode response", problem.error()));
  }
  // The values are matched by position, so this order must follow the members of
  // projectSummaryProject.
  out.Project = {project.ID,       project.Reference,     project.Name,
                 project.Phase,    refOf(project.Client), refOf(project.ManagedBy),
                 project.Accepted, project.Deadline,      project.Delivered};
  // The price is taken from the raw record because it may be a number or text. Missing and null
  // both leave it null.
  if (const nlohmann::json* price = client::member(*answer, "price"); price && !price->is_null()) {
    out.Project.Price = newMoney(*price, project.Currency);
  }

  client::Query q = in.Scope.query();
  q["ordering"] = {"id"};
  setList(q, "project-ids[]", projectIDs);
  auto items = listRows<quoteItemRow>(ctx, c, catalog::path(catalog::Kind::quoteItems), q, 50);
  if (!items) return core::fail(items.error());
  if (!items->Rows.empty()) {
    out.QuoteItems.emplace();
    for (const quoteItemRow& item : items->Rows) {
      projectQuoteItem shown{item.ID, item.Name, item.Billable, item.Accepted, std::nullopt};
      // A price of 12.50 and a quantity of 3 give 37.50. A missing price gives null, but a missing
      // quantity gives an amount of 0.
      if (item.Price)
        shown.Value = money{multiply(item.Price, item.QuantityTotal), project.Currency};
      out.QuoteItems->push_back(std::move(shown));
    }
  }

  q = in.Scope.query();
  setList(q, "project-ids[]", projectIDs);
  auto open = listRows<taskRow>(ctx, c, catalog::path(catalog::Kind::tasks), q, kMaxTasks);
  if (!open) return core::fail(open.error());
  out.Tasks.Open = open->Page.Count;
  for (const auto& [task, end] : byEndDate(open->Rows)) {
    // Counted before the limit below applies, so overdue tasks beyond the ten listed are included.
    if (end && *end < today) ++out.Tasks.Overdue;
    if (!end) continue;
    // Created at the first dated task, so a project whose tasks have no readable end date shows
    // null.
    if (!out.Tasks.NextDue) out.Tasks.NextDue.emplace();
    if (out.Tasks.NextDue->size() < kNextDue) {
      std::optional<ref> first;
      if (!task->Users.empty()) first = task->Users.front();
      out.Tasks.NextDue->push_back({task->ID, task->Name, task->End, refOf(first)});
    }
  }

  q = in.Scope.query();
  // This list mixes open and closed tasks; the open ones have no closing date and drop out of the
  // count below.
  q["include-closed"] = {"true"};
  setList(q, "project-ids[]", projectIDs);
  auto closed = listRows<taskRow>(ctx, c, catalog::path(catalog::Kind::tasks), q, kMaxTasks);
  if (!closed) return core::fail(closed.error());
  // Both ends count: 30 days back from 2024-05-15 is 2024-04-15, so tasks closed on either day are
  // included and one closed on 2024-04-14 is not.
  const civil::Day windowStart = today - std::chrono::days{window};
  out.Tasks.CompletedInWindow =
      std::count_if(closed->Rows.begin(), closed->Rows.end(), [&](const taskRow& t) {
        auto d = parseDate(t.Closed);
        return d && *d >= windowStart && *d <= today;
      });

  auto diary = newestDiary(ctx, c, in.Scope.OrgID, window, today, projectIDs, out.Project.Client);
  if (!diary) return core::fail(diary.error());
  out.RecentDiary = std::move(*diary);
  return out;
}

void registerClientSummaryTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                               const core::System& sys) {
  // The two record types give the tool its input and output schema through their fields functions.
  datedTool<clientSummaryInput, clientSummaryOutput>(
      b, factory, sys,
      {.name = "quorvel_client_summary",
       .title = "Client summary",
       .description = "One client at a glance: who manages them, whether they are active, open "
                      "project and task counts, overdue tasks, accepted quote value and "
                      "outstanding invoices, their newest projects and quotes, and recent diary "
                      "entries."},
      clientSummary);
}

void registerProjectSummaryTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                                const core::System& sys) {
  datedTool<projectSummaryInput, projectSummaryOutput>(
      b, factory, sys,
      {.name = "quorvel_project_summary",
       .title = "Project summary",
       .description = "One project at a glance: phase, client, manager, key dates and price, its "
                      "quote items with values, open and overdue task counts with the next due "
                      "tasks, and recent diary entries."},
      projectSummary);
}

}  // namespace quorvel::mcp
