#include "cli/internal/cmd/signals.h"

#include <pthread.h>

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
  // The watcher sleeps until a signal comes; the scope's end sends it one of its own, so that
  // neither a signal nor the end waits on a polling tick.
  watcher_ = std::thread([this, set] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0 && !stop_.load()) cancel_();
  });
}

SignalScope::~SignalScope() {
  stop_.store(true);
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quorvel::cmd
