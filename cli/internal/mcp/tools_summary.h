// tools_summary: quorvel_client_summary and quorvel_project_summary, one client or one project
// at a glance, each answered from several backend lists in one call.
//
// `clientSummary` and `projectSummary` make their requests one after the other on one Client,
// through the helpers of rows.h and money.h, and end at the first failure with that plain error
// (the tool handlers pass it through toolError); nothing partial is returned. "Today" is read
// once per call from the clock seam, so the overdue counts and the date windows of one answer
// agree and tests can fix the date. Handlers keep no state between calls; the System passed to
// the registrations must outlive the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/money.h"
#include "cli/internal/mcp/rows.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

// ---- client summary ------------------------------------------------------------------------

struct clientSummaryInput {
  // Supplies the base query of the requests, so an organisation given by the caller narrows them
  // all alike.
  scope Scope = {};
  std::int64_t ClientID = 0;
  // Stays 0 when the caller leaves it out, which recentWindow turns into the default of 30.
  std::int64_t RecentDays = 0;

  static auto fields() {
    using R = clientSummaryInput;
    // Embedding the scope puts its members beside client_id, so a caller writes org_id at the top
    // level of the arguments and not in a nested object.
    return mcpserver::fields(
        mcpserver::embed(&R::Scope),
        mcpserver::field(&R::ClientID, "client_id",
                         "Client id, from quorvel_search or quorvel_clients_list"),
        mcpserver::optionalField(&R::RecentDays, "recent_days",
                                 "Window for recent diary entries in days, 1 to 180. Default 30."));
  }
};

// Filled by describeClient from the single client record, not from the client list that supplies
// the amounts.
struct clientSummaryClient {
  // Copied from the request, so it stays right even when the record has no id or another one.
  std::int64_t ID = 0;
  std::string Name = {};
  bool Inactive = false;
  std::optional<std::string> Category = {};
  // Null when the record has no manager object or its id comes out as 0.
  std::optional<refOut> Manager = {};

  static auto fields() {
    using R = clientSummaryClient;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Name, "name"),
                             field(&R::Inactive, "inactive"), field(&R::Category, "category"),
                             field(&R::Manager, "manager"));
  }
};

// The counts start at 0 and the amounts at null, so a client without projects shows 0 tasks, while
// an amount the backend did not send stays distinct from a real zero.
struct clientSummaryMetrics {
  std::int64_t OpenProjects = 0;
  // The backend's count for the whole list. It may exceed the number of tasks that OverdueTasks
  // was counted over, as with 250 open tasks and at most 200 rows.
  std::int64_t OpenTasks = 0;
  std::int64_t OverdueTasks = 0;
  // Null as well when the client list does not return a row with this client's id.
  std::optional<money> AcceptedValue = {};
  std::optional<money> InvoicedOutstanding = {};

  static auto fields() {
    using R = clientSummaryMetrics;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::OpenProjects, "open_projects", "Accepted projects not yet finished"),
        field(&R::OpenTasks, "open_tasks", "Open tasks across the client's projects"),
        field(&R::OverdueTasks, "overdue_tasks",
              "Open tasks whose end date has passed, counted over at most 200 tasks"),
        field(&R::AcceptedValue, "accepted_value",
              "Total value of accepted quotes, net of tax; null when the caller may not see "
              "financials"),
        field(&R::InvoicedOutstanding, "invoiced_outstanding",
              "Invoiced minus paid; null when the caller may not see financials"));
  }
};

// clientSummary fills this by position. Phase, Accepted and Deadline share one type, so changing
// their order here without changing it there would still compile and show values under the wrong
// names.
struct recentProject {
  std::int64_t ID = 0;
  std::string Reference = {};
  std::string Name = {};
  std::optional<std::string> Phase = {};
  std::optional<std::string> Accepted = {};
  std::optional<std::string> Deadline = {};

  static auto fields() {
    using R = recentProject;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Reference, "reference"),
                             field(&R::Name, "name"), field(&R::Phase, "phase"),
                             field(&R::Accepted, "accepted", "Acceptance date, null for a quote"),
                             field(&R::Deadline, "deadline"));
  }
};

// The order in fields is the order in which the tool's output schema lists the members.
struct clientSummaryOutput {
  clientSummaryClient Client = {};
  clientSummaryMetrics Metrics = {};
  // Null and not an empty list when the client has no projects or quotes.
  std::optional<std::vector<recentProject>> RecentProjects = {};
  // Unlike RecentProjects this is a plain vector, so having no entries shows as an empty list. It
  // also stays empty, without a request, when the client has no projects.
  std::vector<diaryEntryOut> RecentDiary = {};

  static auto fields() {
    using R = clientSummaryOutput;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::Client, "client"), field(&R::Metrics, "metrics"),
        field(&R::RecentProjects, "recent_projects", "Up to 10 newest projects and quotes"),
        field(&R::RecentDiary, "recent_diary", "Up to 10 newest diary entries in the window"));
  }
};

// Takes the day as a parameter so that the inactive flag, the overdue count and the diary window
// are measured from the same date.
core::result<clientSummaryOutput> clientSummary(const core::Context& ctx, const client::Client& c,
                                                const clientSummaryInput& in, civil::Day today);

// ---- project summary -----------------------------------------------------------------------

struct projectSummaryInput {
  scope Scope = {};
  std::int64_t ProjectID = 0;
  // Sets one window for two things, the diary entries and the count of completed tasks.
  std::int64_t RecentDays = 0;

  static auto fields() {
    using R = projectSummaryInput;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope),
        mcpserver::field(&R::ProjectID, "project_id", "Project or quote id"),
        mcpserver::optionalField(&R::RecentDays, "recent_days",
                                 "Window for recent diary entries and completed tasks in days, 1 "
                                 "to 180. Default 30."));
  }
};

// Filled by position in projectSummary, so a new member must be placed the same way in both. Price
// is the exception and is set afterwards from the raw record.
struct projectSummaryProject {
  std::int64_t ID = 0;
  std::string Reference = {};
  std::string Name = {};
  std::optional<std::string> Phase = {};
  // Also passed on as the client of the diary entries. When it is null, they show the client of
  // their own row.
  std::optional<refOut> Client = {};
  std::optional<refOut> Manager = {};
  std::optional<std::string> Accepted = {};
  std::optional<std::string> Deadline = {};
  std::optional<std::string> Delivered = {};
  std::optional<money> Price = {};

  static auto fields() {
    using R = projectSummaryProject;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::ID, "id"), field(&R::Reference, "reference"), field(&R::Name, "name"),
        field(&R::Phase, "phase",
              "created, quoted, accepted, surveyed, processed, checked, delivered, invoiced, "
              "received, suspended or abandoned"),
        field(&R::Client, "client"), field(&R::Manager, "manager"), field(&R::Accepted, "accepted"),
        field(&R::Deadline, "deadline"), field(&R::Delivered, "delivered"),
        field(&R::Price, "price", "Project price; null when the caller may not see financials"));
  }
};

// Filled by position with Value left null, then completed when the item has a price.
struct projectQuoteItem {
  std::int64_t ID = 0;
  std::string Name = {};
  bool Billable = false;
  std::optional<std::string> Accepted = {};
  // In the project's currency, as the item itself supplies just the price and quantity.
  std::optional<money> Value = {};

  static auto fields() {
    using R = projectQuoteItem;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Name, "name"),
                             field(&R::Billable, "billable"), field(&R::Accepted, "accepted"),
                             field(&R::Value, "value",
                                   "Unit price times total quantity; null when the caller may not "
                                   "see financials"));
  }
};

// Made just for tasks with a readable end date, although End can hold null like the row it is
// copied from.
struct dueTask {
  std::int64_t ID = 0;
  std::string Name = {};
  // The backend's text unchanged, so a timestamp keeps its time although sorting and overdue
  // checks use the date alone.
  std::optional<std::string> End = {};
  // Null when nobody is assigned, and also when the first user has an id of 0.
  std::optional<refOut> Assignee = {};

  static auto fields() {
    using R = dueTask;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Name, "name"), field(&R::End, "end"),
                             field(&R::Assignee, "assignee", "First assigned user"));
  }
};

struct projectTasks {
  // The backend's count of open tasks, not the number of rows read.
  std::int64_t Open = 0;
  std::int64_t Overdue = 0;
  // Comes from a second task request that includes closed tasks, so it is independent of the two
  // figures above.
  std::int64_t CompletedInWindow = 0;
  // Tasks already overdue are part of this list and, having the earliest dates, come first. Null
  // when no open task has a readable end date.
  std::optional<std::vector<dueTask>> NextDue = {};

  static auto fields() {
    using R = projectTasks;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::Open, "open"),
        field(&R::Overdue, "overdue", "Open tasks whose end date has passed"),
        field(&R::CompletedInWindow, "completed_in_window",
              "Tasks closed within recent_days, counted over at most 200 closed tasks"),
        field(&R::NextDue, "next_due", "Up to 10 open tasks, soonest end date first"));
  }
};

struct projectSummaryOutput {
  projectSummaryProject Project = {};
  // Null when the project has no quote items.
  std::optional<std::vector<projectQuoteItem>> QuoteItems = {};
  projectTasks Tasks = {};
  std::vector<diaryEntryOut> RecentDiary = {};

  static auto fields() {
    using R = projectSummaryOutput;
    using mcpserver::field;
    return mcpserver::fields(
        field(&R::Project, "project"),
        field(&R::QuoteItems, "quote_items", "Up to 50 quote items, oldest first"),
        field(&R::Tasks, "tasks"),
        field(&R::RecentDiary, "recent_diary", "Up to 10 newest diary entries in the window"));
  }
};

core::result<projectSummaryOutput> projectSummary(const core::Context& ctx, const client::Client& c,
                                                  const projectSummaryInput& in, civil::Day today);

// ---- registration --------------------------------------------------------------------------

// The window of recent_days: 30 when 0 or less, at most 180.
std::int64_t recentWindow(std::int64_t days);

// The system defaults to the real one; passing another fixes the date that the summaries count
// from.
void registerClientSummaryTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                               const core::System& sys = core::realSystem());
void registerProjectSummaryTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                                const core::System& sys = core::realSystem());

}  // namespace quorvel::mcp
