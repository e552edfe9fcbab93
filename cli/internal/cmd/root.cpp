/*
 * Builds the command tree of quorvel and turns one command line into output and an exit status.
 * NewRootCmd makes one set of global options and shares it between the parser hook that fills it,
 * the pre-run hook that checks it and the commands that read it, so parsing has to come before
 * validation and validation before a command's action. Run executes a line against that tree,
 * flushes standard output, and on failure prints the error envelope and derives the status from
 * the same error. The tables of exit statuses and output formats feed help, manual, messages and
 * completion alike.
 */
#include "cli/internal/cmd/root.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/internal/cmd/auth.h"
#include "cli/internal/cmd/config.h"
#include "cli/internal/cmd/describe.h"
#include "cli/internal/cmd/groups.h"
#include "cli/internal/cmd/manpage.h"
#include "cli/internal/cmd/mcp.h"
#include "cli/internal/cmd/output.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

using client::ErrorCode;
using client::Wrap;

// The exit statuses, as the root's help and the manual pages list them.
struct ExitStatus {
  int code;
  const char* meaning;
};
// Text for readers, shared by the root's help and the EXIT STATUS section. The status a process
// ends with comes from client::exitStatus, so a change of meaning there has to be repeated here.
constexpr ExitStatus kExitStatuses[] = {
    {0, "success"},           {1, "generic error"},
    {2, "usage error"},       {3, "authentication failure"},
    {4, "not found"},         {5, "validation error"},
    {6, "network / timeout"},
};

// Puts one line per status between two fixed passages; the last row, for instance, becomes "  6
// network / timeout".
std::string rootLongHelp() {
  std::string text =
      "quorvel is the first-party CLI for Quorvel BMS. Output is JSON by\n"
      "default for machine consumption (LLM skills, automations); --output table or\n"
      "--pretty are opt-in for humans.\n"
      "\n"
      "EXIT CODES\n";
  for (const auto& s : kExitStatuses)
    text += "  " + std::to_string(s.code) + "  " + s.meaning + "\n";
  return text +
         "\n"
         "Authentication uses Personal Access Tokens issued by the Quorvel profile UI\n"
         "or POST /api/auth/personal-tokens/. Tokens are read from QUORVEL_TOKEN, then\n"
         "~/.config/quorvel/config.jsonc.";
}

// What every manual page says beyond the commands: how the program ends, what it reads from the
// environment, the file it keeps, and what list leaves out unless asked.
std::vector<DocSection> manualSections() {
  // The items start empty and are filled from kExitStatuses, so the manual and the root's help
  // list the same statuses.
  DocSection exit{"EXIT STATUS", {}, ""};
  for (const auto& s : kExitStatuses) exit.items.emplace_back(std::to_string(s.code), s.meaning);
  exit.after =
      "The parser's own errors (an unknown command or option, a wrong number of arguments) end "
      "with 1. A failure writes one JSON line on standard error, "
      "{\"schema_version\":\"1\",\"error\":{...}}, whatever --output says.";
  // These names and defaults, such as the 5000 of QUORVEL_LIST_MAX, are plain text here, not taken
  // from the code that reads the variables, so both have to be changed together.
  DocSection env{
      "ENVIRONMENT",
      {
          {"QUORVEL_BASE_URL",
           "The address of the Quorvel instance, in place of base_url of the configuration "
           "file."},
          {"QUORVEL_TOKEN",
           "The Personal Access Token, in place of token of the configuration file. quorvel auth "
           "login checks it and saves it only when told to with --save."},
          {"QUORVEL_LIST_MAX",
           "The most records one list command returns, across the pages that --all follows: a "
           "positive whole number; 5000 when unset or not one."},
          {"XDG_CONFIG_HOME",
           "The directory of the configuration file, $XDG_CONFIG_HOME/quorvel/config.jsonc; "
           "~/.config when unset or empty."},
          {"SSL_CERT_FILE", "A file of CA certificates (PEM) that HTTPS to the instance trusts."},
          {"SSL_CERT_DIR",
           "A directory of CA certificates (PEM, named by their hashes) that HTTPS to the "
           "instance trusts."},
          {"CURL_CA_BUNDLE", "A file of CA certificates (PEM), as SSL_CERT_FILE."},
          {"PORT, QUORVEL_MCP_BACKEND_URL, QUORVEL_MCP_ALLOWED_HOSTS, "
           "QUORVEL_MCP_MAX_RESPONSE_SIZE, QUORVEL_MCP_ADMIN_LISTEN",
           "The defaults of --listen, --backend-url, --allowed-hosts, --max-response-size and "
           "--admin-listen of quorvel mcp serve."},
      },
      ""};
  DocSection files{
      "FILES",
      {{"~/.config/quorvel/config.jsonc",
        "The configuration: base_url and token, as JSON that may hold comments. quorvel writes "
        "it with mode 0600 (read and written by its owner only), replacing it whole under a lock "
        "on config.jsonc.lock beside it. quorvel config path prints the path in use."}},
      ""};
  DocSection notes{
      "NOTES",
      {},
      "The list commands show what the instance lists by default: projects list shows "
      "accepted projects only (--filter phase=quotes for the quotes, phase=all for both), "
      "and tasks list open tasks only (--filter include-closed=true for the completed ones too)."};
  return {std::move(exit), std::move(env), std::move(files), std::move(notes)};
}

// The forms of --output, in the order help and messages name them.
const Candidates& outputFormats() {
  // Built on the first call and kept until the program ends, so callers may hold the reference. A
  // form added here is at once accepted by validate, named in help and messages, and offered by
  // completion; emit has to know it as well.
  static const Candidates formats = {
      {"json", "one compact JSON envelope (the default)"},
      {"ndjson", "one JSON envelope per record, one per line"},
      {"table", "aligned columns for people"},
      {"pretty", "the JSON envelope, indented"},
  };
  return formats;
}

// "json|ndjson|table|pretty"
std::string outputFormatList() {
  std::string list;
  // The bar goes in front of each entry but the first: "json", then "json|ndjson", and so on, with
  // none left over at the end.
  for (const auto& f : outputFormats()) list += (list.empty() ? "" : "|") + f.value;
  return list;
}

// Binds each option to a field of o by reference. Parsing writes through those references, so o
// must outlive app; the hook in NewRootCmd sees to that by holding the shared options.
void declareGlobals(CLI::App& app, globalOpts& o) {
  // The parser takes any string here. validate refuses the unknown ones, which makes a bad format
  // a usage error with status 2 instead of a parser error with status 1.
  app.add_option("--output", o.output, "output format: " + outputFormatList())->type_name("string");
  app.add_flag("--pretty", o.pretty, "pretty-print JSON (alias for --output pretty)");
  // With the delimiter, "--fields id,name" gives the two entries id and name.
  app.add_option("--fields", o.fields, "comma-separated list of fields to include")
      ->delimiter(',')
      ->type_name("strings");
  app.add_flag("--confirm", o.confirm, "required for write operations");
  app.add_flag("--dry-run", o.dryRun, "print the request that would be made and exit");
}

// Runs as the pre-run hook, after parsing. It first puts the options into their final form and
// then checks them, so commands see the adjusted values, and the first failed check is the one
// reported.
status validate(globalOpts& o) {
  // "--fields=" (or an empty entry) names no field rather than one with an empty name.
  std::erase(o.fields, "");
  // --pretty changes json alone: "--output table --pretty" stays a table and ndjson stays ndjson.
  // An unknown format is left as it is too, so the check below still refuses it under the name the
  // user typed.
  if (o.pretty && o.output == "json") o.output = "pretty";
  const auto& formats = outputFormats();
  // The comparison is exact, so "JSON" is refused. The value goes through textfmt::quote, which
  // shows a line break in it as \n and so keeps the message on one line.
  if (std::none_of(formats.begin(), formats.end(),
                   [&](const Candidate& f) { return f.value == o.output; })) {
    return core::fail(Wrap(ErrorCode::Usage, "invalid --output " + textfmt::quote(o.output) +
                                                 " (want " + outputFormatList() + ")"));
  }
  // Checked for all commands that run this hook, even those that write nothing: "--confirm
  // --dry-run version" fails as well.
  if (o.confirm && o.dryRun) {
    return core::fail(Wrap(ErrorCode::Usage, "--confirm and --dry-run are mutually exclusive"));
  }
  return {};
}

// The action holds the shared options and reads them when it runs, since at the time the tree is
// built no command line has been parsed.
std::unique_ptr<Command> newVersionCmd(std::shared_ptr<globalOpts> opts) {
  auto c = makeCommand("version", "Print the CLI version.");
  c->args = ArgsRule::none();
  c->run = [opts](Invocation& inv) -> status {
    // This schema_version is part of the data, next to the one the envelope carries, so --fields
    // can select or drop it.
    json v = {{"version", kVersion}, {"schema_version", "1"}};
    // The error stream is passed for the warning about --fields names that match nothing; such a
    // name does not fail the command.
    return emit(inv.out, opts->output, opts->fields, v, &inv.err);
  };
  return c;
}

// Each line `quorvel __complete` prints is a candidate, its value and, after a tab, a description
// for the shells that show one (zsh, fish).
constexpr const char* kBashCompletion = R"(# bash completion for quorvel
_quorvel() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local IFS=$'\n'
  COMPREPLY=($(quorvel __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null))
  COMPREPLY=("${COMPREPLY[@]%%$'\t'*}")
  # A candidate ending in "=" (a filter key) wants its value next, not a blank.
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}
complete -o default -F _quorvel quorvel
)";

// "#compdef" has to be the very first text of the script, because zsh looks for it on the first
// line of a file in fpath. _describe splits an entry at the first unescaped colon, so colons in
// the value are escaped (a:b becomes a\:b) before the description is joined on with one. The test
// at the end serves both ways of loading: called as an autoloaded function it completes at once,
// while sourced it registers itself with compdef.
constexpr const char* kZshCompletion = R"(#compdef quorvel
# zsh completion for quorvel
_quorvel() {
  local -a lines candidates prefixes
  local line value entry
  lines=("${(@f)$(quorvel __complete "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null)}")
  for line in "${lines[@]}"; do
    [[ -n $line ]] || continue
    value=${line%%$'\t'*}
    entry=${value//:/\\:}
    [[ $line == *$'\t'* ]] && entry+=":${line#*$'\t'}"
    # A candidate ending in "=" (a filter key) wants its value next, not a blank.
    if [[ $value == *= ]]; then
      prefixes+=("$entry")
    else
      candidates+=("$entry")
    fi
  done
  _describe -t values quorvel candidates -- prefixes -S ''
}
if [ "$funcstack[1]" = "_quorvel" ]; then
  _quorvel "$@"
else
  compdef _quorvel quorvel
fi
)";

// fish splits a candidate from its description at the tab by itself, so the lines need no rework.
// The slice [2..-1] drops the program's name, and -f keeps file names out of the candidates.
constexpr const char* kFishCompletion = R"(# fish completion for quorvel
complete -c quorvel -f -a '(quorvel __complete (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
)";

// The group itself gets no action; each shell is a subcommand, which lets completion and help find
// the shell names in the tree.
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
    // The capture copies the pointer out of s, which ends with the loop iteration. The script it
    // points to is a string literal and lasts as long as the program.
    sub->run = [script = s.script](Invocation& inv) -> status {
      inv.out << script;
      return {};
    };
    c->add(std::move(sub));
  }
  c->examples = {
      {"source <(quorvel completion bash)", "Complete quorvel in the running bash."},
      {"quorvel completion zsh > \"${fpath[1]}/_quorvel\"", "Install it for zsh."},
      {"quorvel completion fish > ~/.config/fish/completions/quorvel.fish", "Install it for fish."},
  };
  return c;
}

// Backs the three shell scripts. The words it gets are a line still being typed, so an unfinished
// option such as "--dr" must reach completions as a plain word and not fail in the parser.
std::unique_ptr<Command> newCompleteCmd(const Command* root, std::shared_ptr<RootHooks> hooks) {
  auto c = makeCommand("__complete", "Print completion candidates for the given words.");
  c->hidden = true;
  c->skipPreRun = true;
  c->rawArgs = true;
  c->run = [root, hooks](Invocation& inv) -> status {
    for (const auto& c : completions(*root, *hooks, inv.args)) {
      // A candidate without a description is printed without the tab, so the line holds its value
      // alone.
      inv.out << c.value << (c.description.empty() ? "" : "\t") << c.description << "\n";
    }
    return {};
  };
  return c;
}

// Walks down from the root one word at a time: "help projects list" finds projects in the root,
// then list in projects. Without words the walk stays at the root and prints its help.
std::unique_ptr<Command> newHelpCmd(const Command* root, std::shared_ptr<RootHooks> hooks) {
  auto c = makeCommand("help", "Help about any command");
  c->longHelp = "Help provides help for any command in the application.";
  c->run = [root, hooks](Invocation& inv) -> status {
    const Command* node = root;
    for (const auto& w : inv.args) {
      const Command* child = node->find(w);
      if (!child) {
        // A plain error with no client error in it, so exitCode gives 1. The message names all the
        // words, not just the one that was not found.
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

// The caller owns the result. Its parts share the options and hooks through shared pointers, while
// some commands keep a plain pointer to the root and so depend on the tree staying alive.
RootCmd NewRootCmd() {
  RootCmd r;
  r.opts = std::make_shared<globalOpts>();
  r.tree = makeCommand("quorvel", "Quorvel BMS command-line interface (LLM-friendly).");
  r.tree->longHelp = rootLongHelp();
  r.tree->args = ArgsRule::any();
  auto opts = r.opts;
  r.hooks = std::make_shared<RootHooks>();
  // The lambdas capture the shared pointer and not r, which is a local that is handed to the
  // caller.
  r.hooks->globalOptions = [opts](CLI::App& app) { declareGlobals(app, *opts); };
  r.hooks->preRun = [opts] { return validate(*opts); };
  r.hooks->version = kVersion;
  r.hooks->manual = manualSections;

  // The command lives on the heap behind r.tree, so returning r moves the owning pointer and not
  // the command; the addresses given out below stay valid.
  Command& root = *r.tree;
  // The same table validate checks against, so completion offers exactly the accepted forms.
  root.optionValues["--output"] = outputFormats();
  root.examples = {
      {"quorvel commands",
       "Every command with its arguments and options, and the filter keys of each resource, as "
       "one JSON envelope: the first call of a program that drives quorvel."},
      {"quorvel commands | jq '.data.commands[] | select(.path == \"quorvel tasks\") | "
       ".resource.filters'",
       "The keys tasks list takes with --filter."},
      {"quorvel projects list --filter client=3 --order -created --limit 20",
       "The 20 newest projects of client 3, as one JSON envelope."},
      {"quorvel projects list --filter phase=all",
       "Quotes and projects alike: list shows accepted projects only unless a phase filter says "
       "otherwise (phase=quotes for the quotes alone)."},
      {"quorvel --output table tasks list --filter include-closed=true",
       "Tasks as a table, completed ones included: list shows open tasks only unless "
       "include-closed is set."},
      {"quorvel tasks complete 7 --dry-run", "Print the write that would be made, and stop."},
  };
  root.add(newAuthCmd(opts));
  root.add(newConfigCmd(opts));
  for (auto& g : resourceGroups(opts)) root.add(std::move(g));
  root.add(newMcpCmd(opts));
  root.add(newVersionCmd(opts));
  root.add(newCommandsCmd(opts));
  root.add(newCompletionCmd());
  // Help and completion search the tree when they run, not here, so they also find commands that
  // are added after them.
  root.add(newHelpCmd(&root, r.hooks));
  root.add(newCompleteCmd(&root, r.hooks));
  root.add(newManCmd(&root, r.hooks));
  return r;
}

// Writes message in any case and the request's details only when the chain holds a client error.
// Members without a value are left out instead of being written as null or empty, so a reader has
// to test for their presence.
void PrintError(std::ostream& w, const core::error& err) {
  json e = {{"message", err.text()}};
  if (const client::Error* api = client::firstError(err)) {
    if (api->Body) e["server_body"] = *api->Body;
    // A request that got no response has no HTTP status to show.
    if (api->Status > 0) e["status"] = api->Status;
    if (!api->Method.empty()) e["method"] = api->Method;
    if (!api->URL.empty()) e["url"] = api->URL;
    if (std::string cause = client::shownCause(*api); !cause.empty()) e["cause"] = cause;
    // Set even when the other details are missing, and equal to what exitCode returns for the same
    // error. An envelope without code therefore means status 1.
    e["code"] = client::exitStatus(api->Code);
  }
  (void)writeEnvelope(w, nullptr, &e, false);
}

// Wrapping does not change the status: an Auth error inside "outer" still gives 3. An error
// without a client error in its chain counts as Generic.
int exitCode(const core::error& err) {
  const client::Error* api = client::firstError(err);
  return client::exitStatus(api ? api->Code : ErrorCode::Generic);
}

// Returns the status for main to end with. The flush is tried only after a success, so a command's
// own error is not replaced by one about the output.
int Run(const RootCmd& root, const std::vector<std::string>& args, Streams io,
        const core::System& sys, const core::Context& ctx) {
  status s = execute(*root.tree, *root.hooks, args, io, sys, ctx);
  // Output that never reached its reader is a failure, whichever command wrote it.
  if (s) s = flushed(io.out);
  if (s) return 0;
  // Goes to the error stream, so it can still be read when standard output is what failed.
  PrintError(io.err, s.error());
  return exitCode(s.error());
}

}  // namespace quorvel::cmd
