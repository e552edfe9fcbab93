#include "cli/internal/cmd/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

// Every option takes exactly one value per occurrence, so the words after it stay positional and
// "--" is never swallowed as the end of a list. A list option accumulates across repeats; any
// other repeated option keeps its last value, as common command-line tools do.
void oneValuePerOccurrence(CLI::App& app) {
  for (CLI::Option* opt : app.get_options()) {
    if (opt->get_positional() || opt->get_expected_max() == 0) continue;  // flags take none
    const bool list = opt->get_expected_max() > 1;
    opt->expected(1)->allow_extra_args(false)->multi_option_policy(
        list ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::TakeLast);
  }
}

// The parser for one command: the root's options, the command's own, and the positional words.
struct Parser {
  CLI::App app;
  std::vector<std::string> positional;
  bool version = false;

  Parser(const Command& cmd, const RootHooks& hooks) : app(cmd.shortHelp, cmd.name) {
    // Each option's default, as its storage holds it before parsing, for optionDocs.
    app.option_defaults()->always_capture_default();
    app.set_help_flag("-h,--help", "help for " + cmd.name);
    if (hooks.globalOptions) hooks.globalOptions(app);
    if (cmd.parent == nullptr) app.add_flag("-v,--version", version, "version for " + cmd.name);
    if (cmd.options) cmd.options(app);
    oneValuePerOccurrence(app);
    app.add_option("args", positional)->expected(0, -1);
  }

  const CLI::Option* valueOption(const std::string& name) const {
    const CLI::Option* opt = app.get_option_no_throw(name);
    return opt != nullptr && opt->get_items_expected_max() > 0 && !opt->get_positional() ? opt
                                                                                         : nullptr;
  }

  bool takesValue(const std::string& token) const {
    if (token.starts_with("--")) {
      if (token.find('=') != std::string::npos) return false;
    } else if (token.size() != 2) {
      return false;  // "-xVALUE" carries its value
    }
    return valueOption(token) != nullptr;
  }

  // "--name=" of an option that takes a value: the value is empty. The parser itself would take
  // the next word instead, so the caller passes the empty value as a word of its own.
  bool emptyInlineValue(const std::string& token) const {
    return token.starts_with("--") && token.find('=') == token.size() - 1 &&
           valueOption(token.substr(0, token.size() - 1)) != nullptr;
  }
};

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours cost one each, so "shwo" is one step from "show".
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The visible children of `cmd` whose names begin with `word` or lie within two edits of it
// (one for words of two or three letters, where two edits reach almost any short name).
std::vector<std::string> suggestions(const Command& cmd, std::string_view word) {
  std::vector<std::string> close;
  // A word far longer than any command name is no typo of one; nor is it worth the table.
  if (word.empty() || word.size() > 64) return close;
  const std::string lower = core::asciiLower(word);
  const std::size_t reach = std::min<std::size_t>(2, word.size() / 2);
  for (const Command* c : visibleChildren(cmd)) {
    if (c->name.starts_with(lower) || editDistance(lower, c->name) <= reach) {
      close.push_back(c->name);
    }
  }
  return close;
}

// "unknown command <word> for <command path>", both quoted as textfmt::quote() writes them, with
// the nearest subcommands named after it.
core::error unknownCommand(const Command& cmd, const std::string& word) {
  std::string message =
      "unknown command " + textfmt::quote(word) + " for " + textfmt::quote(cmd.path());
  std::vector<std::string> close = suggestions(cmd, word);
  for (std::size_t i = 0; i < close.size(); ++i) {
    message += (i == 0                  ? "; did you mean "
                : i + 1 == close.size() ? " or "
                                        : ", ") +
               textfmt::quote(close[i]);
  }
  if (!close.empty()) message += "?";
  return core::error(message);
}

struct Resolved {
  const Command* cmd;
  std::vector<std::string> rest;  // option tokens and positional words, in order
};

// Finds the command from the leading words. Option tokens are kept for the parser; below a group,
// a word that names none of its children is an unknown command.
core::result<Resolved> resolve(const Command& root, const RootHooks& hooks,
                               const std::vector<std::string>& args) {
  const Command* node = &root;
  std::vector<std::string> rest;
  // The parser of the command reached so far, made only when an option word needs it.
  std::optional<Parser> parser;
  const Command* parserOf = nullptr;
  auto currentParser = [&]() -> const Parser& {
    if (parserOf != node) {
      parser.emplace(*node, hooks);
      parserOf = node;
    }
    return *parser;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& t = args[i];
    if (t == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (t.size() > 1 && t[0] == '-') {
      if (currentParser().emptyInlineValue(t)) {
        rest.push_back(t.substr(0, t.size() - 1));
        rest.push_back("");
        continue;
      }
      rest.push_back(t);
      if (currentParser().takesValue(t) && i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    if (!node->children().empty()) {
      if (const Command* child = node->find(t)) {
        node = child;
        if (node->rawArgs) {
          rest.push_back("--");
          rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
          break;
        }
        continue;
      }
      // No group takes words of its own: a mistyped verb ("projects delete 1 --confirm") must
      // not print the group's help, or start the group's own action, and succeed as if the work
      // were done.
      return core::fail(unknownCommand(*node, t));
    }
    rest.push_back(t);
  }
  return Resolved{node, std::move(rest)};
}

status checkArgs(const Command& cmd, const std::vector<std::string>& args) {
  switch (cmd.args.kind) {
    case ArgsRule::Any:
      return {};
    case ArgsRule::None:
      if (!args.empty()) return core::fail(unknownCommand(cmd, args[0]));
      return {};
    case ArgsRule::Exact:
      if (static_cast<int>(args.size()) != cmd.args.n) {
        return core::fail("accepts " + std::to_string(cmd.args.n) + " arg(s), received " +
                          std::to_string(args.size()));
      }
      return {};
  }
  return {};
}

OptionDoc optionDoc(const CLI::Option& opt) {
  OptionDoc d;
  for (const auto& s : opt.get_snames()) d.names.push_back("-" + s);
  for (const auto& l : opt.get_lnames()) d.names.push_back("--" + l);
  if (opt.get_items_expected_max() > 0) {
    d.type = opt.get_type_name();
    if (d.type == "TEXT") d.type = "string";
    if (d.type == "INT") d.type = "int";
  }
  d.description = opt.get_description();
  if (!d.type.empty()) d.defaultValue = opt.get_default_str();
  return d;
}

std::string optionLine(const OptionDoc& d) {
  std::string names;
  for (const auto& n : d.names) {
    if (!n.starts_with("--")) names += n + ", ";
  }
  if (names.empty()) names = "    ";
  for (const auto& n : d.names) {
    if (n.starts_with("--")) names += n;
  }
  if (!d.type.empty()) names += " " + d.type;
  std::string line = "  " + names;
  if (line.size() < 28) line.append(28 - line.size(), ' ');
  return line + "  " + d.description + "\n";
}

}  // namespace

bool Invocation::given(const std::string& option) const { return parsed.count(option) > 0; }

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

const std::vector<std::unique_ptr<Command>>& Command::children() const {
  if (grow) {
    // Growing is part of reading: commands are made only by makeCommand, never const.
    Command& self = const_cast<Command&>(*this);
    auto grown = std::exchange(self.grow, nullptr);
    std::vector<std::unique_ptr<Command>> added = std::exchange(children_, {});
    grown(self);
    for (auto& c : added) children_.push_back(std::move(c));
  }
  return children_;
}

const Command* Command::find(const std::string& word) const {
  for (const auto& c : children()) {
    if (c->name == word) return c.get();
  }
  return nullptr;
}

std::string Command::path() const { return parent ? parent->path() + " " + name : name; }

std::unique_ptr<Command> makeCommand(std::string name, std::string shortHelp) {
  auto c = std::make_unique<Command>();
  c->name = std::move(name);
  c->shortHelp = std::move(shortHelp);
  return c;
}

std::unique_ptr<Command> makeCommand(std::string name, std::string shortHelp,
                                     std::function<status(Invocation&)> run) {
  auto c = makeCommand(std::move(name), std::move(shortHelp));
  c->run = std::move(run);
  return c;
}

status execute(const Command& root, const RootHooks& hooks, const std::vector<std::string>& args,
               Streams io, const core::System& sys, const core::Context& ctx) {
  auto resolved = resolve(root, hooks, args);
  if (!resolved) return core::fail(resolved.error());
  const Command& cmd = *resolved->cmd;

  Parser parser(cmd, hooks);
  std::vector<std::string> reversed(resolved->rest.rbegin(), resolved->rest.rend());
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    io.out << helpText(cmd, hooks);
    return {};
  } catch (const CLI::ParseError& e) {
    return core::fail(textfmt::validUTF8(e.what()));
  }

  if (parser.version) {
    io.out << root.name << " version " << hooks.version << "\n";
    return {};
  }
  if (!cmd.run) {
    // Words after "--" are not looked up as commands either.
    if (!parser.positional.empty()) return core::fail(unknownCommand(cmd, parser.positional[0]));
    io.out << helpText(cmd, hooks);
    return {};
  }
  if (auto s = checkArgs(cmd, parser.positional); !s) return s;
  if (!cmd.skipPreRun && hooks.preRun) {
    if (auto s = hooks.preRun(); !s) return s;
  }
  for (const auto& name : cmd.required) {
    if (parser.app.count(name) == 0) {
      std::string bare = name.substr(name.find_first_not_of('-'));
      return core::fail("required flag(s) " + textfmt::quote(bare) + " not set");
    }
  }
  Invocation inv{cmd, parser.positional, io.out, io.err, io.in, io.inFd, sys, ctx, parser.app};
  return cmd.run(inv);
}

std::vector<const Command*> visibleChildren(const Command& cmd) {
  std::vector<const Command*> visible;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) visible.push_back(c.get());
  }
  std::sort(visible.begin(), visible.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  return visible;
}

std::vector<std::string> usageLines(const Command& cmd) {
  std::vector<std::string> lines;
  if (cmd.run) {
    lines.push_back((cmd.parent ? cmd.parent->path() + " " + (cmd.use.empty() ? cmd.name : cmd.use)
                                : cmd.path()) +
                    " [flags]");
  }
  if (!cmd.children().empty()) lines.push_back(cmd.path() + " [command]");
  return lines;
}

OptionDocs optionDocs(const Command& cmd, const RootHooks& hooks) {
  Parser own(cmd, RootHooks{});
  Command bareRoot;
  bareRoot.name = "quorvel";
  Parser global(bareRoot, hooks);
  auto isOwn = [&](const CLI::Option* o) {
    return !o->get_positional() && !o->get_lnames().empty() &&
           global.app.get_option_no_throw("--" + o->get_lnames().front()) == nullptr;
  };
  OptionDocs docs;
  docs.own.push_back(optionDoc(*own.app.get_help_ptr()));
  for (const CLI::Option* o : own.app.get_options()) {
    if (isOwn(o)) docs.own.push_back(optionDoc(*o));
  }
  for (const CLI::Option* o : global.app.get_options()) {
    if (o->get_positional()) continue;
    if (o->get_lnames().front() == "help") continue;
    const bool version = o->get_lnames().front() == "version";
    if (version && cmd.parent) continue;
    OptionDoc d = optionDoc(*o);
    d.global = !version;
    (cmd.parent ? docs.inherited : docs.own).push_back(std::move(d));
  }
  return docs;
}

std::string helpText(const Command& cmd, const RootHooks& hooks) {
  std::string out = (cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp) + "\n\nUsage:\n";
  for (const auto& line : usageLines(cmd)) out += "  " + line + "\n";

  std::vector<const Command*> visible = visibleChildren(cmd);
  if (!visible.empty()) {
    std::size_t width = 0;
    for (const auto* c : visible) width = std::max(width, c->name.size());
    out += "\nAvailable Commands:\n";
    for (const auto* c : visible) {
      out += "  " + c->name + std::string(width - c->name.size() + 3, ' ') + c->shortHelp + "\n";
    }
  }

  OptionDocs docs = optionDocs(cmd, hooks);
  out += "\nFlags:\n";
  for (const auto& d : docs.own) out += optionLine(d);
  if (!docs.inherited.empty()) {
    out += "\nGlobal Flags:\n";
    for (const auto& d : docs.inherited) out += optionLine(d);
  }
  if (!visible.empty()) {
    out += "\nUse \"" + cmd.path() + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

namespace {

using CandidateMap = std::map<std::string, Candidates>;

// What a table of `cmd` (optionValues or optionHints) holds for `option`, declared there or by a
// command above it.
const Candidates* lookUp(const Command* cmd, CandidateMap Command::*table,
                         const std::string& option) {
  for (; cmd != nullptr; cmd = cmd->parent) {
    const CandidateMap& m = cmd->*table;
    if (auto it = m.find(option); it != m.end()) return &it->second;
  }
  return nullptr;
}

void addMatching(Candidates& out, const Candidates* from, std::string_view partial,
                 const std::string& prefix = "") {
  if (from == nullptr) return;
  for (const auto& c : *from) {
    if (c.value.starts_with(partial)) out.push_back({prefix + c.value, c.description});
  }
}

// The values and hints of `option` below `cmd` that begin with `partial`.
void addOptionValues(Candidates& out, const Command* cmd, const std::string& option,
                     std::string_view partial, const std::string& prefix = "") {
  addMatching(out, lookUp(cmd, &Command::optionValues, option), partial, prefix);
  addMatching(out, lookUp(cmd, &Command::optionHints, option), partial, prefix);
}

}  // namespace

const Candidates* fixedValues(const Command& cmd, const std::string& option) {
  return lookUp(&cmd, &Command::optionValues, option);
}

Candidates completions(const Command& root, const RootHooks& hooks,
                       const std::vector<std::string>& words) {
  const Command* node = &root;
  const std::string partial = words.empty() ? "" : words.back();
  const std::size_t before = words.empty() ? 0 : words.size() - 1;
  std::size_t positional = 0;  // positional words of `node` before the partial one
  std::string valueOf;         // the option whose value the partial word is
  bool optionsEnded = false;
  for (std::size_t i = 0; i < before; ++i) {
    const std::string& w = words[i];
    if (!optionsEnded && w == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && w.size() > 1 && w[0] == '-') {
      if (!Parser(*node, hooks).takesValue(w)) continue;
      if (i + 1 < before && words[i + 1] == "=") ++i;  // bash's word for "--output=..."
      if (i + 1 < before) {
        ++i;
      } else {
        valueOf = w;
      }
      continue;
    }
    if (positional == 0 && !optionsEnded) {
      if (const Command* child = node->find(w)) {
        node = child;
        continue;
      }
    }
    ++positional;
  }
  Candidates out;
  if (!valueOf.empty()) {
    addOptionValues(out, node, valueOf, partial);
  } else if (std::size_t eq = partial.find('=');
             partial.starts_with("--") && eq != std::string::npos) {
    addOptionValues(out, node, partial.substr(0, eq), partial.substr(eq + 1),
                    partial.substr(0, eq + 1));
  } else if (partial.starts_with("-") && !optionsEnded) {
    Parser p(*node, hooks);
    for (const CLI::Option* o : p.app.get_options()) {
      for (const auto& l : o->get_lnames()) {
        if (("--" + l).starts_with(partial)) out.push_back({"--" + l, o->get_description()});
      }
    }
  } else {
    if (positional == 0 && !optionsEnded) {
      for (const auto& c : node->children()) {
        if (!c->hidden && c->name.starts_with(partial)) out.push_back({c->name, c->shortHelp});
      }
    }
    if (positional < node->argValues.size()) {
      addMatching(out, &node->argValues[positional], partial);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
  return out;
}

}  // namespace quorvel::cmd
