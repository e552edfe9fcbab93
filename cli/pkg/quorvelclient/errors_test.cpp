#include "cli/pkg/quorvelclient/errors.h"

#include <gtest/gtest.h>

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

core::Headers headersWith(std::string name, std::string value) {
  core::Headers h;
  h.add(std::move(name), std::move(value));
  return h;
}

TEST(ErrorText, FollowsStatusLabelAndPlace) {
  struct Case {
    int code, status;
    std::string method, url, want;
  };
  const Case cases[] = {
      {4, 404, "GET", "https://x/api/p/", "[not-found] M (HTTP 404) [GET https://x/api/p/]"},
      {4, 404, "", "https://x/api/p/", "[not-found] M (HTTP 404)"},
      {4, 404, "GET", "", "[not-found] M (HTTP 404)"},
      {9, 500, "GET", "u", "M (HTTP 500) [GET u]"},
      {6, 0, "GET", "https://x/api/p/", "[network] M"},  // no status: method and URL stay out
      {0, 0, "GET", "u", "M"},
      {1, -1, "", "", "[error] M"},
  };
  for (const Case& c : cases) {
    Error e;
    e.Code = c.code;
    e.Status = c.status;
    e.Message = "M";
    e.Method = c.method;
    e.URL = c.url;
    EXPECT_EQ(e.text(), c.want) << c.code << " " << c.status;
  }
  EXPECT_EQ(codeLabel(0), "");
  EXPECT_EQ(codeLabel(7), "");
  EXPECT_EQ(codeLabel(5), "validation");
}

TEST(ErrorChain, WrapKeepsCauseOutOfTextAndFirstErrorFindsIt) {
  core::error e = Wrap(CodeNetwork, "request failed", core::error("connection refused"));
  EXPECT_EQ(e.text(), "[network] request failed");
  ASSERT_NE(e.unwrap(), nullptr);
  EXPECT_EQ(e.unwrap()->text(), "connection refused");

  core::error outer = core::error::wrap("load", e);
  const Error* first = firstError(outer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Code, CodeNetwork);
  EXPECT_EQ(first->Status, 0);
  EXPECT_EQ(firstError(core::error("plain")), nullptr);
}

TEST(ErrorFromResponse, ClassifiesStatusesAndMessages) {
  struct Case {
    int status;
    std::string body;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {403, R"({"detail":"no way"})", 3, "no way"},
      {401, "", 3, "HTTP 401"},
      {400, R"({"name":["required"]})", 5, "name: required"},
      {400, R"({"name":[]})", 5, "HTTP 400"},
      {400, R"({"detail":["first","second"]})", 5, "detail: first"},
      {400, R"({"detail":""})", 5, "HTTP 400"},
      {422, R"({"a":{"x":"y"},"b":3,"c":true,"d":"","e":[1,"x"],"f":"bad"})", 5, "f: bad"},
      {409, R"([1,2])", 5, "[1,2]"},
      {404, R"("gone")", 4, "\"gone\""},
      {418, "", 1, "HTTP 418"},
      {499, "", 1, "HTTP 499"},
      {302, "", 1, "HTTP 302"},
      {500, "", 6, "HTTP 500"},
      {599, "", 6, "HTTP 599"},
      {502, "<html><body>Bad gateway</body></html>", 6, "<html><body>Bad gateway</body></html>"},
  };
  for (const Case& c : cases) {
    Error e = errorFromResponse(c.status, {}, c.body);
    EXPECT_EQ(e.Code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Message, c.message) << c.status << " " << c.body;
    EXPECT_TRUE(e.Method.empty() && e.URL.empty() && !e.Cause);
  }
}

TEST(ErrorFromResponse, BodyKeepsObjectsWrapsTextAndDropsNull) {
  Error empty = errorFromResponse(401, {}, "");
  ASSERT_TRUE(empty.Body.has_value());
  EXPECT_EQ(*empty.Body, json::object());

  Error html = errorFromResponse(502, {}, "<html>down</html>");
  EXPECT_EQ(*html.Body, (json{{"detail", "<html>down</html>"}}));

  Error null = errorFromResponse(400, {}, "null");
  EXPECT_FALSE(null.Body.has_value());
  EXPECT_EQ(null.Message, "HTTP 400");

  Error obj = errorFromResponse(403, {}, R"({"code":"mcp_off","detail":"off"})");
  EXPECT_EQ(*obj.Body, (json{{"code", "mcp_off"}, {"detail", "off"}}));
}

TEST(ErrorFromResponse, InvalidUTF8NeverThrows) {
  std::string bad = "{\"detail\":\"caf\xC3\x28 \xFF\"}";
  Error e = errorFromResponse(400, {}, bad);
  EXPECT_EQ(e.Code, CodeValidation);
  EXPECT_EQ(e.Message, "caf\xEF\xBF\xBD( \xEF\xBF\xBD");

  Error raw = errorFromResponse(502, {}, "\xFF\xFE<html>");
  ASSERT_TRUE(raw.Body.has_value());
  EXPECT_NO_THROW((void)raw.Body->dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(raw.Message, "\xFF\xFE<html>");
}

TEST(ErrorFromResponse, TooManyRequestsNamesRetryAfter) {
  Error e = errorFromResponse(429, headersWith("Retry-After", "7"), "");
  EXPECT_EQ(e.Code, CodeNetwork);
  EXPECT_EQ(e.Message, "HTTP 429 (retry after 7)");
  EXPECT_EQ(errorFromResponse(429, {}, "").Message, "HTTP 429");
  EXPECT_EQ(errorFromResponse(503, headersWith("Retry-After", "7"), "").Message, "HTTP 503");
}

TEST(FirstFieldError, SkipsWhatCannotQualify) {
  EXPECT_EQ(firstFieldError(json::object()), "");
  EXPECT_EQ(firstFieldError(json::array({"x"})), "");
  EXPECT_EQ(firstFieldError(json{{"a", 1}, {"b", json::array()}, {"c", {{"x", "y"}}}}), "");
  EXPECT_EQ(firstFieldError(json{{"a", 1}, {"email", {"taken", "other"}}}), "email: taken");
}

TEST(RetryAfter, IntegerSecondsAndHTTPDates) {
  using namespace std::chrono;
  // 1994-11-06 08:49:37 UTC, a Sunday.
  const system_clock::time_point date = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  struct Case {
    std::string value;
    system_clock::time_point now;
    milliseconds want;
  };
  const auto t = system_clock::now();
  const Case cases[] = {
      {"", t, 0ms},
      {"7", t, 7s},
      {"0", t, 0ms},
      {"120", t, 30s},
      {"99999999999999999999999", t, 30s},
      {"-5", t, 0ms},
      {"soon", t, 0ms},
      {"7.5", t, 0ms},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - 12s, 12s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", date - 3s, 3s},
      {"Sun Nov  6 08:49:37 1994", date - 5s, 5s},
      {"Sun Nov 06 08:49:37 1994", date - 5s, 5s},
      {"sun, 06 nov 1994 08:49:37 GMT", date - 1s, 1s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - 10min, 30s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date + 1s, 0ms},  // in the past
      {"Sun, 06 Nov 1994 08:49:37 UTC", date - 5s, 0ms},
      {"Sun, 31 Nov 1994 08:49:37 GMT", date - 5s, 0ms},
      {"Sun, 06 Nov 1994 24:49:37 GMT", date - 5s, 0ms},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", date - 5s, 0ms},
      {"Sunday, 06-Nov-94 08:49:37", date - 5s, 0ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retryAfter(headersWith("Retry-After", c.value), c.now), c.want) << c.value;
  }
  // RFC 850's two-digit years: 69 and later are 19xx, earlier ones 20xx.
  const system_clock::time_point y2030 = sys_days{2030y / January / 1};
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Tuesday, 01-Jan-30 00:00:00 GMT"), y2030 - 2s),
            2s);
  EXPECT_EQ(retryAfter({}, t), 0ms);
}

TEST(RetryAfter, DatesOutsideTheClocksRange) {
  using namespace std::chrono;
  // The system clock counts nanoseconds, about 292 years either side of 1970; a backend's date
  // may lie far beyond that and must not overflow the subtraction.
  const system_clock::time_point now = sys_days{2025y / June / 1};
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"), now), 30s);
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Wed, 21 Oct 4982 07:28:00 GMT"), now), 30s);
  EXPECT_EQ(retryAfter(headersWith("Retry-After", "Mon, 01 Jan 0001 00:00:00 GMT"), now), 0ms);
}

TEST(AccessDenialTest, OnlyA403WithACode) {
  auto withBody = [](int status, json body) {
    Error e;
    e.Code = status == 403 ? CodeAuth : CodeGeneric;
    e.Status = status;
    e.Body = std::move(body);
    return toError(e);
  };
  Denial d = AccessDenial(withBody(403, {{"code", "mcp_disabled"}, {"detail", "MCP is off"}}));
  EXPECT_TRUE(d.denied);
  EXPECT_EQ(d.code, "mcp_disabled");
  EXPECT_EQ(d.detail, "MCP is off");

  Denial noDetail = AccessDenial(withBody(403, {{"code", "x"}, {"detail", 3}}));
  EXPECT_TRUE(noDetail.denied);
  EXPECT_EQ(noDetail.detail, "");

  Denial wrapped =
      AccessDenial(core::error::wrap("verify", withBody(403, {{"code", "c"}, {"detail", "d"}})));
  EXPECT_TRUE(wrapped.denied);
  EXPECT_EQ(wrapped.code, "c");

  const core::error refused[] = {
      withBody(403, {{"detail", "d"}}), withBody(403, {{"code", ""}}), withBody(403, {{"code", 7}}),
      withBody(401, {{"code", "c"}}),   core::error("plain"),
  };
  for (const core::error& e : refused) {
    Denial n = AccessDenial(e);
    EXPECT_FALSE(n.denied) << e.text();
    EXPECT_EQ(n.code, "");
    EXPECT_EQ(n.detail, "");
  }
}

}  // namespace
}  // namespace quorvel::client
