#include "cli/internal/cmd/signals.h"

#include <pthread.h>

#include <ctime>

namespace quorvel::cmd {

SignalScope::SignalScope(const core::Context& parent) : ctx_(core::Context::background()) {
  auto [ctx, cancel] = core::Context::withCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  watcher_ = std::thread([this, set] {
    const timespec tick{0, 50'000'000};
    while (!stop_.load()) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) {
        cancel_();
        return;
      }
    }
  });
}

SignalScope::~SignalScope() {
  stop_.store(true);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quorvel::cmd
