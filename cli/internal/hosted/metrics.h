// Metrics: what the hosted endpoint counts for its operators, and the text that /metrics serves.
//
// Families (every name begins "quorvel_mcp_"):
//   http_requests_total{route,status}          answers, by route ("/mcp", "/mcp/" or "none" for
//                                               requests no route took, the server's own refusals
//                                               among them) and HTTP status
//   requests_in_flight                          requests being handled now
//   refusals_total{reason}                      requests refused before any tool ran: "token",
//                                               "access_mode", "host", "size" or "load"
//   tool_calls_total{tool,code}                 tools/call answers, by tool and result code ("ok",
//                                               the tool error's code, "tool_error" without one,
//                                               "protocol_error")
//   backend_requests_total{outcome}             exchanges with a backend, by outcome ("2xx",
//   backend_request_duration_seconds{outcome}   "3xx", "4xx", "5xx", "refused", "error"), and
//                                               how long they took
//
// Label values come only from this program, never from a caller: a tool name not made known
// with `knowTools` counts as "unknown", so hostile names cannot grow the exposition.
//
// The families live in a module loaded by `Open` (metrics_module.h says why); a program that
// never opens one never loads it.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/internal/mcp/server.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/quorvelclient/transport.h"

namespace quorvel::hosted {

enum class RefusalReason { token, accessMode, host, size, load };

class Metrics {
 public:
  // New families, from the module installed with the program: in the library folder of the
  // installed layout, or beside the program in a build tree. Fails, saying where it looked and
  // why, when no module there can be loaded or it comes from another build.
  static core::result<std::shared_ptr<Metrics>> Open();
  // The same, from the module at `modulePath`.
  static core::result<std::shared_ptr<Metrics>> Open(const std::string& modulePath);

  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  void request(std::string_view route, int status);
  void refusal(RefusalReason reason);
  void toolCall(std::string_view tool, std::string_view code);
  // One backend exchange: its result as the transport answered it, and how long it took.
  void backendRequest(const core::result<client::HTTPResponse>& result,
                      std::chrono::steady_clock::duration elapsed);

  // Counts a request in flight for as long as it lives.
  class InFlight {
   public:
    explicit InFlight(Metrics* m);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    Metrics* m_;
  };
  InFlight inFlight() { return InFlight(this); }

  // Adds tool names that `toolCall` may use as labels.
  void knowTools(std::span<const std::string> names);

  // Every family in the Prometheus text exposition format (version 0.0.4).
  core::result<std::string> exposition() const;

 private:
  struct Impl;
  explicit Metrics(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The tool server's hooks that count in `metrics`: every tools/call answer by tool and result
// code (mcp::countCalls), the server's tool names made known as labels once it is built.
mcp::serverHooks toolServerHooks(std::shared_ptr<Metrics> metrics);

// The outcome label of a backend exchange's result.
std::string_view backendOutcome(const core::result<client::HTTPResponse>& result);

// The Content-Type of `Metrics::exposition`.
inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace quorvel::hosted
