// The sandbox behind a real httpserver::Server on a loopback port, spoken to over a socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "cli/internal/sandbox/routes.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"

namespace quorvel::sandbox {
namespace {

const char* kAuth = "Authorization: Bearer sandbox-read-write\r\n";

class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    system_.clock = Instant{*civil::parseDate("2024-05-15")} + std::chrono::hours{10};
    seedDemoData(store_);
    auto started = server_.start("127.0.0.1:0");
    EXPECT_TRUE(started) << started.error().text();
  }
  ~ServeTest() override { (void)server_.shutdown(std::chrono::seconds(5)); }

  json request(std::string_view method, std::string_view target, int wantStatus,
               std::string_view body = {}) {
    std::string extra = kAuth;
    if (!body.empty()) extra += "Content-Type: application/json\r\n";
    auto res = httpserver::roundTrip(server_.port(), method, target, body, extra);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().text());
    if (!res) return json();
    EXPECT_EQ(res->status, wantStatus) << method << " " << target << ": " << res->body;
    EXPECT_EQ(res->headers.get("Content-Type"), "application/json");
    return json::parse(res->body, nullptr, false);
  }

  core::FakeSystem system_;
  Store store_{system_};
  Service service_{store_, demoTokens()};
  httpserver::Server server_{[this](const httpserver::Request& r) { return service_.handle(r); }};
};

TEST_F(ServeTest, ListsWithLinksBuiltFromTheHostHeader) {
  json page = request("GET", "/api/projects/?page_size=2", 200);
  EXPECT_EQ(page["count"], 8);
  EXPECT_EQ(page["next"], "http://test/api/projects/?page_size=2&page=2");
  EXPECT_EQ(page["results"].size(), 2u);
  auto res = httpserver::roundTrip(server_.port(), "GET", "/api/projects/");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 401);
}

TEST_F(ServeTest, WritesOverTheWireAreSeenOnOtherConnections) {
  json made = request("POST", "/api/contacts/", 201, R"({"name":"Ada Quinn","client_id":2})");
  std::string path = "/api/contacts/" + made["id"].dump() + "/";
  EXPECT_EQ(request("GET", path, 200)["client"]["name"], "Bramble & Co Architects");
  EXPECT_EQ(request("PATCH", path, 400, R"({"client_id":"x"})"),
            json::parse(R"({"client_id":["Invalid pk \"x\" - object does not exist."]})"));
}

TEST_F(ServeTest, ServesConcurrentCallers) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k) {
        request("PATCH", "/api/projects/1/", 200, fmt::format(R"({{"notes":"{}-{}"}})", i, k));
        request("GET", "/api/tasks/?include-closed=true&rows=200", 200);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(request("GET", "/api/tasks/?include-closed=true", 200)["count"], 44);
}

}  // namespace
}  // namespace quorvel::sandbox
