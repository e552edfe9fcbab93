/*
 * Pins the serializer's output, mostly by comparing whole strings, so that field order, blanks and
 * the closing empty line count too. `make` builds the responses, and `kNow` stands in for the
 * clock, which turns the Date line into a constant. Where one property matters, a test looks only
 * for a prefix or a substring. The close decision is tested apart, on bare header lists.
 */
#include "cli/pkg/httpserver/wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace httpserver {
namespace {

using std::chrono::system_clock;

const system_clock::time_point kNow = system_clock::from_time_t(784111777);  // 1994-11-06

Response make(int status, std::string body, std::vector<core::Headers::entry> fields = {}) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  for (auto& [name, value] : fields) r.headers.add(std::move(name), std::move(value));
  return r;
}

TEST(HttpDate, FormatsInGmt) { EXPECT_EQ(httpDate(kNow), "Sun, 06 Nov 1994 08:49:37 GMT"); }

TEST(SerializeResponse, WritesStatusHeadersInOrderDateLengthAndBody) {
  // Sorting without regard to case would put "content-type" first, and normalizing would change
  // its spelling; the expected text rules out both.
  Response res = make(201, "hello", {{"X-Second", "b"}, {"content-type", "text/plain"}});
  EXPECT_EQ(serializeResponse(res, {}, kNow),
            "HTTP/1.1 201 Created\r\n"
            "X-Second: b\r\n"
            "content-type: text/plain\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-Length: 5\r\n"
            "\r\n"
            "hello");
}

TEST(SerializeResponse, ServerOwnsFramingHeaders) {
  // The claimed length of 999 must give way to the real 2, while `Date` passes through as given,
  // without being parsed.
  Response res = make(200, "ab",
                      {{"Content-Length", "999"},
                       {"Transfer-Encoding", "chunked"},
                       {"Connection", "keep-alive"},
                       {"Date", "given"}});
  EXPECT_EQ(serializeResponse(res, {.close = true}, kNow),
            "HTTP/1.1 200 OK\r\nDate: given\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
}

TEST(SerializeResponse, HandlerCannotInjectLines) {
  Response res = make(200, "",
                      {{"X-Evil", "a\r\nSet-Cookie: x=1\r\n\r\nbody"},
                       {"Bad Name", "v"},
                       {"", "v"},
                       {"Bad:Name", "v"}});
  std::string out = serializeResponse(res, {}, kNow);
  // Each CR and LF turns into one blank, so two blanks follow "a" and four precede "body"; the
  // injected text stays inside one field value.
  EXPECT_NE(out.find("X-Evil: a  Set-Cookie: x=1    body\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Bad"), std::string::npos) << out;
  // The body is empty, so the first blank line must also be the last four bytes; an earlier one
  // would mean that a value had ended the head.
  EXPECT_EQ(out.find("\r\n\r\n"), out.size() - 4) << out;
}

TEST(SerializeResponse, BodylessCases) {
  struct Case {
    int status;
    bool head;
    std::string want;
  };
  const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  for (const Case& c : {
           Case{204, false, "HTTP/1.1 204 No Content\r\n" + date + "\r\n"},
           Case{304, false, "HTTP/1.1 304 Not Modified\r\n" + date + "\r\n"},
           Case{200, true, "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 4\r\n\r\n"},
       }) {
    // Every case passes the same 4-byte body. 204 and 304 lose both the body and its length, while
    // HEAD loses only the body and still reports 4.
    EXPECT_EQ(serializeResponse(make(c.status, "body"), {.headRequest = c.head}, kNow), c.want);
  }
}

TEST(SerializeResponse, StatusOutsideRangeBecomes500AndUnknownHasNoReason) {
  EXPECT_TRUE(serializeResponse(make(42, ""), {}, kNow).starts_with("HTTP/1.1 500 Internal"));
  // The blank after the code stays even when the reason phrase is empty, as the status line's
  // format requires.
  EXPECT_TRUE(serializeResponse(make(299, ""), {}, kNow).starts_with("HTTP/1.1 299 \r\n"));
  EXPECT_TRUE(serializeResponse(make(418, ""), {}, kNow).starts_with("HTTP/1.1 418 \r\n"));
}

// HTTP/1.0 connections close by default, so the peer must be told explicitly that this one stays
// open.
TEST(SerializeResponse, KeepAliveForHttp10) {
  std::string out = serializeResponse(make(200, ""), {.keepAliveHttp10 = true}, kNow);
  EXPECT_NE(out.find("Connection: keep-alive\r\n"), std::string::npos);
}

TEST(WantsClose, ReadsConnectionTokens) {
  struct Case {
    std::vector<std::string> values;
    bool want;
  };
  // Covers no field at all, mixed case within a list, a second field with blanks around the word,
  // and "closed", which a prefix match would wrongly accept.
  for (const Case& c :
       {Case{{}, false}, Case{{"close"}, true}, Case{{"Keep-Alive, CLOSE"}, true},
        Case{{"keep-alive", " close "}, true}, Case{{"closed"}, false}, Case{{"upgrade"}, false}}) {
    core::Headers h;
    for (const auto& v : c.values) h.add("Connection", v);
    EXPECT_EQ(wantsClose(h), c.want) << ::testing::PrintToString(c.values);
  }
}

}  // namespace
}  // namespace httpserver
