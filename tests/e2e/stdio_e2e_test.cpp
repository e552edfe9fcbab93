// The binary started as launchers and shells sometimes start it: with a standard descriptor
// closed, or with standard input that cannot be read.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/httpserver/scripted.h"
#include "tests/e2e/process.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// With standard output closed, the first descriptors a library opens (libcurl's wake-up socket
// pair, for one) would take number 1, and the reply would vanish into them while the command
// reported success. The number is taken by /dev/null at start, so the reply cannot be written,
// as with the descriptor closed, and that is reported.
TEST(ClosedDescriptors, AReplyThatCannotBeWrittenIsReported) {
  httpserver::ScriptedServer backend;
  backend.route(
      "GET", "/api/users/me/",
      httpserver::Reply::json(200, R"({"id":5,"email":"ann@example.com","active":true})"));
  e2e::TempDir home;
  e2e::RunOptions stdoutClosed;
  stdoutClosed.closed = {1};
  auto r = e2e::run(
      {QUORVEL_BIN,
       {"auth", "whoami"},
       {{"HOME", home.path()}, {"QUORVEL_BASE_URL", backend.url()}, {"QUORVEL_TOKEN", "t"}},
       ""},
      stdoutClosed);
  EXPECT_EQ(backend.requestCount(), 1u);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, R"({"schema_version":"1","error":{"message":"write output: stream error"}})"
                   "\n");
}

// The message names what could not be read, exactly; why goes beside it, in "cause".
TEST(UnreadableInput, IsAReadFailureNotEmptyInput) {
  struct Case {
    std::vector<std::string> args;
    std::string stdinPath;
    std::vector<int> closed;
    bool configIsADirectory;
    int code;
    std::string message, cause;
  };
  const std::vector<std::string> data = {"tasks", "create", "--confirm", "--data", "-"};
  const std::vector<std::string> login = {"auth", "login", "--base-url", "http://127.0.0.1:9"};
  const Case cases[] = {
      {data, "/", {}, false, 2, "[usage] read --data from stdin", "is a directory"},
      {data, "", {0}, false, 2, "[usage] read --data from stdin", "bad file descriptor"},
      {login, "/", {}, false, 2, "[usage] read token", "is a directory"},
      {login, "", {0}, false, 2, "[usage] read token", "bad file descriptor"},
      {{"auth", "status"}, "", {}, true, 1, "[error] read {config}", "not a regular file"},
  };
  for (const Case& c : cases) {
    e2e::TempDir home;
    const std::string config = home.path() + "/.config/quorvel/config.jsonc";
    if (c.configIsADirectory) std::filesystem::create_directories(config);
    std::string message = c.message;
    if (auto at = message.find("{config}"); at != std::string::npos) {
      message.replace(at, 8, config);
    }
    e2e::RunOptions start;
    start.stdinPath = c.stdinPath;
    start.closed = c.closed;
    auto r = e2e::run({QUORVEL_BIN, c.args, {{"HOME", home.path()}}, ""}, start);
    EXPECT_EQ(r.code, c.code) << message;
    // The last line: a prompt or a warning may come before it.
    EXPECT_THAT(r.err,
                EndsWith(R"({"schema_version":"1","error":{"cause":")" + c.cause + R"(","code":)" +
                         std::to_string(c.code) + R"(,"message":")" + message + "\"}}\n"));
    EXPECT_EQ(r.out, "");
  }
}

TEST(UnreadableInput, EndOfInputStaysEmptyInput) {
  e2e::TempDir home;
  auto data = e2e::run(
      {QUORVEL_BIN, {"tasks", "create", "--confirm", "--data", "-"}, {{"HOME", home.path()}}, ""});
  EXPECT_EQ(data.code, 2);
  EXPECT_THAT(data.err, HasSubstr("--data is empty"));
  e2e::RunOptions devNull;
  devNull.stdinPath = "/dev/null";
  auto login = e2e::run({QUORVEL_BIN,
                         {"auth", "login", "--base-url", "http://127.0.0.1:9"},
                         {{"HOME", home.path()}},
                         ""},
                        devNull);
  EXPECT_EQ(login.code, 2);
  EXPECT_THAT(login.err, HasSubstr("no token provided"));
  EXPECT_THAT(login.err, Not(HasSubstr("read token")));
}

}  // namespace
