/*
 * Builds the command that fetches and prints the signed-in user, and hangs it under the `users`
 * group as `me`.
 */
#include "cli/internal/cmd/users.h"

#include "cli/internal/cmd/connect.h"
#include "cli/internal/cmd/output.h"

namespace quorvel::cmd {

std::unique_ptr<Command> whoamiCmd(Globals g, std::string name, std::string shortHelp) {
  auto c = makeCommand(std::move(name), std::move(shortHelp));
  // The output options are read through `g` when the command runs, not when it is built.
  c->run = [g](Invocation& inv) -> status {
    auto lc = loadClient(inv);
    if (!lc) return core::fail(lc.error());
    // A failed client set-up or request returns here, before anything is emitted.
    auto me = lc->client.Whoami(inv.ctx);
    if (!me) return core::fail(me.error());
    return emit(inv.out, g->output, g->fields,
                json{{"id", me->ID}, {"email", me->Email}, {"is_active", me->IsActive}}, &inv.err);
  };
  return c;
}

void extendUsers(Globals g, Command& grp) {
  grp.add(whoamiCmd(g, "me", "Show the authenticated user (alias for `auth whoami`)."));
  grp.examples = {{"quorvel users me --output table", "The user the token belongs to."}};
}

}  // namespace quorvel::cmd
