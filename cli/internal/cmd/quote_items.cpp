#include "cli/internal/cmd/groups.h"
#include "cli/internal/cmd/resource.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newQuoteItemsCmd(Globals g) {
  return group(g, "quote-items",
               "Inspect quote items (financial source of truth, read-only via CLI).",
               {"quote-item", "quote-items"}, {"list", "show"});
}

std::unique_ptr<Command> newDiaryCmd(Globals g) {
  return group(g, "diary", "Manage diary entries.", {"diary entry", "diary"},
               {"list", "show", "create"});
}

}  // namespace quorvel::cmd
