// The resource groups of the command tree, in the order the root adds them.
#pragma once

#include <memory>
#include <vector>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// Every resource group, the plain crud ones included.
std::vector<std::unique_ptr<Command>> resourceGroups(Globals g);

}  // namespace quorvel::cmd
