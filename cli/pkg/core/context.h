// Context: cancellation handed to every call that waits.
//
// A context is a cheap shared handle. `background()` is never cancelled. `withCancel(parent)`
// returns a child and the function that cancels it; cancelling a parent cancels its children,
// never the reverse. Waits (`sleepFor`) return early on cancellation, and code that polls (a
// transfer's progress callback) asks `done()`. All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "cli/pkg/core/error.h"

namespace core {

class Context {
 public:
  // Registration of a cancellation callback; unregisters when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    struct state;
    std::weak_ptr<state> owner_;
    std::uint64_t id_ = 0;
    void release();
  };

  static Context background();
  static std::pair<Context, std::function<void()>> withCancel(const Context& parent);

  bool done() const;
  // "context canceled" once cancelled, else nothing.
  std::optional<error> err() const;
  // Waits for `d` or until cancelled; returns false when cancelled first.
  bool sleepFor(std::chrono::nanoseconds d) const;
  // Calls `fn` once on cancellation (at once, on this thread, if already cancelled).
  // `fn` must not block; it may run on the thread that cancels.
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  using state = Registration::state;
  explicit Context(std::shared_ptr<state> s) : state_(std::move(s)) {}
  std::shared_ptr<state> state_;  // null for background
};

}  // namespace core
