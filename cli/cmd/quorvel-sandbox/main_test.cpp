// The quorvel-sandbox binary run as scripts run it: the lines it prints, serving, and stopping
// on a signal.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/httpserver/test_client.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using json = nlohmann::json;

// A child process with its standard output and error on pipes. Killed if still running when
// destroyed, so a failing test leaves nothing behind.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    args.insert(args.begin(), QUORVEL_SANDBOX_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // The next line of standard output without its line feed; empty at end of output or after
  // 30 seconds without one.
  std::string line() {
    for (;;) {
      std::size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      if (!fill(out_, buf_)) return std::exchange(buf_, {});
    }
  }
  // Everything left on standard output / standard error, up to its end.
  std::string stdoutText() {
    while (fill(out_, buf_)) {
    }
    return std::exchange(buf_, {});
  }
  std::string stderrText() {
    std::string all;
    while (fill(err_, all)) {
    }
    return all;
  }
  void signal(int sig) { kill(pid_, sig); }
  // The exit status, or -1 when the process has not exited within 30 seconds.
  // A process descriptor becomes readable when the process exits: the wait is on that event.
  int wait() {
    int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (exitFd < 0) return -1;
    pollfd p{exitFd, POLLIN, 0};
    bool ended = poll(&p, 1, 30000) == 1;
    close(exitFd);
    int status = 0;
    if (!ended || waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static bool fill(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string buf_;
};

// Reads the start-up lines up to "ready"; answers the port of the base URL.
int readStartup(Child& c, std::vector<std::string>* lines = nullptr) {
  int port = 0;
  for (std::string l = c.line(); !l.empty() && l != "ready"; l = c.line()) {
    if (l.starts_with("base_url http://127.0.0.1:")) port = std::stoi(l.substr(26));
    if (lines) lines->push_back(l);
  }
  return port;
}

json get(int port, const std::string& target, const std::string& token = "sandbox-read-write") {
  auto res =
      httpserver::roundTrip(port, "GET", target, {}, "Authorization: Bearer " + token + "\r\n");
  EXPECT_TRUE(res.has_value());
  if (!res) return json();
  return json{{"status", res->status}, {"body", json::parse(res->body, nullptr, false)}};
}

TEST(SandboxBinary, PrintsItsLinesServesAndStopsOnEitherSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    Child c({"--listen", "127.0.0.1:0", "--today", "2024-05-15"});
    std::vector<std::string> lines;
    int port = readStartup(c, &lines);
    ASSERT_GT(port, 0);
    EXPECT_THAT(lines, ElementsAre(MatchesRegex("base_url http://127\\.0\\.0\\.1:[0-9]+"),
                                   "token read_write sandbox-read-write",
                                   "token read_only sandbox-read-only", "token off sandbox-mcp-off",
                                   "token legacy sandbox-legacy", "today 2024-05-15"));
    json task = get(port, "/api/tasks/7/");
    EXPECT_EQ(task["status"], 200);
    EXPECT_EQ(task["body"]["end"], "2024-05-14");
    EXPECT_EQ(get(port, "/api/mcp/access/", "sandbox-mcp-off")["status"], 403);
    c.signal(sig);
    EXPECT_EQ(c.wait(), 0) << "signal " << sig;
    EXPECT_EQ(c.line(), "");  // nothing more on standard output
  }
}

TEST(SandboxBinary, OptionsChangeWhatItServes) {
  Child c({"--listen", "127.0.0.1:0", "--no-mcp-access", "--bulk", "120"});
  int port = readStartup(c);
  ASSERT_GT(port, 0);
  EXPECT_EQ(get(port, "/api/mcp/access/")["status"], 404);
  EXPECT_EQ(get(port, "/api/projects/?page_size=1")["body"]["count"], 128);
  c.signal(SIGTERM);
  EXPECT_EQ(c.wait(), 0);

  // The authorization server describes the endpoint it is told of, and names itself as issuer.
  Child oauth({"--listen", "127.0.0.1:0", "--mcp-url", "http://127.0.0.1:9/mcp"});
  port = readStartup(oauth);
  ASSERT_GT(port, 0);
  json resource = get(port, "/.well-known/oauth-protected-resource/mcp", "");
  EXPECT_EQ(resource["status"], 200);
  EXPECT_EQ(resource["body"]["resource"], "http://127.0.0.1:9/mcp");
  std::string self = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(resource["body"]["authorization_servers"], json::array({self}));
  EXPECT_EQ(get(port, "/.well-known/oauth-authorization-server", "")["body"]["issuer"], self);
  oauth.signal(SIGTERM);
  EXPECT_EQ(oauth.wait(), 0);
}

TEST(SandboxBinary, HelpSaysWhatItIs) {
  Child c({"--help"});
  std::string text = c.stdoutText();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_THAT(text,
              HasSubstr("stand-in Quorvel instance for tests and demos, not a real instance"));
  EXPECT_THAT(text, HasSubstr("--listen"));
}

TEST(SandboxBinary, RefusesBadInputAndABusyAddress) {
  Child first({"--listen", "127.0.0.1:0"});
  int port = readStartup(first);
  ASSERT_GT(port, 0);
  Child busy({"--listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(busy.wait(), 1);
  EXPECT_THAT(busy.stderrText(), HasSubstr("quorvel-sandbox: listen on 127.0.0.1:"));

  Child badDay({"--today", "2024-02-30"});
  EXPECT_EQ(badDay.wait(), 2);
  EXPECT_THAT(badDay.stderrText(), HasSubstr("--today must be a date in YYYY-MM-DD form"));
  Child badUser({"--oauth-user", "nobody"});
  EXPECT_EQ(badUser.wait(), 2);
  EXPECT_THAT(badUser.stderrText(), HasSubstr("--oauth-user must be the label of a demo token"));
  Child badURL({"--mcp-url", "ftp://127.0.0.1/mcp"});
  EXPECT_EQ(badURL.wait(), 2);
  EXPECT_THAT(badURL.stderrText(), HasSubstr("--mcp-url must be an http or https URL"));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
