// Seams to the outside world: the environment, the home directory and the clock.
//
// Code that reads an environment variable, the home directory or the current time takes a
// `const System&`, so tests can hand it a fixed environment, a temporary home and a fixed "now"
// without touching the process's own. `realSystem()` is the one real implementation.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "cli/pkg/core/error.h"

namespace core {

class System {
 public:
  virtual ~System() = default;
  // The variable's value; empty when unset.
  virtual std::string getenv(const std::string& name) const = 0;
  // The user's home directory, or an error when it cannot be determined.
  virtual result<std::string> home() const = 0;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

const System& realSystem();

// A System for tests: a fixed environment map, a home directory (empty: none) and a clock.
class FakeSystem : public System {
 public:
  std::map<std::string, std::string> env;
  std::string homeDir;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();

  std::string getenv(const std::string& name) const override;
  result<std::string> home() const override;
  std::chrono::system_clock::time_point now() const override { return clock; }
};

}  // namespace core
