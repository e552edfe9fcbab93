// The command-line tool against the sandbox instance and the scripted backend, as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/pkg/httpserver/scripted.h"
#include "tests/e2e/process.h"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One sandbox for the whole suite; every test gets its own HOME.
class Sandbox : public ::testing::Test {
 protected:
  // Shared by the tests of the suite, so a record one test changes stays changed for those that
  // run after it. Deleting it in TearDownTestSuite runs ~Background, which stops the instance with
  // SIGTERM.
  static inline e2e::Background* sandbox = nullptr;
  static inline std::string baseURL;
  // Token by the name the sandbox prints for it. Looking up a name that was not printed inserts an
  // empty string, so a misspelt name shows up as a failed login, not as a failed lookup.
  static inline std::map<std::string, std::string> tokens;

  static void SetUpTestSuite() {
    sandbox = new e2e::Background;
    // Port 0 lets the system pick a free port, so the real address is known only from the printed
    // lines. start() returns once "ready" is printed, so the tests find the instance listening.
    for (const auto& line : sandbox->start(SANDBOX_BIN, {"--listen", "127.0.0.1:0"})) {
      std::istringstream in(line);
      std::string key, a, b;
      in >> key >> a >> b;
      if (key == "base_url") baseURL = a;
      if (key == "token") tokens[a] = b;
    }
  }
  static void TearDownTestSuite() { delete sandbox; }

  // GoogleTest builds a new fixture for each test, so a configuration saved by one command is seen
  // by later commands of the same test and by no other test.
  e2e::TempDir home;
  std::map<std::string, std::string> env() const { return {{"HOME", home.path()}}; }

  e2e::Result quorvel(std::vector<std::string> args,
                      std::map<std::string, std::string> extra = {}) {
    auto e = env();
    // insert() keeps keys already present, so `extra` can add variables but cannot replace the
    // test's HOME.
    e.insert(extra.begin(), extra.end());
    return e2e::run({QUORVEL_BIN, std::move(args), e, ""});
  }

  fs::path configFile() const { return fs::path(home.path()) / ".config/quorvel/config.jsonc"; }
};

TEST_F(Sandbox, LoginThenWorkWithRecords) {
  auto login = quorvel({"auth", "login", "--base-url", baseURL, "--token", tokens["read_write"]});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr(R"("persisted":true)"));
  std::ifstream f(configFile());
  std::string saved((std::istreambuf_iterator<char>(f)), {});
  // The comparison is exact, down to the missing newline after the closing brace.
  EXPECT_EQ(saved, "{\n  \"base_url\": \"" + baseURL + "\",\n  \"token\": \"" +
                       tokens["read_write"] + "\"\n}");
  // Masking with perms::all (0777 plus the special bits) and comparing for equality requires
  // exactly 0600: a group or other bit fails as surely as a missing owner bit.
  EXPECT_EQ(fs::status(configFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // No address or token is passed from here on, so these commands work only if they read both from
  // the file the login saved.
  auto table = quorvel({"projects", "show", "2", "--output", "table", "--fields", "id,phase"});
  EXPECT_EQ(table.code, 0);
  EXPECT_THAT(table.out, ::testing::MatchesRegex("id +2\nphase +[a-z]+\n"));

  auto renamed = quorvel({"clients", "update", "3", "--confirm", "--data", R"({"notes":"via e2e"})",
                          "--fields", "id,notes"});
  EXPECT_EQ(renamed.out, R"({"schema_version":"1","data":{"id":3,"notes":"via e2e"}})"
                         "\n");
  // Reading the record back in a separate process shows the instance stored the note, not merely
  // that the update echoed it.
  auto shown = quorvel({"clients", "show", "3", "--fields", "notes"});
  EXPECT_EQ(shown.out, R"({"schema_version":"1","data":{"notes":"via e2e"}})"
                       "\n");

  // With --all, --limit does not bound the total: a limit of 2 still gives 3 rows, and
  // QUORVEL_LIST_MAX ends the list. As ndjson has one record a line, counting newlines counts
  // rows.
  auto all = quorvel({"tasks", "list", "--all", "--limit", "2", "--output", "ndjson"},
                     {{"QUORVEL_LIST_MAX", "3"}});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3);
  EXPECT_EQ(all.err, "warning: --all capped at 3 rows\n");

  auto missing = quorvel({"projects", "show", "9999"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_THAT(missing.err, HasSubstr(R"("status":404)"));

  auto invalid = quorvel({"projects", "update", "2", "--confirm", "--data", R"({"phase":"x"})"});
  EXPECT_EQ(invalid.code, 5);
}

// A filter key the instance does not know is sent, and said to be unknown; so is a field no
// record has. What reaches standard output, and the status, are as without them.
TEST_F(Sandbox, UnknownFilterKeysAndFieldsAreWarnedOf) {
  const std::map<std::string, std::string> login = {{"QUORVEL_BASE_URL", baseURL},
                                                    {"QUORVEL_TOKEN", tokens["read_only"]}};
  // The unfiltered list serves as the expected output, since the rows of the shared sandbox depend
  // on which tests ran before.
  auto all = quorvel({"tasks", "list", "--fields", "id"}, login);
  ASSERT_EQ(all.code, 0) << all.err;
  auto overdue = quorvel({"tasks", "list", "--filter", "overdue=true", "--fields", "id"}, login);
  EXPECT_EQ(overdue.code, 0);
  EXPECT_EQ(overdue.out, all.out);  // the instance ignores the key
  EXPECT_EQ(overdue.err,
            "warning: unknown --filter key \"overdue\" for tasks; known keys: search, "
            "project-ids[], quote-item-ids[], user-ids[], start, end, end-to, include-closed\n");

  auto id = quorvel({"projects", "list", "--fields", "id"}, login);
  auto nested = quorvel({"projects", "list", "--fields", "id,client.name"}, login);
  EXPECT_EQ(nested.code, 0);
  EXPECT_EQ(nested.out, id.out);
  EXPECT_THAT(nested.err, ::testing::StartsWith("warning: --fields name \"client.name\" matched "
                                                "no member of any record; members: "));
  // The commas on both sides match "client" as a whole name within the list. The single newline
  // checked next means one warning for the run, not one per record.
  EXPECT_THAT(nested.err, HasSubstr(", client, "));
  EXPECT_EQ(std::count(nested.err.begin(), nested.err.end(), '\n'), 1);
}

// Work finished ahead of its plan: a task whose end date is still to come is completed by the
// command line's flag and by the MCP tool's date alike.
TEST_F(Sandbox, ATaskEndingLaterIsCompletedByTheCommandLineAndTheTool) {
  const std::map<std::string, std::string> login = {{"QUORVEL_BASE_URL", baseURL},
                                                    {"QUORVEL_TOKEN", tokens["read_write"]}};
  // system_clock counts in UTC, so flooring to days gives the UTC date, not the local one.
  const std::chrono::year_month_day ymd{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  const std::string today = day;

  auto items = quorvel({"quote-items", "list", "--limit", "200", "--fields", "id,closed"}, login);
  ASSERT_EQ(items.code, 0) << items.err;
  std::int64_t item = 0;
  const nlohmann::json listed = nlohmann::json::parse(items.out);
  // Keeps the last quote item that is still open. If none is, item stays 0 and the assertion below
  // ends the test before a task is made from it.
  for (const auto& i : listed["data"]) {
    if (i["closed"].is_null()) item = i["id"];
  }
  ASSERT_GT(item, 0) << items.out << items.err;
  auto made =
      quorvel({"tasks", "create", "--confirm", "--fields", "id,end", "--data",
               nlohmann::json{
                   {"name", "Report written early"}, {"quote_item_id", item}, {"end", "2099-12-31"}}
                   .dump()},
              login);
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string id = std::to_string(nlohmann::json::parse(made.out)["data"]["id"].get<int>());

  auto cli =
      quorvel({"tasks", "complete", id, "--confirm", "--fields", "closed,is_completed"}, login);
  EXPECT_EQ(cli.code, 0) << cli.err;
  EXPECT_EQ(cli.out, R"({"schema_version":"1","data":{"closed":")" + today +
                         R"(","is_completed":true}})"
                         "\n");

  // Clearing the date reopens the task. Otherwise the date left by the command line would satisfy
  // the checks on the tool's answer even if the tool did nothing.
  auto reopened =
      quorvel({"tasks", "update", id, "--confirm", "--data", R"({"closed":null})"}, login);
  ASSERT_EQ(reopened.code, 0) << reopened.err;

  auto env = login;
  env["HOME"] = home.path();
  // Three JSON-RPC messages, one a line: the handshake request, its notification, then the tool
  // call. The input ends after them, and the server is expected to exit with 0 by itself.
  auto mcp = e2e::run(
      {QUORVEL_BIN,
       {"mcp"},
       env,
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
       "\n"
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_tasks_complete","arguments":{"id":)" +
           id + R"(,"confirm":true}}})" + "\n"});
  EXPECT_EQ(mcp.code, 0) << mcp.err;
  nlohmann::json answer;
  std::istringstream lines(mcp.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is_object()
    // rejects. Messages without an id count as 0, so only the reply to request 2 is kept.
    auto m = nlohmann::json::parse(line, nullptr, false);
    if (m.is_object() && m.value("id", 0) == 2) answer = m;
  }
  ASSERT_TRUE(answer.contains("result")) << mcp.out;
  // A tool's own failure comes inside "result" with isError set, so having a result is not enough.
  // The member may be absent, which counts as false.
  EXPECT_NE(answer["result"].value("isError", false), true) << answer.dump();
  const std::string text = answer["result"]["content"][0]["text"];
  EXPECT_THAT(text, HasSubstr(R"("closed":")" + today + "\""));
  EXPECT_THAT(text, HasSubstr(R"("is_completed":true)"));

  // Completing sets only the closing date: the planned end is still 2099-12-31.
  auto shown = quorvel({"tasks", "show", id, "--fields", "closed,end"}, login);
  EXPECT_EQ(shown.out, R"({"schema_version":"1","data":{"closed":")" + today +
                           R"(","end":"2099-12-31"}})"
                           "\n");
}

TEST_F(Sandbox, RefusedTokenAndLooseFilePermissions) {
  auto bad = quorvel({"auth", "login", "--base-url", baseURL, "--token", "nope"});
  EXPECT_EQ(bad.code, 3);
  // A refused login must leave no file behind; the one used below is created by `config set`.
  EXPECT_FALSE(fs::exists(configFile()));

  ASSERT_EQ(quorvel({"config", "set", "base_url", baseURL}).code, 0);
  fs::permissions(configFile(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  // The address comes from the file and the token from the environment. The file holds no token
  // here, yet its 0644 mode is warned of, and the status stays 0.
  auto whoami = quorvel({"auth", "whoami"}, {{"QUORVEL_TOKEN", tokens["read_only"]}});
  EXPECT_EQ(whoami.code, 0) << whoami.err;
  EXPECT_EQ(whoami.err, "warning: " + configFile().string() +
                            " has permissions 0644; tokens are sensitive \u2014 chmod 600\n");
}

TEST(Scripted, ListSendsExactlyTheQueryOfItsOptions) {
  httpserver::ScriptedServer backend;
  // An empty page whose "next" is null ends the listing, so a single scripted reply is enough.
  backend.enqueue(httpserver::Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
  e2e::TempDir home;
  auto r = e2e::run(
      {QUORVEL_BIN,
       {"contacts", "list", "--filter", "client=3", "--filter", "phase=quote", "--order",
        "-created"},
       {{"HOME", home.path()}, {"QUORVEL_BASE_URL", backend.url()}, {"QUORVEL_TOKEN", "t"}},
       ""});
  EXPECT_EQ(r.code, 0) << r.err;
  // Fatal on mismatch, because the next line indexes the first request.
  ASSERT_EQ(backend.requestCount(), 1u);
  auto sent = backend.requests()[0];
  // Parameters arrive sorted by name, not in the order typed: --order becomes "ordering" and lands
  // between client and phase. page_size=50 is sent although no --limit was given.
  EXPECT_EQ(sent.target, "/api/contacts/?client=3&ordering=-created&page_size=50&phase=quote");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer t");
  EXPECT_EQ(sent.headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
}

}  // namespace
