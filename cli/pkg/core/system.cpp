/*
 * Implements the environment, home directory and clock twice: from the process itself, and from
 * plain fields a test can set. Both report a missing home with the same error text.
 */
#include "cli/pkg/core/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace core {
namespace {

class RealSystem : public System {
 public:
  std::string getenv(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  }
  result<std::string> home() const override {
    // HOME wins when it is set and not empty; otherwise the user database entry for the real user
    // id is tried.
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
      return std::string(pw->pw_dir);
    }
    return fail("$HOME is not defined");
  }
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const System& realSystem() {
  static const RealSystem sys;
  return sys;
}

std::string FakeSystem::getenv(const std::string& name) const {
  auto it = env.find(name);
  // Looked up with find because the method is const and operator[] would insert the missing name.
  return it == env.end() ? "" : it->second;
}

result<std::string> FakeSystem::home() const {
  if (homeDir.empty()) return fail("$HOME is not defined");
  return homeDir;
}

}  // namespace core
