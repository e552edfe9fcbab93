/*
 * Builds the tool table and answers questions about it. The table is assembled once, the first
 * time toolRegistry is called, and later calls return a view of the same rows. registerRows walks
 * that view and runs the registrar of each row its predicate accepts, so the order in which
 * buildRegistry appends rows is also the order of registration.
 */
#include "cli/internal/mcp/registry.h"

#include <algorithm>
#include <vector>

#include "cli/internal/mcp/tools.h"
#include "cli/internal/mcp/tools_compat.h"
#include "cli/internal/mcp/tools_diary.h"
#include "cli/internal/mcp/tools_generic.h"
#include "cli/internal/mcp/tools_intent.h"
#include "cli/internal/mcp/tools_overdue.h"
#include "cli/internal/mcp/tools_summary.h"
#include "cli/internal/mcp/tools_write.h"

namespace quorvel::mcp {
namespace {

std::vector<toolRow> buildRegistry() {
  std::vector<toolRow> rows = genericToolRows();
  for (toolRow& r : writeToolRows()) rows.push_back(std::move(r));
  // The composite tools, then quorvel_whoami.
  const toolRow composite[] = {
      {"quorvel_search",
       toolFamily::search,
       toolModes::full,
       "search",
       {},
       withoutClock<registerSearchTool>},
      {"search",
       toolFamily::search,
       toolModes::full,
       "compat_search",
       {},
       withoutClock<registerCompatSearchTool>},
      {"fetch",
       toolFamily::search,
       toolModes::full,
       "compat_fetch",
       {},
       withoutClock<registerFetchTool>},
      {"quorvel_client_summary",
       toolFamily::summary,
       toolModes::full,
       "client_summary",
       {},
       registerClientSummaryTool},
      {"quorvel_project_summary",
       toolFamily::summary,
       toolModes::full,
       "project_summary",
       {},
       registerProjectSummaryTool},
      {"quorvel_tasks_overdue",
       toolFamily::overdue,
       toolModes::full,
       "tasks_overdue",
       {},
       registerTasksOverdueTool},
      {"quorvel_diary_recent",
       toolFamily::diary,
       toolModes::full,
       "diary_recent",
       {},
       registerDiaryRecentTool},
      {"quorvel_whoami",
       toolFamily::whoami,
       toolModes::every,
       "no_arguments",
       {},
       withoutClock<registerWhoami>},
  };
  // The array is const, so its rows are copied. They must go in after the write rows, and
  // quorvel_whoami must stay the last entry, because registry_test.cpp checks the final row.
  rows.insert(rows.end(), std::begin(composite), std::end(composite));
  return rows;
}

}  // namespace

// The two restrictions are independent: a server that is both read-only and minimal keeps just the
// `every` rows, while a minimal one that may write keeps the `readWrite` rows too.
bool appearsIn(toolModes modes, serverMode mode) {
  switch (modes) {
    case toolModes::every:
      return true;
    case toolModes::readWrite:
      return !mode.readOnly;
    case toolModes::full:
      return !mode.minimal;
  }
  return false;
}

std::string toolName(std::string_view kindKey, std::string_view verb) {
  std::string name = "quorvel_" + std::string(kindKey) + "_" + std::string(verb);
  // Runs over the finished name, so hyphens in the verb change as well: "a-b" with "c-d" gives
  // "quorvel_a_b_c_d".
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::span<const toolRow> toolRegistry() {
  // Initialisation of a function-local static is thread-safe, and the span stays valid because the
  // vector is not modified afterwards.
  static const std::vector<toolRow> rows = buildRegistry();
  return rows;
}

void registerRows(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                  const core::System& sys, const std::function<bool(const toolRow&)>& pick) {
  for (const toolRow& row : toolRegistry()) {
    if (pick(row)) row.add(b, factory, sys);
  }
}

}  // namespace quorvel::mcp
