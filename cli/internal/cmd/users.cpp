#include "cli/internal/cmd/users.h"

#include "cli/internal/cmd/connect.h"
#include "cli/internal/cmd/output.h"
#include "cli/internal/cmd/resource.h"

namespace quorvel::cmd {

std::unique_ptr<Command> whoamiCmd(Globals g, std::string name, std::string shortHelp) {
  auto c = makeCommand(std::move(name), std::move(shortHelp));
  c->run = [g](Invocation& inv) -> status {
    auto lc = loadClient(inv);
    if (!lc) return core::fail(lc.error());
    auto me = lc->client.Whoami(inv.ctx);
    if (!me) return core::fail(me.error());
    return emit(inv.out, g->output, g->fields,
                json{{"id", me->ID}, {"email", me->Email}, {"is_active", me->IsActive}});
  };
  return c;
}

std::unique_ptr<Command> newUsersCmd(Globals g) {
  auto c = group(g, "users", "Inspect users.", {"user", "users"}, {"list", "show"});
  c->add(whoamiCmd(g, "me", "Show the authenticated user (alias for `auth whoami`)."));
  c->examples = {{"quorvel users me --output table", "The user the token belongs to."}};
  return c;
}

}  // namespace quorvel::cmd
