#include "cli/internal/cmd/root.h"

#include <CLI/CLI.hpp>

#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/config.h"
#include "cli/internal/cmd/groups.h"
#include "cli/internal/cmd/manpage.h"
#include "cli/internal/cmd/mcp.h"
#include "cli/internal/cmd/output.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

using client::CodeUsage;
using client::Wrap;

constexpr const char* kLongHelp =
    "quorvel is the first-party CLI for Quorvel BMS. Output is JSON by\n"
    "default for machine consumption (LLM skills, automations); --output table or\n"
    "--pretty are opt-in for humans.\n"
    "\n"
    "EXIT CODES\n"
    "  0  success\n"
    "  1  generic error\n"
    "  2  usage error\n"
    "  3  authentication failure\n"
    "  4  not found\n"
    "  5  validation error\n"
    "  6  network / timeout\n"
    "\n"
    "Authentication uses Personal Access Tokens issued by the Quorvel profile UI\n"
    "or POST /api/auth/personal-tokens/. Tokens are read from QUORVEL_TOKEN, then\n"
    "~/.config/quorvel/config.jsonc.";

void declareGlobals(CLI::App& app, globalOpts& o) {
  app.add_option("--output", o.output, "output format: json|ndjson|table|pretty")
      ->type_name("string");
  app.add_flag("--pretty", o.pretty, "pretty-print JSON (alias for --output pretty)");
  app.add_option("--fields", o.fields, "comma-separated list of fields to include")
      ->delimiter(',')
      ->type_name("strings");
  app.add_flag("--confirm", o.confirm, "required for write operations");
  app.add_flag("--dry-run", o.dryRun, "print the request that would be made and exit");
}

status validate(globalOpts& o) {
  // "--fields=" (or an empty entry) names no field rather than one with an empty name.
  std::erase(o.fields, "");
  if (o.pretty && o.output == "json") o.output = "pretty";
  if (o.output != "json" && o.output != "ndjson" && o.output != "table" && o.output != "pretty") {
    return std::unexpected(Wrap(CodeUsage, "invalid --output " + textfmt::quote(o.output) +
                                               " (want json|ndjson|table|pretty)"));
  }
  if (o.confirm && o.dryRun) {
    return std::unexpected(Wrap(CodeUsage, "--confirm and --dry-run are mutually exclusive"));
  }
  return {};
}

std::unique_ptr<Command> newVersionCmd(std::shared_ptr<globalOpts> opts) {
  auto c = makeCommand("version", "Print the CLI version.");
  c->args = ArgsRule::none();
  c->run = [opts](Invocation& inv) -> status {
    json v = {{"version", kVersion}, {"schema_version", "1"}};
    return emit(inv.out, opts->output, opts->fields, v);
  };
  return c;
}

constexpr const char* kBashCompletion = R"(# bash completion for quorvel
_quorvel() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local IFS=$'\n'
  COMPREPLY=($(quorvel __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null))
}
complete -o default -F _quorvel quorvel
)";

constexpr const char* kZshCompletion = R"(#compdef quorvel
# zsh completion for quorvel
_quorvel() {
  local -a candidates
  candidates=("${(@f)$(quorvel __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null)}")
  compadd -- "${candidates[@]}"
}
if [ "$funcstack[1]" = "_quorvel" ]; then
  _quorvel "$@"
else
  compdef _quorvel quorvel
fi
)";

constexpr const char* kFishCompletion = R"(# fish completion for quorvel
complete -c quorvel -f -a '(quorvel __complete (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
)";

std::unique_ptr<Command> newCompletionCmd() {
  auto c = makeCommand("completion", "Generate the autocompletion script for the specified shell.");
  c->longHelp =
      "Generate the autocompletion script for quorvel for the specified shell.\n"
      "For example, in bash: source <(quorvel completion bash)";
  struct Shell {
    const char* name;
    const char* script;
  };
  for (Shell s : {Shell{"bash", kBashCompletion}, Shell{"zsh", kZshCompletion},
                  Shell{"fish", kFishCompletion}}) {
    auto sub =
        makeCommand(s.name, std::string("Generate the autocompletion script for ") + s.name + ".");
    sub->args = ArgsRule::none();
    sub->run = [script = s.script](Invocation& inv) -> status {
      inv.out << script;
      return {};
    };
    c->add(std::move(sub));
  }
  return c;
}

std::unique_ptr<Command> newCompleteCmd(const Command* root, std::shared_ptr<RootHooks> hooks) {
  auto c = makeCommand("__complete", "Print completion candidates for the given words.");
  c->hidden = true;
  c->skipPreRun = true;
  c->rawArgs = true;
  c->run = [root, hooks](Invocation& inv) -> status {
    for (const auto& w : completions(*root, *hooks, inv.args)) inv.out << w << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<Command> newHelpCmd(const Command* root, std::shared_ptr<RootHooks> hooks) {
  auto c = makeCommand("help", "Help about any command");
  c->longHelp = "Help provides help for any command in the application.";
  c->run = [root, hooks](Invocation& inv) -> status {
    const Command* node = root;
    for (const auto& w : inv.args) {
      const Command* child = node->find(w);
      if (!child) {
        return core::fail("unknown help topic " + textfmt::plain(inv.args));
      }
      node = child;
    }
    inv.out << helpText(*node, *hooks);
    return {};
  };
  return c;
}

}  // namespace

RootCmd NewRootCmd() {
  RootCmd r;
  r.opts = std::make_shared<globalOpts>();
  r.tree = makeCommand("quorvel", "Quorvel BMS command-line interface (LLM-friendly).");
  r.tree->longHelp = kLongHelp;
  r.tree->args = ArgsRule::any();
  auto opts = r.opts;
  r.hooks = std::make_shared<RootHooks>();
  r.hooks->globalOptions = [opts](CLI::App& app) { declareGlobals(app, *opts); };
  r.hooks->preRun = [opts] { return validate(*opts); };
  r.hooks->version = kVersion;

  Command& root = *r.tree;
  root.add(newAuthCmd(opts));
  root.add(newConfigCmd(opts));
  for (auto& g : resourceGroups(opts)) root.add(std::move(g));
  root.add(newMcpCmd(opts));
  root.add(newVersionCmd(opts));
  root.add(newCompletionCmd());
  root.add(newHelpCmd(&root, r.hooks));
  root.add(newCompleteCmd(&root, r.hooks));
  root.add(newManCmd(&root, r.hooks));
  return r;
}

void PrintError(std::ostream& w, const core::error& err) {
  json e = {{"message", err.text()}};
  if (const client::Error* api = client::firstError(err)) {
    if (api->Body) e["server_body"] = *api->Body;
    if (api->Status > 0) e["status"] = api->Status;
    if (!api->Method.empty()) e["method"] = api->Method;
    if (!api->URL.empty()) e["url"] = api->URL;
    if (std::string cause = client::shownCause(*api); !cause.empty()) e["cause"] = cause;
    e["code"] = api->Code;
  }
  (void)writeEnvelope(w, nullptr, &e, false);
}

int exitCode(const core::error& err) {
  const client::Error* api = client::firstError(err);
  return api ? api->Code : 1;
}

int Run(const RootCmd& root, const std::vector<std::string>& args, Streams io,
        const core::System& sys, const core::Context& ctx) {
  status s = execute(*root.tree, *root.hooks, args, io, sys, ctx);
  // Output that never reached its reader is a failure, whichever command wrote it.
  if (s) s = flushed(io.out);
  if (s) return 0;
  PrintError(io.err, s.error());
  return exitCode(s.error());
}

}  // namespace quorvel::cmd
