/*
 * Checks amount formatting, exact multiplication and the currency lookup. The first two run tables
 * of inputs and expected texts; the lookup runs a real client against a scripted local server, so
 * its tests can also check which requests were sent and in what order.
 */
#include "cli/internal/mcp/money.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;

// Each value is parsed from JSON text so that it reaches newMoney with the type the parser picks:
// 7 is unsigned, -12 signed and 1e21 a float, which covers each numeric branch. Strings are not
// reformatted, so "1234.5" in quotes keeps its single decimal.
TEST(NewMoney, NumbersGetTwoDecimalsStringsStayAndTheRestIsZero) {
  struct Case {
    const char* value;  // JSON text
    const char* amount;
  };
  for (const Case& c : {
           Case{"1234.5", "1234.50"},
           Case{R"("1234.5")", "1234.5"},
           Case{R"("n/a")", "n/a"},
           Case{R"("")", "0"},
           Case{"1e21", "1000000000000000000000.00"},
           Case{"0.125", "0.12"},  // an exact tie goes to the even digit
           Case{"0.375", "0.38"},
           Case{"2.675", "2.67"},  // the double just below 2.675
           Case{"7", "7.00"},
           Case{"-12", "-12.00"},
           Case{"18446744073709551615", "18446744073709551615.00"},
           Case{"-0.001", "0.00"},
           Case{"true", "0"},
           Case{"null", "0"},
           Case{"{}", "0"},
           Case{"[1]", "0"},
       }) {
    money m = newMoney(json::parse(c.value), "GBP");
    EXPECT_EQ(m.Amount, c.amount) << c.value;
    EXPECT_EQ(m.Currency, "GBP");
  }
  // JSON text cannot express infinity, so this value is built directly.
  EXPECT_EQ(newMoney(json(std::numeric_limits<double>::infinity()), "").Amount, "0");
}

TEST(Multiply, IsExactWithHalvesAwayFromZero) {
  struct Case {
    std::optional<std::string> a, b;
    const char* product;
  };
  // 2.345 and -2.345 are exact ties here, because the factors are read as decimals and not as
  // doubles; both move away from zero. The last rows cover unreadable, absent, oversized and
  // zero-denominator factors, which all give "0" without decimals.
  for (const Case& c : {
           Case{"12.50", "3", "37.50"},
           Case{"0.333", "3", "1.00"},
           Case{"2.345", "1", "2.35"},
           Case{"1.005", "1", "1.01"},
           Case{"-2.345", "1", "-2.35"},
           Case{"1/3", "3", "1.00"},
           Case{"1e2", "0.005", "0.50"},
           Case{"0.1", "0.2", "0.02"},
           Case{"abc", "2", "0"},
           Case{"", "2", "0"},
           Case{"12.50", std::nullopt, "0"},
           Case{std::nullopt, "3", "0"},
           Case{"1e99999", "1", "0"},
           Case{"1/0", "1", "0"},
       }) {
    EXPECT_EQ(multiply(c.a, c.b), c.product)
        << c.a.value_or("(absent)") << " × " << c.b.value_or("(absent)");
  }
}

// The server is declared before the client, which needs its URL when constructed.
class OrgCurrency : public ::testing::Test {
 protected:
  httpserver::ScriptedServer backend;
  client::Client c{backend.url(), "tok"};

  core::result<std::string> currency(std::int64_t org) {
    return orgCurrency(core::Context::background(), c, org);
  }
  // Request targets in the order the server received them.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests()) out.push_back(r.target);
    return out;
  }
};

// The id 2.9 is truncated to 2 and so selects EUR. The row with the id "bad" does not decode and
// is passed over.
TEST_F(OrgCurrency, TheDefaultOrganisationComesFromTheSignedInUser) {
  backend.route("GET", "/api/users/me/",
                httpserver::Reply::json(200, R"({"id":1,"org":{"id":2.9,"name":"IE"}})"));
  backend.route("GET", "/api/company/", httpserver::Reply::json(200, R"([
      {"id":"bad","currency_code":"XXX"},
      {"id":1,"currency_code":"GBP"},
      {"id":2,"currency_code":"EUR"}])"));
  EXPECT_EQ(currency(0).value(), "EUR");
  EXPECT_EQ(currency(1).value(), "GBP");
  EXPECT_EQ(currency(9).value(), "");  // not in the list: no currency, no failure
  // Only the call with 0 asks for the user first; the other two go straight to the company list.
  EXPECT_THAT(targets(),
              ElementsAre("/api/users/me/", "/api/company/", "/api/company/", "/api/company/"));
}

// An "org" that is not an object leaves the id at 0, which turns the filter off. The entry 7 is
// not an object, so the USD row is the first that counts. The list comes wrapped in "results"
// here, and as a bare array in the other tests.
TEST_F(OrgCurrency, WithoutAnOrganisationTheFirstReadableRowDecides) {
  backend.route("GET", "/api/users/me/", httpserver::Reply::json(200, R"({"org":"none"})"));
  backend.route(
      "GET", "/api/company/",
      httpserver::Reply::json(200, R"({"count":2,"results":[7,{"id":4,"currency_code":"USD"}]})"));
  EXPECT_EQ(currency(0).value(), "USD");
}

TEST_F(OrgCurrency, FailsForAnEmptyCodeAndForFailedRequests) {
  backend.route("GET", "/api/company/",
                httpserver::Reply::json(200, R"([{"id":3,"currency_code":""}])"));
  // A nonzero id needs no user request, so that route is not scripted yet.
  auto empty = currency(3);
  ASSERT_FALSE(empty);
  const client::Error* e = client::firstError(empty.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, client::ErrorCode::Generic);
  EXPECT_EQ(e->Message, "the API did not return an ISO currency code for the organisation");

  backend.route("GET", "/api/users/me/", httpserver::Reply::json(401, R"({"detail":"no"})"));
  auto denied = currency(0);
  ASSERT_FALSE(denied);
  EXPECT_EQ(client::firstError(denied.error())->Code, client::ErrorCode::Auth);
  // The failed user request ends the lookup: no company request follows it.
  EXPECT_EQ(backend.requests().back().path, "/api/users/me/");
}

}  // namespace
}  // namespace quorvel::mcp
