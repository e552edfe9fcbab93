/*
 * Drives the auth and config commands through `runCommand` against a scripted HTTP server and a
 * fake system, then compares exit codes, output text and the saved config file. The fixture gives
 * each test an empty home directory and a server that accepts one token. Runs within a test share
 * `sys` and that home, so an environment variable or a file left by one run decides what the next
 * one sees, and the order of the steps matters. The tests at the end call `tokenFingerprint` and
 * `promptToken` directly, with string streams, pipes and a directory as input.
 */
#include "cli/internal/cmd/auth.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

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
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory.
    home = fs::temp_directory_path() /
           ("quorvel-auth-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run with the same process id may have left, since TearDown would not
    // have run then.
    fs::remove_all(home);
    fs::create_directories(home);
    sys.homeDir = home.string();
    backend.route("GET", "/api/users/me/", [](const httpserver::RecordedRequest& r) {
      // The whole header value is compared, so a token sent with its surrounding blanks would get
      // the 401.
      if (r.headers.get("Authorization") != "Bearer good") {
        return Reply::json(401, R"({"detail":"Invalid token."})");
      }
      return Reply::json(200, R"({"id":5,"email":"ann@example.com","active":true})");
    });
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path configFile() const { return home / ".config/quorvel/config.jsonc"; }
  // A missing file reads as an empty string, so a content check then fails without an exception.
  std::string file() const {
    std::ifstream f(configFile());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  Outcome run(std::vector<std::string> args, std::string input = "") {
    return runCommand(args, sys, input);
  }
};

TEST_F(Auth, LoginByFlagSavesWithTheBaseURLAsGiven) {
  // The blanks around the token are trimmed before it is sent and saved, while the slash ending
  // the URL is kept in the file yet not doubled in the request target.
  Outcome o = run({"auth", "login", "--base-url", backend.url() + "/", "--token", " good "});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"" + backend.url() +
                       "/\",\"persisted\":true,\"status\":\"ok\",\"token_source\":\"flag\","
                       "\"user\":{\"email\":\"ann@example.com\",\"id\":5}}}\n");
  EXPECT_EQ(backend.requests().back().target, "/api/users/me/");
  EXPECT_EQ(file(), "{\n  \"base_url\": \"" + backend.url() + "/\",\n  \"token\": \"good\"\n}");
  // The mask drops the set-id and sticky bits, which a directory can inherit from its parent, and
  // leaves the nine mode bits: 0600 for the file, 0700 for its directory.
  EXPECT_EQ(fs::status(configFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(configFile().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(configFile().string() + ".tmp"));
}

TEST_F(Auth, LoginFromTheEnvironmentSavesOnlyWhenAsked) {
  sys.env["QUORVEL_BASE_URL"] = backend.url();
  sys.env["QUORVEL_TOKEN"] = "good";
  // A token from the environment is checked with the server but not written to disk until `--save`
  // is given.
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
  // A blank `--token` trims to nothing, so login falls back to the prompt, which meets the end of
  // the empty input.
  Outcome eof = run({"auth", "login", "--token", "   "});
  EXPECT_EQ(eof.code, 2);
  // The prompt is 23 characters long and goes to the error stream, keeping standard output free
  // for the result.
  EXPECT_EQ(eof.err.substr(0, 23), "Personal Access Token: ");
  EXPECT_THAT(eof.err, HasSubstr("no token provided"));

  // The 401 turns into exit code 3, and the file is not created because the check comes before the
  // save.
  Outcome rejected = run({"auth", "login"}, "bad\n");
  EXPECT_EQ(rejected.code, 3);
  EXPECT_FALSE(fs::exists(configFile()));

  Outcome typed = run({"auth", "login"}, "good\r\n");
  EXPECT_EQ(typed.code, 0) << typed.err;
  EXPECT_THAT(typed.out, HasSubstr(R"("token_source":"prompt")"));
  // The two logins that reached the server are "bad" and "good"; the earlier refusals sent
  // nothing.
  EXPECT_EQ(backend.requestCount(), 2u);
}

TEST_F(Auth, TokenStatusLogoutAndConfig) {
  sys.env["QUORVEL_TOKEN"] = "from-env";
  // The token is printed bare even with JSON output asked for.
  EXPECT_EQ(run({"auth", "token", "--output", "json"}).out, "from-env\n");
  Outcome status = run({"auth", "status"});
  EXPECT_EQ(status.out,
            "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"\",\"cli_version\":"
            "\"" QUORVEL_VERSION "\",\"token_fingerprint\":\"" +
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
  // Logout blanks the token but keeps its key and the base URL.
  EXPECT_EQ(file(), "{\n  \"base_url\": \"https://q.example/\",\n  \"token\": \"\"\n}");
}

// The password of a base URL with user information never shows in an output.
TEST_F(Auth, OutputsMaskThePasswordOfTheBaseURL) {
  const std::string url = "http://ann:s3cret@" + backend.url().substr(7);
  const std::string masked = "http://ann:xxxxx@" + backend.url().substr(7);
  EXPECT_EQ(run({"config", "set", "base_url", url}).code, 0);
  Outcome get = run({"config", "get"});
  EXPECT_EQ(get.out, "{\"schema_version\":\"1\",\"data\":{\"base_url\":\"" + masked +
                         "\",\"token_set\":false}}\n");
  // The base URL comes from the file here. Success also shows that the bearer header is still sent
  // when the URL carries user information.
  Outcome login = run({"auth", "login", "--token", "good"});
  ASSERT_EQ(login.code, 0) << login.err;
  Outcome status = run({"auth", "status"});
  for (const Outcome& o : {get, login, status}) {
    EXPECT_THAT(o.out, HasSubstr(masked));
    EXPECT_EQ(o.out.find("s3cret"), std::string::npos) << o.out;
  }
  EXPECT_THAT(file(), HasSubstr(url));  // the file keeps what was set
}

// Commands that save load the file twice, once more under the lock, and warn once.
TEST_F(Auth, SavingCommandsWarnOnceAboutAWideMode) {
  auto widen = [&] {
    fs::create_directories(configFile().parent_path());
    std::ofstream(configFile()) << R"({"base_url": ")" << backend.url() << R"("})";
    // Set explicitly because the mode of a new file depends on the umask; repeated for each
    // command because a save narrows it to 0600.
    fs::permissions(configFile(), fs::perms(0644));
  };
  const std::vector<std::vector<std::string>> commands = {
      {"config", "set", "base_url", backend.url()},
      {"auth", "login", "--token", "good"},
      {"auth", "logout"},
  };
  for (const auto& args : commands) {
    widen();
    Outcome o = run(args);
    EXPECT_EQ(o.code, 0) << o.err;
    // Comparing the whole error text catches a second warning too.
    EXPECT_EQ(o.err, "warning: " + configFile().string() +
                         " has permissions 0644; tokens are sensitive \u2014 chmod 600\n");
    EXPECT_EQ(fs::status(configFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A token that cannot go into a header is a usage error that leaves the token out, whichever
// command and source meet it, and nothing is sent.
TEST_F(Auth, ATokenWithALineBreakIsAUsageError) {
  sys.env["QUORVEL_BASE_URL"] = backend.url();
  struct Case {
    std::vector<std::string> args;
    std::string envToken;
  };
  // The NUL case passes its length, 3 + 1 + 3 = 7, because a plain C string would end at the NUL.
  // Line ends in an environment token are refused, not trimmed as at the prompt.
  const Case cases[] = {
      {{"projects", "list"}, "sec\r"},
      {{"auth", "whoami"}, "sec\nret"},
      {{"users", "me"}, std::string("sec\0ret", 7)},
      {{"mcp"}, "sec\r\n"},
      {{"auth", "login", "--token", "sec\nret"}, ""},
  };
  for (const Case& c : cases) {
    // An empty `envToken` stands for an unset variable.
    if (c.envToken.empty()) {
      sys.env.erase("QUORVEL_TOKEN");
    } else {
      sys.env["QUORVEL_TOKEN"] = c.envToken;
    }
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0] << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr("[usage] token contains a line break or NUL character"));
    EXPECT_EQ(o.err.find("sec"), std::string::npos) << o.err;
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST(TokenFingerprint, IsTheStartOfTheSHA256) {
  // sha256("abc") = ba7816bf…
  EXPECT_EQ(tokenFingerprint("abc"), "ba7816bf");
}

TEST(PromptToken, ReadsOneTrimmedLine) {
  std::ostringstream prompt;
  std::istringstream in("  tok  \nsecond\n");
  // With -1 as descriptor the line is read from the stream.
  auto t = promptToken(prompt, in, -1);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "tok");
  EXPECT_EQ(prompt.str(), "Personal Access Token: ");
  // One byte over the limit of 1,048,576 fails; below, exactly that many pass, as the newline is
  // not counted.
  std::istringstream longLine(std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(promptToken(prompt, longLine, -1));
  std::istringstream exact(std::string(1 << 20, 'x') + "\n");
  auto atLimit = promptToken(prompt, exact, -1);
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->size(), std::size_t{1} << 20);
}

// A prompt's stream that tells when the prompt has been flushed, the step before reading.
struct PromptSeen : std::stringbuf {
  std::promise<void> shown;
  bool told = false;
  int sync() override {
    // A promise can be set once and throws the second time, so later flushes must skip it.
    if (!std::exchange(told, true)) shown.set_value();
    return 0;
  }
};

// From a descriptor, input that cannot be read is an error, not an empty token.
TEST(PromptToken, ReadsTheDescriptorAndReportsWhatCannotBeRead) {
  std::ostringstream prompt;
  // Left empty, so a token can come from nowhere but the descriptor.
  std::istringstream unused;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "tok\r\n", 5), 5);
  ::close(p[1]);
  auto piped = promptToken(prompt, unused, p[0]);
  ::close(p[0]);
  ASSERT_TRUE(piped);
  EXPECT_EQ(*piped, "tok");

  // A descriptor left non-blocking by whoever started us is waited on, not taken for empty. The
  // line is written once the prompt is out, that is once reading has begun on an empty pipe.
  ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
  PromptSeen seen;
  std::ostream watched(&seen);
  // Waits for the flush before writing; if `promptToken` read without flushing its prompt, this
  // thread and the join would hang.
  std::thread late([w = p[1], shown = seen.shown.get_future()] {
    shown.wait();
    EXPECT_EQ(::write(w, "late\n", 5), 5);
    ::close(w);
  });
  auto waited = promptToken(watched, unused, p[0]);
  // Joined before the assertion, which may return early: destroying a joinable thread ends the
  // process.
  late.join();
  ::close(p[0]);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(*waited, "late");

  // Opening a directory for reading succeeds; it is the read that fails.
  int dir = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto fromDir = promptToken(prompt, unused, dir);
  ::close(dir);
  ASSERT_FALSE(fromDir);
  EXPECT_EQ(fromDir.error().text(), "is a directory");
}

}  // namespace
}  // namespace quorvel::cmd
