// The MCP commands: `mcp` serves the tools over standard input and output; `mcp serve` runs
// the hosted endpoint. Both log JSON lines on standard error through stderrLogger.
#pragma once

#include <memory>
#include <ostream>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/jsonlog/logger.h"

namespace quorvel::cmd {

// JSON lines on `err` (the process's standard error in the program) with the cloud-logging
// member names, informational records and above.
jsonlog::Logger stderrLogger(std::ostream& err);

std::unique_ptr<Command> newMcpCmd(Globals g);

}  // namespace quorvel::cmd
