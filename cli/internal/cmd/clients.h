// The `clients` group: clients, with their invoices and payments as subgroups.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newClientsCmd(Globals g);

}  // namespace quorvel::cmd
