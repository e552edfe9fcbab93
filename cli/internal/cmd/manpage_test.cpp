/*
 * Checks the manual pages against the command tree they are rendered from. Most tests build the
 * real tree with NewRootCmd, render it through pagesOf and search the man source for exact markup,
 * so a changed help text or escape shows up here. The others run the example command lines on a
 * fake system, compare one page of a small hand-made tree as a whole, or have the hidden command
 * write its files and read them back. Expected texts are in escaped form, where a dash is written
 * as \-.
 */
#include "cli/internal/cmd/manpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/root.h"
#include "cli/internal/cmd/run_testing.h"

namespace quorvel::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Keyed by page name so that tests can pick one page. Looking up a missing name with [] yields an
// empty text, which makes a HasSubstr check fail without a crash, but also adds the name to the
// map.
std::map<std::string, std::string> pagesOf(const RootCmd& r) {
  std::map<std::string, std::string> byName;
  for (auto& p : manPages(*r.tree, *r.hooks)) byName[p.name] = p.text;
  return byName;
}

TEST(ManPages, OneForTheRootAndOnePerVisibleGroup) {
  RootCmd r = NewRootCmd();
  auto pages = pagesOf(r);
  // The contains checks come before any lookup with [], which would itself create the page name
  // being looked for.
  for (const char* name : {"quorvel", "quorvel-auth", "quorvel-config", "quorvel-projects",
                           "quorvel-quote-items", "quorvel-mcp", "quorvel-completion"}) {
    EXPECT_TRUE(pages.contains(name)) << name;
  }
  // Commands without subcommands are described on the root's page; hidden ones nowhere.
  for (const char* name :
       {"quorvel-version", "quorvel-help", "quorvel-__complete", "quorvel-__man"}) {
    EXPECT_FALSE(pages.contains(name)) << name;
  }
  // The names of the hidden commands start with two underscores, so this one search covers them
  // all.
  EXPECT_THAT(pages["quorvel"], Not(HasSubstr("__")));
  // The options heading follows at once, which shows that version is the last command listed and,
  // having no subcommands, gets no "See" line.
  EXPECT_THAT(pages["quorvel"],
              HasSubstr(".TP\n\\fBversion\\fR\nPrint the CLI version.\n.SH OPTIONS\n"));
  // The root's page names the command a program starts with, and shows it at work.
  EXPECT_THAT(pages["quorvel"],
              HasSubstr(".TP\n\\fBcommands\\fR\nDescribe every command, option and filter key "
                        "as JSON.\n"));
  EXPECT_THAT(pages["quorvel"], HasSubstr(".SH EXAMPLES\n.TP\n\\fBquorvel commands\\fR\n"));
  // The root's page points at every group's page, and every group's page back at it.
  for (const auto& [name, text] : pages) {
    if (name == "quorvel") continue;
    std::string escaped;
    // Page names are escaped like other text: quorvel-quote-items appears as
    // quorvel\-quote\-items.
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_THAT(pages["quorvel"], HasSubstr("See \\fB" + escaped + "\\fR(1).\n")) << name;
    EXPECT_THAT(text, HasSubstr(".SH SEE ALSO\n\\fBquorvel\\fR(1)\n")) << name;
  }
}

// Past its commands, every page says how the program ends, what it reads from the environment,
// the file it keeps, what list leaves out, and shows the page's commands at work.
TEST(ManPages, EveryPageHasTheSectionsPeopleLookFor) {
  RootCmd r = NewRootCmd();
  for (const auto& [name, text] : pagesOf(r)) {
    SCOPED_TRACE(name);
    // Each search starts where the previous section was found, which enforces the order. A missing
    // section leaves the position alone, so the ones after it are still checked.
    std::size_t at = 0;
    for (const char* section : {".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH FILES\n",
                                ".SH NOTES\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"}) {
      std::size_t found = text.find(section, at);
      EXPECT_NE(found, std::string::npos) << section << " (in this order)";
      if (found != std::string::npos) at = found;
    }
    for (const char* item :
         {".TP\n\\fB0\\fR\nsuccess\n", ".TP\n\\fB2\\fR\nusage error\n",
          ".TP\n\\fB6\\fR\nnetwork / timeout\n", ".TP\n\\fBQUORVEL_BASE_URL\\fR\n",
          ".TP\n\\fBQUORVEL_TOKEN\\fR\n", ".TP\n\\fBQUORVEL_LIST_MAX\\fR\n",
          ".TP\n\\fBXDG_CONFIG_HOME\\fR\n", ".TP\n\\fBSSL_CERT_FILE\\fR\n",
          ".TP\n\\fBSSL_CERT_DIR\\fR\n", ".TP\n\\fBCURL_CA_BUNDLE\\fR\n",
          ".TP\n\\fB~/.config/quorvel/config.jsonc\\fR\n", "mode 0600", "\\-\\-filter phase=quotes",
          "\\-\\-filter include\\-closed=true"}) {
      EXPECT_THAT(text, HasSubstr(item));
    }
    // Two examples or more of the page's own commands: "quorvel-quote-items" shows
    // "quorvel quote\-items ...".
    std::string own = name == "quorvel" ? "quorvel " : "quorvel " + name.substr(8) + " ";
    // Dropping the first 8 characters removes "quorvel-" from the page name. The blank at the end
    // keeps a longer command name with the same beginning from counting.
    std::string escaped;
    for (char c : own) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    std::size_t examples = text.find(".SH EXAMPLES\n");
    ASSERT_NE(examples, std::string::npos);
    int shown = 0;
    // The search begins at the examples heading, so usage lines and command headings further up do
    // not add to the count.
    for (std::size_t i = text.find(escaped, examples); i != std::string::npos;
         i = text.find(escaped, i + 1)) {
      ++shown;
    }
    EXPECT_GE(shown, 2) << escaped;
  }
  // Pins one example in full: the command line is bold and its dashes are escaped, those inside
  // set-phase included.
  EXPECT_THAT(
      pagesOf(r)["quorvel-projects"],
      HasSubstr(".TP\n\\fBquorvel projects set\\-phase 42 delivered \\-\\-dry\\-run\\fR\n"));
}

// The words of an example after "quorvel", as a shell would pass them: up to a redirection, a
// pipe or the end of a process substitution, single quotes removed.
std::vector<std::string> exampleWords(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  // Words ahead of the program name, such as another command or a variable assignment, are
  // skipped. In "diff <(quorvel projects show 42) <(quorvel ..." collecting starts after
  // "<(quorvel", "42)" loses its parenthesis, and the second "<(quorvel" ends the loop, leaving
  // projects, show, 42.
  bool after = false;
  for (std::string w; in >> w;) {
    if (!after) {
      after = w == "quorvel" || w.ends_with("(quorvel");
      continue;
    }
    if (w.starts_with("<") || w.starts_with(">") || w == "|") break;
    if (w.ends_with(")")) w.pop_back();
    std::erase(w, '\'');
    words.push_back(w);
  }
  return words;
}

// Each example names real commands and options: asking it for help succeeds, and a dry run
// runs (it needs neither configuration nor network).
TEST(ManPages, EveryExampleIsACommandLineTheProgramAccepts) {
  RootCmd r = NewRootCmd();
  // The stack holds plain pointers into the tree that r owns, so r has to outlive the walk.
  std::vector<const Command*> todo{r.tree.get()};
  int dryRuns = 0, examples = 0;
  while (!todo.empty()) {
    const Command* cmd = todo.back();
    todo.pop_back();
    // Children are asked for before the examples are read, because a group's verbs add their
    // examples as they are made.
    for (const Command* c : visibleChildren(*cmd)) todo.push_back(c);
    for (const auto& e : cmd->examples) {
      SCOPED_TRACE(e.command);
      ++examples;
      std::vector<std::string> words = exampleWords(e.command);
      // Without words the line below would run a bare --help, which succeeds and would hide an
      // example that was not understood.
      ASSERT_FALSE(words.empty());
      std::vector<std::string> help = words;
      help.push_back("--help");
      Outcome o = runCommand(help, core::FakeSystem());
      EXPECT_EQ(o.code, 0) << o.err;
      EXPECT_THAT(o.out, HasSubstr("Usage:"));
      // Only examples with --dry-run are executed as written; the others are just asked for help,
      // so none of them attempts a real request.
      if (std::find(words.begin(), words.end(), "--dry-run") != words.end()) {
        ++dryRuns;
        Outcome dry = runCommand(words, core::FakeSystem());
        EXPECT_EQ(dry.code, 0) << dry.err;
        EXPECT_THAT(dry.out, HasSubstr("\"dry_run\":true"));
      }
    }
  }
  // Both counts guard against a pass in which the walk found nothing to check.
  EXPECT_GT(examples, 0);
  EXPECT_GT(dryRuns, 0);
}

TEST(ManPages, AGroupPageShowsEachCommandWithItsUsageHelpAndOptions) {
  RootCmd r = NewRootCmd();
  auto pages = pagesOf(r);
  const std::string& projects = pages["quorvel-projects"];
  // The title is in capitals and the summary has lost its final period. The version is spelled out
  // here, so this text has to change along with the one in the root's hooks.
  EXPECT_THAT(projects, HasSubstr(".TH \"QUORVEL\\-PROJECTS\" 1 \"\" \"quorvel 26.9.54\" "
                                  "\"User Commands\"\n.nh\n.SH NAME\n"
                                  "quorvel\\-projects \\- Manage projects\n.SH SYNOPSIS\n"
                                  ".nf\n\\fBquorvel projects [command]\\fR\n.fi\n"));
  // "FILTER KEYS" is in capitals and opens a paragraph, so it turns into a bold heading. The keys
  // below it are indented and therefore stand between .nf and .fi, which keeps their line breaks.
  EXPECT_THAT(projects, HasSubstr(".SS\nquorvel projects list\n.nf\n"
                                  "\\fBquorvel projects list [flags]\\fR\n.fi\n.PP\n"
                                  "List project.\n.PP\n.B\nFILTER KEYS\n.br\n.nf\n"
                                  "  search, client\\-ids[], managed\\-by\\-ids[], ids[], phase,"));
  // The .fi has to come before the first option; otherwise the option texts would be set with
  // filling still off.
  EXPECT_THAT(projects, HasSubstr("with\\-invoiced,\n  clients\n.fi\n.TP\n"
                                  "\\fB\\-\\-filter\\fR \\fIstrings\\fR\n"
                                  "filters in key=value form (repeatable)\n"));
  EXPECT_THAT(projects, HasSubstr("\\fBquorvel projects show <id> [flags]\\fR\n"));
  // Options shared by all commands appear once per page under their own heading, not below each
  // command.
  EXPECT_THAT(projects, HasSubstr(".SH GLOBAL OPTIONS\n.TP\n\\fB\\-\\-output\\fR \\fIstring\\fR\n"
                                  "output format: json|ndjson|table|pretty\n"));
  // The help flag every command has is not repeated per command.
  EXPECT_THAT(projects, Not(HasSubstr("help for")));

  // A group that also runs an action shows its own options and usage, then its subcommands'.
  const std::string& mcp = pages["quorvel-mcp"];
  EXPECT_THAT(mcp, HasSubstr(".nf\n\\fBquorvel mcp [flags]\\fR\n\\fBquorvel mcp [command]\\fR\n"));
  EXPECT_THAT(mcp, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-\\-minimal\\fR\n"));
  EXPECT_THAT(mcp, HasSubstr(".SS\nquorvel mcp serve\n"));
  EXPECT_THAT(mcp, HasSubstr("\\fB\\-\\-listen\\fR \\fIstring\\fR\n"));
}

// A group's page lists the filter keys of each kind it holds, under that kind's list.
TEST(ManPages, EveryListShowsItsKindsFilterKeys) {
  RootCmd r = NewRootCmd();
  auto pages = pagesOf(r);
  auto escaped = [](std::string_view s) {
    std::string out;
    for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const catalog::Row& row : catalog::kRows) {
    if (row.group.name.empty()) continue;
    std::string path = groupPath(row.kind);
    SCOPED_TRACE(path);
    // Only groups directly below the root have a page, so a nested group is looked up under the
    // first word of its path, while its section heading holds the whole path.
    const std::string& page = pages["quorvel-" + path.substr(0, path.find(' '))];
    std::size_t list = page.find(".SS\nquorvel " + escaped(path) + " list\n");
    ASSERT_NE(list, std::string::npos);
    // For the last section no further heading is found; end is then npos, and the length is still
    // large enough for substr to reach the end of the page.
    std::size_t end = page.find(".SS\n", list + 1);
    std::string section = page.substr(list, end - list);
    const std::string head = ".B\nFILTER KEYS\n.br\n.nf\n";
    std::size_t keys = section.find(head);
    ASSERT_NE(keys, std::string::npos);
    keys += head.size();
    std::string block = section.substr(keys, section.find("\n.fi\n", keys) - keys);
    std::vector<std::string> shown;
    std::string word;
    // The added comma flushes the last key. Blanks and line feeds are dropped, so "a, b,\n  c"
    // gives a, b and c wherever the help text was wrapped.
    for (char c : block + ",") {
      if (c == ',') {
        shown.push_back(word);
        word.clear();
      } else if (c != ' ' && c != '\n') {
        word += c;
      }
    }
    std::vector<std::string> want;
    for (std::string_view key : row.filters) want.push_back(escaped(key));
    // Compares order as well as content: the page has to list the keys as the catalogue row does.
    EXPECT_EQ(shown, want);
    // Lines as help shows them: no wider than 80 columns before escaping.
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      // Each escaped dash takes two characters in the source but one column on screen, so
      // backslashes go before measuring.
      std::erase(line, '\\');
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

// Each page of the real tree read back as man(7) input: nothing in the help texts may leak
// through as a request, an unknown escape, a bare dash or a byte beyond ASCII.
TEST(ManPages, EveryPageIsAsciiWithOnlyKnownRequestsAndEscapes) {
  // These are the requests the renderer writes itself. One that is new to it has to be added here;
  // any other line that starts with a period is text that was not escaped.
  const std::set<std::string> requests = {".TH", ".SH", ".SS", ".TP", ".PP",
                                          ".nf", ".fi", ".B",  ".br", ".nh"};
  RootCmd r = NewRootCmd();
  for (const auto& [name, text] : pagesOf(r)) {
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
      std::size_t nl = text.find('\n', start);
      // A last line without a line feed would run into whatever is appended to the page.
      ASSERT_NE(nl, std::string::npos) << name << ": the page ends without a newline";
      std::string line = text.substr(start, nl - start);
      start = nl + 1;
      ++lineNo;
      SCOPED_TRACE(name + ":" + std::to_string(lineNo) + ": " + line);
      // Paragraph breaks are written as .PP, so a blank line would mean that one slipped through
      // from a help text.
      EXPECT_FALSE(line.empty());
      if (line[0] == '.' || line[0] == '\'') {
        // A request without arguments, such as .PP, has no blank; find then returns npos and
        // substr takes the whole line.
        EXPECT_TRUE(requests.contains(line.substr(0, line.find(' '))));
      }
      for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Tabs fail here too, since escaping turns control characters into blanks.
        ASSERT_TRUE(c >= 0x20 && c < 0x7f);
        if (c == '-') {
          EXPECT_TRUE(i > 0 && line[i - 1] == '\\');
        }
        if (c == '\\') {
          ASSERT_LT(i + 1, line.size());
          char next = line[i + 1];
          EXPECT_NE(std::string("e-fB[&(").find(next), std::string::npos);
          // These escapes are complete after two characters. Skipping the second one keeps the
          // dash of \- from being examined again, and the e of \e from being read as text.
          if (next == 'e' || next == '-' || next == '&') ++i;
        }
      }
    }
  }
}

TEST(ManPages, HelpTextBecomesParagraphsWithItsLayoutKept) {
  Command root;
  root.name = "tool";
  root.shortHelp = "A tool.";
  Command& group = root.add(makeCommand("grp", "Group of things."));
  Command& leaf = group.add(makeCommand("leaf", "Leaf."));
  leaf.use = "leaf <id>";
  leaf.run = [](Invocation&) -> status { return {}; };
  // Covers the cases of the renderer in one text: characters that need escaping, trailing blanks,
  // two blank lines that make a single paragraph break, a heading, a tab that becomes one blank,
  // and a return to prose. The last line ends with layout still kept and with an invalid byte,
  // which has to come out as U+FFFD followed by a closing .fi.
  leaf.longHelp =
      "Prose with a \\ backslash, --flag, \xe2\x86\x92 arrow\n"
      ".starts with a period\n"
      "'starts with an apostrophe   \n"
      "\n"
      "\n"
      "EXAMPLES\n"
      "  tool grp leaf 7\n"
      "\tkept\n"
      "Back to prose.\n"
      "\n"
      "  layout to the end \xff";
  // The flag is bound to this bool by reference; the captured shared pointer keeps it alive as
  // long as the option callback exists.
  auto all = std::make_shared<bool>(false);
  leaf.options = [all](CLI::App& app) { app.add_flag("--all", *all, "every \"row\""); };
  // No manual callback is set, so the page goes from its commands straight to the cross reference,
  // without exit status or environment sections.
  RootHooks hooks;
  hooks.version = "1.2.3";

  auto pages = manPages(root, hooks);
  // Two pages, as the leaf sits below the group and is described there. Stops the test if the
  // second page is missing, since it is indexed next.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].name, "tool-grp");
  // The group's description opens without .PP because the section heading stands right above it;
  // the leaf's help needs one, as its usage lines come first.
  EXPECT_EQ(pages[1].text,
            ".TH \"TOOL\\-GRP\" 1 \"\" \"tool 1.2.3\" \"User Commands\"\n"
            ".nh\n.SH NAME\ntool\\-grp \\- Group of things\n"
            ".SH SYNOPSIS\n.nf\n\\fBtool grp [command]\\fR\n.fi\n"
            ".SH DESCRIPTION\nGroup of things.\n"
            ".SH COMMANDS\n"
            ".SS\ntool grp leaf\n.nf\n\\fBtool grp leaf <id> [flags]\\fR\n.fi\n"
            ".PP\nProse with a \\e backslash, \\-\\-flag, \\[u2192] arrow\n"
            "\\&.starts with a period\n"
            "\\&'starts with an apostrophe\n"
            ".PP\n.B\nEXAMPLES\n.br\n"
            ".nf\n  tool grp leaf 7\n kept\n.fi\nBack to prose.\n"
            ".PP\n.nf\n  layout to the end \\[uFFFD]\n.fi\n"
            ".TP\n\\fB\\-\\-all\\fR\nevery \"row\"\n"
            ".SH SEE ALSO\n\\fBtool\\fR(1)\n");
}

TEST(ManCommand, WritesEachPageIntoTheDirectoryAndReportsAFailedWrite) {
  // The process id keeps test runs that happen side by side out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("quorvel-man-" + std::to_string(::getpid()));
  // Leftovers under the same name would upset the file count below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  Outcome o = runCommand({"__man", dir.string()}, core::FakeSystem());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // The expected texts come from a second, freshly built tree, so the comparison also shows that
  // rendering gives the same result each time.
  RootCmd r = NewRootCmd();
  auto pages = pagesOf(r);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    std::string name = entry.path().stem().string();
    EXPECT_EQ(entry.path().extension(), ".1");
    std::ifstream f(entry.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), pages[name]) << name;
  }
  // The loop compares the files that exist; the count shows that no page was left unwritten.
  EXPECT_EQ(files, pages.size());
  fs::remove_all(dir);

  // The directory has just been removed and the command creates none, so opening the first file
  // fails.
  Outcome failed = runCommand({"__man", (dir / "missing").string()}, core::FakeSystem());
  EXPECT_EQ(failed.code, 1);
  EXPECT_THAT(failed.err, HasSubstr("cannot write"));
  // The command works when called by name, yet the help text must not mention it.
  EXPECT_THAT(runCommand({"--help"}, core::FakeSystem()).out, Not(HasSubstr("__man")));
}

}  // namespace
}  // namespace quorvel::cmd
