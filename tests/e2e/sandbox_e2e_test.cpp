// The command-line tool against the sandbox instance and the scripted backend, as a user runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/pkg/httpserver/scripted.h"
#include "tests/e2e/process.h"

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One sandbox for the whole suite; every test gets its own HOME.
class Sandbox : public ::testing::Test {
 protected:
  static inline e2e::Background* sandbox = nullptr;
  static inline std::string baseURL;
  static inline std::map<std::string, std::string> tokens;

  static void SetUpTestSuite() {
    sandbox = new e2e::Background;
    for (const auto& line : sandbox->start(SANDBOX_BIN, {"--listen", "127.0.0.1:0"})) {
      std::istringstream in(line);
      std::string key, a, b;
      in >> key >> a >> b;
      if (key == "base_url") baseURL = a;
      if (key == "token") tokens[a] = b;
    }
  }
  static void TearDownTestSuite() { delete sandbox; }

  e2e::TempDir home;
  std::map<std::string, std::string> env() const { return {{"HOME", home.path()}}; }

  e2e::Result quorvel(std::vector<std::string> args,
                      std::map<std::string, std::string> extra = {}) {
    auto e = env();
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
  EXPECT_EQ(saved, "{\n  \"base_url\": \"" + baseURL + "\",\n  \"token\": \"" +
                       tokens["read_write"] + "\"\n}");
  EXPECT_EQ(fs::status(configFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto table = quorvel({"projects", "show", "2", "--output", "table", "--fields", "id,phase"});
  EXPECT_EQ(table.code, 0);
  EXPECT_THAT(table.out, ::testing::MatchesRegex("id +2\nphase +[a-z]+\n"));

  auto renamed = quorvel({"clients", "update", "3", "--confirm", "--data", R"({"notes":"via e2e"})",
                          "--fields", "id,notes"});
  EXPECT_EQ(renamed.out, R"({"schema_version":"1","data":{"id":3,"notes":"via e2e"}})"
                         "\n");
  auto shown = quorvel({"clients", "show", "3", "--fields", "notes"});
  EXPECT_EQ(shown.out, R"({"schema_version":"1","data":{"notes":"via e2e"}})"
                       "\n");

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

TEST_F(Sandbox, RefusedTokenAndLooseFilePermissions) {
  auto bad = quorvel({"auth", "login", "--base-url", baseURL, "--token", "nope"});
  EXPECT_EQ(bad.code, 3);
  EXPECT_FALSE(fs::exists(configFile()));

  ASSERT_EQ(quorvel({"config", "set", "base_url", baseURL}).code, 0);
  fs::permissions(configFile(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
  auto whoami = quorvel({"auth", "whoami"}, {{"QUORVEL_TOKEN", tokens["read_only"]}});
  EXPECT_EQ(whoami.code, 0) << whoami.err;
  EXPECT_EQ(whoami.err, "warning: " + configFile().string() +
                            " has permissions 0644; tokens are sensitive \u2014 chmod 600\n");
}

TEST(Scripted, ListSendsExactlyTheQueryOfItsOptions) {
  httpserver::ScriptedServer backend;
  backend.enqueue(httpserver::Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
  e2e::TempDir home;
  auto r = e2e::run(
      {QUORVEL_BIN,
       {"contacts", "list", "--filter", "client=3", "--filter", "phase=quote", "--order",
        "-created"},
       {{"HOME", home.path()}, {"QUORVEL_BASE_URL", backend.url()}, {"QUORVEL_TOKEN", "t"}},
       ""});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(backend.requestCount(), 1u);
  auto sent = backend.requests()[0];
  EXPECT_EQ(sent.target, "/api/contacts/?client=3&ordering=-created&page_size=50&phase=quote");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer t");
  EXPECT_EQ(sent.headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
}

}  // namespace
