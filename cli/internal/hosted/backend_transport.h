// The hosted endpoint's outgoing transport: the one Transport that carries every backend
// exchange, the tool calls' and the token checks', made once at start-up and shared by every
// request. It keeps idle connections for reuse (up to 256 pooled handles for the tools, 8 idle
// connections for the checks), reads at most `maxResponseBytes` of an answer, follows no
// redirect to another origin, and counts every exchange in `metrics` when given.
#pragma once

#include <cstddef>
#include <memory>

#include "cli/internal/hosted/metrics.h"
#include "cli/pkg/quorvelclient/transport.h"

namespace quorvel::hosted {

std::shared_ptr<const client::Transport> newBackendTransport(std::size_t maxResponseBytes,
                                                             std::shared_ptr<Metrics> metrics);

}  // namespace quorvel::hosted
