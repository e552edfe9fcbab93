/*
 * Gives the group a single example, a filtered invoice listing, replacing any set before.
 */
#include "cli/internal/cmd/clients.h"

namespace quorvel::cmd {

void extendClients(Globals, Command& grp) {
  grp.examples = {{"quorvel clients invoices list --filter client-ids[]=3 --order -issued",
                   "The invoices of client 3, the latest first."}};
}

}  // namespace quorvel::cmd
