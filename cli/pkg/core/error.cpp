/*
 * Builds and reads chains of immutable nodes, an error being a shared pointer to its first node.
 * The builders differ only in which node fields they fill; text() chooses its wording from those
 * fields, and unwrap() steps to the next link.
 */
#include "cli/pkg/core/error.h"

namespace core {

struct error::node {
  std::string message;
  // Set by wrap alone: a cause given to with() can be reached through unwrap(), but text() does
  // not add it.
  bool show_cause = false;
  std::shared_ptr<const payload> data;
  std::optional<error> cause;
};

const payload* error::data() const { return node_->data.get(); }

error::error(std::string message)
    : node_(std::make_shared<const node>(node{std::move(message), false, nullptr, std::nullopt})) {}

error error::wrap(std::string message, const error& cause) {
  return error(std::make_shared<const node>(node{std::move(message), true, nullptr, cause}));
}

error error::with(std::shared_ptr<const payload> data, std::optional<error> cause) {
  return error(std::make_shared<const node>(node{{}, false, std::move(data), std::move(cause)}));
}

std::string error::text() const {
  if (node_->data) return node_->data->text();
  if (node_->show_cause && node_->cause) {
    // An empty wrapping message adds no stray ": " before the cause.
    if (node_->message.empty()) return node_->cause->text();
    return node_->message + ": " + node_->cause->text();
  }
  return node_->message;
}

// The pointer leads into this error's node, so it must not outlive the last error sharing that
// node.
const error* error::unwrap() const { return node_->cause ? &*node_->cause : nullptr; }

}  // namespace core
