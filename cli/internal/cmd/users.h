// What the `users` group adds to its catalogue row (`me` and an example), and the signed-in user
// that `users me` and `auth whoami` show.
#pragma once

#include <memory>
#include <string>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

void extendUsers(Globals g, Command& grp);

// `auth whoami` and `users me`: the signed-in user.
std::unique_ptr<Command> whoamiCmd(Globals g, std::string name, std::string shortHelp);

}  // namespace quorvel::cmd
