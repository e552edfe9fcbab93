#include "cli/pkg/core/context.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsAWaitAndReachesChildrenOnly) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);

  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());

  auto [other, cancelOther] = Context::withCancel(parent);
  // The canceller is let go as this thread begins its wait: it must first be woken, while this
  // thread runs straight on into the wait, so the cancel lands on a wait in progress.
  std::promise<void> waiting;
  std::thread t([&, cancel = cancelParent] {
    waiting.get_future().wait();
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  waiting.set_value();
  EXPECT_FALSE(other.sleepFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  ASSERT_TRUE(other.err().has_value());
  EXPECT_EQ(other.err()->text(), "context canceled");
}

TEST(Context, OnCancelRunsOnceAndNotAfterRelease) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int fired = 0, released = 0;
  auto keep = ctx.onCancel([&] { ++fired; });
  {
    auto gone = ctx.onCancel([&] { ++released; });
  }
  cancel();
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(released, 0);
  auto late = ctx.onCancel([&] { ++fired; });  // already cancelled: runs at once
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(Context::background().sleepFor(1ms));
}

}  // namespace
}  // namespace core
