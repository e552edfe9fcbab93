#include "cli/internal/cmd/clients.h"

#include "cli/internal/cmd/resource.h"

namespace quorvel::cmd {

std::unique_ptr<Command> newClientsCmd(Globals g) {
  auto c =
      crud(g, "clients",
           "Manage clients (the top of the Client \u2192 Project \u2192 Quote Item hierarchy).",
           {"client", "clients"});
  c->add(crud(g, "invoices", "Manage client invoices.", {"invoice", "clients/invoices"}));
  c->add(crud(g, "payments", "Manage client payments.", {"payment", "clients/payments"}));
  c->examples = {{"quorvel clients invoices list --filter client-ids[]=3 --order -issued",
                  "The invoices of client 3, the latest first."}};
  return c;
}

}  // namespace quorvel::cmd
