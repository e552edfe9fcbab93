// The `tasks` group: the resource verbs and `complete`.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newTasksCmd(Globals g);

}  // namespace quorvel::cmd
