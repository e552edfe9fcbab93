#include "cli/pkg/httpserver/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace httpserver {

namespace {

// Waits while `word` holds `value`, until `deadline` on the steady clock (CLOCK_MONOTONIC) or
// for good without one. May return early; callers check the word again.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value,
               const std::chrono::steady_clock::time_point* deadline) {
  timespec ts{};
  if (deadline != nullptr) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch());
    ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  }
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC, which steady_clock reads.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, value,
          deadline != nullptr ? &ts : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

}  // namespace

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleRetire,
                       std::size_t maxQueued)
    : max_(maxThreads == 0 ? 1 : maxThreads), idleRetire_(idleRetire), maxQueued_(maxQueued) {}

WorkerPool::~WorkerPool() {
  std::map<std::uint64_t, std::thread> all;
  std::vector<Parked*> sleepers;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    sleepers.swap(parked_);
  }
  for (Parked* p : sleepers) wake(p);
  // Threads drain the queue before they end; none is started once stopping_ is set.
  {
    std::lock_guard lock(mu_);
    all.swap(threads_);
  }
  for (auto& [id, t] : all) t.join();
}

bool WorkerPool::submit(std::function<void()> task) {
  std::vector<std::thread> ended;
  bool accepted = true;
  Parked* sleeper = nullptr;
  {
    std::lock_guard lock(mu_);
    reapLocked(ended);
    // Tasks beyond the idle threads wait; with every thread started, only so many may.
    std::size_t waiting = queue_.size() > idle_ ? queue_.size() - idle_ : 0;
    if (threads_.size() >= max_ && waiting >= maxQueued_) {
      accepted = false;
    } else {
      queue_.push_back(std::move(task));
      // Idle threads that are already woken but not yet running count against the queue, so a
      // burst of submissions starts enough threads instead of piling onto one waking thread.
      if (queue_.size() > idle_ && threads_.size() < max_ && !stopping_) {
        std::uint64_t id = nextId_++;
        try {
          threads_.emplace(id, std::thread([this, id] { run(id); }));
        } catch (...) {
          // Out of threads: a running thread will reach the task later; with none, refuse it.
          if (threads_.empty()) {
            queue_.pop_back();
            accepted = false;
          }
        }
      } else {
        sleeper = unparkOneLocked();
      }
    }
  }
  // Woken after the lock is let go, the thread does not run straight into it and wait again.
  if (sleeper != nullptr) wake(sleeper);
  for (auto& t : ended) t.join();
  return accepted;
}

WorkerPool::Parked* WorkerPool::unparkOneLocked() {
  if (parked_.empty()) return nullptr;
  // The most recently parked thread is the likeliest to still have its memory in cache.
  Parked* p = parked_.back();
  parked_.pop_back();
  return p;
}

void WorkerPool::wake(Parked* p) {
  p->woken.store(1, std::memory_order_release);
  futexWakeOne(p->woken);
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size() - exited_.size();
}

std::size_t WorkerPool::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::size_t WorkerPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void WorkerPool::reapLocked(std::vector<std::thread>& out) {
  for (std::uint64_t id : exited_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    out.push_back(std::move(it->second));
    threads_.erase(it);
  }
  exited_.clear();
}

void WorkerPool::run(std::uint64_t id) {
  // Lives as long as the thread: a waker that took it off the parked list may still be
  // setting it while this thread gives up waiting.
  Parked self;
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      self.woken.store(0, std::memory_order_relaxed);
      parked_.push_back(&self);
      ++idle_;
      lock.unlock();
      auto deadline = std::chrono::steady_clock::now() + idleRetire_;
      while (self.woken.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < deadline) {
        futexWait(self.woken, 0, &deadline);
      }
      lock.lock();
      --idle_;
      if (self.woken.load(std::memory_order_acquire) != 0) continue;
      auto it = std::find(parked_.begin(), parked_.end(), &self);
      if (it != parked_.end()) {
        parked_.erase(it);
        if (queue_.empty()) break;  // idle too long, and nobody is waking it: retire
        continue;
      }
      // Taken off the list by a waker that has not yet set the word: wait for it, so that it
      // never writes to a thread that has gone.
      lock.unlock();
      while (self.woken.load(std::memory_order_acquire) == 0) futexWait(self.woken, 0, nullptr);
      lock.lock();
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;  // release what the task holds before counting this thread idle
    lock.lock();
    --busy_;
  }
  if (!stopping_) exited_.push_back(id);
}

}  // namespace httpserver
