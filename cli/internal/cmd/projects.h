// What the `projects` group adds to its catalogue row: `set-phase` and examples.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// The ten project phases in lifecycle order.
const std::vector<std::string>& projectPhases();

void extendProjects(Globals g, Command& grp);

}  // namespace quorvel::cmd
