/*
 * Starts programs for the end-to-end tests and gathers what they print through pipes. run() sees
 * one program through from start to end, feeding it input and killing it at the deadline.
 * Background leaves its program running: start() comes first, each wait reads both pipes into the
 * same two buffers, and wait() takes the exit status once, after which the object owns no process.
 * Both go through spawn(), which gives the child the environment in Run and not the test's own.
 * TempDir makes a directory and removes it with all it holds.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace e2e {
namespace {

// Starts r.program with r.args and the environment of r (PATH added when missing) under the
// file actions `fa`.
pid_t spawn(const Run& r, const posix_spawn_file_actions_t& fa) {
  std::vector<std::string> argv{r.program};
  argv.insert(argv.end(), r.args.begin(), r.args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::map<std::string, std::string> env = r.env;
  if (!env.contains("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, and takes the program as a path
  // without searching PATH. The pointer arrays point into argv and envs, which must not change
  // before this call.
  if (posix_spawn(&pid, r.program.c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0) {
    throw std::runtime_error("spawn " + r.program);
  }
  return pid;
}

}  // namespace

Result run(const Run& r, const RunOptions& o) {
  int in[2], out[2], err[2];
  // Close-on-exec leaves the child just the copies made by dup2, which do not carry the flag.
  // Otherwise a child, or one spawned at the same time by another thread, would keep extra pipe
  // ends open and the end of input or output would not be seen.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdinPath.empty()) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, o.stdinPath.c_str(), O_RDONLY, 0);
  }
  if (o.stdoutPath.empty()) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, o.stdoutPath.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // File actions run in the order added, so closing last lets o.closed name 0, 1 or 2 and start
  // the program without that stream.
  for (int fd : o.closed) posix_spawn_file_actions_addclose(&fa, fd);

  pid_t pid = spawn(r, fa);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);

  Result res;
  std::size_t written = 0;
  if (r.input.empty()) close(in[1]);
  pollfd fds[3] = {
      {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {r.input.empty() ? -1 : in[1], POLLOUT, 0}};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + o.timeout;
  bool killed = false;
  while (open > 0 || fds[2].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    int ready = poll(fds, 3, killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 1)));
    if (ready < 0) break;
    if (ready == 0 && killed) break;  // a descendant holds the pipes open
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0, which is how the
      // end of a stream is noticed and counted.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? res.out : res.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, r.input.data() + written, r.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == r.input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A death by signal is given as the shell does it: SIGKILL, 9, becomes 137.
  res.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

void Background::start(const Run& r) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  try {
    pid_ = spawn(r, fa);
  } catch (...) {
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    throw;
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  fds_[0] = out[0];
  fds_[1] = err[0];
}

std::vector<std::string> Background::start(const std::string& program,
                                           const std::vector<std::string>& args) {
  start(Run{.program = program, .args = args, .env = {}, .input = {}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // "ready" must be a whole line, either the first or after another, so "already" does not count.
  // Output of "a\nready\n" returns {"a", "ready"}; the loop below relies on that line being there.
  while (out_.find("\nready\n") == std::string::npos && !out_.starts_with("ready\n")) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) {
      throw std::runtime_error(program + " ended before it was ready");
    }
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t nl = out_.find('\n', at);
    lines.push_back(out_.substr(at, nl - at));
    if (lines.back() == "ready") return lines;
    at = nl + 1;
  }
}

// Waits once, up to limit. True means that something happened, which may be just a pipe closing;
// false means a timeout, a failed poll or both pipes closed.
bool Background::readSome(std::chrono::milliseconds limit) {
  pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  if (p[0].fd < 0 && p[1].fd < 0) return false;
  if (poll(p, 2, static_cast<int>(limit.count())) <= 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = read(p[i].fd, buf, sizeof buf);
    if (n <= 0) {
      close(fds_[i]);
      fds_[i] = -1;
    } else {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool Background::waitForErr(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (err_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) return false;
  }
  return true;
}

int Background::stop(int sig) {
  signal(sig);
  return wait();
}

void Background::signal(int sig) {
  // The check matters because kill() with 0 or -1 would signal a whole group of processes or every
  // one it may reach.
  if (pid_ > 0) kill(pid_, sig);
}

int Background::wait() {
  if (pid_ <= 0) return -1;
  // The pipes are emptied before waitpid because a child blocked on a full pipe would not exit.
  while (readSome(std::chrono::seconds(60))) {
  }
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Background::~Background() {
  if (pid_ > 0) stop();
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace e2e
