// The added time of a quorvel_client_summary call beyond its backend round trips.
//
// Serves the seeded sandbox instance on a loopback port in this process, records the requests
// that one client summary makes, then alternates rounds of (a) the tool call through an MCP
// server's handle(), as a client's tools/call reaches it, and (b) the same requests sent one
// after the other through the same API client. The added time is the median over the rounds of
// (a) minus (b); the median ratio of (a) to (b) is printed beside it with the load average. See
// bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/internal/mcp/tools_summary.h"
#include "cli/internal/sandbox/query.h"
#include "cli/internal/sandbox/routes.h"
#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/httpserver/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace mcp = quorvel::mcp;
namespace sb = quorvel::sandbox;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The sandbox, recording the targets of the requests it serves while `recording` is set.
struct Backend {
  core::FakeSystem sys;
  sb::Store store{sys};
  sb::Service service{store, sb::demoTokens()};
  std::mutex mu;
  bool recording = false;
  std::vector<std::pair<std::string, quorvel::client::Query>> requests;  // path and query
  httpserver::Server server{[this](const httpserver::Request& r) {
    {
      std::lock_guard lock(mu);
      if (recording) {
        quorvel::client::Query q;
        sb::Query sent = sb::Query::parse(r.query);
        for (const auto& [k, v] : sent.pairs()) q[k].push_back(v);
        requests.emplace_back(r.path, std::move(q));
      }
    }
    return service.handle(r);
  }};
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  Backend backend;
  sb::seedDemoData(backend.store);
  if (auto started = backend.server.start("127.0.0.1:0"); !started) {
    std::fprintf(stderr, "listen: %s\n", started.error().text().c_str());
    return 1;
  }
  quorvel::client::Client client("http://127.0.0.1:" + std::to_string(backend.server.port()),
                                 "sandbox-read-write");
  mcp::ClientFactory factory = [&client](const core::Context&, const mcpserver::Request&) {
    return core::result<quorvel::client::Client>(client);
  };
  mcpserver::ServerBuilder b({.name = "bench", .version = "1"});
  mcp::registerClientSummaryTool(b, factory, backend.sys);
  auto server = b.build();
  if (!server) {
    std::fprintf(stderr, "build: %s\n", server.error().text().c_str());
    return 1;
  }
  const mcpserver::Json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params", {{"name", "quorvel_client_summary"}, {"arguments", {{"client_id", 1}}}}}};
  auto ctx = core::Context::background();

  auto summary = [&] {
    auto start = Clock::now();
    auto out = (*server)->handle(ctx, call, {});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!out || !out->contains("result") || (*out)["result"].value("isError", false)) {
      std::fprintf(stderr, "summary failed: %s\n", out ? out->dump().c_str() : "no answer");
      std::exit(1);
    }
    return ms;
  };

  backend.recording = true;
  summary();
  backend.recording = false;
  const auto requests = backend.requests;

  auto roundTrips = [&] {
    auto start = Clock::now();
    for (const auto& [path, query] : requests) {
      auto body = client.Do(ctx, "GET", path, query);
      if (!body) {
        std::fprintf(stderr, "GET %s: %s\n", path.c_str(), body.error().text().c_str());
        std::exit(1);
      }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  // The same summary without the MCP layer: no argument check, output encoding or schema check.
  auto bare = [&] {
    auto start = Clock::now();
    auto out = mcp::clientSummary(ctx, client, {.ClientID = 1}, civil::today(backend.sys));
    if (!out) {
      std::fprintf(stderr, "clientSummary: %s\n", out.error().text().c_str());
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  for (int i = 0; i < 10; ++i) {  // warm-up: connections, caches of rendered rows
    summary();
    bare();
    roundTrips();
  }
  std::vector<double> tool, trips, added, ratio, layer;
  for (int r = 0; r < rounds; ++r) {
    tool.push_back(summary());
    double b = bare();
    trips.push_back(roundTrips());
    added.push_back(tool.back() - trips.back());
    ratio.push_back(tool.back() / trips.back());
    layer.push_back(tool.back() - b);
  }
  std::printf("backend requests per summary: %zu\n", requests.size());
  std::printf("client summary (tools/call):  %7.3f ms median\n", median(tool));
  std::printf("its requests sent directly:   %7.3f ms median\n", median(trips));
  std::printf("added time:                   %7.3f ms (ratio %.2f; medians per round, %d rounds)\n",
              median(added), median(ratio), rounds);
  std::printf(
      "  of which the MCP call layer:  %7.3f ms (the tool call minus clientSummary alone)\n",
      median(layer));
  std::printf("load average: %s\n", loadAverage().c_str());
  return 0;
}
