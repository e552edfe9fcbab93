// The admin listener's routes: what an orchestrator or a monitoring system asks of a running
// hosted endpoint, on an address of its own, never beside the callers' /mcp.
//
//   /healthz  200 "ok": the process is alive and answering HTTP.
//   /readyz   200 "ready"; 503 "draining" from the moment `Readiness::drain` is called, so that a
//             load balancer sends no new requests; 503 "cannot check tokens: <why>" while the
//             endpoint's token checks cannot run (each probe tries to bring them up again).
//   /metrics  200 with the Metrics in the Prometheus text format.
//
// GET and HEAD only (any other method gets 405 with Allow "GET, HEAD"); any other path gets 404.
// Every answer carries Cache-Control "no-store".
//
// Thread safety: the handler and a Readiness may be used from any number of threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/internal/hosted/metrics.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/httpserver/message.h"

namespace quorvel::hosted {

class Readiness {
 public:
  Readiness() = default;
  // `tokenChecks` says whether the endpoint's token checks can run now (Transport::canStart).
  explicit Readiness(std::function<core::result<void>()> tokenChecks)
      : tokenChecks_(std::move(tokenChecks)) {}

  void drain() { draining_.store(true); }
  // Why the endpoint should get no traffic now, or nothing when it is ready.
  std::optional<std::string> notReady() const;
  bool ready() const { return !notReady(); }

 private:
  std::atomic<bool> draining_{false};
  std::function<core::result<void>()> tokenChecks_;
};

httpserver::Handler newAdminHandler(std::shared_ptr<const Metrics> metrics,
                                    std::shared_ptr<const Readiness> readiness);

}  // namespace quorvel::hosted
