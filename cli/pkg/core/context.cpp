/*
 * Carries cancellation down from parent to child through callbacks held in a shared state.
 * withCancel registers a callback with the parent that cancels the child; cancel sets the flag
 * under the mutex, wakes sleepers and runs the callbacks taken out of the list. Links between
 * states are weak, so neither a parent nor a cancel function keeps a child alive.
 */
#include "cli/pkg/core/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

struct Context::Registration::state {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  Registration parent_link;  // keeps this child registered with its parent

  void cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      run.swap(callbacks);
    }
    cv.notify_all();
    // The callbacks run without the lock, because one that calls onCancel or releases a
    // registration on this context would otherwise lock mu twice and deadlock.
    for (auto& [id, fn] : run) fn();
  }
};

void Context::Registration::release() {
  if (auto s = owner_.lock()) {
    std::lock_guard lock(s->mu);
    std::erase_if(s->callbacks, [&](const auto& cb) { return cb.first == id_; });
  }
  owner_.reset();
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    id_ = other.id_;
    other.owner_.reset();
  }
  return *this;
}

Context::Registration::~Registration() { release(); }

Context Context::background() { return Context(nullptr); }

std::pair<Context, std::function<void()>> Context::withCancel(const Context& parent) {
  auto s = std::make_shared<state>();
  std::weak_ptr<state> weak = s;
  // If the parent is already cancelled, the callback runs at once and the child is returned
  // cancelled.
  s->parent_link = parent.onCancel([weak] {
    if (auto child = weak.lock()) child->cancel();
  });
  return {Context(s), [weak] {
            if (auto child = weak.lock()) child->cancel();
          }};
}

bool Context::done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

std::optional<error> Context::err() const {
  if (done()) return error("context canceled");
  return std::nullopt;
}

bool Context::sleepFor(std::chrono::nanoseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::unique_lock lock(state_->mu);
  // The predicate guards against spurious wake-ups and ends the wait at once if the context was
  // cancelled before it.
  return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  Registration r;
  if (!state_) return r;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      r.owner_ = state_;
      r.id_ = state_->next_id++;
      state_->callbacks.emplace_back(r.id_, std::move(fn));
      return r;
    }
  }
  // Reached only when already cancelled; the empty registration has nothing to unregister.
  fn();
  return r;
}

}  // namespace core
