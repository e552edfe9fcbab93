// Interrupt and terminate signals turned into context cancellation.
//
// While a SignalScope lives, SIGINT and SIGTERM are blocked in the process's threads and a
// watcher thread waits for them; the first one cancels the scope's context. No code runs in a
// signal handler. Create the scope before starting other threads (they inherit the mask);
// destroying it stops the watcher and restores the previous mask.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "cli/pkg/core/context.h"

namespace quorvel::cmd {

class SignalScope {
 public:
  explicit SignalScope(const core::Context& parent);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  const core::Context& context() const { return ctx_; }

 private:
  core::Context ctx_;
  std::function<void()> cancel_;
  sigset_t previous_{};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace quorvel::cmd
