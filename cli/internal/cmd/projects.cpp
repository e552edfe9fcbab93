#include "cli/internal/cmd/projects.h"

#include <algorithm>

#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/write.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {

const std::vector<std::string>& projectPhases() {
  static const std::vector<std::string> phases = {"quote",     "accepted",  "surveyed", "processed",
                                                  "checked",   "delivered", "invoiced", "paid",
                                                  "abandoned", "suspended"};
  return phases;
}

std::unique_ptr<Command> newProjectsCmd(Globals g) {
  resource r{"project", "projects"};
  auto c = crud(g, "projects", "Manage projects.", r);
  auto setPhase =
      patchShortcut(g, r, "set-phase <id> <phase>", "Move a project to a new lifecycle phase.", 2,
                    [](const Invocation& inv) -> core::result<json> {
                      const std::string& phase = inv.args[1];
                      const auto& phases = projectPhases();
                      if (std::find(phases.begin(), phases.end(), phase) == phases.end()) {
                        return std::unexpected(client::Wrap(
                            client::CodeUsage, "phase " + textfmt::quote(phase) + " not in " +
                                                   textfmt::plain(phases)));
                      }
                      return json{{"phase", phase}};
                    });
  setPhase->longHelp = "Allowed phases: " + textfmt::plain(projectPhases()) +
                       ". Validation is client-side; server may still reject.";
  c->add(std::move(setPhase));
  return c;
}

}  // namespace quorvel::cmd
