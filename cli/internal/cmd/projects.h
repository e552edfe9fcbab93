// The `projects` group: the resource verbs and `set-phase`.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// The ten project phases in lifecycle order.
const std::vector<std::string>& projectPhases();

std::unique_ptr<Command> newProjectsCmd(Globals g);

}  // namespace quorvel::cmd
