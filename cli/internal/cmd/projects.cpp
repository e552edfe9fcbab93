#include <algorithm>

#include "cli/internal/cmd/extras.h"
#include "cli/internal/cmd/groups.h"
#include "cli/internal/cmd/resource.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {

const std::vector<std::string>& projectPhases() {
  static const std::vector<std::string> phases = {"quote",     "accepted",  "surveyed", "processed",
                                                  "checked",   "delivered", "invoiced", "paid",
                                                  "abandoned", "suspended"};
  return phases;
}

namespace {

// A PATCH of one ready-made body behind the write gate: the shape of every shortcut write.
std::unique_ptr<Command> patchShortcut(Globals g, const resource& r, std::string use,
                                       std::string shortHelp, int nargs,
                                       std::function<core::result<json>(const Invocation&)> body) {
  auto c = makeCommand(use.substr(0, use.find(' ')), std::move(shortHelp));
  c->use = use;
  c->args = ArgsRule::exact(nargs);
  c->run = [g, r, name = c->name, body](Invocation& inv) -> status {
    auto b = body(inv);
    if (!b) return std::unexpected(b.error());
    if (auto s = requireWriteGate(*g, name); !s) return s;
    return sendWrite(inv, *g, "PATCH", r.itemPath(inv.args[0]), *b);
  };
  return c;
}

}  // namespace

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

std::unique_ptr<Command> newTasksCmd(Globals g) {
  resource r{"task", "tasks"};
  auto c = crud(g, "tasks", "Manage tasks.", r);
  c->add(patchShortcut(g, r, "complete <id>", "Mark a task complete (PATCH is_completed=true).", 1,
                       [](const Invocation&) -> core::result<json> {
                         return json{{"is_completed", true}};
                       }));
  return c;
}

}  // namespace quorvel::cmd
