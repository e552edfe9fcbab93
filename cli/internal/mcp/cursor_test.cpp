/*
 * Checks the cursor code from both ends: literal fingerprints and cursor texts fix the format, and
 * round trips show that decoding undoes encoding. Malformed texts and cursors made for other
 * queries must fail with API code 5 and their own message. Most cases share one query, rows=20,
 * whose fingerprint is written out in the hand-made records. The last test covers the Base64
 * helper that the cursors rest on.
 */
#include "cli/internal/mcp/cursor.h"

#include <gtest/gtest.h>

#include "cli/pkg/textfmt/base64.h"

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

std::string urlEncoded(std::string_view bytes) {
  return textfmt::base64Encode(bytes, textfmt::Base64Alphabet::url);
}
core::result<std::string> urlDecoded(std::string_view text) {
  return textfmt::base64Decode(text, textfmt::Base64Alphabet::url);
}

// Encodes as rows=20, which gives the fingerprint 85b2ae60f82179b9 that the literal records below
// repeat.
const client::Query kRows20 = {{"rows", {"20"}}};

// The code and message of the API Error in a failure.
std::pair<int, std::string> failure(const core::error& e) {
  const client::Error* api = client::firstError(e);
  // Code 0 with the full text stands for a failure without an API Error, so a comparison with code
  // 5 fails and shows what came instead.
  if (api == nullptr) return {0, e.text()};
  return {client::exitStatus(api->Code), api->Message};
}

TEST(CursorTest, WorkedExample) {
  // Literal values catch a change of key order, fingerprint length or alphabet, which a round trip
  // would miss because both directions would change together.
  EXPECT_EQ(queryFingerprint(kRows20), "85b2ae60f82179b9");
  EXPECT_EQ(encodeCursorPosition(2, 0, kRows20), "eyJwIjoyLCJxIjoiODViMmFlNjBmODIxNzliOSJ9");
  EXPECT_EQ(urlDecoded("eyJwIjoyLCJxIjoiODViMmFlNjBmODIxNzliOSJ9").value(),
            R"({"p":2,"q":"85b2ae60f82179b9"})");
}

TEST(CursorTest, FingerprintEncodesSortedEscapedQueryWithoutPage) {
  client::Query q = {{"search", {"roof survey"}},
                     {"org-id", {"7"}},
                     {"rows", {"50"}},
                     {"client-ids[]", {"3", "5"}}};
  // SHA-256 of client-ids%5B%5D=3&client-ids%5B%5D=5&org-id=7&rows=50&search=roof+survey.
  EXPECT_EQ(client::encodeQuery(q),
            "client-ids%5B%5D=3&client-ids%5B%5D=5&org-id=7&rows=50&search=roof+survey");
  EXPECT_EQ(queryFingerprint(q), "6b57dff9814039db");
  // Adding page=4 must not move the fingerprint, while swapping the two values of client-ids[]
  // must: values under one key are encoded in the order given.
  client::Query paged = q;
  paged["page"] = {"4"};
  EXPECT_EQ(queryFingerprint(paged), "6b57dff9814039db");
  client::Query reordered = q;
  reordered["client-ids[]"] = {"5", "3"};
  EXPECT_NE(queryFingerprint(reordered), "6b57dff9814039db");
}

TEST(CursorTest, RoundTripKeepsOffsetOnlyWhenSet) {
  std::string text = encodeCursorPosition(4, 3, kRows20);
  EXPECT_EQ(urlDecoded(text).value(), R"({"p":4,"q":"85b2ae60f82179b9","o":3})");
  auto pos = decodeCursorPosition(text, kRows20);
  ASSERT_TRUE(pos) << pos.error().text();
  EXPECT_EQ(pos->Page, 4);
  EXPECT_EQ(pos->Fingerprint, "85b2ae60f82179b9");
  EXPECT_EQ(pos->Offset, 3);

  // decodeCursor compares nothing with a query, so "abc" passes here although it is no 16-digit
  // fingerprint.
  auto c = decodeCursor(encodeCursor({.Page = 9, .Query = "abc"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Page, 9);
  EXPECT_EQ(c->Query, "abc");
  EXPECT_EQ(c->Offset, 0);
}

TEST(CursorTest, EmptyCursorIsFirstPageOfAnyQuery) {
  auto pos = decodeCursorPosition("", {{"anything", {"x"}}});
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->Page, 1);
  EXPECT_EQ(pos->Fingerprint, "");
  EXPECT_EQ(pos->Offset, 0);
}

TEST(CursorTest, MalformedCursorsAreNotValid) {
  std::string good = encodeCursorPosition(2, 0, kRows20);
  const std::string cases[] = {
      good + "=",                                              // padding
      "eyJwIjoyLCJxIjoiODViMmFlNjBmODIxNzliOSJ9+",             // outside the URL-safe alphabet
      "eyJwIjoyLCJxIjoiODViMmFlNjBmODIxNzliOS/9",              // '/' is the standard alphabet's
      "a",                                                     // impossible length
      urlEncoded("not json"),                                  // not JSON
      urlEncoded("[2]"),                                       // JSON but not the record
      urlEncoded(R"({"p":"2","q":"85b2ae60f82179b9"})"),       // p of the wrong type
      urlEncoded(R"({"p":2.5,"q":"85b2ae60f82179b9"})"),       // p not whole
      urlEncoded(R"({"p":2,"q":7})"),                          // q of the wrong type
      urlEncoded(R"({"p":0,"q":"85b2ae60f82179b9"})"),         // p 0
      urlEncoded(R"({"p":-2,"q":"85b2ae60f82179b9"})"),        // p negative
      urlEncoded(R"({"q":"85b2ae60f82179b9"})"),               // p missing
      urlEncoded(R"({"p":2,"q":"85b2ae60f82179b9","o":-1})"),  // o -1
      urlEncoded(R"({"p":18446744073709551615,"q":"85b2ae60f82179b9"})"),  // p too big
      urlEncoded(std::string(100000, '[') + std::string(100000, ']')),     // nested too deep
  };
  for (const auto& text : cases) {
    auto pos = decodeCursorPosition(text, kRows20);
    ASSERT_FALSE(pos) << text;
    // The message is compared as well as the code, because a fingerprint mismatch also has code 5
    // and would otherwise pass for a malformed cursor.
    EXPECT_EQ(failure(pos.error()), std::make_pair(5, std::string(kCursorNotValid))) << text;
  }
}

TEST(CursorTest, CursorOfAnotherQueryIsRefused) {
  // The queries below differ from this one by a changed value, an added key, reordered values or a
  // removed key.
  client::Query base = {{"rows", {"20"}}, {"client-ids[]", {"3", "5"}}};
  std::string text = encodeCursorPosition(2, 0, base);
  std::vector<client::Query> others = {
      {{"rows", {"50"}}, {"client-ids[]", {"3", "5"}}},
      {{"rows", {"20"}}, {"client-ids[]", {"3", "5"}}, {"org-id", {"7"}}},
      {{"rows", {"20"}}, {"client-ids[]", {"3", "5"}}, {"search", {"roof"}}},
      {{"rows", {"20"}}, {"client-ids[]", {"5", "3"}}},
      {{"rows", {"20"}}},
  };
  for (const auto& q : others) {
    auto pos = decodeCursorPosition(text, q);
    ASSERT_FALSE(pos) << client::encodeQuery(q);
    EXPECT_EQ(failure(pos.error()), std::make_pair(5, std::string(kCursorOtherQuery)));
  }
  // A cursor without a fingerprint belongs to no query.
  EXPECT_EQ(failure(decodeCursorPosition(urlEncoded(R"({"p":2})"), base).error()),
            std::make_pair(5, std::string(kCursorOtherQuery)));
  // The same text is still accepted for its own query, so the refusals above come from the
  // differences and not from a bad cursor.
  EXPECT_TRUE(decodeCursorPosition(text, base));
}

TEST(CursorTest, ApplyCursorSetsPageAboveOne) {
  struct Case {
    std::string cursor;
    std::int64_t page;
    bool pageSent;
  } cases[] = {
      {"", 1, false},
      {encodeCursorPosition(1, 0, kRows20), 1, false},
      {encodeCursorPosition(3, 0, kRows20), 3, true},
  };
  for (const auto& c : cases) {
    // applyCursor changes its argument, so each case starts from a fresh copy.
    client::Query q = kRows20;
    auto page = applyCursor(q, c.cursor);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(*page, c.page);
    EXPECT_EQ(q.contains("page"), c.pageSent);
    if (c.pageSent) {
      EXPECT_EQ(q["page"], std::vector<std::string>{std::to_string(c.page)});
    }
  }
  client::Query q = kRows20;
  // '!' is outside the alphabet, so decoding fails before the query is touched.
  EXPECT_FALSE(applyCursor(q, "!!"));
  EXPECT_FALSE(q.contains("page"));
}

TEST(Base64URLTest, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 69 cover all three remainders modulo 3, where Base64 ends differently. The byte
  // formula wraps around in a char, which mixes in values above 127.
  for (int i = 0; i < 70; ++i) {
    std::string text = urlEncoded(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(urlDecoded(text).value(), bytes);
    bytes += static_cast<char>(i * 37 + 250);
  }
  // The bits of FB FF split into 62, 63 and 60, which the URL-safe alphabet writes as '-', '_' and
  // '8'; the standard one has '+' and '/' for the first two.
  EXPECT_EQ(urlEncoded("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace quorvel::mcp
