/*
 * Runs the `mcp serve` command against a fake environment and checks which hosted::Settings its
 * flags and variables produce, without starting an endpoint. `served` builds the command with an
 * action that only keeps the settings it is given, and returns these or the error. The table
 * kOptionCases is shared: one test walks it row by row to see that an option moves its own member
 * and leaves the others, and another compares it with the options the help lists. The remaining
 * tests cover values that are refused and one that falls back to the default.
 */
#include "cli/internal/cmd/mcp.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/hosted/hosted_server.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::cmd {
namespace {

using ::testing::HasSubstr;
using Env = std::map<std::string, std::string>;

// `mcp serve` parsed as the program parses it, with `args` after its name and `env` as the
// environment; the settings it would serve with, or its failure. `out` receives what it prints.
core::result<hosted::Settings> served(const std::vector<std::string>& args, const Env& env = {},
                                      std::ostream* out = nullptr) {
  core::FakeSystem sys;
  // The environment must be filled before the command is built, because newMcpServeCmd reads the
  // variables at that moment to make the options' defaults.
  sys.env = env;
  // Stays empty unless the action runs, which tells a command that succeeded without serving, as
  // with --help, from one that reached its action.
  std::optional<hosted::Settings> seen;
  auto cmd = newMcpServeCmd(sys, [&](Invocation&, const hosted::Settings& s) -> status {
    // Copied out, since the reference is only handed to the action for the length of its call.
    seen = s;
    return {};
  });
  std::ostringstream o, e;
  std::istringstream in;
  // What the command prints is dropped unless the caller passed `out`; standard error is always
  // dropped and standard input is empty.
  status s = execute(*cmd, RootHooks{}, args, {out != nullptr ? *out : o, e, in}, sys,
                     core::Context::background());
  if (!s) return core::fail(s.error());
  // Turns a success without settings into a failure, so the optional is not read while empty.
  if (!seen) return core::fail("the command ran no action");
  return *seen;
}

std::string joined(const std::vector<std::string>& v) {
  return fmt::format("{}", fmt::join(v, " "));
}

// Every option: the member it sets, shown as text, and a value for its flag and one for its
// variable that both set the member to `want` (a value other than the default).
struct OptionCase {
  std::string flag, value;
  std::string variable, variableValue;
  // A plain function pointer, so the lambdas in the table can't capture anything and must read the
  // settings from their argument.
  std::string (*member)(const hosted::Settings&);
  std::string want;
};

// The flag and the variable of a row often spell one value differently, so that conversion is
// checked too: 2MiB and 2048KiB are both 2 * 1048576 = 2097152 bytes, 20s and 20000ms are both
// 20000 milliseconds. PORT holds a bare number and gains a colon, 9000 giving ":9000". Host and
// origin lists are expected in lower case, with the blanks around entries and an empty last entry
// dropped. A new option needs a row here, or the help test fails.
const OptionCase kOptionCases[] = {
    {"--listen", ":9000", "PORT", "9000", [](const hosted::Settings& s) { return s.listen; },
     ":9000"},
    {"--backend-url", "https://acme.example", "QUORVEL_MCP_BACKEND_URL", "https://acme.example",
     [](const hosted::Settings& s) { return s.endpoint.BackendURL; }, "https://acme.example"},
    {"--allowed-hosts", "A.example, *.b.example:8443", "QUORVEL_MCP_ALLOWED_HOSTS",
     "a.example,*.B.example:8443",
     [](const hosted::Settings& s) { return joined(s.endpoint.AllowedHosts); },
     "a.example *.b.example:8443"},
    {"--allowed-origins", "https://App.example:8443", "QUORVEL_MCP_ALLOWED_ORIGINS",
     " https://app.example:8443 ,",
     [](const hosted::Settings& s) {
       // The bars keep the three parts apart, so a port left inside the host would show up as a
       // difference.
       std::vector<std::string> parts;
       for (const auto& p : s.endpoint.AllowedOrigins) {
         parts.push_back(p.scheme + "|" + p.host + "|" + p.port);
       }
       return joined(parts);
     },
     "https|app.example|8443"},
    {"--max-backend-requests", "7", "QUORVEL_MCP_MAX_BACKEND_REQUESTS", "7",
     [](const hosted::Settings& s) { return std::to_string(s.endpoint.MaxRequestsPerBackend); },
     "7"},
    {"--max-caller-requests", "5", "QUORVEL_MCP_MAX_CALLER_REQUESTS", "5",
     [](const hosted::Settings& s) { return std::to_string(s.endpoint.MaxRequestsPerCaller); },
     "5"},
    {"--max-queued-requests", "3", "QUORVEL_MCP_MAX_QUEUED_REQUESTS", "3",
     [](const hosted::Settings& s) { return std::to_string(s.maxQueuedRequests); }, "3"},
    {"--max-body-memory", "2MiB", "QUORVEL_MCP_MAX_BODY_MEMORY", "2048KiB",
     [](const hosted::Settings& s) { return std::to_string(s.endpoint.MaxBodyMemory); }, "2097152"},
    {"--request-timeout", "20s", "QUORVEL_MCP_REQUEST_TIMEOUT", "20000ms",
     [](const hosted::Settings& s) { return std::to_string(s.requestTimeout.count()); }, "20000"},
    {"--token-check-timeout", "750ms", "QUORVEL_MCP_TOKEN_CHECK_TIMEOUT", "750ms",
     [](const hosted::Settings& s) { return std::to_string(s.endpoint.TokenCheckTimeout.count()); },
     "750"},
    {"--max-response-size", "512KiB", "QUORVEL_MCP_MAX_RESPONSE_SIZE", "524288",
     [](const hosted::Settings& s) { return std::to_string(s.endpoint.MaxResponseBytes); },
     "524288"},
    {"--admin-listen", "127.0.0.1:9090", "QUORVEL_MCP_ADMIN_LISTEN", "127.0.0.1:9090",
     [](const hosted::Settings& s) { return s.adminListen; }, "127.0.0.1:9090"},
};

// Every member the cases look at, as text, in the cases' order.
std::vector<std::string> shown(const hosted::Settings& s) {
  // Element i belongs to kOptionCases[i]; the test below relies on this when it replaces one
  // element of the list.
  std::vector<std::string> out;
  for (const OptionCase& c : kOptionCases) out.push_back(c.member(s));
  return out;
}

// Compares the whole list of members for every option, not just the one being set, so a flag wired
// to a neighbour's member fails on both elements.
TEST(McpServeOptions, EachFlagAndEachVariableSetsItsMemberAndNoOther) {
  auto defaults = served({});
  ASSERT_TRUE(defaults) << defaults.error().text();
  const std::vector<std::string> before = shown(*defaults);
  // A default spelled differently in the option table than in hosted::Settings would be caught
  // here.
  EXPECT_EQ(shown(hosted::Settings{}), before) << "no option set: every member keeps its default";
  for (std::size_t i = 0; i < std::size(kOptionCases); ++i) {
    const OptionCase& c = kOptionCases[i];
    // Without this check a row whose value equals the default would pass even if its option did
    // nothing.
    ASSERT_NE(before[i], c.want) << c.flag << ": the case must move the member off its default";
    std::vector<std::string> want = before;
    // Only element i may differ from the defaults; for --max-caller-requests that is "5" in its
    // own place and the old text everywhere else.
    want[i] = c.want;
    auto byFlag = served({c.flag, c.value});
    ASSERT_TRUE(byFlag) << c.flag << ": " << byFlag.error().text();
    EXPECT_EQ(shown(*byFlag), want) << c.flag << " " << c.value;
    auto byVariable = served({}, {{c.variable, c.variableValue}});
    ASSERT_TRUE(byVariable) << c.variable << ": " << byVariable.error().text();
    EXPECT_EQ(shown(*byVariable), want) << c.variable << "=" << c.variableValue;
    // The flag wins over its variable.
    auto both = served({c.flag + "=" + c.value}, {{c.variable, c.variableValue}});
    ASSERT_TRUE(both) << c.flag << ": " << both.error().text();
    EXPECT_EQ(shown(*both), want) << c.flag;
  }
}

// Compares in both directions: an option in the help without a row fails, and so does a row whose
// flag the help does not list.
TEST(McpServeOptions, EveryOptionInTheHelpHasItsCase) {
  std::ostringstream out;
  (void)served({"--help"}, {}, &out);  // help runs no action
  const std::string help = out.str();
  std::set<std::string> listed, covered;
  // Takes a long option only at the start of an indented line, after an optional short form such
  // as "-o, ", so flags mentioned within a description are not counted. Group 1 is the long name
  // with its dashes.
  std::regex option(R"(^\s+(?:-\w, )?(--[a-z][a-z-]*))");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // These two set no member of the settings and so have no row.
    if (std::regex_search(line, m, option) && m[1] != "--help" && m[1] != "--version")
      listed.insert(m[1]);
  }
  for (const OptionCase& c : kOptionCases) {
    covered.insert(c.flag);
    // The dollar sign and the closing parenthesis pin the whole name; without them PORT would also
    // be found inside a longer variable name.
    EXPECT_THAT(help, HasSubstr("$" + c.variable + ")")) << c.flag << " names its variable";
  }
  EXPECT_EQ(listed, covered) << help;
}

// Bad input must come back as an error of code Usage whose text names the flag, also when the
// value came from the variable: 16MB in QUORVEL_MCP_MAX_RESPONSE_SIZE is reported as
// --max-response-size. One bad entry fails a whole list, as "*" does after ok.example. Zero,
// negative, fractional and very large values are covered as well.
TEST(McpServeOptions, AValueThatDoesNotParseIsAUsageErrorThatSaysWhatWould) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    // Matched as a part of the error text, so a row may give just its beginning.
    std::string message;
  } cases[] = {
      {{"--backend-url", "file:///etc"},
       {},
       R"(invalid --backend-url "file:///etc" — use an http or https URL)"},
      {{"--max-body-memory", "0"},
       {},
       R"(invalid --max-body-memory "0" — use a number of bytes, or of KiB, MiB or GiB, such as )"
       "256MiB"},
      {{},
       {{"QUORVEL_MCP_MAX_RESPONSE_SIZE", "16MB"}},
       R"(invalid --max-response-size "16MB" — use a number of bytes, or of KiB, MiB or GiB, )"
       "such as 16MiB"},
      {{"--max-response-size", "99999999999999GiB"}, {}, R"(invalid --max-response-size)"},
      {{"--max-response-size", "-1"}, {}, R"(invalid --max-response-size)"},
      {{"--request-timeout", "1.5s"},
       {},
       R"(invalid --request-timeout "1.5s" — use a number of seconds or milliseconds, such as 30s )"
       "or 500ms"},
      {{"--request-timeout", "1000000000s"}, {}, "invalid --request-timeout"},
      {{"--token-check-timeout", "0ms"},
       {},
       R"(invalid --token-check-timeout "0ms" — use a number of seconds or milliseconds, such )"
       "as 10s or 500ms"},
      {{"--allowed-hosts", "ok.example,*"},
       {},
       R"(--allowed-hosts: invalid host pattern "*" — use host names and *.suffix patterns, )"},
      {{},
       {{"QUORVEL_MCP_ALLOWED_ORIGINS", "https://ok.example, https://x/y"}},
       R"(--allowed-origins: invalid origin pattern "https://x/y" — use origins such as )"},
  };
  for (const Case& c : cases) {
    auto s = served(c.args, c.env);
    ASSERT_FALSE(s) << c.message;
    // Looks for the client error within the returned one, since the code is held there and not in
    // the text.
    const client::Error* e = core::find<client::Error>(s.error());
    ASSERT_NE(e, nullptr) << s.error().text();
    EXPECT_EQ(e->Code, client::ErrorCode::Usage) << s.error().text();
    EXPECT_THAT(s.error().text(), HasSubstr(c.message));
  }
}

// Counts differ from sizes and durations: an unreadable count in a variable is passed over and the
// default stays, while the same text after the flag is an error.
TEST(McpServeOptions, ACountTheParserCannotReadFailsAndAVariableOneKeepsTheDefault) {
  EXPECT_FALSE(served({"--max-caller-requests", "many"}));
  auto fromVariable = served({}, {{"QUORVEL_MCP_MAX_CALLER_REQUESTS", "many"}});
  ASSERT_TRUE(fromVariable) << fromVariable.error().text();
  EXPECT_EQ(fromVariable->endpoint.MaxRequestsPerCaller, hosted::kMaxRequestsPerCaller);
}

}  // namespace
}  // namespace quorvel::cmd
