// The metrics module (quorvel-metrics.so): the families on Prometheus' C++ library, reached only
// through the C functions of metrics_module.h. Each function catches whatever the library throws,
// so that no exception leaves the module.
#include "cli/internal/hosted/metrics_module.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <ostream>
#include <streambuf>
#include <string>

struct quorvel_metrics {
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
  std::array<prometheus::Counter*, quorvel::hosted::kRefusalLabels.size()> byReason{};
  std::array<prometheus::Counter*, quorvel::hosted::kOutcomeLabels.size()> byOutcome{};
  std::array<prometheus::Histogram*, quorvel::hosted::kOutcomeLabels.size()> latencyByOutcome{};

  quorvel_metrics() {
    // From a fast backend on the same network to the transport's 30-second limit.
    const prometheus::Histogram::BucketBoundaries latencyBuckets = {
        0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
    for (std::size_t i = 0; i < byReason.size(); ++i) {
      byReason[i] = &refusals.Add({{"reason", std::string(quorvel::hosted::kRefusalLabels[i])}});
    }
    for (std::size_t i = 0; i < byOutcome.size(); ++i) {
      prometheus::Labels labels{{"outcome", std::string(quorvel::hosted::kOutcomeLabels[i])}};
      byOutcome[i] = &backendRequests.Add(labels);
      latencyByOutcome[i] = &backendSeconds.Add(labels, latencyBuckets);
    }
  }
};

namespace {

// Runs `f`, keeping anything it throws inside the module; false when it threw.
template <class F>
bool contained(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
}

bool inRange(int index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) < size;
}

// An output stream buffer that hands each piece to the program's sink as it comes.
class SinkBuffer : public std::streambuf {
 public:
  SinkBuffer(quorvel_metrics_sink sink, void* context) : sink_(sink), context_(context) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    sink_(context_, data, static_cast<size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    sink_(context_, &ch, 1);
    return c;
  }

 private:
  quorvel_metrics_sink sink_;
  void* context_;
};

quorvel_metrics* create() noexcept {
  quorvel_metrics* m = nullptr;
  contained([&] { m = new quorvel_metrics(); });
  return m;
}

void destroy(quorvel_metrics* m) noexcept { delete m; }

void request(quorvel_metrics* m, const char* route, size_t routeSize, int status) noexcept {
  contained([&] {
    m->requests.Add({{"route", std::string(route, routeSize)}, {"status", std::to_string(status)}})
        .Increment();
  });
}

void inFlight(quorvel_metrics* m, int delta) noexcept { m->inFlight.Increment(delta); }

void refusal(quorvel_metrics* m, int reason) noexcept {
  if (inRange(reason, m->byReason.size()))
    m->byReason[static_cast<std::size_t>(reason)]->Increment();
}

void toolCall(quorvel_metrics* m, const char* tool, size_t toolSize, const char* code,
              size_t codeSize) noexcept {
  contained([&] {
    m->toolCalls.Add({{"tool", std::string(tool, toolSize)}, {"code", std::string(code, codeSize)}})
        .Increment();
  });
}

void backendRequest(quorvel_metrics* m, int outcome, double seconds) noexcept {
  if (!inRange(outcome, m->byOutcome.size())) return;
  auto i = static_cast<std::size_t>(outcome);
  m->byOutcome[i]->Increment();
  contained([&] { m->latencyByOutcome[i]->Observe(seconds); });
}

int exposition(const quorvel_metrics* m, quorvel_metrics_sink sink, void* context) noexcept {
  bool written = contained([&] {
    SinkBuffer buffer(sink, context);
    std::ostream out(&buffer);
    prometheus::TextSerializer().Serialize(out, m->registry.Collect());
    out.flush();
    if (!out) throw std::ios_base::failure("the exposition was cut short");
  });
  return written ? 0 : 1;
}

constexpr quorvel_metrics_api kApi = {
    .abi = quorvel::hosted::kMetricsModuleABI,
    .create = create,
    .destroy = destroy,
    .request = request,
    .in_flight = inFlight,
    .refusal = refusal,
    .tool_call = toolCall,
    .backend_request = backendRequest,
    .exposition = exposition,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const quorvel_metrics_api* quorvel_metrics_module(
    void) {
  return &kApi;
}
