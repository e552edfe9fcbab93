// 100 sequential GETs through one Client against the local scripted server, with connection
// reuse (the transport's pool) and without (a new connection per request); prints requests
// per second, the median of several rounds. See bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/quorvelclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::client::Client;
using quorvel::client::NewTransport;
using quorvel::client::TransportOptions;

constexpr int kRequests = 100;

// Requests per second of one round of kRequests sequential GETs; 0 when one failed.
double round(const Client& client) {
  auto ctx = core::Context::background();
  auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    auto body = client.Do(ctx, "GET", "/api/projects/", {{"page", {std::to_string(i)}}});
    if (!body) {
      std::fprintf(stderr, "request failed: %s\n", body.error().text().c_str());
      return 0;
    }
  }
  std::chrono::duration<double> secs = Clock::now() - start;
  return kRequests / secs.count();
}

// Milliseconds from cancelling a request in flight to Do's return.
double cancelLatency(const Client& client, httpserver::ScriptedServer& server) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  std::size_t before = server.requestCount();
  Clock::time_point cancelledAt;
  std::thread canceller([&, cancel = cancel] {
    server.waitForRequests(before + 1, std::chrono::seconds(10));
    cancelledAt = Clock::now();
    cancel();
  });
  (void)client.Do(ctx, "GET", "/api/slow/");
  auto returned = Clock::now();
  canceller.join();
  return std::chrono::duration<double, std::milli>(returned - cancelledAt).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  httpserver::ScriptedServer server;
  server.setDefault(
      httpserver::Reply::json(200, R"({"count":1,"next":null,"results":[{"id":1}]})"));

  // Rounds alternate between the two clients so that load from elsewhere on the machine
  // falls on both alike.
  Client reusing(server.url(), "bench-token", {}, NewTransport(TransportOptions{}));
  Client fresh(server.url(), "bench-token", {},
               NewTransport(TransportOptions{.reuseConnections = false}));
  (void)round(reusing);  // warm-up
  (void)round(fresh);
  std::vector<double> withReuse, withoutReuse, ratio;
  for (int r = 0; r < rounds; ++r) {
    withReuse.push_back(round(reusing));
    withoutReuse.push_back(round(fresh));
    ratio.push_back(withReuse.back() / std::max(withoutReuse.back(), 1.0));
  }
  std::printf("with reuse:    %8.0f requests/s\n", median(withReuse));
  std::printf("without reuse: %8.0f requests/s\n", median(withoutReuse));
  std::printf("ratio:         %8.1fx (median per round; %d rounds of %d sequential GETs)\n",
              median(ratio), rounds, kRequests);

  server.route("GET", "/api/slow/",
               httpserver::Reply::json(200, "{}").after(std::chrono::seconds(30)));
  std::vector<double> latency;
  for (int r = 0; r < 10; ++r) latency.push_back(cancelLatency(reusing, server));
  std::printf("cancel in flight: %6.2f ms to return (median of %zu)\n", median(latency),
              latency.size());
  return 0;
}
