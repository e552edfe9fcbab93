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

// The row of a tool that every mode but the minimal one lists.
toolRow unlessMinimal(std::string name, toolFamily family, std::string shape, toolRegistrar add) {
  return {std::move(name), family, toolModes::full, std::move(shape), {}, std::move(add)};
}

std::vector<toolRow> buildRegistry() {
  std::vector<toolRow> rows = genericToolRows();
  for (toolRow& r : writeToolRows()) rows.push_back(std::move(r));
  // The composite tools, each with the golden file of its input shape and its registrar.
  const toolRow composite[] = {
      unlessMinimal("quorvel_search", toolFamily::search, "search",
                    withoutClock<registerSearchTool>),
      unlessMinimal("search", toolFamily::search, "compat_search",
                    withoutClock<registerCompatSearchTool>),
      unlessMinimal("fetch", toolFamily::search, "compat_fetch", withoutClock<registerFetchTool>),
      unlessMinimal("quorvel_client_summary", toolFamily::composite, "client_summary",
                    registerClientSummaryTool),
      unlessMinimal("quorvel_project_summary", toolFamily::composite, "project_summary",
                    registerProjectSummaryTool),
      unlessMinimal("quorvel_tasks_overdue", toolFamily::composite, "tasks_overdue",
                    registerTasksOverdueTool),
      unlessMinimal("quorvel_diary_recent", toolFamily::composite, "diary_recent",
                    registerDiaryRecentTool),
  };
  rows.insert(rows.end(), std::begin(composite), std::end(composite));
  rows.push_back({"quorvel_whoami",
                  toolFamily::whoami,
                  toolModes::every,
                  "no_arguments",
                  {},
                  withoutClock<registerWhoami>});
  return rows;
}

}  // namespace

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
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::span<const toolRow> toolRegistry() {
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
