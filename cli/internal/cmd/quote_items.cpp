/*
 * Asks `group` for a `quote-items` command with list and show, the two verbs that only read.
 */
#include "cli/internal/cmd/quote_items.h"

#include "cli/internal/cmd/resource.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newQuoteItemsCmd(Globals g) {
  return group(g, "quote-items",
               "Inspect quote items (financial source of truth, read-only via CLI).",
               {"quote-item", "quote-items"}, {"list", "show"});
}

}  // namespace quorvel::cmd
