/*
 * Builds the `config` group, whose three leaves print the file's path, show the resolved settings,
 * and store a new base URL. Every action gets its surroundings from the Invocation and passes
 * failures up as a status instead of printing them. Reading goes through LoadConfig and writing
 * through updateConfig, so that the file is changed only under its lock.
 */
#include "cli/internal/cmd/config.h"

#include "cli/internal/cmd/output.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/url.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {

using client::ErrorCode;
using client::Wrap;

status updateConfig(const core::System& sys, std::ostream& warnings,
                    const std::function<void(client::Config&)>& change) {
  return client::UpdateConfig(sys, warnings, change);
}

// The actions capture `g` by value: they run long after this function has returned, and read the
// output options only once the command line has been parsed.
std::unique_ptr<Command> newConfigCmd(Globals g) {
  auto c = makeCommand("config", "Inspect and edit the CLI config file.");
  c->add(makeCommand("path", "Print the resolved config file path.", [](Invocation& inv) -> status {
    auto p = client::ConfigPath(inv.sys);
    if (!p) return core::fail(p.error());
    inv.out << *p << "\n" << std::flush;
    return {};
  }));
  c->add(makeCommand(
      "get", "Print the resolved config (token redacted).", [g](Invocation& inv) -> status {
        auto cfg = client::LoadConfig(inv.sys, inv.err);
        if (!cfg) return core::fail(cfg.error());
        // Only whether a token is set is reported, never its text, and the URL goes through
        // redactURL first.
        return emit(
            inv.out, g->output, g->fields,
            json{{"base_url", client::redactURL(cfg->BaseURL)}, {"token_set", !cfg->Token.empty()}},
            &inv.err);
      }));
  auto set =
      makeCommand("set", "Set a config key (base_url|token).", [g](Invocation& inv) -> status {
        // Loading comes before the key is looked at, so a configuration that cannot be loaded is
        // reported even for a wrong key. Its values are not used further.
        auto cfg = client::LoadConfig(inv.sys, inv.err);
        if (!cfg) return core::fail(cfg.error());
        // Indexing args[0] and args[1] needs no check here, because the exact(2) rule below is
        // enforced before the action runs.
        const std::string& key = inv.args[0];
        // Tested ahead of the general key check, which would otherwise call "token" merely unknown
        // and not point to the login command.
        if (key == "token") {
          return core::fail(Wrap(ErrorCode::Usage,
                                 "refusing to set token via argv (it would be saved to shell "
                                 "history); use `quorvel auth login` instead"));
        }
        if (key != "base_url") {
          return core::fail(
              Wrap(ErrorCode::Usage, "unknown key " + textfmt::quote(key) + " (want base_url)"));
        }
        const std::string& value = inv.args[1];
        std::ostream warned(nullptr);  // by the load above; the load beneath stays quiet
        // The change touches BaseURL alone, in the configuration handed to it under the lock, so
        // other settings stay as they are. The value is stored as typed; trailing slashes are
        // dropped later, when newCLIClient builds a client.
        auto s =
            updateConfig(inv.sys, warned, [&](client::Config& saved) { saved.BaseURL = value; });
        if (!s) return s;
        return emit(inv.out, g->output, g->fields, json{{"status", "ok"}}, &inv.err);
      });
  set->use = "set <key> <value>";
  set->args = ArgsRule::exact(2);
  // Candidates go by position, so this single entry covers <key> and leaves <value> without any.
  set->argValues = {{{"base_url", "address of the Quorvel instance"},
                     {"token", "refused here: use quorvel auth login"}}};
  c->add(std::move(set));
  c->examples = {
      {"quorvel config set base_url https://yourcompany.quorvel.example",
       "Save the address of the instance."},
      {"quorvel config get --output table", "The configuration in use, the token left out."},
  };
  return c;
}

}  // namespace quorvel::cmd
