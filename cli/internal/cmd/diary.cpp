/*
 * Builds the diary command by handing fixed texts and three verbs to the shared group().
 */
#include "cli/internal/cmd/diary.h"

#include "cli/internal/cmd/resource.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newDiaryCmd(Globals g) {
  return group(g, "diary", "Manage diary entries.", {"diary entry", "diary"},
               {"list", "show", "create"});
}

}  // namespace quorvel::cmd
