#include "cli/internal/cmd/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <utility>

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

struct Resolved {
  const Command* cmd;
  std::vector<std::string> rest;  // option tokens and positional words, in order
};

// Finds the command from the leading words. Option tokens are kept for the parser; a word that
// names no child ends the descent.
core::result<Resolved> resolve(const Command& root, const RootHooks& hooks,
                               const std::vector<std::string>& args) {
  const Command* node = &root;
  std::vector<std::string> rest;
  bool descending = true;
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
    if (descending && !node->children().empty()) {
      if (const Command* child = node->find(t)) {
        node = child;
        if (node->rawArgs) {
          rest.push_back("--");
          rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
          break;
        }
        continue;
      }
      if (node == &root) {
        return core::fail("unknown command " + textfmt::quote(t) + " for " +
                          textfmt::quote(root.name));
      }
    }
    descending = false;
    rest.push_back(t);
  }
  return Resolved{node, std::move(rest)};
}

status checkArgs(const Command& cmd, const std::vector<std::string>& args) {
  switch (cmd.args.kind) {
    case ArgsRule::Any:
      return {};
    case ArgsRule::None:
      if (!args.empty()) {
        return core::fail("unknown command " + textfmt::quote(args[0]) + " for " +
                          textfmt::quote(cmd.path()));
      }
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
  if (!resolved) return std::unexpected(resolved.error());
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
    if (o->get_lnames().front() == "version" && cmd.parent) continue;
    (cmd.parent ? docs.inherited : docs.own).push_back(optionDoc(*o));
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

std::vector<std::string> completions(const Command& root, const RootHooks& hooks,
                                     const std::vector<std::string>& words) {
  const Command* node = &root;
  std::string partial = words.empty() ? "" : words.back();
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (const Command* child = node->find(words[i])) node = child;
  }
  std::vector<std::string> out;
  if (partial.starts_with("-")) {
    Parser p(*node, hooks);
    for (const CLI::Option* o : p.app.get_options()) {
      for (const auto& l : o->get_lnames()) {
        if (("--" + l).starts_with(partial)) out.push_back("--" + l);
      }
    }
  } else {
    for (const auto& c : node->children()) {
      if (!c->hidden && c->name.starts_with(partial)) out.push_back(c->name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quorvel::cmd
