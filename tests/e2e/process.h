// Runs a built program as a user would: arguments, a controlled environment, standard input,
// and its standard output, standard error and exit status captured.
//
// The environment is exactly what the caller passes (plus PATH when not given), so a test never
// sees the developer's own configuration. Each run gets a fresh temporary HOME unless one is set.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Result {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct Run {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string input;
};

// Less usual starts, and a limit on the run.
struct RunOptions {
  std::string stdinPath;    // when set, standard input is this path opened read-only instead
  std::string stdoutPath;   // when set, standard output is this path opened write-only instead
  std::vector<int> closed;  // standard descriptors (0, 1, 2) the program starts without
  std::chrono::milliseconds timeout{60'000};  // then the program is killed (code 128 + 9)
};

Result run(const Run& r, const RunOptions& o = {});

// A program left running in the background (a sandbox instance, a hosted endpoint) with its
// standard input on /dev/null and its standard output and standard error collected as they come;
// stopped with SIGTERM when the object goes away.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Starts the program of `r` with its environment as run() gives it (r.input is not used).
  void start(const Run& r);
  // A sandbox instance: starts it and returns the lines it printed up to and including "ready".
  std::vector<std::string> start(const std::string& program, const std::vector<std::string>& args);

  // Reads until `text` has appeared on standard error; false when the program closed its
  // streams or `limit` passed first.
  bool waitForErr(std::string_view text, std::chrono::milliseconds limit = kWait);
  // Sends `sig` and returns the exit status (or 128 + signal) once the program has ended and
  // its streams are read to the end.
  int stop(int sig = 15);
  // The two halves of stop: the signal alone, and the wait for the end.
  void signal(int sig);
  int wait();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static constexpr std::chrono::milliseconds kWait{10'000};
  // Reads what one of the streams has within `limit`; false when both are closed or nothing came.
  bool readSome(std::chrono::milliseconds limit);

  int pid_ = -1;
  int fds_[2] = {-1, -1};  // standard output, standard error
  std::string out_, err_;
};

// A temporary directory removed with its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace e2e
