/*
 * Adds the set-phase shortcut and the usage examples to the projects command group. One list of
 * phases feeds the check of the argument, the help text and the completion, so these can't drift
 * apart.
 */
#include "cli/internal/cmd/projects.h"

#include <algorithm>

#include "cli/internal/cmd/write.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {

// The phases in lifecycle order, each with what completion says of it.
const Candidates& phaseCandidates() {
  // A local static: built on the first call and alive until the program ends, so callers may keep
  // the reference. The order here is the order shown in the help and in the error message.
  static const Candidates phases = {
      {"quote", "a quote awaiting the client's decision"},
      {"accepted", "quote accepted, work not started"},
      {"surveyed", "site surveyed"},
      {"processed", "work done"},
      {"checked", "work checked"},
      {"delivered", "delivered to the client"},
      {"invoiced", "invoice sent"},
      {"paid", "invoice paid"},
      {"abandoned", "given up"},
      {"suspended", "on hold"},
  };
  return phases;
}

const std::vector<std::string>& projectPhases() {
  // Derived once from phaseCandidates, so a new phase needs adding only there.
  static const std::vector<std::string> phases = [] {
    std::vector<std::string> names;
    for (const auto& p : phaseCandidates()) names.push_back(p.value);
    return names;
  }();
  return phases;
}

void extendProjects(Globals g, Command& grp) {
  auto setPhase =
      patchShortcut(g, catalog::Kind::projects, "set-phase <id> <phase>",
                    "Move a project to a new lifecycle phase.", 2,
                    [](const Invocation& inv) -> core::result<json> {
                      // The second positional argument; the first is the project's id.
                      const std::string& phase = inv.args[1];
                      const auto& phases = projectPhases();
                      // An exact comparison, so "Paid" is refused where "paid" passes, with a
                      // usage error that lists the allowed phases.
                      if (std::find(phases.begin(), phases.end(), phase) == phases.end()) {
                        return core::fail(client::Wrap(client::ErrorCode::Usage,
                                                       "phase " + textfmt::quote(phase) +
                                                           " not in " + textfmt::plain(phases)));
                      }
                      // The change to make holds this one member, such as {"phase":"delivered"}.
                      return json{{"phase", phase}};
                    });
  setPhase->longHelp = "Allowed phases: " + textfmt::plain(projectPhases()) +
                       ". Validation is client-side; server may still reject.";
  // One entry per positional argument: nothing is offered for the id, the phases for the second.
  setPhase->argValues = {{}, phaseCandidates()};
  // Gives up the pointer, so everything set on the command has to be set before this line.
  grp.add(std::move(setPhase));
  // Replaces any examples the group already had. The filter words quotes, open and all used here
  // are not lifecycle phases, and set-phase would refuse them.
  grp.examples = {
      {"quorvel projects list --filter phase=quotes --order -quoted",
       "Quotes awaiting a decision, the latest first. Without a phase filter, list shows "
       "accepted projects only; phase=all shows quotes and projects alike."},
      {"quorvel projects list --filter phase=open --order deadline --output table",
       "Open projects, the nearest deadline first, as a table."},
      {"quorvel projects set-phase 42 delivered --dry-run",
       "Print the request that would move project 42 to delivered."},
      {"quorvel projects set-phase 42 delivered --confirm", "Move it."},
  };
}

}  // namespace quorvel::cmd
