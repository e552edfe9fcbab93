/*
 * Builds the outgoing transport from fixed limits and the caller's cap on body size.
 */
#include "cli/internal/hosted/backend_transport.h"

#include <chrono>

namespace quorvel::hosted {

std::shared_ptr<const client::Transport> newBackendTransport(std::size_t maxResponseBytes,
                                                             std::shared_ptr<Metrics> metrics) {
  client::TransportOptions o{.attemptTimeout = std::chrono::seconds(30),
                             // Enough that a busy endpoint keeps its backend connections open.
                             .maxIdleHandles = 256,
                             .maxBodyBytes = maxResponseBytes,
                             .crossOriginRedirects = false};
  // Without metrics the observer stays unset. The lambda keeps its own shared pointer, so the
  // Metrics cannot be destroyed while the observer still exists.
  if (metrics) {
    o.observer = [metrics](const core::result<client::HTTPResponse>& result,
                           std::chrono::steady_clock::duration elapsed) {
      metrics->backendRequest(result, elapsed);
    };
  }
  return client::NewTransport(std::move(o));
}

}  // namespace quorvel::hosted
