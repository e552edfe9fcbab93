#include "cli/internal/cmd/groups.h"

#include "cli/internal/cmd/clients.h"
#include "cli/internal/cmd/diary.h"
#include "cli/internal/cmd/projects.h"
#include "cli/internal/cmd/quote_items.h"
#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/tasks.h"
#include "cli/internal/cmd/users.h"

namespace quorvel::cmd {

std::vector<std::unique_ptr<Command>> resourceGroups(Globals g) {
  std::vector<std::unique_ptr<Command>> out;
  out.push_back(newClientsCmd(g));
  out.push_back(crud(g, "contacts", "Manage contacts (people attached to clients/projects).",
                     {"contact", "contacts"}));
  out.push_back(newProjectsCmd(g));
  out.push_back(newQuoteItemsCmd(g));
  out.push_back(newTasksCmd(g));
  out.push_back(newDiaryCmd(g));
  struct Row {
    const char *use, *help, *name, *segment;
  };
  for (Row r :
       {Row{"suppliers", "Manage suppliers.", "supplier", "suppliers"},
        Row{"equipment", "Manage equipment / asset records.", "equipment item", "equipment"},
        Row{"expenses", "Manage expense entries.", "expense", "expenses"},
        Row{"leave", "Manage leave (time-off) entries.", "leave entry", "leave"},
        Row{"schedule", "Manage schedule entries (resource view).", "schedule entry",
            "schedule"}}) {
    out.push_back(crud(g, r.use, r.help, {r.name, r.segment}));
  }
  out.push_back(newUsersCmd(g));
  return out;
}

}  // namespace quorvel::cmd
