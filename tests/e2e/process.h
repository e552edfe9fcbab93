// Runs a built program as a user would: arguments, a controlled environment, standard input,
// and its standard output, standard error and exit status captured.
//
// The environment is exactly what the caller passes (plus PATH when not given), so a test never
// sees the developer's own configuration. Each run gets a fresh temporary HOME unless one is set.
#pragma once

#include <chrono>
#include <map>
#include <string>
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

// A program left running in the background (a sandbox instance), stopped with SIGTERM when
// the object goes away. `start` returns the lines it printed up to and including "ready".
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  std::vector<std::string> start(const std::string& program, const std::vector<std::string>& args);

 private:
  int pid_ = -1;
  int out_ = -1;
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
