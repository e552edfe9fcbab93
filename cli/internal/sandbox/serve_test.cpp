// The sandbox behind a real httpserver::Server on a loopback port, spoken to over a socket, on
// hand-built records (fixture.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "cli/internal/sandbox/fixture.h"
#include "cli/internal/sandbox/routes.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"

namespace quorvel::sandbox {
namespace {

// Handlers run on the server's side of a real socket while the test body works on the same store
// directly, so records added with `add` are visible to the next request.
class ServeTest : public ::testing::Test, protected Fixture {
 protected:
  ServeTest() {
    addCallers();
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; `request`
    // reads the chosen one back from the server.
    auto started = server_.start("127.0.0.1:0");
    EXPECT_TRUE(started) << started.error().text();
  }
  // The body of the destructor runs before any member or base is destroyed, so the server is told
  // to stop while `service_` and the store its handler uses still exist.
  ~ServeTest() override { (void)server_.shutdown(std::chrono::seconds(5)); }

  // Returns null JSON when the round trip fails. It uses EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  json request(std::string_view method, std::string_view target, int wantStatus,
               std::string_view body = {}) {
    std::string extra = fmt::format("Authorization: Bearer {}\r\n", kReadWrite);
    if (!body.empty()) extra += "Content-Type: application/json\r\n";
    auto res = httpserver::roundTrip(server_.port(), method, target, body, extra);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().text());
    if (!res) return json();
    EXPECT_EQ(res->status, wantStatus) << method << " " << target << ": " << res->body;
    EXPECT_EQ(res->headers.get("Content-Type"), "application/json");
    // With exceptions off, a malformed body gives a discarded value. A throw would end the process
    // when the caller is one of the worker threads below.
    return json::parse(res->body, nullptr, false);
  }

  Service service_{store, fixtureTokens()};
  // Declared after `service_`, so it is built later and destroyed earlier than the service its
  // handler calls.
  httpserver::Server server_{[this](const httpserver::Request& r) { return service_.handle(r); }};
};

TEST_F(ServeTest, ListsWithLinksBuiltFromTheHostHeader) {
  for (const char* name : {"Roof survey", "Boundary survey", "Topographic survey"}) {
    add("projects", {{"name", name}, {"accepted", "2024-05-01"}});
  }
  json page = request("GET", "/api/projects/?page_size=2", 200);
  EXPECT_EQ(page["count"], 3);
  EXPECT_EQ(page["next"], "http://test/api/projects/?page_size=2&page=2");
  EXPECT_EQ(page["results"].size(), 2u);
  // Sent without the extra headers that `request` adds, so there is no token and the answer is
  // 401.
  auto res = httpserver::roundTrip(server_.port(), "GET", "/api/projects/");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 401);
}

TEST_F(ServeTest, WritesOverTheWireAreSeenOnOtherConnections) {
  add("clients", {{"name", "Northwind Estates Ltd"}});
  add("clients", {{"name", "Bramble & Co Architects"}});
  json made = request("POST", "/api/contacts/", 201, R"({"name":"Ada Quinn","client_id":2})");
  std::string path = "/api/contacts/" + made["id"].dump() + "/";
  EXPECT_EQ(request("GET", path, 200)["client"]["name"], "Bramble & Co Architects");
  // A refused PATCH must come back as a field error with the offending value quoted in the
  // message.
  EXPECT_EQ(request("PATCH", path, 400, R"({"client_id":"x"})"),
            json::parse(R"({"client_id":["Invalid pk \"x\" - object does not exist."]})"));
}

TEST_F(ServeTest, ServesConcurrentCallers) {
  add("projects", {{"name", "Roof survey"}});
  add("tasks", {{"name", "Site visit"}, {"closed", "2024-05-10"}});
  add("tasks", {{"name", "Roof report"}, {"closed", nullptr}});
  add("tasks", {{"name", "Drone flight"}, {"closed", nullptr}});
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k) {
        // Each PATCH changes the store's version, so the task lists read alongside it keep forcing
        // the cached rows to be rebuilt.
        request("PATCH", "/api/projects/1/", 200, fmt::format(R"({{"notes":"{}-{}"}})", i, k));
        request("GET", "/api/tasks/?include-closed=true&rows=200", 200);
      }
    });
  }
  for (auto& c : callers) c.join();
  // All three tasks count here; the plain list below drops the one closed on 2024-05-10.
  EXPECT_EQ(request("GET", "/api/tasks/?include-closed=true", 200)["count"], 3);
  EXPECT_EQ(request("GET", "/api/tasks/", 200)["count"], 2);
}

}  // namespace
}  // namespace quorvel::sandbox
