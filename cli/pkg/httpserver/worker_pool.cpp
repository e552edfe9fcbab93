#include "cli/pkg/httpserver/worker_pool.h"

namespace httpserver {

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleRetire)
    : max_(maxThreads == 0 ? 1 : maxThreads), idleRetire_(idleRetire) {}

WorkerPool::~WorkerPool() {
  std::map<std::uint64_t, std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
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
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    reapLocked(ended);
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
      wake = true;
    }
  }
  // Woken after the lock is let go, the thread does not run straight into it and wait again.
  if (wake) work_.notify_one();
  for (auto& t : ended) t.join();
  return accepted;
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
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool got = work_.wait_for(lock, idleRetire_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!got) break;  // idle too long: retire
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
