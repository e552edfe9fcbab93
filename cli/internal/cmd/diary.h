// The `diary` group: list, show and create diary entries.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newDiaryCmd(Globals g);

}  // namespace quorvel::cmd
