/*
 * Turns a Tool into the JSON object that describes it to clients; optional parts that are unset or
 * empty are left out rather than sent as null or blank.
 */
#include "cli/pkg/mcpserver/tool.h"

namespace mcpserver {
namespace {

Json describeAnnotations(const ToolAnnotations& a) {
  Json out = Json::object();
  if (a.title) out["title"] = *a.title;
  // Tests whether the hint is set, not its value, so an explicit false is still written.
  if (a.readOnlyHint) out["readOnlyHint"] = *a.readOnlyHint;
  if (a.destructiveHint) out["destructiveHint"] = *a.destructiveHint;
  if (a.idempotentHint) out["idempotentHint"] = *a.idempotentHint;
  if (a.openWorldHint) out["openWorldHint"] = *a.openWorldHint;
  return out;
}

}  // namespace

Json describeTool(const Tool& tool) {
  Json out = Json::object();
  out["name"] = tool.info.name;
  if (!tool.info.title.empty()) out["title"] = tool.info.title;
  if (!tool.info.description.empty()) out["description"] = tool.info.description;
  out["inputSchema"] = tool.inputSchema;
  if (tool.outputSchema) out["outputSchema"] = *tool.outputSchema;
  Json annotations = describeAnnotations(tool.info.annotations);
  if (!annotations.empty()) out["annotations"] = std::move(annotations);
  return out;
}

}  // namespace mcpserver
