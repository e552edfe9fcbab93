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
  c->examples = {
      {"quorvel tasks list --filter include-closed=true --filter project-ids[]=42",
       "Every task of project 42, completed ones included: without include-closed, list shows "
       "open tasks only."},
      {"quorvel tasks complete 7 --dry-run", "Print the request that would mark task 7 complete."},
      {"quorvel tasks complete 7 --confirm", "Mark it complete."},
  };
  return c;
}

}  // namespace quorvel::cmd
