#include "cli/internal/cmd/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace quorvel::cmd {
namespace {

// Runs `body` in a child process, so that signals sent to the process reach no test thread, and
// returns its exit status.
template <class F>
int inChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(SignalScope, AnInterruptOrTerminateCancelsTheContext) {
  for (int sig : {SIGINT, SIGTERM}) {
    EXPECT_EQ(inChild([sig] {
                SignalScope scope(core::Context::background());
                kill(getpid(), sig);
                // A generous bound: the watcher is woken by the signal itself.
                if (!scope.context().sleepFor(std::chrono::seconds(10))) return 0;
                return 1;
              }),
              0)
        << sig;
  }
}

TEST(SignalScope, EndingTheScopeCancelsNothingAndRestoresTheMask) {
  EXPECT_EQ(inChild([] {
              core::Context ctx = core::Context::background();
              {
                SignalScope scope(core::Context::background());
                ctx = scope.context();
              }
              if (ctx.done()) return 1;
              sigset_t now;
              pthread_sigmask(SIG_SETMASK, nullptr, &now);
              return sigismember(&now, SIGTERM) == 0 ? 0 : 2;
            }),
            0);
}

}  // namespace
}  // namespace quorvel::cmd
