// WorkerPool: an elastic pool of threads for tasks that may block.
//
// `submit` hands a task to an idle thread, or starts a new thread while fewer than `maxThreads`
// exist, or else queues the task until a thread is free, as long as fewer than `maxQueued`
// tasks wait; beyond that it refuses the task. A thread that finds no work for
// `idleRetire` ends. The destructor lets queued and running tasks finish, then joins every
// thread; it must not be called from a task.
//
// Thread safety: `submit` and the counters may be called from any thread, tasks included.
// Tasks must not throw; an escaping exception ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace httpserver {

class WorkerPool {
 public:
  WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleRetire,
             std::size_t maxQueued = SIZE_MAX);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, with the task dropped, when `maxQueued` tasks already wait for a thread, or when no
  // thread exists and none can be started.
  bool submit(std::function<void()> task);

  std::size_t threads() const;  // threads alive now
  std::size_t busy() const;     // threads running a task now
  std::size_t idle() const;     // threads waiting for a task now

 private:
  // How an idle thread waits: on a word of its own, which the thread that hands it work sets and
  // wakes directly. A condition variable would make the woken thread take the pool's lock
  // marked as contended, so that its release always entered the kernel once more.
  struct Parked {
    std::atomic<std::uint32_t> woken{0};
  };

  void run(std::uint64_t id);
  void reapLocked(std::vector<std::thread>& out);
  Parked* unparkOneLocked();
  static void wake(Parked* p);

  const std::size_t max_;
  const std::chrono::milliseconds idleRetire_;
  const std::size_t maxQueued_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::vector<Parked*> parked_;  // idle threads not yet woken, the most recent last
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> exited_;  // ended threads waiting to be joined
  std::uint64_t nextId_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace httpserver
