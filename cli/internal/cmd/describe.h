// The command tree described as data, for programs and language models that would otherwise
// read the help of every command: `quorvel commands`.
//
// `describeTree` walks the visible commands of a tree, depth first in name order, and reads each
// one's options from the parser that the command itself declares them on, so the description
// says what the commands take and cannot drift from them. Each resource group carries its kind's
// filter keys and ordering fields from the catalogue. It only reads the tree.
//
// `newCommandsCmd` prints the description of a freshly built tree (so the defaults shown are the
// defaults, not the options of its own command line) as one envelope.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// {"program", "version", "global_options": [option…], "commands": [command…]}, where a command is
// {"path", "name", "short_help", "long_help", "usage", "runs", "subcommands", "arguments":
// {"min", "max", "names"[, "values"]}, "options": [option…][, "resource": {"kind", "path",
// "filters", "ordering"}]} and an option {"name", "kind", "default", "help", "required"[,
// "values"]}. Kinds are "flag", "string", "int" and "strings" (a list); "max" is null for any
// number of arguments, "ordering" null where the catalogue names no ordering fields.
nlohmann::json describeTree(const Command& root, const RootHooks& hooks);

std::unique_ptr<Command> newCommandsCmd(Globals g);

}  // namespace quorvel::cmd
