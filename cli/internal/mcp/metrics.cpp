/*
 * Keeps the server's Prometheus metrics in one registry and renders them as text on request.
 * Refusals and backend outcomes come from fixed lists, so their series are made up front and
 * reached by index; routes, statuses and tool names are only known at run time, so those series
 * are made when first counted. Tool names must be announced through knowTools before toolCall
 * counts them under their own name.
 */
#include "cli/internal/mcp/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <mutex>
#include <set>
#include <sstream>

namespace quorvel::mcp {
namespace {

// The numeric value of a RefusalReason is used as an index into the array built from this list, so
// the order here must follow that enum.
constexpr std::array<std::string_view, 5> kReasons = {"token", "access_mode", "host", "size",
                                                      "load"};
// Order matters twice: backendOutcome finds the four status classes at positions 0 to 3, and
// outcomeIndex falls back to the last entry, which must stay "error".
constexpr std::array<std::string_view, 6> kOutcomes = {"2xx", "3xx",     "4xx",
                                                       "5xx", "refused", "error"};

// From a fast backend on the same network to the transport's 30-second limit.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

// Text that is not in the list counts as "error", so the index is always valid for the arrays
// sized by kOutcomes.
std::size_t outcomeIndex(std::string_view outcome) {
  for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
    if (kOutcomes[i] == outcome) return i;
  }
  return kOutcomes.size() - 1;
}

}  // namespace

// The registry is declared first because members are initialised in order and the families below
// are registered in it; it owns them, and the references last as long as it does.
struct Metrics::Impl {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("quorvel_mcp_http_requests_total")
          .Help("HTTP requests answered, by route and status")
          .Register(registry);
  prometheus::Gauge& inFlight = prometheus::BuildGauge()
                                    .Name("quorvel_mcp_requests_in_flight")
                                    .Help("HTTP requests being handled")
                                    .Register(registry)
                                    .Add({});
  prometheus::Family<prometheus::Counter>& refusals =
      prometheus::BuildCounter()
          .Name("quorvel_mcp_refusals_total")
          .Help("requests refused before reaching a tool, by reason")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& toolCalls =
      prometheus::BuildCounter()
          .Name("quorvel_mcp_tool_calls_total")
          .Help("tool calls answered, by tool and result code")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& backendRequests =
      prometheus::BuildCounter()
          .Name("quorvel_mcp_backend_requests_total")
          .Help("requests to backends, by outcome")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& backendSeconds =
      prometheus::BuildHistogram()
          .Name("quorvel_mcp_backend_request_duration_seconds")
          .Help("time from sending a backend request to its outcome, by outcome")
          .Register(registry);

  // Made once, so that every reason and outcome shows from the start, at zero.
  std::array<prometheus::Counter*, kReasons.size()> byReason{};
  // Both arrays share their index with kOutcomes. The pointers are borrowed: each metric belongs
  // to its family.
  std::array<prometheus::Counter*, kOutcomes.size()> byOutcome{};
  std::array<prometheus::Histogram*, kOutcomes.size()> latencyByOutcome{};

  std::mutex mu;
  // The transparent comparator lets `known` search with a string_view without building a string.
  // Guarded by `mu`.
  std::set<std::string, std::less<>> tools;

  Impl() {
    for (std::size_t i = 0; i < kReasons.size(); ++i) {
      byReason[i] = &refusals.Add({{"reason", std::string(kReasons[i])}});
    }
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
      prometheus::Labels labels{{"outcome", std::string(kOutcomes[i])}};
      byOutcome[i] = &backendRequests.Add(labels);
      latencyByOutcome[i] = &backendSeconds.Add(labels, kLatencyBuckets);
    }
  }

  bool known(std::string_view tool) {
    std::lock_guard lock(mu);
    return tools.find(tool) != tools.end();
  }
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
Metrics::~Metrics() = default;

void Metrics::request(std::string_view route, int status) {
  // Add returns the existing counter when these labels were seen before, so repeated calls raise
  // the same series.
  impl_->requests.Add({{"route", std::string(route)}, {"status", std::to_string(status)}})
      .Increment();
}

void Metrics::refusal(RefusalReason reason) {
  impl_->byReason[static_cast<std::size_t>(reason)]->Increment();
}

void Metrics::toolCall(std::string_view tool, std::string_view code) {
  // Callers can send any name, and each new label value would make another series; names not
  // announced share "unknown".
  std::string name = impl_->known(tool) ? std::string(tool) : "unknown";
  impl_->toolCalls.Add({{"tool", std::move(name)}, {"code", std::string(code)}}).Increment();
}

void Metrics::backendRequest(const core::result<client::HTTPResponse>& result,
                             std::chrono::steady_clock::duration elapsed) {
  std::size_t i = outcomeIndex(backendOutcome(result));
  impl_->byOutcome[i]->Increment();
  // The buckets are in seconds, so 250 ms is observed as 0.25 and falls in the 0.25 bucket, whose
  // upper bound is inclusive.
  impl_->latencyByOutcome[i]->Observe(std::chrono::duration<double>(elapsed).count());
}

// Raises the gauge for the lifetime of this object, so early returns and exceptions lower it too.
// `m` must not be null and must outlive it.
Metrics::InFlight::InFlight(Metrics* m) : m_(m) { m_->impl_->inFlight.Increment(); }

Metrics::InFlight::~InFlight() { m_->impl_->inFlight.Decrement(); }

// Adds to the names already known; a repeated name changes nothing.
void Metrics::knowTools(std::span<const std::string> names) {
  std::lock_guard lock(impl_->mu);
  impl_->tools.insert(names.begin(), names.end());
}

std::string Metrics::exposition() const {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, impl_->registry.Collect());
  return out.str();
}

std::string_view backendOutcome(const core::result<client::HTTPResponse>& result) {
  if (!result) return core::find<client::Refusal>(result.error()) != nullptr ? "refused" : "error";
  // A response whose body failed counts as "error" even if its status was 200.
  if (result->bodyError) return "error";
  int status = result->status;
  // 204 gives 204 / 100 - 2 = 0, "2xx"; 503 gives 3, "5xx". Statuses outside 200 to 599 would
  // index past the classes, so they end as "error".
  if (status >= 200 && status < 600) return kOutcomes[static_cast<std::size_t>(status / 100 - 2)];
  return "error";
}

}  // namespace quorvel::mcp
