/*
 * Runs whole command lines through the program against a scripted local server and compares exit
 * status, both output streams and the request that arrived. Each test is a table of word lists
 * with the expected result. The first table holds lines that must succeed, where option placement,
 * repeats and "--" show up in the request target or in the fields printed. The second holds lines
 * whose leftover words break the argument rule and must fail before anything is sent. Rows of one
 * test share the fixture's server, so its request count runs on from row to row.
 */
#include "cli/internal/cmd/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/cmd/run_testing.h"
#include "cli/pkg/httpserver/scripted.h"

namespace quorvel::cmd {
namespace {

using httpserver::Reply;
using ::testing::HasSubstr;

// Where an option stands, how often it is repeated and "--" against the request that goes out
// (or the dry run that is printed) for it.
class ArgumentForms : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the request count starts at zero in both
  // tests. The zero check that ends the second test relies on this.
  httpserver::ScriptedServer backend;
  core::FakeSystem sys;

  // The commands find the server and a token through the environment of the fake system, so no
  // config file has to be set up. The default reply is a single object, which serves show and
  // complete; the two list addresses need the paged form with "results", because the list rows
  // expect an array in the output.
  void SetUp() override {
    sys.env["QUORVEL_BASE_URL"] = backend.url();
    sys.env["QUORVEL_TOKEN"] = "tok";
    backend.setDefault(Reply::json(200, R"({"id":3,"name":"N","path":"p"})"));
    for (const char* list : {"/api/contacts/", "/api/projects/"}) {
      backend.route(
          "GET", list,
          Reply::json(200,
                      R"({"count":1,"next":null,"results":[{"id":3,"name":"N","path":"p"}]})"));
    }
  }
};

// Rows that differ only in where an option stands share one expected output, so a parser that
// swallowed the positional after --fields, or took its value for a command name, would fail here.
// In the targets the query keys stand in name order, not in the order typed: search=1 given before
// client-ids[]=2 still comes out after it, with the brackets percent-encoded.
TEST_F(ArgumentForms, OneValuePerOccurrenceAndTheLastSingleValueWins) {
  // The server's object also has name and path, so seeing only id proves that --fields reached the
  // output stage.
  const std::string shown = R"({"schema_version":"1","data":{"id":3}})"
                            "\n";
  const std::string listed = R"({"schema_version":"1","data":[{"id":3}]})"
                             "\n";
  // The whole object is expected when --fields gets nothing but empty values: an empty value is
  // accepted as the option's one value, yet selects nothing and so does not filter.
  const std::string full = R"({"schema_version":"1","data":{"id":3,"name":"N","path":"p"}})"
                           "\n";
  struct Case {
    std::vector<std::string> args;
    std::string target;  // the request sent; empty when none is
    std::string out;
  } cases[] = {
      // --fields before and after the positional, before and after the command name
      {{"tasks", "show", "--fields", "id", "3"}, "/api/tasks/3/", shown},
      {{"tasks", "show", "3", "--fields", "id"}, "/api/tasks/3/", shown},
      {{"--fields", "id", "tasks", "show", "3"}, "/api/tasks/3/", shown},
      {{"tasks", "--fields", "id", "show", "3"}, "/api/tasks/3/", shown},
      {{"tasks", "show", "--fields=id", "3"}, "/api/tasks/3/", shown},
      {{"projects", "show", "--fields", "id,name", "1042"},
       "/api/projects/1042/",
       R"({"schema_version":"1","data":{"id":3,"name":"N"}})"
       "\n"},
      // repeats of a list option accumulate; an empty value adds no field
      {{"--fields", "name", "tasks", "show", "3", "--fields", "id"},
       "/api/tasks/3/",
       R"({"schema_version":"1","data":{"id":3,"name":"N"}})"
       "\n"},
      {{"tasks", "show", "--fields=", "3"}, "/api/tasks/3/", full},
      {{"tasks", "show", "--fields", "", "3"}, "/api/tasks/3/", full},
      {{"tasks", "show", "--fields=", "3", "--fields", "id"}, "/api/tasks/3/", shown},
      {{"projects", "set-phase", "12", "--fields", "path", "paid", "--dry-run"},
       "",
       R"({"schema_version":"1","data":{"path":"/api/projects/12/"}})"
       "\n"},
      // a word after --filter is positional, and list ignores positionals
      {{"contacts", "list", "--filter", "search=1", "extra=2"},
       "/api/contacts/?page_size=50&search=1",
       R"({"schema_version":"1","data":[{"id":3,"name":"N","path":"p"}]})"
       "\n"},
      {{"contacts", "list", "--filter", "search=1", "--filter", "client-ids[]=2,client-ids[]=3",
        "--fields", "id"},
       "/api/contacts/?client-ids%5B%5D=2&client-ids%5B%5D=3&page_size=50&search=1",
       listed},
      // "--" ends the options, also right after a list option
      {{"projects", "list", "--filter", "phase=quote", "--", "--limit", "1"},
       "/api/projects/?page_size=50&phase=quote",
       R"({"schema_version":"1","data":[{"id":3,"name":"N","path":"p"}]})"
       "\n"},
      {{"projects", "list", "--fields", "id", "--", "--fields", "name"},
       "/api/projects/?page_size=50",
       listed},
      {{"tasks", "show", "--fields", "id", "--", "3"}, "/api/tasks/3/", shown},
      // a repeated single-value option: the last one wins
      {{"--output", "table", "tasks", "show", "3", "--output", "json", "--fields", "id"},
       "/api/tasks/3/",
       shown},
      {{"projects", "list", "--limit", "5", "--limit", "7", "--fields", "id"},
       "/api/projects/?page_size=7",
       listed},
      {{"projects", "list", "--order", "-created", "--order", "name", "--fields", "id"},
       "/api/projects/?ordering=name&page_size=50",
       listed},
      {{"tasks", "create", "--dry-run", "--data", R"({"a":1})", "--data", R"({"b":2})"},
       "",
       R"({"schema_version":"1","data":{"body":{"b":2},"dry_run":true,"method":"POST","path":"/api/tasks/"}})"
       "\n"},
      {{"--confirm", "tasks", "complete", "3", "--confirm", "--fields", "id"},
       "/api/tasks/3/",
       shown},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, because the server keeps counting across the table; only the
    // difference belongs to this command line.
    const std::size_t before = backend.requestCount();
    Outcome o = runCommand(c.args, sys);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.code, 0) << args << o.err;
    EXPECT_EQ(o.err, "") << args;
    EXPECT_EQ(o.out, c.out) << args;
    // Rows without a target are dry runs: they must print the planned request and leave the count
    // as it was.
    if (c.target.empty()) {
      EXPECT_EQ(backend.requestCount(), before) << args;
    } else {
      EXPECT_EQ(backend.requestCount(), before + 1) << args;
      // EXPECT_EQ does not stop the test, so without this guard a row that sent nothing would call
      // back() on a possibly empty list, or compare the previous row's request.
      if (backend.requestCount() > before) {
        EXPECT_EQ(backend.requests().back().target, c.target) << args;
      }
    }
  }
}

// The counts show what the parser left over: in "tasks show 3 -- --fields id" the words after "--"
// lose their meaning as options, which makes three arguments. For "tasks create" the leftover word
// is reported as an unknown command instead.
TEST_F(ArgumentForms, WordsAfterOptionsAndDashesCountAsArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"tasks", "show", "--fields", "id", "3", "4"}, "accepts 1 arg(s), received 2"},
      {{"tasks", "show", "3", "--", "--fields", "id"}, "accepts 1 arg(s), received 3"},
      {{"--fields", "id", "tasks", "show"}, "accepts 1 arg(s), received 0"},
      {{"projects", "set-phase", "12", "--fields", "path", "--dry-run"},
       "accepts 2 arg(s), received 1"},
      {{"tasks", "create", "--confirm", "--", "--data", "{}"},
       R"(unknown command \"--data\" for \"quorvel tasks create\")"},
      {{"tasks", "update", "7", "--confirm", "--", "--data", "{}"}, "accepts 1 arg(s), received 3"},
  };
  for (const auto& c : cases) {
    Outcome o = runCommand(c.args, sys);
    EXPECT_EQ(o.code, 1) << ::testing::PrintToString(c.args);
    // The message is sought as a substring because the error output wraps it in more text. Quotes
    // in it arrive escaped, which is why the raw string for "--data" keeps its backslashes.
    EXPECT_THAT(o.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
  // Checked once after the loop: one request from any row would show here, so argument errors must
  // come before all network traffic.
  EXPECT_EQ(backend.requestCount(), 0u);
}

}  // namespace
}  // namespace quorvel::cmd
