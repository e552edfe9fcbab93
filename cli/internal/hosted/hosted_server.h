// HostedServer: the hosted endpoint's life, from binding its address to the end of its drain.
//
// Settings is what an operator chooses (`quorvel mcp serve` fills it from its options and the
// environment); each member's default is the command's, and its help shows it from here.
//
// Life cycle: construct, `start` (opens the metrics when an admin address is set, builds the
// route table, binds the endpoint and then the admin listener, so that /readyz answers only once
// /mcp does; each start is logged with the address actually bound), serve, `drain`. /readyz also
// answers 503 while the outgoing transport cannot check tokens (Transport::canStart). The drain
// turns /readyz to 503 at once, stops the endpoint gracefully within `shutdownLimit` (it stops
// accepting, closes idle connections, answers the requests it has read), and stops the admin
// listener last within what is left of the limit, so that probes see the drain throughout.
// `run` is the whole life as the command lives it: the process tuned for serving, `start`, serve
// until the context it is handed (cancelled by SIGINT or SIGTERM) is done, then `drain`.
//
// Failures carry the command's exit codes: an address that cannot be listened on is code 6
// ("listen <address>"), a metrics module that cannot be loaded is "--admin-listen: <why>", and a
// request still running when the limit ends fails the drain ("deadline exceeded", status 1).
//
// Thread safety: one thread calls the members, in the order above; the servers run their own.
// The destructor stops at once whatever still runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "cli/internal/hosted/http.h"
#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/jsonlog/logger.h"

namespace quorvel::hosted {

struct Settings {
  // The endpoint's address, "host:port" or ":port" for every interface.
  std::string listen = ":8080";
  // The address of /healthz, /readyz and /metrics; empty: none, and nothing is counted.
  std::string adminListen;
  // The endpoint's own options: its backend, the allow-lists, the fair shares and bounds. Its
  // logger and metrics are the server's to set.
  HTTPOptions endpoint;
  // Requests waiting for a worker when all are busy; more get 503.
  std::size_t maxQueuedRequests = 1024;
  // The overall time of one request: its token check, backend calls, retries and their waits.
  std::chrono::milliseconds requestTimeout{30'000};
  // The longest the drain may take.
  std::chrono::seconds shutdownLimit{10};
};

class HostedServer {
 public:
  HostedServer(Settings settings, jsonlog::Logger logger);
  ~HostedServer();
  HostedServer(const HostedServer&) = delete;
  HostedServer& operator=(const HostedServer&) = delete;

  core::result<void> start();
  // The addresses bound, once started; the admin one is empty without an admin listener.
  std::string address() const;
  std::string adminAddress() const;
  core::result<void> drain();

  core::result<void> run(const core::Context& ctx);

 private:
  struct Running;
  Settings settings_;
  jsonlog::Logger logger_;
  std::unique_ptr<Running> running_;
};

}  // namespace quorvel::hosted
