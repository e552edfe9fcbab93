#include "cli/internal/cmd/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/internal/cmd/root.h"
#include "cli/internal/cmd/run_testing.h"
#include "cli/pkg/httpserver/scripted.h"

namespace quorvel::cmd {
namespace {

using httpserver::Reply;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class Auth : public ::testing::Test {
 protected:
  httpserver::ScriptedServer backend;
  core::FakeSystem sys;
  fs::path home;

  void SetUp() override {
    home = fs::temp_directory_path() /
           ("quorvel-auth-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    sys.homeDir = home.string();
    backend.route("GET", "/api/users/me/", [](const httpserver::RecordedRequest& r) {
      if (r.headers.get("Authorization") != "Bearer good") {
        return Reply::json(401, R"({"detail":"Invalid token."})");
      }
      return Reply::json(200, R"({"id":5,"email":"ann@example.com","active":true})");
    });
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path configFile() const { return home / ".config/quorvel/config.jsonc"; }
  std::string file() const {
    std::ifstream f(configFile());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  Outcome run(std::vector<std::string> args, std::string input = "") {
    return runCommand(args, sys, input);
  }
};

TEST_F(Auth, LoginByFlagSavesWithTheBaseURLAsGiven) {
  Outcome o = run({"auth", "login", "--base-url", backend.url() + "/", "--token", " good "});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"" + backend.url() +
                       "/\",\"persisted\":true,\"status\":\"ok\",\"token_source\":\"flag\","
                       "\"user\":{\"email\":\"ann@example.com\",\"id\":5}}}\n");
  EXPECT_EQ(backend.requests().back().target, "/api/users/me/");
  EXPECT_EQ(file(), "{\n  \"base_url\": \"" + backend.url() + "/\",\n  \"token\": \"good\"\n}");
  EXPECT_EQ(fs::status(configFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(configFile().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(configFile().string() + ".tmp"));
}

TEST_F(Auth, LoginFromTheEnvironmentSavesOnlyWhenAsked) {
  sys.env["QUORVEL_BASE_URL"] = backend.url();
  sys.env["QUORVEL_TOKEN"] = "good";
  Outcome o = run({"auth", "login"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr(R"("persisted":false)"));
  EXPECT_THAT(o.out, HasSubstr(R"("token_source":"env")"));
  EXPECT_FALSE(fs::exists(configFile()));
  EXPECT_EQ(run({"auth", "login", "--save"}).code, 0);
  EXPECT_THAT(file(), HasSubstr("\"token\": \"good\""));
}

TEST_F(Auth, LoginRefusals) {
  Outcome noURL = run({"auth", "login", "--token", "good"});
  EXPECT_EQ(noURL.code, 2);
  EXPECT_THAT(noURL.err, HasSubstr("no base URL configured \u2014 pass --base-url"));

  sys.env["QUORVEL_BASE_URL"] = backend.url();
  Outcome eof = run({"auth", "login", "--token", "   "});
  EXPECT_EQ(eof.code, 2);
  EXPECT_EQ(eof.err.substr(0, 23), "Personal Access Token: ");
  EXPECT_THAT(eof.err, HasSubstr("no token provided"));

  Outcome rejected = run({"auth", "login"}, "bad\n");
  EXPECT_EQ(rejected.code, 3);
  EXPECT_FALSE(fs::exists(configFile()));

  Outcome typed = run({"auth", "login"}, "good\r\n");
  EXPECT_EQ(typed.code, 0) << typed.err;
  EXPECT_THAT(typed.out, HasSubstr(R"("token_source":"prompt")"));
  EXPECT_EQ(backend.requestCount(), 2u);
}

TEST_F(Auth, TokenStatusLogoutAndConfig) {
  sys.env["QUORVEL_TOKEN"] = "from-env";
  EXPECT_EQ(run({"auth", "token", "--output", "json"}).out, "from-env\n");
  Outcome status = run({"auth", "status"});
  EXPECT_EQ(status.out,
            "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"\",\"cli_version\":"
            "\"26.9.54\",\"token_fingerprint\":\"" +
                tokenFingerprint("from-env") + "\",\"token_set\":true}}\n");
  EXPECT_EQ(status.out.find("from-env\""), std::string::npos);
  sys.env.erase("QUORVEL_TOKEN");

  Outcome none = run({"auth", "token"});
  EXPECT_EQ(none.code, 3);
  EXPECT_THAT(none.err, HasSubstr("no token configured"));
  EXPECT_EQ(run({"auth", "status"}).out.find("token_fingerprint"), std::string::npos);

  EXPECT_EQ(run({"config", "path", "--output", "json"}).out, configFile().string() + "\n");
  EXPECT_EQ(run({"config", "set", "base_url", "https://q.example/"}).code, 0);
  EXPECT_EQ(run({"config", "get"}).out,
            "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"https://q.example/\","
            "\"token_set\":false}}\n");
  EXPECT_EQ(run({"auth", "logout"}).out,
            "{\"schema_version\":\"1\",\"data\":{\"status\":\"ok\"}}\n");
  EXPECT_EQ(file(), "{\n  \"base_url\": \"https://q.example/\",\n  \"token\": \"\"\n}");
}

TEST(TokenFingerprint, IsTheStartOfTheSHA256) {
  // sha256("abc") = ba7816bf…
  EXPECT_EQ(tokenFingerprint("abc"), "ba7816bf");
}

TEST(PromptToken, ReadsOneTrimmedLine) {
  std::ostringstream prompt;
  std::istringstream in("  tok  \nsecond\n");
  auto t = promptToken(prompt, in, -1);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "tok");
  EXPECT_EQ(prompt.str(), "Personal Access Token: ");
  std::istringstream longLine(std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(promptToken(prompt, longLine, -1));
}

}  // namespace
}  // namespace quorvel::cmd
