// The MCP commands: `mcp` serves the tools over standard input and output; `mcp serve` runs
// the hosted endpoint. Both log JSON lines on standard error through stderrLogger.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/jsonlog/logger.h"

namespace quorvel::hosted {
struct Settings;
}

namespace quorvel::cmd {

// JSON lines on `err` (the process's standard error in the program) with the cloud-logging
// member names, informational records and above.
jsonlog::Logger stderrLogger(std::ostream& err);

std::unique_ptr<Command> newMcpCmd(Globals g);

// `mcp serve`: the hosted endpoint (hosted::HostedServer) on --listen until SIGINT or SIGTERM,
// then a graceful shutdown of at most 10 seconds. Every option's default comes from a variable of
// `sys`'s environment when the command is built, so the help shows it: --listen from PORT, and
// each other option from QUORVEL_MCP_ and its name in capitals with underscores
// (--max-body-memory from QUORVEL_MCP_MAX_BODY_MEMORY); unset, from hosted::Settings. An address
// that cannot be listened on is an error of code 6, "listen <address>". The options are one table
// in mcp.cpp, a row per flag: a new one is a row there and its member in hosted::Settings.
//
// `serve` is what the command does with the settings its options give: empty, it runs the
// endpoint; a test hands it one that looks at them.
using ServeAction = std::function<status(Invocation&, const hosted::Settings&)>;
std::unique_ptr<Command> newMcpServeCmd(const core::System& sys = core::realSystem(),
                                        ServeAction serve = {});

}  // namespace quorvel::cmd
