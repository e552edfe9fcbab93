/*
 * Builds an MCP server from a mode, a client factory, an optional logger and hooks. NewServer
 * loads a builder with identity, instructions, cache hook and middleware, then has registerTools
 * add the tool rows and resources the mode admits, and build turns it all into a shared server or
 * an error. The mode acts in two places that must agree: it filters the registered rows, and its
 * readOnly flag picks the instruction text.
 */
#include "cli/internal/mcp/server.h"

#include "cli/internal/mcp/logging.h"
#include "cli/internal/mcp/registry.h"
#include "cli/internal/mcp/resources.h"

#ifndef QUORVEL_WEBSITE_URL
#define QUORVEL_WEBSITE_URL "https://quorvel.com"
#endif

namespace quorvel::mcp {
namespace {

constexpr const char* kInstructions =
    "Quorvel is a business management system: clients own\n"
    "projects, projects carry quote items (the financial source of truth) and\n"
    "tasks, and staff log diary entries against tasks. Every tool acts as the\n"
    "signed-in user with that user's permissions. Call quorvel_whoami first to\n"
    "confirm the connection and learn who you are acting as.";

// The leading blank parts this from the last sentence of kInstructions, which ends without white
// space.
constexpr const char* kReadOnlyNotice =
    " This connection is read-only: Quorvel has\n"
    "been configured so that no tool here can create or change data. Say so if\n"
    "asked to make a change.";

// Every run of white space becomes one blank.
std::string oneLine(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    // The blank is written only once a further character arrives and only after earlier output, so
    // white space at either end vanishes: " a \n b " becomes "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string instructions(bool readOnly) {
  return oneLine(std::string(kInstructions) + (readOnly ? kReadOnlyNotice : ""));
}

mcpserver::ToolAnnotations readOnlyAnnotations() {
  return {.readOnlyHint = true, .idempotentHint = true, .openWorldHint = false};
}

void setCacheable(const core::Context&, const mcpserver::Request& req, mcpserver::CacheHint& hint) {
  // Set whatever the method, while a method that matches no branch below keeps the ttlMs the hint
  // came with.
  hint.scope = "private";
  std::string_view m = req.method();
  if (m == "server/discover" || m == "tools/list" || m == "prompts/list") {
    hint.ttlMs = 300000;
  } else if (m == "resources/list" || m == "resources/templates/list") {
    hint.ttlMs = 60000;
  } else if (m == "resources/read") {
    hint.ttlMs = 30000;
  }
}

void registerTools(mcpserver::ServerBuilder& builder, const ClientFactory& factory, serverMode mode,
                   const core::System& sys) {
  registerRows(builder, factory, sys,
               [mode](const toolRow& row) { return appearsIn(row.modes, mode); });
  if (!mode.minimal) registerResources(builder, factory, sys);
}

core::result<std::shared_ptr<const mcpserver::Server>> NewServer(
    ClientFactory factory, std::optional<jsonlog::Logger> logger, serverMode mode,
    serverHooks hooks) {
  mcpserver::ServerBuilder b({
      .name = "quorvel",
      .title = "Quorvel BMS",
      .version = QUORVEL_VERSION,
      .description = "Clients, projects, quote items, tasks and diary entries in Quorvel BMS.",
      .websiteUrl = QUORVEL_WEBSITE_URL,
  });
  b.instructions(instructions(mode.readOnly));
  b.cacheHook(setCacheable);
  // Installed ahead of the hooks' middleware so that the call log comes first.
  if (logger) b.use(logCalls(*logger));
  for (mcpserver::Middleware& m : hooks.middleware) b.use(std::move(m));
  registerTools(b, factory, mode);
  auto server = b.build();
  // Runs only after a successful build; a failed one skips the callback and its error goes back to
  // the caller.
  if (server && hooks.toolNames) hooks.toolNames((*server)->toolNames());
  return server;
}

}  // namespace quorvel::mcp
