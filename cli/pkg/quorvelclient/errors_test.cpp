/*
 * Checks how failures become Error records and how those records read back. The path runs from a
 * status, headers and body through errorFromResponse to a label, message and stored body, and from
 * there through a core::error chain to firstError and AccessDenial. Responses are literal values
 * built in memory, so no request is made and no state passes between tests.
 */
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
  // The place in brackets needs a status, a method and a URL together; without one of them it is
  // dropped whole. A code without a label loses only the label, and a status of -1 prints like 0.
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
    // The enumeration has int as its fixed underlying type, so casting a number that has no
    // enumerator is well defined.
    e.Code = static_cast<ErrorCode>(c.code);  // 0 and 9 stand for values without a label
    e.Status = c.status;
    e.Message = "M";
    e.Method = c.method;
    e.URL = c.url;
    EXPECT_EQ(e.text(), c.want) << c.code << " " << c.status;
  }
  EXPECT_EQ(codeLabel(ErrorCode{0}), "");
  EXPECT_EQ(codeLabel(ErrorCode{7}), "");
  EXPECT_EQ(codeLabel(ErrorCode::Validation), "validation");
}

TEST(ErrorChain, WrapKeepsCauseOutOfTextAndFirstErrorFindsIt) {
  // The text names only the step, so whoever prints text() alone loses "connection refused"; it is
  // reached through unwrap().
  core::error e = Wrap(ErrorCode::Network, "request failed", core::error("connection refused"));
  EXPECT_EQ(e.text(), "[network] request failed");
  ASSERT_NE(e.unwrap(), nullptr);
  EXPECT_EQ(e.unwrap()->text(), "connection refused");

  // The outer link is not an Error, so the search has to walk past it.
  core::error outer = core::error::wrap("load", e);
  const Error* first = firstError(outer);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Code, ErrorCode::Network);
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
  // A text "detail" stands alone as the message, but a list gets its member name, as in "detail:
  // first". In the 422 row an object, a number, a boolean, an empty text and a list starting with
  // 1 are passed over before "f" qualifies. A body that is not an object becomes the message as
  // received, so "gone" keeps its quotes.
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
    EXPECT_EQ(exitStatus(e.Code), c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Message, c.message) << c.status << " " << c.body;
    EXPECT_TRUE(e.Method.empty() && e.URL.empty() && !e.Cause);
  }
}

// An empty body is stored as an empty object, while the literal null leaves Body absent, so
// readers must test has_value() first.
TEST(ErrorFromResponse, BodyKeepsObjectsWrapsTextAndDropsNull) {
  Error empty = errorFromResponse(401, {}, "");
  ASSERT_TRUE(empty.Body.has_value());
  EXPECT_EQ(*empty.Body, json::object());

  Error html = errorFromResponse(502, {}, "<html>down</html>");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*html.Body, (json{{"detail", "<html>down</html>"}}));

  Error null = errorFromResponse(400, {}, "null");
  EXPECT_FALSE(null.Body.has_value());
  EXPECT_EQ(null.Message, "HTTP 400");

  Error obj = errorFromResponse(403, {}, R"({"code":"mcp_off","detail":"off"})");
  EXPECT_EQ(*obj.Body, (json{{"code", "mcp_off"}, {"detail", "off"}}));
}

TEST(ErrorFromResponse, InvalidUTF8NeverThrows) {
  // C3 opens a two-byte sequence that 28, a "(", cannot continue, so C3 alone is replaced and the
  // "(" survives. FF is never valid and gets its own replacement, EF BF BD.
  std::string bad = "{\"detail\":\"caf\xC3\x28 \xFF\"}";
  Error e = errorFromResponse(400, {}, bad);
  EXPECT_EQ(e.Code, ErrorCode::Validation);
  EXPECT_EQ(e.Message, "caf\xEF\xBF\xBD( \xEF\xBF\xBD");

  Error raw = errorFromResponse(502, {}, "\xFF\xFE<html>");
  ASSERT_TRUE(raw.Body.has_value());
  // The default dump mode throws on invalid UTF-8, so the replace handler is passed. The message
  // below keeps the raw bytes, so it must not be taken for valid UTF-8.
  EXPECT_NO_THROW((void)raw.Body->dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(raw.Message, "\xFF\xFE<html>");
}

TEST(ErrorFromResponse, TooManyRequestsNamesRetryAfter) {
  // 429 counts as Network although other 4xx statuses do not. The hint needs both this status and
  // the header: 503 with the same header gets none.
  Error e = errorFromResponse(429, headersWith("Retry-After", "7"), "");
  EXPECT_EQ(e.Code, ErrorCode::Network);
  EXPECT_EQ(e.Message, "HTTP 429 (retry after 7)");
  EXPECT_EQ(errorFromResponse(429, {}, "").Message, "HTTP 429");
  EXPECT_EQ(errorFromResponse(503, headersWith("Retry-After", "7"), "").Message, "HTTP 503");
}

TEST(FirstFieldError, SkipsWhatCannotQualify) {
  EXPECT_EQ(firstFieldError(json::object()), "");
  EXPECT_EQ(firstFieldError(json::array({"x"})), "");
  EXPECT_EQ(firstFieldError(json{{"a", 1}, {"b", json::array()}, {"c", {{"x", "y"}}}}), "");
  // A braced list of two plain strings becomes a JSON array, whereas the pair in double braces
  // above becomes an object; only the array can qualify.
  EXPECT_EQ(firstFieldError(json{{"a", 1}, {"email", {"taken", "other"}}}), "email: taken");
}

TEST(AccessDenialTest, OnlyA403WithACode) {
  auto withBody = [](int status, json body) {
    Error e;
    e.Code = status == 403 ? ErrorCode::Auth : ErrorCode::Generic;
    e.Status = status;
    e.Body = std::move(body);
    return toError(e);
  };
  Denial d = AccessDenial(withBody(403, {{"code", "mcp_disabled"}, {"detail", "MCP is off"}}));
  EXPECT_TRUE(d.denied);
  EXPECT_EQ(d.code, "mcp_disabled");
  EXPECT_EQ(d.detail, "MCP is off");

  // The code alone decides the refusal; a "detail" that is not text is left empty.
  Denial noDetail = AccessDenial(withBody(403, {{"code", "x"}, {"detail", 3}}));
  EXPECT_TRUE(noDetail.denied);
  EXPECT_EQ(noDetail.detail, "");

  Denial wrapped =
      AccessDenial(core::error::wrap("verify", withBody(403, {{"code", "c"}, {"detail", "d"}})));
  EXPECT_TRUE(wrapped.denied);
  EXPECT_EQ(wrapped.code, "c");

  // In order: no code, an empty code, a numeric code, a good body under the wrong status, and a
  // chain without an Error.
  const core::error refused[] = {
      withBody(403, {{"detail", "d"}}), withBody(403, {{"code", ""}}), withBody(403, {{"code", 7}}),
      withBody(401, {{"code", "c"}}),   core::error("plain"),
  };
  for (const core::error& e : refused) {
    Denial n = AccessDenial(e);
    EXPECT_FALSE(n.denied) << e.text();
    EXPECT_EQ(n.code, "");
    // The first case does carry a detail, which must not leak into a Denial that is not denied.
    EXPECT_EQ(n.detail, "");
  }
}

}  // namespace
}  // namespace quorvel::client
