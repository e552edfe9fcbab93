/*
 * Adds to the `tasks` group a completion command built by patchShortcut, so the write gate, the
 * preview and the sending are those of write.cpp.
 */
#include "cli/internal/cmd/tasks.h"

#include "cli/internal/cmd/write.h"

namespace quorvel::cmd {

void extendTasks(Globals g, Command& grp) {
  grp.add(patchShortcut(g, catalog::Kind::tasks, "complete <id>",
                        "Mark a task complete (PATCH is_completed=true).", 1,
                        [](const Invocation&) -> core::result<json> {
                          // The body is fixed: for `tasks complete 7` the 7 goes into the request
                          // path, not into the payload.
                          return json{{"is_completed", true}};
                        }));
  // Assigned, not appended: examples set on the group earlier are replaced.
  grp.examples = {
      {"quorvel tasks list --filter include-closed=true --filter project-ids[]=42",
       "Every task of project 42, completed ones included: without include-closed, list shows "
       "open tasks only."},
      {"quorvel tasks complete 7 --dry-run", "Print the request that would mark task 7 complete."},
      {"quorvel tasks complete 7 --confirm", "Mark it complete."},
  };
}

}  // namespace quorvel::cmd
