// The `config` group (path, get, set) and the locked update of the configuration file that
// it shares with `auth`.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include "cli/internal/cmd/command.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/quorvelclient/config.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newConfigCmd(Globals g);

// Applies `change` to the configuration file under its lock (client::UpdateConfig).
status updateConfig(const core::System& sys, std::ostream& warnings,
                    const std::function<void(client::Config&)>& change);

}  // namespace quorvel::cmd
