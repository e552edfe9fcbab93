#include "cli/pkg/httpserver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace httpserver {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it, and that counts who is waiting.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// Polls a condition that becomes true on its own; gives up after a generous limit.
template <class F>
bool eventually(F f) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (f()) return true;
  }
  return f();
}

TEST(WorkerPool, StartsThreadsUpToTheCapThenQueues) {
  Gate gate;
  std::atomic<int> done = 0;
  {
    WorkerPool pool(2, 30s);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        gate.pass();
        ++done;
      }));
    }
    ASSERT_TRUE(gate.waitEntered(2));
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_EQ(pool.busy(), 2u);
    EXPECT_EQ(gate.entered(), 2);  // the third waits for a free thread
    gate.open();
  }  // the destructor runs the queued task before joining
  EXPECT_EQ(done, 3);
}

TEST(WorkerPool, RefusesTasksBeyondTheQueueAndTakesThemAgainOnceItDrains) {
  Gate gate;
  std::atomic<int> done = 0;
  {
    WorkerPool pool(2, 30s, 1);
    auto task = [&] {
      gate.pass();
      ++done;
    };
    ASSERT_TRUE(pool.submit(task));
    ASSERT_TRUE(pool.submit(task));
    ASSERT_TRUE(gate.waitEntered(2));
    EXPECT_TRUE(pool.submit(task));   // the one place in the queue
    EXPECT_FALSE(pool.submit(task));  // refused at once, never run
    gate.open();
    ASSERT_TRUE(eventually([&] { return done == 3 && pool.idle() == 2; }));
    EXPECT_TRUE(pool.submit(task));
  }
  EXPECT_EQ(done, 4);
}

TEST(WorkerPool, BlockingTasksRunAtOnce) {
  // Every task waits until all have started: this only finishes if they run side by side.
  constexpr int kTasks = 64;
  Gate gate;
  WorkerPool pool(1024, 30s);
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(gate.waitEntered(kTasks));
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kTasks));
  gate.open();
}

TEST(WorkerPool, ReusesAnIdleThread) {
  WorkerPool pool(8, 30s);
  std::atomic<int> ran = 0;
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  ASSERT_TRUE(pool.submit([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 2; }));
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, RetiresIdleThreads) {
  WorkerPool pool(8, 5ms);
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { gate.pass(); }));
  ASSERT_TRUE(gate.waitEntered(3));
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // A retired pool starts again on demand.
  std::atomic<bool> ran = false;
  ASSERT_TRUE(pool.submit([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

// Threads retire while others hand them work: no task may be left in the queue with every thread
// asleep or gone.
TEST(WorkerPool, EveryTaskRunsWhileThreadsRetireAndWake) {
  constexpr int kSubmitters = 4, kTasks = 3000;
  std::atomic<int> ran = 0;
  WorkerPool pool(3, 1ms);
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++ran; }));
        // Pauses about as long as the idle limit, so threads retire between bursts.
        if ((i + s) % 97 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (auto& t : submitters) t.join();
  EXPECT_TRUE(eventually([&] { return ran == kSubmitters * kTasks; })) << ran;
}

}  // namespace
}  // namespace httpserver
