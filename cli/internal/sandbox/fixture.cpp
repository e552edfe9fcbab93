/*
 * Fills a store under a fixed clock and passes hand-made requests straight to Service::handle,
 * with no network between. The tokens refer to users by id, so they match the records of
 * addCallers only if those are the first users stored.
 */
#include "cli/internal/sandbox/fixture.h"

#include <gtest/gtest.h>

namespace quorvel::sandbox {

std::vector<DemoToken> fixtureTokens() {
  return {
      {"read_write", kReadWrite, 1, "read_write", true, false},
      {"read_only", kReadOnly, 2, "read_only", false, false},
      {"off", kOff, 1, "off", true, false},
      {"legacy", kLegacy, 1, "read_write", true, true},
  };
}

Fixture::Fixture() {
  system.clock = Instant{*civil::parseDate("2024-05-15")} + std::chrono::hours{10};
}

std::int64_t Fixture::add(std::string_view kind, json fields, std::int64_t org) {
  return store.insert(kind, org, std::move(fields));
}

void Fixture::addCallers() {
  // Ids follow the order of adding, so each company's id equals the organisation it is stored in
  // only while these two come first and in this order.
  add("companies", {{"name", "Harbour & Finch Surveyors Ltd"}, {"currency_code", "GBP"}}, 1);
  add("companies", {{"name", "Harbour & Finch Ireland"}, {"currency_code", "EUR"}}, 2);
  add("users", {{"name", "Alex Morgan"},
                {"email", "alex@example.test"},
                {"active", true},
                {"_orgs", {1, 2}}});
  add("users", {{"name", "Robin Reader"}, {"email", "robin@example.test"}, {"active", true}});
}

Answer request(const Service& service, std::string method, std::string target, std::string body,
               std::string_view token) {
  httpserver::Request req;
  req.method = std::move(method);
  // "/api/tasks/?org-id=1" splits into the path "/api/tasks/" and the query "org-id=1". Both are
  // copied out before target is moved from.
  std::size_t q = target.find('?');
  req.path = target.substr(0, q);
  req.query = q == std::string::npos ? "" : target.substr(q + 1);
  req.target = std::move(target);
  req.headers.add("Host", "sandbox.test:8765");
  if (!token.empty()) req.headers.add("Authorization", "Bearer " + std::string(token));
  req.headers.add("Accept", "application/json");
  req.body = std::move(body);
  httpserver::Response res = service.handle(req);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json") << req.target;
  // Parsing without exceptions lets the check below report the body that is not JSON instead of
  // ending the test with a throw.
  json parsed = json::parse(res.body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << res.body;
  // Every answer is its value's compact text, members in order: lists are written by hand.
  EXPECT_EQ(res.body, parsed.dump(-1, ' ', false, json::error_handler_t::replace)) << req.target;
  return {res.status, parsed, res.headers};
}

}  // namespace quorvel::sandbox
