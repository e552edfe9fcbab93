// The root command: the command tree, the five global options, their validation, the `version`
// command, shell completion, and the printing of errors with the process exit status.
//
// `NewRootCmd` builds a fresh tree with fresh global options; the options are filled while one
// command line is parsed and only read afterwards. `Run` executes one command line and returns
// the exit status (0 to 6; 1 for the parser's own errors), having printed any error envelope.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/core/error.h"

namespace quorvel::cmd {

inline constexpr const char* kVersion = QUORVEL_VERSION;

struct RootCmd {
  std::shared_ptr<globalOpts> opts;
  std::unique_ptr<Command> tree;
  std::shared_ptr<RootHooks> hooks;
};

RootCmd NewRootCmd();

// Writes the error envelope of `err` as one line on `w`.
void PrintError(std::ostream& w, const core::error& err);

// The exit status for an error: the code of the first API Error in its chain, else 1.
int exitCode(const core::error& err);

int Run(const RootCmd& root, const std::vector<std::string>& args, Streams io,
        const core::System& sys, const core::Context& ctx);

}  // namespace quorvel::cmd
