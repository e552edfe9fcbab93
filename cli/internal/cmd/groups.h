// The command groups of the tree, each built from the resource verbs and its own shortcuts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// The ten project phases in lifecycle order.
const std::vector<std::string>& projectPhases();

std::unique_ptr<Command> newClientsCmd(Globals g);
std::unique_ptr<Command> newProjectsCmd(Globals g);
std::unique_ptr<Command> newQuoteItemsCmd(Globals g);
std::unique_ptr<Command> newTasksCmd(Globals g);
std::unique_ptr<Command> newDiaryCmd(Globals g);
std::unique_ptr<Command> newUsersCmd(Globals g);
std::unique_ptr<Command> newAuthCmd(Globals g);
std::unique_ptr<Command> newConfigCmd(Globals g);

// The resource groups in the order the root adds them, the plain crud ones included.
std::vector<std::unique_ptr<Command>> resourceGroups(Globals g);

}  // namespace quorvel::cmd
