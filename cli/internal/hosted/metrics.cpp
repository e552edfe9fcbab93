#include "cli/internal/hosted/metrics.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "cli/internal/hosted/metrics_module.h"
#include "cli/internal/mcp/logging.h"

namespace quorvel::hosted {
namespace {

std::size_t outcomeIndex(std::string_view outcome) {
  for (std::size_t i = 0; i < kOutcomeLabels.size(); ++i) {
    if (kOutcomeLabels[i] == outcome) return i;
  }
  return kOutcomeLabels.size() - 1;
}

// Where the program looks for the module: the installed layout's library folder as seen from the
// program's own folder (QUORVEL_METRICS_MODULE_DIR, relative), then the program's own folder.
std::vector<std::filesystem::path> modulePaths() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path dir = program.parent_path();
  return {(dir / QUORVEL_METRICS_MODULE_DIR / kMetricsModuleFile).lexically_normal(),
          dir / kMetricsModuleFile};
}

std::string loadError(const std::string& path, std::string_view why) {
  return "cannot load the metrics module " + path + ": " + std::string(why);
}

}  // namespace

struct Metrics::Impl {
  const quorvel_metrics_api* api;
  quorvel_metrics* families;

  std::mutex mu;
  std::set<std::string, std::less<>> tools;

  Impl(const quorvel_metrics_api* a, quorvel_metrics* f) : api(a), families(f) {}
  ~Impl() { api->destroy(families); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool known(std::string_view tool) {
    std::lock_guard lock(mu);
    return tools.find(tool) != tools.end();
  }
};

core::result<std::shared_ptr<Metrics>> Metrics::Open() {
  std::vector<std::filesystem::path> paths = modulePaths();
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return Open(path.string());
  }
  std::string looked;
  for (const auto& path : paths) looked += (looked.empty() ? "" : ", ") + path.string();
  if (looked.empty()) {
    return core::fail(std::string("the metrics module ") + kMetricsModuleFile +
                      " cannot be looked for: the program's own path is unknown");
  }
  return core::fail(std::string("the metrics module ") + kMetricsModuleFile +
                    " was not found (looked for " + looked + ")");
}

core::result<std::shared_ptr<Metrics>> Metrics::Open(const std::string& modulePath) {
  // Bound now, so that a missing library fails here and not at the first sample; never unloaded,
  // like any library the program links.
  void* module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return core::fail(loadError(modulePath, why != nullptr ? why : "unknown error"));
  }
  auto entry =
      reinterpret_cast<decltype(&quorvel_metrics_module)>(::dlsym(module, kMetricsModuleEntry));
  if (entry == nullptr) {
    return core::fail(loadError(modulePath, std::string("it has no ") + kMetricsModuleEntry));
  }
  const quorvel_metrics_api* api = entry();
  if (api == nullptr || api->abi == nullptr || std::strcmp(api->abi, kMetricsModuleABI) != 0) {
    return core::fail(loadError(
        modulePath, std::string("it was built for ") +
                        (api != nullptr && api->abi != nullptr ? api->abi : "another interface") +
                        ", not " + kMetricsModuleABI));
  }
  quorvel_metrics* families = api->create();
  if (families == nullptr) return core::fail(loadError(modulePath, "out of memory"));
  return std::shared_ptr<Metrics>(new Metrics(std::make_unique<Impl>(api, families)));
}

Metrics::Metrics(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Metrics::~Metrics() = default;

void Metrics::request(std::string_view route, int status) {
  impl_->api->request(impl_->families, route.data(), route.size(), status);
}

void Metrics::refusal(RefusalReason reason) {
  impl_->api->refusal(impl_->families, static_cast<int>(reason));
}

void Metrics::toolCall(std::string_view tool, std::string_view code) {
  if (!impl_->known(tool)) tool = "unknown";
  impl_->api->tool_call(impl_->families, tool.data(), tool.size(), code.data(), code.size());
}

void Metrics::backendRequest(const core::result<client::HTTPResponse>& result,
                             std::chrono::steady_clock::duration elapsed) {
  impl_->api->backend_request(impl_->families,
                              static_cast<int>(outcomeIndex(backendOutcome(result))),
                              std::chrono::duration<double>(elapsed).count());
}

Metrics::InFlight::InFlight(Metrics* m) : m_(m) {
  m_->impl_->api->in_flight(m_->impl_->families, 1);
}

Metrics::InFlight::~InFlight() { m_->impl_->api->in_flight(m_->impl_->families, -1); }

void Metrics::knowTools(std::span<const std::string> names) {
  std::lock_guard lock(impl_->mu);
  impl_->tools.insert(names.begin(), names.end());
}

core::result<std::string> Metrics::exposition() const {
  // The sink runs inside the module's call, so nothing may be thrown out of it.
  struct Text {
    std::string text;
    bool complete = true;
  } out;
  auto sink = [](void* context, const char* data, size_t size) noexcept {
    auto* o = static_cast<Text*>(context);
    if (!o->complete) return;
    try {
      o->text.append(data, size);
    } catch (...) {
      o->complete = false;
    }
  };
  if (impl_->api->exposition(impl_->families, sink, &out) != 0 || !out.complete) {
    return core::fail("the metrics could not be written out");
  }
  return std::move(out.text);
}

mcp::serverHooks toolServerHooks(std::shared_ptr<Metrics> metrics) {
  mcp::serverHooks hooks;
  hooks.middleware.push_back(mcp::countCalls(
      [metrics](std::string_view tool, std::string_view code) { metrics->toolCall(tool, code); }));
  hooks.toolNames = [metrics](std::span<const std::string> names) { metrics->knowTools(names); };
  return hooks;
}

std::string_view backendOutcome(const core::result<client::HTTPResponse>& result) {
  if (!result) return core::find<client::Refusal>(result.error()) != nullptr ? "refused" : "error";
  if (result->bodyError) return "error";
  int status = result->status;
  if (status >= 200 && status < 600)
    return kOutcomeLabels[static_cast<std::size_t>(status / 100 - 2)];
  return "error";
}

}  // namespace quorvel::hosted
