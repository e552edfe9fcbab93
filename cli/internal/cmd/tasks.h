// What the `tasks` group adds to its catalogue row: `complete` and examples.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

void extendTasks(Globals g, Command& grp);

}  // namespace quorvel::cmd
