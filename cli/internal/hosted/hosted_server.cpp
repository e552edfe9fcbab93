#include "cli/internal/hosted/hosted_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cli/internal/hosted/admin.h"
#include "cli/internal/hosted/backend_transport.h"
#include "cli/internal/hosted/metrics.h"
#include "cli/pkg/core/heap.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::hosted {
namespace {

// Each connection and each backend request in flight holds a descriptor, and the usual soft
// limit (1024) is far below what a busy endpoint holds; the hard limit is the operator's.
void raiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &r);
  }
}

// The admin listener serves a few quick answers to probes and scrapers on loopback or a private
// network: few workers, small requests.
httpserver::Options adminOptions() {
  httpserver::Options o;
  o.readHeaderTimeout = std::chrono::seconds(10);
  o.bodyLimit = 64 * 1024;
  o.maxWorkers = 8;
  return o;
}

}  // namespace

struct HostedServer::Running {
  std::shared_ptr<Metrics> metrics;  // counted only where someone can read them
  std::shared_ptr<Readiness> readiness;
  std::optional<httpserver::Server> endpoint;
  std::optional<httpserver::Server> admin;
};

HostedServer::HostedServer(Settings settings, jsonlog::Logger logger)
    : settings_(std::move(settings)), logger_(std::move(logger)) {}

HostedServer::~HostedServer() = default;

core::result<void> HostedServer::start() {
  const Settings& s = settings_;
  auto running = std::make_unique<Running>();
  if (!s.adminListen.empty()) {
    auto opened = Metrics::Open();
    if (!opened)
      return core::fail(client::Wrap(client::ErrorCode::Generic, "--admin-listen", opened.error()));
    running->metrics = *opened;
  }
  HTTPOptions endpointOptions = s.endpoint;
  endpointOptions.Logger = logger_;
  endpointOptions.Metrics = running->metrics;
  if (!endpointOptions.HTTPClient) {
    endpointOptions.HTTPClient =
        newBackendTransport(endpointOptions.MaxResponseBytes, running->metrics);
  }
  // Not ready while tokens cannot be checked: a balancer then sends its traffic elsewhere, and
  // each probe tries to bring the checks up again.
  running->readiness = std::make_shared<Readiness>(
      [transport = endpointOptions.HTTPClient] { return transport->canStart(); });
  auto routes = newRoutes(std::move(endpointOptions));
  if (!routes) return core::fail(routes.error());

  httpserver::Options options;
  options.readHeaderTimeout = std::chrono::seconds(10);
  options.bodyLimit = kServerBodyLimit;
  options.maxQueued = s.maxQueuedRequests;
  options.requestTimeout = s.requestTimeout;
  options.admit = routes->admit;
  if (running->metrics) options.onRefuse = countServerRefusals(running->metrics);
  httpserver::Server& endpoint = running->endpoint.emplace(routes->handler, options);

  if (s.endpoint.BackendURL.empty() && s.endpoint.AllowedHosts.empty()) {
    logger_.warn(
        "the backend is derived from each request's Host header and no --allowed-hosts is set: "
        "callers' tokens go to any host a request names");
  }
  if (auto started = endpoint.start(s.listen); !started) {
    return core::fail(
        client::Wrap(client::ErrorCode::Network, "listen " + s.listen, started.error()));
  }
  // Logged once the port is bound, with the address actually bound, so ":0" is usable.
  logger_.info(
      "mcp serving",
      {{"listen", endpoint.address()}, {"path", "/mcp"}, {"backend_url", s.endpoint.BackendURL}});
  // Started after the endpoint, so that /readyz answers only once /mcp does.
  if (running->metrics) {
    httpserver::Server& admin = running->admin.emplace(
        newAdminHandler(running->metrics, running->readiness), adminOptions());
    if (auto started = admin.start(s.adminListen); !started) {
      (void)endpoint.shutdown(s.shutdownLimit);
      return core::fail(
          client::Wrap(client::ErrorCode::Network, "listen " + s.adminListen, started.error()));
    }
    logger_.info("admin serving",
                 {{"listen", admin.address()}, {"paths", "/healthz /readyz /metrics"}});
  }
  running_ = std::move(running);
  return {};
}

std::string HostedServer::address() const {
  return running_ ? running_->endpoint->address() : std::string();
}

std::string HostedServer::adminAddress() const {
  return running_ && running_->admin ? running_->admin->address() : std::string();
}

core::result<void> HostedServer::drain() {
  if (!running_) return {};
  // Not ready at once, then the endpoint's graceful shutdown. The admin listener answers
  // throughout, so probes see the drain, and stops last within what is left of the limit; its
  // answers take no time, so its own shutdown cannot fail the drain.
  running_->readiness->drain();
  auto deadline = std::chrono::steady_clock::now() + settings_.shutdownLimit;
  logger_.info("mcp draining",
               {{"limit_seconds", static_cast<std::int64_t>(settings_.shutdownLimit.count())}});
  core::result<void> stopped = running_->endpoint->shutdown(settings_.shutdownLimit);
  if (running_->admin) {
    auto left = std::max(deadline - std::chrono::steady_clock::now(),
                         std::chrono::steady_clock::duration::zero());
    (void)running_->admin->shutdown(left);
  }
  return stopped;
}

core::result<void> HostedServer::run(const core::Context& ctx) {
  raiseDescriptorLimit();
  core::useHostedHeap();
  if (auto started = start(); !started) return started;
  while (ctx.sleepFor(std::chrono::hours(1))) {
  }
  return drain();
}

}  // namespace quorvel::hosted
