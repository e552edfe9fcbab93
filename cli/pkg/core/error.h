// error: the one failure value used across the program.
//
// An error is a cheap, immutable value holding a chain: a message or a typed payload, and an
// optional cause. Copies share the chain. Functions that can fail return result<T>, or
// result<void> when there is no value, and build their failures with `fail`.
//
// The text of a plain error is its message; `wrap` joins message and cause text with ": ", the
// cause's text after the wrapping message. A payload error takes its text from the payload alone, so a payload decides for
// itself whether its cause shows. `find<P>` returns the first payload of type P in the chain,
// starting with the error itself; nothing else should walk chains by hand.
//
// Thread safety: an error is immutable once built and may be shared between threads.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace core {

class error;

// A typed payload carried by an error. Derive from it for records such as the API error.
class payload {
 public:
  virtual ~payload() = default;
  virtual std::string text() const = 0;
};

class error {
 public:
  // A leaf error with a message.
  explicit error(std::string message);

  // An error whose text is "message: <cause text>".
  static error wrap(std::string message, const error& cause);

  // An error carrying a payload; its text is the payload's text. `cause` becomes the next link.
  static error with(std::shared_ptr<const payload> data, std::optional<error> cause = {});

  std::string text() const;

  // The next link of the chain, or nullptr.
  const error* unwrap() const;

  // The payload of this link only, when it has type P.
  template <class P>
  const P* as() const {
    return dynamic_cast<const P*>(data());
  }

 private:
  struct node;
  const payload* data() const;
  explicit error(std::shared_ptr<const node> n) : node_(std::move(n)) {}
  std::shared_ptr<const node> node_;
};

// The first payload of type P in the chain of `e`, starting with `e` itself.
template <class P>
const P* find(const error& e) {
  for (const error* cur = &e; cur != nullptr; cur = cur->unwrap()) {
    if (const P* p = cur->as<P>()) return p;
  }
  return nullptr;
}

template <class T>
using result = std::expected<T, error>;

// Shorthand for returning a failure from a function that returns result<T>.
inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }
inline std::unexpected<error> fail(std::string message) {
  return std::unexpected<error>(error(std::move(message)));
}

}  // namespace core
