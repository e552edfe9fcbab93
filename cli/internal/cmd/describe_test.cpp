/*
 * Checks the printed output of `quorvel commands` against sources read separately: a tree built by
 * NewRootCmd, the options its commands declare on a bare CLI11 parser, and the resource catalogue.
 * The helpers bring both sides to the same JSON shape, so that whole arrays can be compared and a
 * surplus entry fails as surely as a missing one. Two tests compare everything generically, one
 * pins known commands to literal values, and the last checks which groups carry catalogue facts.
 */
#include "cli/internal/cmd/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/cmd/run_testing.h"

namespace quorvel::cmd {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The description `quorvel commands` prints, for the given extra words of its command line.
json described(std::vector<std::string> args = {"commands"}) {
  // The command runs on an empty fake system: describing the tree must work with no configuration,
  // no token and nothing on the error stream.
  Outcome o = runCommand(args, core::FakeSystem());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  json envelope = json::parse(o.out);
  EXPECT_EQ(envelope["schema_version"], "1");
  return envelope["data"];
}

// The visible commands of the tree, depth first with children in name order, as help lists them.
void walk(const Command& cmd, std::vector<const Command*>& out) {
  // Filters and sorts by itself instead of calling visibleChildren, on which the description is
  // built, so that a mistake in that function shows up as a different order or length.
  out.push_back(&cmd);
  std::vector<const Command*> children;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) children.push_back(c.get());
  }
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  for (const Command* c : children) walk(*c, out);
}

// An option as the parser itself has it, in the description's terms.
json fromParser(CLI::Option& o) {
  // CLI11 fills the default text from the bound variable only when asked, so this has to come
  // before get_default_str; otherwise the text could be empty for an option that does have a
  // default.
  o.capture_default_str();
  std::string kind = o.get_expected_max() == 0 ? "flag" : o.get_type_name();
  // CLI11 keeps long names without their dashes, so they are put back to match the description. An
  // option without a long name must not get here, since front() would be called on an empty list.
  json d = {{"name", "--" + o.get_lnames().front()}, {"kind", kind}, {"help", o.get_description()}};
  const std::string text = o.get_default_str();
  if (kind == "flag") {
    d["default"] = false;
  } else if (kind == "int") {
    d["default"] = std::stoll(text);
  } else if (kind == "strings") {
    EXPECT_EQ(text, "[]") << d["name"];  // no list option has a default of its own
    d["default"] = json::array();
  } else {
    d["default"] = text;
  }
  return d;
}

// The parser side knows nothing of these two keys: value sets and required options are held by
// Command. They are taken off before the comparison and checked elsewhere.
json withoutExtras(json option) {
  option.erase("values");
  option.erase("required");
  return option;
}

TEST(CommandTree, EveryVisibleCommandOfTheTreeInHelpOrder) {
  json data = described();
  RootCmd r = NewRootCmd();
  std::vector<const Command*> tree;
  walk(*r.tree, tree);
  // An assertion rather than an expectation, because the loop uses one index for both lists; with
  // different lengths it would compare unrelated commands or run past the end.
  ASSERT_EQ(data["commands"].size(), tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Command& cmd = *tree[i];
    const json& d = data["commands"][i];
    SCOPED_TRACE(cmd.path());
    EXPECT_EQ(d["path"], cmd.path());
    EXPECT_EQ(d["name"], cmd.name);
    EXPECT_EQ(d["short_help"], cmd.shortHelp);
    EXPECT_EQ(d["long_help"], cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
    EXPECT_EQ(d["runs"], static_cast<bool>(cmd.run));
    EXPECT_EQ(d["usage"], json(usageLines(cmd)));
    json subcommands = json::array();
    for (const Command* c : visibleChildren(cmd)) subcommands.push_back(c->name);
    EXPECT_EQ(d["subcommands"], subcommands);
    // The options the command declares on a parser of its own, nothing more or less; the root
    // has only the version flag beside the global options.
    CLI::App app;
    // The options bind to storage the command owns, so `r` has to outlive `app`. The test for an
    // empty function is needed too, as calling one throws.
    if (cmd.options) cmd.options(app);
    json want = json::array();
    for (CLI::Option* o : app.get_options()) {
      // The emptiness test guards front(). "help" is skipped because CLI11 adds it to every App by
      // itself and the description leaves it out.
      if (!o->get_lnames().empty() && o->get_lnames().front() != "help") {
        want.push_back(fromParser(*o));
      }
    }
    // Replaces whatever was collected for the root, whose version flag is not among the options
    // read from the bare parser.
    if (&cmd == r.tree.get()) {
      want = json::array({{{"name", "--version"},
                           {"kind", "flag"},
                           {"default", false},
                           {"help", "version for quorvel"}}});
    }
    json got = json::array();
    for (const json& o : d["options"]) got.push_back(withoutExtras(o));
    EXPECT_EQ(got, want);
    // Covers the key that withoutExtras removed, in both directions: a required option must say
    // true and any other false.
    for (const json& o : d["options"]) {
      EXPECT_EQ(o["required"], std::find(cmd.required.begin(), cmd.required.end(),
                                         o["name"].get<std::string>()) != cmd.required.end());
    }
  }
  // The hidden helpers are no part of it.
  for (const json& d : data["commands"]) {
    EXPECT_FALSE(d["name"].get<std::string>().starts_with("__")) << d["path"];
  }
}

TEST(CommandTree, GlobalOptionsAsTheRootDeclaresThem) {
  json data = described();
  RootCmd r = NewRootCmd();
  CLI::App app;
  // Declares the options through the same hook the program uses, which keeps this expectation in
  // step when a global option is added.
  r.hooks->globalOptions(app);
  json want = json::array();
  for (CLI::Option* o : app.get_options()) {
    if (o->get_lnames().front() != "help") want.push_back(fromParser(*o));
  }
  json got = json::array();
  for (const json& o : data["global_options"]) got.push_back(withoutExtras(o));
  EXPECT_EQ(got, want);
  EXPECT_EQ(data["program"], "quorvel");
  EXPECT_EQ(data["version"], QUORVEL_VERSION);
}

// The defaults are the tree's, not those of the command line that asks for them.
TEST(CommandTree, KindsDefaultsAndValuesOfKnownOptions) {
  // The second command line changes --output and --confirm, yet "json" and false must still be
  // reported as their defaults. Its --fields gets an empty value, which selects nothing, so the
  // envelope arrives whole and the same checks apply to both.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"commands"}, {"--output", "ndjson", "--confirm", "commands", "--fields", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    json data = described(args);
    // Returns a copy, or null with a recorded failure when the name is missing, so the failure
    // names the option instead of leaving only a puzzling mismatch.
    auto option = [&](const json& options, const std::string& name) {
      for (const json& o : options) {
        if (o["name"] == name) return o;
      }
      ADD_FAILURE() << "no " << name;
      return json();
    };
    auto command = [&](const std::string& path) {
      for (const json& c : data["commands"]) {
        if (c["path"] == path) return c;
      }
      ADD_FAILURE() << "no " << path;
      return json();
    };
    const json& globals = data["global_options"];
    EXPECT_EQ(option(globals, "--output"),
              json::parse(R"j({"name":"--output","kind":"string","default":"json",
                "help":"output format: json|ndjson|table|pretty","required":false,
                "values":["json","ndjson","table","pretty"]})j"));
    EXPECT_EQ(option(globals, "--fields")["kind"], "strings");
    EXPECT_EQ(option(globals, "--fields")["default"], json::array());
    EXPECT_EQ(option(globals, "--confirm")["default"], false);
    EXPECT_EQ(option(globals, "--pretty")["kind"], "flag");

    json list = command("quorvel tasks list");
    // Comparing the whole object also proves what is absent: --limit has no "values" key, and its
    // default is the number 50, not the text "50".
    EXPECT_EQ(option(list["options"], "--limit"),
              json::parse(R"j({"name":"--limit","kind":"int","default":50,
                "help":"page size (DRF page_size)","required":false})j"));
    EXPECT_EQ(option(list["options"], "--page")["default"], 1);
    EXPECT_EQ(option(list["options"], "--order")["default"], "");
    EXPECT_EQ(option(list["options"], "--all")["kind"], "flag");
    // Filter keys are suggestions, not a fixed set of values.
    EXPECT_FALSE(option(list["options"], "--filter").contains("values"));
    // A list command names no arguments but accepts any number of them, hence an empty "names"
    // beside a null "max".
    EXPECT_EQ(list["arguments"], json::parse(R"({"min":0,"max":null,"names":[]})"));

    json update = command("quorvel clients invoices update");
    EXPECT_EQ(update["arguments"], json::parse(R"({"min":1,"max":1,"names":["id"]})"));
    EXPECT_EQ(option(update["options"], "--data")["required"], true);
    EXPECT_EQ(command("quorvel version")["arguments"]["max"], 0);

    json setPhase = command("quorvel projects set-phase")["arguments"];
    EXPECT_EQ(setPhase["names"], json::parse(R"(["id","phase"])"));
    EXPECT_EQ(setPhase["min"], 2);
    // The phases are stored under the name taken from "<id> <phase>", though the command declares
    // them by position. The id has no candidates and so must have no key.
    EXPECT_EQ(setPhase["values"]["phase"][0], "quote");
    EXPECT_FALSE(setPhase["values"].contains("id"));
    EXPECT_EQ(command("quorvel config set")["arguments"]["values"]["key"],
              json::parse(R"(["base_url","token"])"));

    json serve = command("quorvel mcp serve");
    EXPECT_EQ(option(serve["options"], "--max-queued-requests")["default"], 1024);
    EXPECT_EQ(option(serve["options"], "--max-caller-requests")["kind"], "int");
    EXPECT_EQ(option(command("quorvel mcp")["options"], "--minimal")["default"], false);
    // `mcp` runs an action and has children as well, so it shows that having children decides the
    // argument count: its maximum is 0 although it runs.
    EXPECT_EQ(command("quorvel mcp")["runs"], true);
    EXPECT_EQ(command("quorvel projects")["runs"], false);
    // A word below a group names a subcommand, never an argument.
    EXPECT_EQ(command("quorvel projects")["arguments"]["max"], 0);
    EXPECT_EQ(command("quorvel mcp")["arguments"]["max"], 0);
    EXPECT_EQ(command("quorvel help")["arguments"]["max"], nullptr);
  }
}

// Each group the catalogue gives a kind carries that kind's filter keys and ordering fields.
TEST(CommandTree, ResourceGroupsCarryTheirKindsFiltersAndOrdering) {
  json data = described();
  std::map<std::string, json> byPath;
  // Keyed by full path, which differs for every command even where the last names are the same, as
  // with the many "list" verbs.
  for (const json& c : data["commands"]) byPath[c["path"]] = c;
  int groups = 0;
  for (const catalog::Row& row : catalog::kRows) {
    // Some kinds may have no command group; they are passed over and not counted.
    if (row.group.name.empty()) continue;
    ++groups;
    std::string path = "quorvel " + groupPath(row.kind);
    SCOPED_TRACE(path);
    // Has to come before the lookup below, because operator[] on the map would insert an empty
    // entry for a missing path.
    ASSERT_TRUE(byPath.contains(path));
    const json& resource = byPath[path]["resource"];
    EXPECT_EQ(resource["kind"], row.key);
    EXPECT_EQ(resource["path"], row.path);
    EXPECT_EQ(resource["filters"].size(), row.filters.size());
    for (std::size_t i = 0; i < row.filters.size(); ++i) {
      EXPECT_EQ(resource["filters"][i], row.filters[i]);
    }
    // A kind without ordering fields must give null and not an empty array, so the two branches
    // check different things.
    if (row.ordering.empty()) {
      EXPECT_TRUE(resource["ordering"].is_null());
    } else {
      EXPECT_EQ(resource["ordering"].size(), row.ordering.size());
    }
  }
  // A fixed number guards against a loop that silently checks nothing. It has to be raised or
  // lowered whenever a kind gains or loses its group.
  EXPECT_EQ(groups, 14);
  EXPECT_EQ(byPath["quorvel diary"]["resource"]["ordering"],
            json::parse(R"(["start","hours","details","task__name","user_name","id"])"));
  EXPECT_EQ(byPath["quorvel tasks"]["resource"]["filters"][0], "search");
  EXPECT_TRUE(byPath["quorvel clients invoices"].contains("resource"));
  // Only resource groups: not their verbs, nor other groups.
  int withResource = 0;
  // Counts from the other side, over all commands described. As every group was found above, an
  // equal total means that no other command carries a resource.
  for (const auto& [path, c] : byPath) withResource += c.contains("resource") ? 1 : 0;
  EXPECT_EQ(withResource, groups);
}

}  // namespace
}  // namespace quorvel::cmd
