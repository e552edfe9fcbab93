// ScopedTimeZone: the process's TZ set for a test's lifetime and restored after, so that a test
// can show that a date does not slip into the machine's local time. Not thread-safe: use it
// only where no other thread reads the environment.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace civil {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace civil
