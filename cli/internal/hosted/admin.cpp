/*
 * Matches the request path exactly, builds the answer, and lets an outer wrapper add the header
 * that all answers share. The path is tested before the method, so a POST to an unknown path gets
 * 404, not 405.
 */
#include "cli/internal/hosted/admin.h"

#include <string>

#include "cli/pkg/mcpserver/http.h"

namespace quorvel::hosted {
namespace {

httpserver::Response answer(const std::shared_ptr<const Metrics>& metrics,
                            const Readiness& readiness, const httpserver::Request& req) {
  if (req.path != "/healthz" && req.path != "/readyz" && req.path != "/metrics") {
    return mcpserver::plainError(404, "404 page not found");
  }
  if (req.method != "GET" && req.method != "HEAD") {
    httpserver::Response r = mcpserver::plainError(405, "method not allowed");
    r.headers.add("Allow", "GET, HEAD");
    return r;
  }
  if (req.path == "/healthz") return httpserver::Response::text(200, "ok\n");
  if (req.path == "/readyz") {
    std::optional<std::string> why = readiness.notReady();
    return why ? httpserver::Response::text(503, *why + "\n")
               : httpserver::Response::text(200, "ready\n");
  }
  // Just /metrics is left here, since the first test turned other paths away.
  core::result<std::string> text = metrics->exposition();
  if (!text) return mcpserver::plainError(500, "the metrics could not be written out");
  httpserver::Response r;
  r.headers.add("Content-Type", std::string(kExpositionType));
  r.body = std::move(*text);
  return r;
}

}  // namespace

// Draining is tested first, so once it is set the token checks are no longer run. Without a check
// function the endpoint counts as ready until then.
std::optional<std::string> Readiness::notReady() const {
  if (draining_.load()) return "draining";
  if (tokenChecks_) {
    if (core::result<void> up = tokenChecks_(); !up) {
      return "cannot check tokens: " + up.error().text();
    }
  }
  return std::nullopt;
}

// The handler shares ownership of both objects, so they live as long as it does. `readiness` must
// not be null.
httpserver::Handler newAdminHandler(std::shared_ptr<const Metrics> metrics,
                                    std::shared_ptr<const Readiness> readiness) {
  return [metrics = std::move(metrics),
          readiness = std::move(readiness)](const httpserver::Request& req) {
    httpserver::Response r = answer(metrics, *readiness, req);
    r.headers.add("Cache-Control", "no-store");
    return r;
  };
}

}  // namespace quorvel::hosted
