// Command: one node of the command tree, and the runner that picks a node and runs it.
//
// A command is data: a name, help texts, an argument rule, a function that declares its options
// on a CLI11 parser (binding them to storage the command owns) and an action. A command without
// an action is a group: named alone it prints its help. Below any group, a word that names none of
// its children is an unknown command, whose message names the children within two edits of it
// ("did you mean"). `execute` finds the command from the leading words,
// parses the options of the root and of that command together (so global options may stand
// before or after the command name), and then runs the checks in a fixed order: help and version,
// groups, argument count, the root's pre-run validation, required options, the action.
//
// Every option takes exactly one value per occurrence ("--name value" or "--name=value"); the
// words after it are positional arguments, and "--" ends the options. A list option accumulates
// its values across repeats; any other repeated option keeps the last one.
//
// Parser errors, unknown commands and argument-count failures are plain errors (exit status 1);
// the program's own checks raise API `Error` records with their codes.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/system.h"

namespace CLI {
class App;
}

namespace quorvel::cmd {

using status = core::result<void>;

struct Command;

// The five global options, filled while one command line is parsed and only read afterwards.
struct globalOpts {
  std::string output = "json";
  bool pretty = false;
  std::vector<std::string> fields;
  bool confirm = false;
  bool dryRun = false;
};
using Globals = std::shared_ptr<const globalOpts>;

// What an action sees of its invocation.
struct Invocation {
  const Command& cmd;
  const std::vector<std::string>& args;
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  int inFd;
  const core::System& sys;
  const core::Context& ctx;
  const CLI::App& parsed;

  // Whether the option (long name with dashes, "--limit") was given on the command line.
  bool given(const std::string& option) const;
};

struct ArgsRule {
  enum Kind { Any, None, Exact } kind = Any;
  int n = 0;
  static ArgsRule any() { return {Any, 0}; }
  static ArgsRule none() { return {None, 0}; }
  static ArgsRule exact(int n) { return {Exact, n}; }
};

// A value shell completion may offer, with a few words on it for the shells that show them.
struct Candidate {
  std::string value;
  std::string description;

  bool operator==(const Candidate&) const = default;
};
using Candidates = std::vector<Candidate>;

// An invocation the manual pages show, with what it does.
struct Example {
  std::string command;  // "quorvel projects list --order -id"
  std::string description;
};

struct Command {
  std::string name;
  std::string use;  // the usage form, "show <id>"; the name when empty
  std::string shortHelp;
  std::string longHelp;
  ArgsRule args = ArgsRule::any();
  std::function<void(CLI::App&)> options;  // declares this command's own options
  std::function<status(Invocation&)> run;  // empty: a group that prints its help
  std::vector<std::string> required;       // long options that must be given ("--data")
  // Makes the children left to the first look at them (a resource group's verbs), so that a
  // command line builds little more of the tree than the path it names. Run once, by `children`,
  // ahead of any child added directly.
  std::function<void(Command&)> grow;
  std::vector<Example> examples;  // for the manual pages only: help does not show them
  // What completion offers for the value of an option, by long name ("--output"), in this command
  // and every command below it; and for each positional argument, by position.
  std::map<std::string, Candidates> optionValues;
  std::vector<Candidates> argValues;
  // What completion suggests for the value of an option that takes others too, by long name:
  // the beginnings of values ("phase=" for --filter). Unlike optionValues, no fixed set.
  std::map<std::string, Candidates> optionHints;
  bool hidden = false;
  bool skipPreRun = false;  // internal helpers (shell completion) skip the root's validation
  bool rawArgs = false;     // every word after the command name is an argument, dashes or not
  Command* parent = nullptr;

  Command& add(std::unique_ptr<Command> child);
  // The children, grown first if need be. A tree is read by one thread at a time.
  const std::vector<std::unique_ptr<Command>>& children() const;
  const Command* find(const std::string& word) const;
  // "quorvel projects list"
  std::string path() const;

 private:
  mutable std::vector<std::unique_ptr<Command>> children_;
};

std::unique_ptr<Command> makeCommand(std::string name, std::string shortHelp);
// A leaf command that runs `run`.
std::unique_ptr<Command> makeCommand(std::string name, std::string shortHelp,
                                     std::function<status(Invocation&)> run);

struct Streams {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  int inFd = -1;  // the descriptor behind `in` when it is one (0 in the program), else -1
};

// A section of prose the manual pages show after the commands: a title ("ENVIRONMENT"), terms
// with their texts, and a paragraph after them.
struct DocSection {
  std::string title;
  std::vector<std::pair<std::string, std::string>> items;
  std::string after;
};

// Hooks the root supplies: its options, its pre-run validation, the version line, and the
// sections every manual page ends with (help shows none of them).
struct RootHooks {
  std::function<void(CLI::App&)> globalOptions;
  std::function<status()> preRun;
  std::string version;
  std::function<std::vector<DocSection>()> manual;
};

// Runs the command that `args` (without the program name) selects. Returns nothing on success;
// the error otherwise (not yet printed).
status execute(const Command& root, const RootHooks& hooks, const std::vector<std::string>& args,
               Streams io, const core::System& sys, const core::Context& ctx);

// The help page of a command.
std::string helpText(const Command& cmd, const RootHooks& hooks);

// What the help page and the manual pages show of a command, so both say the same.

// One option: its names ("-h", "--help"), the kind of value it takes (empty for a flag, else
// "string", "int", "strings", ...), its description, the text of its default value as the
// parser holds it ("50", "json", "[]" for an empty list; empty for a flag) and whether it is one
// of the root's global options.
struct OptionDoc {
  std::vector<std::string> names;
  std::string type;
  std::string description;
  std::string defaultValue;
  bool global = false;
};

// The options a command shows as its own (its help flag first; on the root also the global
// options and the version flag), and the global options it inherits (none on the root).
struct OptionDocs {
  std::vector<OptionDoc> own;
  std::vector<OptionDoc> inherited;
};
OptionDocs optionDocs(const Command& cmd, const RootHooks& hooks);

// The fixed set of values `option` (long name, "--output") takes in `cmd`, declared there or by a
// command above it; null when it has none.
const Candidates* fixedValues(const Command& cmd, const std::string& option);

// The children that help lists, sorted by name: hidden ones are left out.
std::vector<const Command*> visibleChildren(const Command& cmd);

// The usage lines of a command: "quorvel projects show <id> [flags]" when it runs an action,
// "quorvel projects [command]" when it has children.
std::vector<std::string> usageLines(const Command& cmd);

// Completion candidates for the partial word `words.back()` after the earlier `words`, sorted
// by value: the names of commands or options, or the values an option or argument takes. The
// value of an option may be the next word, or follow "--name=" in the same word (or, as bash
// splits words, in the word after a lone "=").
Candidates completions(const Command& root, const RootHooks& hooks,
                       const std::vector<std::string>& words);

}  // namespace quorvel::cmd
