// The resource groups of the command tree: one per kind the catalogue gives a group, in its row
// order, the order the root adds them.
#pragma once

#include <memory>
#include <vector>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// Every resource group, built from its catalogue row, with what its own file pair adds to it
// (clients, projects, tasks, users).
std::vector<std::unique_ptr<Command>> resourceGroups(Globals g);

}  // namespace quorvel::cmd
