// What the `clients` group adds to its catalogue row: examples for its invoices and payments,
// which the catalogue places below it.
#pragma once

#include <memory>
#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

void extendClients(Globals g, Command& grp);

}  // namespace quorvel::cmd
