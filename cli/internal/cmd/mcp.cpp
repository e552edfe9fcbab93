#include "cli/internal/cmd/mcp.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "cli/internal/cmd/extras.h"
#include "cli/internal/cmd/signals.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/jsonlog/cloud.h"
#include "cli/pkg/mcpserver/stdio.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::cmd {
namespace {

using client::CodeAuth;
using client::CodeUsage;
using client::Wrap;

const char* kMcpLong =
    "Runs the Quorvel MCP (Model Context Protocol) server on stdin/stdout so a\n"
    "local client such as Claude Desktop or Claude Code can call Quorvel tools.\n"
    "Every tool call goes to the configured Quorvel instance with the configured\n"
    "Personal Access Token, exactly like the rest of the CLI.\n"
    "\n"
    "Claude Code:\n"
    "  claude mcp add quorvel -- quorvel mcp\n"
    "\n"
    "Claude Desktop (claude_desktop_config.json):\n"
    "  { \"mcpServers\": { \"quorvel\": { \"command\": \"quorvel\", \"args\": [\"mcp\"] } } }\n"
    "\n"
    "Logs go to stderr as JSON lines; stdout carries the protocol.";

status serveLocal(Invocation& inv, bool minimal) {
  auto cfg = client::LoadConfig(inv.sys, inv.err);
  if (!cfg) return std::unexpected(cfg.error());
  if (cfg->BaseURL.empty()) {
    return std::unexpected(Wrap(CodeUsage,
                                "no base URL configured \u2014 set QUORVEL_BASE_URL or run "
                                "`quorvel config set base_url <url>`"));
  }
  if (cfg->Token.empty()) {
    return std::unexpected(Wrap(CodeAuth, "not authenticated \u2014 run `quorvel auth login`"));
  }
  client::Client c = newCLIClient(cfg->BaseURL, cfg->Token);
  jsonlog::Logger logger = stderrLogger(inv.err);

  SignalScope signals(inv.ctx);
  const core::Context& ctx = signals.context();
  auto access = c.McpAccess(ctx);
  if (!access) {
    client::Denial d = client::AccessDenial(access.error());
    if (d.denied) return std::unexpected(Wrap(CodeAuth, d.detail, access.error()));
    return std::unexpected(access.error());
  }
  if (access->Legacy) {
    logger.warn("instance predates MCP access control; serving every tool",
                {{"backend_url", cfg->BaseURL}});
  }
  bool readOnly = access->Mode != "read_write";
  mcp::ClientFactory factory = [c](const core::Context&,
                                   const mcpserver::Request&) -> core::result<client::Client> {
    return c;
  };
  auto server = mcp::NewServer(factory, logger, minimal, readOnly);
  if (!server) return std::unexpected(server.error());
  return mcpserver::serveStdio(ctx, **server, inv.inFd < 0 ? 0 : inv.inFd, 1);
}

}  // namespace

jsonlog::Logger stderrLogger(std::ostream& err) {
  jsonlog::Options o;
  o.replaceAttr = jsonlog::CloudLoggingAttrs;
  if (&err == &std::cerr) return jsonlog::Logger(stderr, o);
  return jsonlog::Logger(err, o);
}

std::unique_ptr<Command> newMcpCmd(Globals) {
  auto c = makeCommand("mcp", "Serve Quorvel as an MCP server over stdio (for local MCP clients).");
  c->longHelp = kMcpLong;
  auto minimal = std::make_shared<bool>(false);
  c->options = [minimal](CLI::App& app) {
    app.add_flag("--minimal", *minimal,
                 "register the generic list and get tools only (smaller tool-description "
                 "footprint)");
  };
  c->run = [minimal](Invocation& inv) { return serveLocal(inv, *minimal); };
  return c;
}

}  // namespace quorvel::cmd
