#include "cli/internal/cmd/tasks.h"

#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/write.h"

namespace quorvel::cmd {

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
