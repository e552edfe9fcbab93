// quorvel-sandbox: an in-memory stand-in Quorvel instance for demos and end-to-end tests.
//
// Seeds the demo data, serves it over HTTP until SIGINT or SIGTERM, then shuts down gracefully.
// It is also the OAuth authorization server of a hosted MCP endpoint in front of it (oauth.h):
// `--mcp-url` names the URL clients reach that endpoint at, which its protected-resource
// metadata describes and its tokens are for. An option, not the request: the metadata request
// comes to the sandbox, not to the endpoint, so nothing in it says where the endpoint is, and
// the `resource` a client asks a token for is checked against a value no caller can choose.
// On start it prints, one per line on standard output, "base_url <url>", "token <label>
// <token>" for each demo token, "today <date>" and finally "ready", so scripts can wait for the
// last line and read the others.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/internal/sandbox/oauth.h"
#include "cli/internal/sandbox/routes.h"
#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/decimal/lazy_gmp.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/textfmt/lazy_utf8proc.h"

namespace {

namespace sb = quorvel::sandbox;

// The real system with its clock moved, so that "today" is a chosen date.
class ShiftedSystem : public core::System {
 public:
  explicit ShiftedSystem(std::chrono::system_clock::duration shift) : shift_(shift) {}
  std::string getenv(const std::string& name) const override {
    return core::realSystem().getenv(name);
  }
  core::result<std::string> home() const override { return core::realSystem().home(); }
  std::chrono::system_clock::time_point now() const override {
    return core::realSystem().now() + shift_;
  }

 private:
  std::chrono::system_clock::duration shift_;
};

bool loopback(const std::string& address) {
  return address.starts_with("127.") || address.starts_with("[::1]") ||
         address.starts_with("localhost:");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "A stand-in Quorvel instance for tests and demos, not a real instance: it serves a small "
      "made-up data set from memory over the Quorvel REST API (writes are kept until it stops), "
      "accepts only the demo tokens it prints, and listens on loopback unless told otherwise.",
      "quorvel-sandbox"};
  std::string listen = "127.0.0.1:8765";
  bool noMcpAccess = false;
  std::string today;
  int bulk = 0;
  std::string mcpURL;
  std::string oauthUser = "read_write";
  app.add_option("--listen", listen, "host:port to listen on (port 0 picks a free port)")
      ->capture_default_str();
  app.add_flag(
      "--no-mcp-access", noMcpAccess,
      "answer /api/mcp/access/ with 404, like an instance that predates MCP access control");
  app.add_option("--today", today, "fix today's date (YYYY-MM-DD, UTC) for the data and filters");
  app.add_option("--bulk", bulk, "add this many accepted projects, for paging and load tests")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--mcp-url", mcpURL,
                 "the URL of the hosted MCP endpoint in front of the sandbox, for OAuth clients "
                 "(default: the sandbox's own URL and /mcp)");
  app.add_option("--oauth-user", oauthUser,
                 "the demo token whose user is signed in on the OAuth consent page")
      ->capture_default_str();
  app.footer(
      "On start it prints `base_url <url>`, one `token <label> <token>` line per demo token, "
      "`today <date>` and `ready`.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  // Opened now, not at the first request that needs them: a missing one stops the sandbox here.
  textfmt::loadUnicode();
  decimal::loadGMP();

  std::chrono::system_clock::duration shift{};
  if (!today.empty()) {
    auto day = civil::parseDate(today);
    if (!day) {
      std::cerr << "quorvel-sandbox: --today must be a date in YYYY-MM-DD form\n";
      return 2;
    }
    // Noon of that day, so the date holds for the next twelve hours of running.
    shift = (civil::Instant{*day} + std::chrono::hours{12}) - core::realSystem().now();
  }
  ShiftedSystem system(shift);

  // Block the stop signals before any thread starts, so every thread inherits the mask and
  // only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sb::Store store(system);
  sb::seedDemoData(store, bulk);
  std::vector<sb::DemoToken> tokens = sb::demoTokens();
  auto signedIn = std::find_if(tokens.begin(), tokens.end(),
                               [&](const sb::DemoToken& t) { return t.label == oauthUser; });
  if (signedIn == tokens.end()) {
    std::cerr << "quorvel-sandbox: --oauth-user must be the label of a demo token\n";
    return 2;
  }
  if (!mcpURL.empty() && !mcpURL.starts_with("http://") && !mcpURL.starts_with("https://")) {
    std::cerr << "quorvel-sandbox: --mcp-url must be an http or https URL\n";
    return 2;
  }
  sb::Authority authority(system, store, *signedIn, {.resource = mcpURL});
  sb::Service service(store, tokens, {.mcpAccessControl = !noMcpAccess}, &authority);
  httpserver::Server server(
      [&service](const httpserver::Request& req) { return service.handle(req); });
  if (auto started = server.start(listen); !started) {
    std::cerr << fmt::format("quorvel-sandbox: listen on {}: {}\n", listen, started.error().text());
    return 1;
  }
  if (!loopback(server.address())) {
    std::cerr << fmt::format(
        "quorvel-sandbox: warning: listening on {}, beyond this machine; the demo tokens are "
        "public\n",
        server.address());
  }
  authority.setOrigin("http://" + server.address());
  std::cout << fmt::format("base_url http://{}\n", server.address());
  for (const sb::DemoToken& t : tokens) std::cout << fmt::format("token {} {}\n", t.label, t.token);
  std::cout << fmt::format("today {}\nready\n", civil::formatDate(store.today())) << std::flush;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  auto stopped = server.shutdown(std::chrono::seconds(10));
  server.wait();
  if (!stopped) {
    std::cerr << "quorvel-sandbox: shutdown: " << stopped.error().text() << "\n";
    return 1;
  }
  return 0;
}
