// The metrics module: the metric families of the hosted endpoint and their text form, behind a
// plain C interface.
//
// The program links its C++ runtime in, so that it starts without loading and relocating the
// shared one; the library that gives the metric types and the text exposition exists only built
// on the shared runtime. So the metrics live in a module of their own (kMetricsModuleFile), which
// `Metrics::Open` loads only when an admin listener is asked for. Nothing but C types crosses
// between the module and the program: no C++ object, allocation or exception of one runtime ever
// reaches the other.
//
// Contract of the module's functions: safe from any thread at once, and they never throw. A
// failure inside the module (out of memory) loses that one sample, or makes `exposition` answer
// nonzero. Indexes out of range of the label tables below are ignored.
#pragma once

#include <stddef.h>

#include <array>
#include <string_view>

extern "C" {

struct quorvel_metrics;

// Receives the exposition in pieces, in order.
typedef void (*quorvel_metrics_sink)(void* context, const char* data, size_t size);

struct quorvel_metrics_api {
  // kMetricsModuleABI of the build that made the module; the program refuses any other.
  const char* abi;
  // A new set of families, every fixed series at zero; NULL when out of memory.
  struct quorvel_metrics* (*create)(void);
  void (*destroy)(struct quorvel_metrics*);
  void (*request)(struct quorvel_metrics*, const char* route, size_t route_size, int status);
  void (*in_flight)(struct quorvel_metrics*, int delta);
  // `reason` indexes kRefusalLabels.
  void (*refusal)(struct quorvel_metrics*, int reason);
  void (*tool_call)(struct quorvel_metrics*, const char* tool, size_t tool_size, const char* code,
                    size_t code_size);
  // `outcome` indexes kOutcomeLabels.
  void (*backend_request)(struct quorvel_metrics*, int outcome, double seconds);
  // Every family in the Prometheus text format, through `sink`; 0 when all of it was written.
  int (*exposition)(const struct quorvel_metrics*, quorvel_metrics_sink sink, void* context);
};

// The module's one exported symbol (kMetricsModuleEntry).
const struct quorvel_metrics_api* quorvel_metrics_module(void);

}  // extern "C"

namespace quorvel::hosted {

inline constexpr const char* kMetricsModuleFile = "quorvel-metrics.so";
inline constexpr const char* kMetricsModuleEntry = "quorvel_metrics_module";
// The interface's revision and the program's version: a module left behind by another build is
// refused rather than called.
inline constexpr const char* kMetricsModuleABI = "quorvel-metrics/1 " QUORVEL_VERSION;

// The label values of the fixed series, by index.
inline constexpr std::array<std::string_view, 5> kRefusalLabels = {"token", "access_mode", "host",
                                                                   "size", "load"};
inline constexpr std::array<std::string_view, 6> kOutcomeLabels = {"2xx", "3xx",     "4xx",
                                                                   "5xx", "refused", "error"};

}  // namespace quorvel::hosted
