// Redirects: where the token goes, what a redirected request keeps of its method and body, and
// which redirects are refused.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

TEST_F(ClientTest, RedirectsKeepTheTokenOnlyOnTheSameHost) {
  // The digits after the last colon: `rfind` passes over the colon of "http:", so a URL ending in
  // ":8080" gives "8080".
  const std::string port = server_.url().substr(server_.url().rfind(':') + 1);
  server_.route("GET", "/api/same/", Reply::json(302, "").header("Location", "/api/landing/"));
  // The same listener under another name. Only the host differs from the URL the client was given,
  // so the port alone cannot be what decides whether the token is kept.
  server_.route(
      "GET", "/api/other/",
      Reply::json(307, "").header("Location", "http://localhost:" + port + "/api/landing/"));
  server_.route("GET", "/api/landing/", Reply::json(200, R"({"landed":true})"));

  EXPECT_EQ(client().Do(ctx_, "GET", "/api/same/").value(), R"({"landed":true})");
  EXPECT_EQ(client().Do(ctx_, "GET", "/api/other/").value(), R"({"landed":true})");

  auto reqs = server_.requests();
  // Each call makes two requests, so indexes 0 and 2 are the originals and 1 and 3 are the ones
  // sent after the redirect.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, "/api/landing/");
  EXPECT_EQ(reqs[1].headers.get("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(reqs[3].path, "/api/landing/");
  EXPECT_EQ(reqs[3].headers.get("Host"), "localhost:" + port);
  // Leaving the first host costs the request its token, not its other headers: the User-Agent is
  // still there.
  EXPECT_FALSE(reqs[3].headers.has("Authorization"));
  EXPECT_EQ(reqs[3].headers.get("User-Agent"), "quorvel-cli/" QUORVEL_VERSION);
}

TEST_F(ClientTest, RedirectsKeepMethodAndBodyAsTheirStatusSays) {
  // Another origin, where every redirect leads; it records what arrives.
  ScriptedServer target;
  target.setDefault(Reply::json(200, R"({"landed":true})"));
  const std::vector<std::string> methods = {"GET", "POST", "PATCH", "PUT", "DELETE"};
  // What reaches the target for each of `methods`; "+" marks a request that kept its body.
  const std::map<int, std::vector<std::string>> arrives = {
      {301, {"GET", "GET", "PATCH+", "PUT+", "DELETE+"}},
      {302, {"GET", "GET", "PATCH+", "PUT+", "DELETE+"}},
      {303, {"GET", "GET", "GET", "GET", "GET"}},
      {307, {"GET", "POST+", "PATCH+", "PUT+", "DELETE+"}},
      {308, {"GET", "POST+", "PATCH+", "PUT+", "DELETE+"}},
  };
  // Compact on purpose: the client gets this parsed into json, and the bodies both servers record
  // are compared with this very text.
  const std::string body = R"({"n":1})";
  for (const auto& [status, want] : arrives) {
    // Registered afresh for each status, and with an empty method so that one route answers all
    // five methods.
    server_.route("", "/api/moved/",
                  Reply::json(status, R"({"redirect":"body"})")
                      .header("Location", target.url() + "/api/landing/"));
    for (std::size_t i = 0; i < methods.size(); ++i) {
      SCOPED_TRACE(std::to_string(status) + " " + methods[i]);
      std::optional<json> sent;
      // GET goes out with no body at all, which is why its entries in `arrives` have no "+", even
      // under 307 and 308.
      if (methods[i] != "GET") sent = json::parse(body);
      auto r = client().Do(ctx_, methods[i], "/api/moved/", {}, sent);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, R"({"landed":true})");

      const RecordedRequest got = target.requests().back();
      // "PATCH+" means a PATCH arrived with its body; the mark is cut off before the method is
      // compared. A plain "GET" under 303 means the method changed and both the body and its
      // Content-Type were dropped.
      bool keepsBody = want[i].ends_with('+');
      EXPECT_EQ(got.method, keepsBody ? want[i].substr(0, want[i].size() - 1) : want[i]);
      EXPECT_EQ(got.body, keepsBody ? body : "");
      EXPECT_EQ(got.headers.has("Content-Type"), keepsBody);
      EXPECT_FALSE(got.headers.has("Authorization"));  // another port: another origin
      // The first server gets the body whatever the status, since the redirect is known only once
      // it has answered.
      EXPECT_EQ(server_.requests().back().body, sent ? body : "");
    }
  }
  // Five statuses times five methods, with exactly one arrival each: no redirect was followed
  // twice.
  EXPECT_EQ(target.requestCount(), 25u);
}

TEST_F(ClientTest, RedirectsStayOnHTTPAndEndAfterTen) {
  server_.route("", "/api/ftp/", Reply::json(302, "").header("Location", "ftp://127.0.0.1/x"));
  server_.route("", "/api/file/", Reply::json(301, "").header("Location", "file:///etc/passwd"));
  // The bracket of the IPv6 host is never closed, so this Location cannot be parsed as a URL.
  server_.route("", "/api/bad/", Reply::json(307, "").header("Location", "http://[::1"));
  // Leads back to itself, so nothing but the client's own limit ends the chain.
  server_.route("", "/api/loop/", Reply::json(302, "").header("Location", "/api/loop/"));
  struct Case {
    std::string path;
    std::string message;
    // How many requests `server_` should see for this one call, followed redirects included.
    std::size_t requests;
  };
  // GETs, which a transport failure would have sent three times: a refusal is not retried.
  const Case cases[] = {
      {"/api/ftp/", "redirect to a scheme other than http or https refused", 1},
      {"/api/file/", "redirect to a scheme other than http or https refused", 1},
      {"/api/bad/", "redirect to a Location that is no URL refused", 1},
      {"/api/loop/", "stopped after 10 redirects", 11},  // the request and ten redirects
  };
  for (const Case& c : cases) {
    // The server's count runs on across the cases, so each one is measured from where the last
    // ended.
    std::size_t before = server_.requestCount();
    expectRefused(client().Do(ctx_, "GET", c.path), c.message);
    EXPECT_EQ(server_.requestCount() - before, c.requests) << c.path;
  }
}

TEST(Transport, CanRefuseRedirectsToAnotherOrigin) {
  ScriptedServer backend;
  ScriptedServer internal;
  internal.setDefault(Reply::json(200, R"({"internal":"secret"})"));
  // Keeps the colon, unlike the port in the first test, so it can be appended directly to a host
  // name.
  const std::string port = backend.url().substr(backend.url().rfind(':'));
  backend.route("GET", "/api/away/",
                Reply::json(307, "moved to " + internal.url())
                    .header("Location", internal.url() + "/api/x/"));
  backend.route("GET", "/api/renamed/",
                Reply::json(307, "").header("Location", "http://localhost" + port + "/api/x/"));
  // The same origin with its scheme in capitals. Schemes ignore case, so this must not be taken
  // for another origin.
  backend.route("GET", "/api/here/",
                Reply::json(302, "").header("Location", "HTTP://127.0.0.1" + port + "/api/x/"));
  backend.route("GET", "/api/x/", Reply::json(200, R"({"here":true})"));
  Client c(backend.url(), kToken, {}, NewTransport({.crossOriginRedirects = false}));
  auto ctx = core::Context::background();

  // The first path leads to another port, the second only to another name for the same address;
  // either difference makes another origin.
  for (std::string path : {"/api/away/", "/api/renamed/"}) {
    SCOPED_TRACE(path);
    expectRefused(c.Do(ctx, "GET", path), "redirect to another origin refused");
  }
  // The refusal comes before anything is sent, so the other server is never contacted.
  EXPECT_EQ(internal.requestCount(), 0u);
  EXPECT_EQ(backend.requestCount(), 2u);  // neither was retried

  // With `crossOriginRedirects` off, a redirect within the origin is still followed and still
  // carries the token.
  EXPECT_EQ(c.Do(ctx, "GET", "/api/here/").value(), R"({"here":true})");
  EXPECT_EQ(backend.requests().back().headers.get("Authorization"), "Bearer " + kToken);
}

}  // namespace
}  // namespace quorvel::client
