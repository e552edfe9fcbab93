// The `quote-items` group: quote items are read-only from the command line.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newQuoteItemsCmd(Globals g);

}  // namespace quorvel::cmd
