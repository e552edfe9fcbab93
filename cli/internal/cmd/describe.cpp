/*
 * Turns a command tree into one JSON document. `describeTree` writes the global options once, then
 * `describe` recurses over the visible commands and appends each one to a flat array, parent
 * before children. For each command the helpers convert what command.h already works out for the
 * help pages (option docs, usage lines, fixed values) into JSON, and `resourceOf` adds the
 * catalogue's facts where a group stands for a kind. The `commands` action runs this on a tree it
 * builds itself.
 */
#include "cli/internal/cmd/describe.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "cli/internal/cmd/output.h"
#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/root.h"

namespace quorvel::cmd {
namespace {

// A default as the parser holds its text, in the JSON type of its option's kind.
json defaultOf(const OptionDoc& d) {
  if (d.type.empty()) return false;  // a flag is off until named
  const std::string& v = d.defaultValue;
  if (d.type == "int") {
    long long n = 0;
    // A number is accepted only if the whole text was consumed: "50" becomes 50, while "50x" or a
    // value too large for long long is kept as text, so nothing is cut short silently.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size()) return n;
    return v;
  }
  if (d.type == "strings") {
    // The parser writes a list as "[a,b]", the empty one as "[]".
    json items = json::array();
    // A view into the default's text, which outlives the loop; each item is copied out as a
    // string.
    std::string_view inner = v;
    if (inner.starts_with('[') && inner.ends_with(']')) inner = inner.substr(1, inner.size() - 2);
    while (!inner.empty()) {
      // With no comma left, substr(0, npos) takes the rest and the next step empties the view,
      // which ends the loop. "[a,b]" gives "a" and "b"; "[]" never enters it.
      std::size_t comma = inner.find(',');
      items.push_back(std::string(inner.substr(0, comma)));
      inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    }
    return items;
  }
  return v;
}

json valuesOf(const Candidates& candidates) {
  json values = json::array();
  for (const auto& c : candidates) values.push_back(c.value);
  return values;
}

// Names keep their dashes, since both `required` and the fixed value sets are keyed that way. An
// option with only a short name falls back to its first name, and one with no names gives an empty
// string.
std::string longName(const OptionDoc& d) {
  for (const auto& n : d.names) {
    if (n.starts_with("--")) return n;
  }
  return d.names.empty() ? "" : d.names.front();
}

json option(const Command& cmd, const OptionDoc& d) {
  const std::string name = longName(d);
  json o = {{"name", name},
            {"kind", d.type.empty() ? "flag" : d.type},
            {"default", defaultOf(d)},
            {"help", d.description},
            {"required",
             std::find(cmd.required.begin(), cmd.required.end(), name) != cmd.required.end()}};
  // The key is left out altogether when there is no fixed set, so a reader can tell "anything
  // goes" from a closed list.
  if (const Candidates* values = fixedValues(cmd, name)) o["values"] = valuesOf(*values);
  return o;
}

bool isHelpFlag(const OptionDoc& d) { return longName(d) == "--help"; }

// The words of the usage form in angle brackets: "set-phase <id> <phase>" names id and phase.
json argumentNames(const Command& cmd) {
  json names = json::array();
  const std::string& use = cmd.use;
  // For "show <id>" the bracket opens at 5 and closes at 8, so two characters from 6 on give "id".
  // An opening bracket that is never closed ends the search.
  for (std::size_t open = use.find('<'); open != std::string::npos;
       open = use.find('<', open + 1)) {
    std::size_t close = use.find('>', open);
    if (close == std::string::npos) break;
    names.push_back(use.substr(open + 1, close - open - 1));
  }
  return names;
}

// Combines the argument rule with the names read from the usage form. The two are independent: the
// counts come from the rule even when the usage form names nothing.
json arguments(const Command& cmd) {
  json a = {{"names", argumentNames(cmd)}};
  // Below a group, a word names a subcommand: none is an argument.
  const ArgsRule rule = cmd.children().empty() ? cmd.args : ArgsRule::none();
  switch (rule.kind) {
    case ArgsRule::Any:
      a["min"] = 0;
      // Null stands for no upper limit; a number here would read as a real bound.
      a["max"] = nullptr;
      break;
    case ArgsRule::None:
      a["min"] = 0;
      a["max"] = 0;
      break;
    case ArgsRule::Exact:
      a["min"] = rule.n;
      a["max"] = rule.n;
      break;
  }
  json values = json::object();
  // Values are stored under the argument's name, so the loop stops at the shorter list: a position
  // without a name has no key to go under. Positions without candidates are skipped.
  for (std::size_t i = 0; i < cmd.argValues.size() && i < a["names"].size(); ++i) {
    if (!cmd.argValues[i].empty())
      values[a["names"][i].get<std::string>()] = valuesOf(cmd.argValues[i]);
  }
  if (!values.empty()) a["values"] = std::move(values);
  return a;
}

json names(std::span<const std::string_view> items) {
  json out = json::array();
  for (std::string_view s : items) out.push_back(std::string(s));
  return out;
}

// The catalogue's facts of the kind whose group `cmd` is, if it is one.
json resourceOf(const Command& root, const Command& cmd) {
  // A kind whose group path is empty has no group and can match nothing. The others are compared
  // by full path, "quorvel clients invoices", so a command elsewhere with the same last name is
  // not taken for the group.
  for (const catalog::Row& r : catalog::kRows) {
    std::string path = groupPath(r.kind);
    if (path.empty() || root.name + " " + path != cmd.path()) continue;
    return {{"kind", r.key},
            {"path", r.path},
            {"filters", names(r.filters)},
            {"ordering", r.ordering.empty() ? json(nullptr) : names(r.ordering)}};
  }
  // Null tells `describe` to leave the "resource" key out.
  return nullptr;
}

void describe(const Command& root, const Command& cmd, const RootHooks& hooks, json& out) {
  json options = json::array();
  // On the root, `own` also holds the global options, which `describeTree` lists separately;
  // without the filter they would appear twice. The help flag is dropped because every command has
  // it.
  for (const auto& d : optionDocs(cmd, hooks).own) {
    if (!isHelpFlag(d) && !d.global) options.push_back(option(cmd, d));
  }
  std::vector<const Command*> children = visibleChildren(cmd);
  json subcommands = json::array();
  for (const Command* c : children) subcommands.push_back(c->name);
  json c = {{"path", cmd.path()},
            {"name", cmd.name},
            {"short_help", cmd.shortHelp},
            {"long_help", cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp},
            {"usage", usageLines(cmd)},
            {"runs", static_cast<bool>(cmd.run)},
            {"subcommands", std::move(subcommands)},
            {"arguments", arguments(cmd)},
            {"options", std::move(options)}};
  if (json r = resourceOf(root, cmd); !r.is_null()) c["resource"] = std::move(r);
  out.push_back(std::move(c));
  // Recursing over the visible children only means that everything below a hidden command is left
  // out too.
  for (const Command* child : children) describe(root, *child, hooks, out);
}

}  // namespace

json describeTree(const Command& root, const RootHooks& hooks) {
  json globals = json::array();
  for (const auto& d : optionDocs(root, hooks).own) {
    if (d.global) globals.push_back(option(root, d));
  }
  json commands = json::array();
  describe(root, root, hooks, commands);
  return {{"program", root.name},
          {"version", hooks.version},
          {"global_options", std::move(globals)},
          {"commands", std::move(commands)}};
}

std::unique_ptr<Command> newCommandsCmd(Globals g) {
  auto c = makeCommand("commands", "Describe every command, option and filter key as JSON.");
  c->longHelp =
      "Describe every command, option and filter key as JSON.\n"
      "\n"
      "Prints one envelope whose data holds the global options and every command path\n"
      "with its short and long help, usage, arguments (how many, their names) and options\n"
      "(name, kind, default, help, allowed values where the set is fixed); each resource\n"
      "group adds the filter keys and ordering fields of its kind. It is made from the\n"
      "command tree itself: one call tells a program what --help of every command would.";
  c->args = ArgsRule::none();
  c->run = [g](Invocation& inv) -> status {
    // A tree of its own, whose options hold their defaults rather than this command line's.
    RootCmd fresh = NewRootCmd();
    // `fresh` owns the tree and the hooks, so it has to live until the description is complete.
    // The form of the output still follows `g`, the options of the running command line.
    return emit(inv.out, g->output, g->fields, describeTree(*fresh.tree, *fresh.hooks), &inv.err);
  };
  return c;
}

}  // namespace quorvel::cmd
