/*
 * Runs whole command lines through runCommand and compares standard output, standard error and
 * exit status, mostly to the byte. Tables of cases cover the global options, usage and parser
 * errors, mistyped commands, help and completion. The last two tests skip the command line, build
 * errors by hand and pass them to PrintError and exitCode. Since the texts are compared literally,
 * rewording a message, a description or a suggestion in the program needs the same change here.
 */
#include "cli/internal/cmd/root.h"
#include "cli/internal/cmd/run_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each call gets a new fake system, so the cases do not depend on the machine's environment or on
// one another.
Outcome run(std::vector<std::string> args) { return runCommand(args, core::FakeSystem()); }

// The version macro is a string literal that the compiler joins with its neighbours; with "1.2.3"
// the line ends in "version":"1.2.3"}} and a line break. schema_version appears twice because both
// the envelope and the command's data carry one.
const std::string kVersionLine =
    R"({"schema_version":"1","data":{"schema_version":"1","version":")" QUORVEL_VERSION R"("}})"
    "\n";

// Global options count on either side of the command word. The cases also fix how they combine:
// --pretty leaves ndjson and table alone, the last of two --output wins, an empty --fields=
// filters nothing, and fields given before and after the command add up. --version succeeds even
// with "--output xml", as it is answered before the format is checked.
TEST(Root, VersionInEveryForm) {
  // err defaults to empty, so just the case that expects a warning has to name it.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
  } cases[] = {
      {{"version"}, kVersionLine},
      {{"version", "--output", "ndjson", "--pretty"}, kVersionLine},
      {{"--pretty", "version"},
       "{\n  \"schema_version\": \"1\",\n  \"data\": {\n    \"schema_version\": \"1\",\n"
       "    \"version\": \"" QUORVEL_VERSION "\"\n  }\n}\n"},
      {{"--output", "table", "--pretty", "version"},
       "schema_version  1\nversion         " QUORVEL_VERSION "\n"},
      {{"version", "--fields", "version"},
       "{\"schema_version\":\"1\",\"data\":{\"version\":\"" QUORVEL_VERSION "\"}}\n"},
      {{"--fields", "nosuch", "version", "--fields=version"},
       "{\"schema_version\":\"1\",\"data\":{\"version\":\"" QUORVEL_VERSION "\"}}\n",
       "warning: --fields name \"nosuch\" matched no member of any record; members: "
       "schema_version, version\n"},
      {{"version", "--fields="}, kVersionLine},
      {{"--fields=", "version", "--output", "table", "--output", "json"}, kVersionLine},
      {{"--version"}, "quorvel version " QUORVEL_VERSION "\n"},
      {{"-v"}, "quorvel version " QUORVEL_VERSION "\n"},
      {{"--output", "xml", "--version"}, "quorvel version " QUORVEL_VERSION "\n"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    // A --fields name that matches nothing is a warning and not a failure, so that case expects 0
    // too.
    EXPECT_EQ(o.code, 0) << ::testing::PrintToString(c.args) << o.err;
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// Sets usage errors, which carry code 2 in the envelope and as status, against unknown commands,
// which have no code and end with 1. The last case checks that a line break and a byte that is not
// UTF-8 come out escaped, so the envelope stays one line of valid JSON.
TEST(Root, FailuresGiveOneErrorLineAndTheirStatus) {
  // The raw strings in err use the delimiter j because the text itself contains )" after the list
  // of formats, which would end a plain raw string early.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--output", "xml", "version"},
       2,
       R"j({"schema_version":"1","error":{"code":2,"message":"[usage] invalid --output \"xml\" (want json|ndjson|table|pretty)"}})j"},
      {{"--confirm", "--dry-run", "version"},
       2,
       R"j({"schema_version":"1","error":{"code":2,"message":"[usage] --confirm and --dry-run are mutually exclusive"}})j"},
      {{"frobnicate"},
       1,
       R"j({"schema_version":"1","error":{"message":"unknown command \"frobnicate\" for \"quorvel\""}})j"},
      {{"version", "extra"},
       1,
       R"j({"schema_version":"1","error":{"message":"unknown command \"extra\" for \"quorvel version\""}})j"},
      {{"--output", "JSON", "version"},
       2,
       R"j({"schema_version":"1","error":{"code":2,"message":"[usage] invalid --output \"JSON\" (want json|ndjson|table|pretty)"}})j"},
      {{"--output", "x\ny\xff", "version"},
       2,
       R"j({"schema_version":"1","error":{"code":2,"message":"[usage] invalid --output \"x\\ny\\xff\" (want json|ndjson|table|pretty)"}})j"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, c.code) << ::testing::PrintToString(c.args);
    // Nothing may reach standard output, which shows that the failure came before the version was
    // printed.
    EXPECT_EQ(o.out, "");
    // The cases leave out the final line break, so it is added here; a second line on standard
    // error would fail the comparison.
    EXPECT_EQ(o.err, c.err + "\n") << ::testing::PrintToString(c.args);
  }
}

// A word after a group that names none of its commands fails as an unknown command does at the
// root, before any check or action of the group runs, with the close names suggested.
TEST(Root, MistypedCommandsFailWithStatusOne) {
  // message holds the text as it stands inside the JSON string, with its quotes already escaped.
  // Some cases have no suggestion because no command name is close enough, as with delete under
  // projects. Others show that case is ignored when suggesting (LIST gives list), that a single
  // letter is enough (s gives show), and that --help, --confirm or a word after "--" does not hide
  // the mistake.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"projects", "delete", "1", "--confirm"},
       R"(unknown command \"delete\" for \"quorvel projects\")"},
      {{"projects", "shwo", "1"},
       R"(unknown command \"shwo\" for \"quorvel projects\"; did you mean \"show\"?)"},
      {{"quote-items", "create"}, R"(unknown command \"create\" for \"quorvel quote-items\")"},
      {{"config", "show"}, R"(unknown command \"show\" for \"quorvel config\")"},
      {{"completion", "powershell"},
       R"(unknown command \"powershell\" for \"quorvel completion\")"},
      {{"projets", "list"},
       R"(unknown command \"projets\" for \"quorvel\"; did you mean \"projects\"?)"},
      {{"--output", "table", "tasks", "complet", "3", "--confirm"},
       R"(unknown command \"complet\" for \"quorvel tasks\"; did you mean \"complete\"?)"},
      {{"clients", "LIST"},
       R"(unknown command \"LIST\" for \"quorvel clients\"; did you mean \"list\"?)"},
      {{"users", "s"}, R"(unknown command \"s\" for \"quorvel users\"; did you mean \"show\"?)"},
      {{"auth", "logni", "--token", "t"},
       R"(unknown command \"logni\" for \"quorvel auth\"; did you mean \"login\"?)"},
      {{"diary", "lst", "--help"},
       R"(unknown command \"lst\" for \"quorvel diary\"; did you mean \"list\"?)"},
      {{"mcp", "sevre", "--listen", ":0"},
       R"(unknown command \"sevre\" for \"quorvel mcp\"; did you mean \"serve\"?)"},
      {{"projects", "--", "delete"}, R"(unknown command \"delete\" for \"quorvel projects\")"},
      {{"contacts", "lsit"},
       R"(unknown command \"lsit\" for \"quorvel contacts\"; did you mean \"list\"?)"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "") << ::testing::PrintToString(c.args);
    // The whole envelope is compared, so an added member such as code would fail the case.
    EXPECT_EQ(o.err, R"({"schema_version":"1","error":{"message":")" + c.message + "\"}}\n")
        << ::testing::PrintToString(c.args);
  }
}

// Covers an unknown option, an option without its value and an unknown option on a group. The
// exact wording is left open, because part of it may come from the parser library.
TEST(Root, ParserErrorsAreMessageOnlyWithStatusOne) {
  // The first element names its type so that the type of the list can be deduced; the braced ones
  // after it are converted to it.
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus", "version"},
                                        {"version", "--output"},
                                        {"completion", "--nope"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.code, 1) << ::testing::PrintToString(args);
    // Members are written in alphabetical order, so message standing first already rules out cause
    // and code before it.
    EXPECT_THAT(o.err, StartsWith(R"({"schema_version":"1","error":{"message":")"));
    EXPECT_EQ(o.err.find("\"code\""), std::string::npos);
    // One line break means one envelope, with no usage text from the parser after it.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  }
}

// A group without a subcommand is a request for help and not an error: the text goes to standard
// output and standard error stays empty.
TEST(Root, GroupsAndHelpPrintHelpAndSucceed) {
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"--help"},
                                        {"help"},
                                        {"completion"},
                                        {"completion", "--help"},
                                        {"--output", "table", "projects", "--help"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.code, 0) << ::testing::PrintToString(args);
    EXPECT_THAT(o.out, HasSubstr("Usage:"));
    EXPECT_EQ(o.err, "");
  }
  Outcome root = run({});
  EXPECT_THAT(root.out, StartsWith("quorvel is the first-party CLI for Quorvel BMS."));
  // This line is made from the table of exit statuses, so it checks that the table reaches the
  // help.
  EXPECT_THAT(root.out, HasSubstr("  6  network / timeout\n"));
  EXPECT_THAT(root.out, HasSubstr("version"));
  // version has no long help, so its help opens with the one-line summary.
  EXPECT_THAT(run({"help", "version"}).out, StartsWith("Print the CLI version."));
  EXPECT_EQ(run({"help", "nosuch"}).code, 1);
}

// Checks that each script calls back into quorvel __complete, then calls that command directly, as
// the scripts would. The scripts themselves are not run in a shell.
TEST(Root, CompletionScriptsAndCandidates) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    Outcome o = run({"completion", shell});
    EXPECT_EQ(o.code, 0);
    EXPECT_THAT(o.out, HasSubstr("quorvel __complete"));
  }
  EXPECT_EQ(run({"__complete", "ver"}).out, "version\tPrint the CLI version.\n");
  EXPECT_EQ(run({"__complete", "completion", "b"}).out,
            "bash\tGenerate the autocompletion script for bash.\n");
  // The description is the help text given to the option where it is declared, so rewording it
  // there changes this line.
  EXPECT_THAT(run({"__complete", "version", "--dr"}).out,
              "--dry-run\tprint the request that would be made and exit\n");
  EXPECT_EQ(run({"__complete", "projects", "list", "--output", "t"}).out,
            "table\taligned columns for people\n");
}

// The values the program knows are offered where they go: after an option that takes one
// (as the next word, after "=" in the same word, or after bash's lone "=" word), and at the
// position of an argument that takes one of a fixed set.
TEST(Root, CompletionOffersTheValuesOfOptionsAndArguments) {
  // words is what follows __complete, the last one being the word under the cursor; an empty last
  // word asks for everything that fits there. values is compared in order, and the candidates come
  // sorted: pretty stands before table although the formats are declared the other way round, and
  // "end-to=" before "end=" because "-" sorts before "=". In "--output=nd" the shell replaces the
  // whole word, so the candidate repeats "--output="; with a lone "=" word it is the bare value.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> values;
  } cases[] = {
      {{"projects", "list", "--output", ""}, {"json", "ndjson", "pretty", "table"}},
      {{"--output", "p"}, {"pretty"}},
      {{"projects", "list", "--output=nd"}, {"--output=ndjson"}},
      {{"projects", "list", "--output", "=", "j"}, {"json"}},
      {{"--fields", "id", "projects", "--output", "table", "li"}, {"list"}},
      {{"projects", "set-phase", "12", "pa"}, {"paid"}},
      {{"projects", "set-phase", "--dry-run", "12", "s"}, {"surveyed", "suspended"}},
      {{"projects", "set-phase", "--", "12", "q"}, {"quote"}},
      {{"projects", "set-phase", ""}, {}},  // the id: nothing to offer
      {{"projects", "set-phase", "12", "paid", ""}, {}},
      {{"config", "set", ""}, {"base_url", "token"}},
      {{"config", "set", "base_url", ""}, {}},
      {{"completion", ""}, {"bash", "fish", "zsh"}},
      {{"tasks", "list", "--limit", ""}, {}},
      {{"tasks", "list", "--order", "-"}, {}},
      // After --filter, the keys of the kind, each with its "=" (bash splits "--filter=" in two).
      {{"tasks", "list", "--filter", "incl"}, {"include-closed="}},
      {{"tasks", "list", "--filter", "end"}, {"end-to=", "end="}},
      {{"tasks", "list", "--filter=user"}, {"--filter=user-ids[]="}},
      {{"tasks", "list", "--filter", "=", "quote"}, {"quote-item-ids[]="}},
      {{"tasks", "list", "--filter", "search=roof", "--filter", "st"}, {"start="}},
      {{"clients", "payments", "list", "--filter", ""},
       {"client-ids[]=", "invoice-ids[]=", "search="}},
      {{"users", "list", "--filter", "d"}, {"department-id="}},
      {{"tasks", "list", "--filter", "nosuch"}, {}},
      {{"tasks", "show", "--filter", ""}, {}},  // show has no --filter
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Outcome o = run(args);
    // Having nothing to offer is a success with empty output, so a shell sees no error while the
    // user types.
    EXPECT_EQ(o.code, 0);
    std::vector<std::string> values;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      // Cuts the line at the tab, as the bash script does. Without a tab, find gives npos and
      // substr keeps the whole line, so the value is still compared while the next check reports
      // the lack of a description.
      values.push_back(line.substr(0, line.find('\t')));
      EXPECT_NE(line.find('\t'), std::string::npos) << line << ": a description for zsh and fish";
    }
    EXPECT_EQ(values, c.values) << ::testing::PrintToString(c.words);
  }
}

// The client error sits one level down, inside "show client". The message shows the whole chain,
// while method, url, status and server_body come from the client error itself.
TEST(PrintError, CarriesTheFirstAPIErrorOfTheChain) {
  client::Error api;
  api.Code = client::ErrorCode::NotFound;
  api.Status = 404;
  api.Message = "Not found.";
  api.Method = "GET";
  api.URL = "http://h/api/clients/9/";
  api.Body = nlohmann::json{{"detail", "Not found."}};
  core::error err = core::error::wrap("show client", client::toError(api));
  std::ostringstream w;
  PrintError(w, err);
  EXPECT_EQ(
      w.str(),
      R"j({"schema_version":"1","error":{"code":4,"message":"show client: [not-found] Not found. (HTTP 404) [GET http://h/api/clients/9/]","method":"GET","server_body":{"detail":"Not found."},"status":404,"url":"http://h/api/clients/9/"}})j"
      "\n");
  // The same error gives 4 here and as code in the envelope above; the two must agree.
  EXPECT_EQ(exitCode(err), 4);
  // Without a client error in the chain the status falls back to 1, while one wrapped in another
  // message still decides it, here 3 for Auth.
  EXPECT_EQ(exitCode(core::error("plain")), 1);
  EXPECT_EQ(exitCode(core::error::wrap("outer", client::Wrap(client::ErrorCode::Auth, "denied"))),
            3);
}

// Neither Status nor Body is set, so the envelope has no status and no server_body. The cause gets
// a member of its own because the message, "[network] request failed", does not include it.
TEST(PrintError, NamesTheCauseOfARequestWithoutResponse) {
  client::Error api;
  api.Code = client::ErrorCode::Network;
  api.Message = "request failed";
  api.Method = "GET";
  api.URL = "https://q.example/api/clients/";
  api.Cause = core::error("SSL certificate problem: self-signed certificate");
  std::ostringstream w;
  PrintError(w, client::toError(api));
  EXPECT_EQ(
      w.str(),
      R"j({"schema_version":"1","error":{"cause":"SSL certificate problem: self-signed certificate","code":6,"message":"[network] request failed","method":"GET","url":"https://q.example/api/clients/"}})j"
      "\n");
}

}  // namespace
}  // namespace quorvel::cmd
