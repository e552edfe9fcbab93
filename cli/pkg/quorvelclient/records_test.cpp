/*
 * Feeds literal bodies to the record decoders and checks the fields that come out. List pages are
 * decoded in two ways, as raw text cut from the body and as parsed values; the text page is tested
 * first and then serves as the reference for the other. The last tests cover the user and access
 * records, which treat "is_active" differently.
 */
#include "cli/pkg/quorvelclient/records.h"

#include <gtest/gtest.h>

#include "cli/pkg/quorvelclient/decode.h"

namespace quorvel::client {
namespace {

TEST(DecodePage, BareArrayIsOneWholePage) {
  // The third element holds an escaped quote and a "]" inside a string, and the fourth nests an
  // array, so cutting at the first bracket or comma would split records wrongly. Count is 4
  // because a bare array is counted by its length.
  auto page = decodePage(" \t\r\n[ {\"id\": 1, \"amount\": 1234.50},2 , \"x\\\"]\" ,[3,[4]] ]");
  ASSERT_TRUE(page.has_value()) << page.error().text();
  EXPECT_EQ(page->Count, 4);
  EXPECT_EQ(page->Next, "");
  EXPECT_EQ(page->Previous, "");
  // Each record keeps its exact bytes, so 1234.50 is not rewritten as 1234.5.
  EXPECT_EQ(page->Results, (std::vector<std::string>{"{\"id\": 1, \"amount\": 1234.50}", "2",
                                                     "\"x\\\"]\"", "[3,[4]]"}));
  EXPECT_TRUE(decodePage("[]")->Results.empty());
}

TEST(DecodePage, PaginatedObject) {
  // The "results" inside "extra" must not be taken for the page's own. The count does not fit in
  // 32 bits, and the id is 2^64, one more than an unsigned 64-bit integer holds, so only the raw
  // text is sure to keep its digits.
  auto page = decodePage(R"({"next": "https://h/api/p/?page=3", "previous": null,
      "extra": {"results": [9]}, "count": 12345678901, "results": [{"id": 18446744073709551616}]})");
  ASSERT_TRUE(page.has_value()) << page.error().text();
  EXPECT_EQ(page->Count, 12345678901);
  EXPECT_EQ(page->Next, "https://h/api/p/?page=3");
  EXPECT_EQ(page->Previous, "");
  EXPECT_EQ(page->Results, (std::vector<std::string>{R"({"id": 18446744073709551616})"}));

  auto loose = decodePage(R"({"Results": [1], "COUNT": 1, "next": null})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->Results, (std::vector<std::string>{"1"}));

  auto keyEscaped = decodePage(R"({"res\u0075lts": [true]})");
  ASSERT_TRUE(keyEscaped.has_value());
  EXPECT_EQ(keyEscaped->Results, (std::vector<std::string>{"true"}));

  EXPECT_EQ(decodePage("null")->Results.size(), 0u);
  EXPECT_EQ(decodePage(R"({"results": null})")->Results.size(), 0u);
}

TEST(DecodePage, ByteOrderMarkBeforeTheBody) {
  // The JSON parser skips a UTF-8 byte order mark at the start, so the raw spans must too.
  auto array = decodePage("\xEF\xBB\xBF [1, {\"a\": 2}]");
  ASSERT_TRUE(array.has_value()) << array.error().text();
  EXPECT_EQ(array->Results, (std::vector<std::string>{"1", "{\"a\": 2}"}));

  // If the scan started at byte 0, it would meet a byte of the mark where it expects a key's
  // quote, find no member, and return an empty Results without an error.
  auto object = decodePage("\xEF\xBB\xBF{\"count\": 2, \"results\": [3, 4]}");
  ASSERT_TRUE(object.has_value()) << object.error().text();
  EXPECT_EQ(object->Results, (std::vector<std::string>{"3", "4"}));
}

TEST(DecodePage, FailsOnWhatDoesNotDecode) {
  // Types are not converted: "12" is no count, 1.5 is not rounded, and an object is not accepted
  // as the record list.
  for (std::string bad : {"", "<html>", "{\"count\": \"12\"}", "{\"count\": 1.5}", "{\"next\": 3}",
                          "{\"results\": {}}", "\"text\"", "[1,"}) {
    EXPECT_FALSE(decodePage(bad).has_value()) << bad;
  }
  // Invalid UTF-8 is replaced, not fatal.
  auto page = decodePage("[\"\xFF\"]");
  ASSERT_TRUE(page.has_value());
  // Replacement happens before the spans are cut, so the record holds the replacement character
  // and not the byte FF.
  EXPECT_EQ(page->Results, (std::vector<std::string>{"\"\xEF\xBF\xBD\""}));
}

// A page read for its values, the body parsed once, holds what parsing each record of the
// text page gives, and fails where the text page fails.
TEST(DecodeRowsPage, HoldsTheValuesOfTheTextPage) {
  // Two bodies name "results" twice, one of them through an escaped key; the last one wins, giving
  // false and {"z": 2}. The unpaired surrogate escapes must not fail the decode either.
  for (std::string body :
       {std::string(" [ {\"id\": 1, \"amount\": 1234.50},2 , \"x\\\"]\" ,[3,[4]] ]"),
        std::string(R"({"next": "https://h/api/p/?page=3", "previous": null, "extra":
           {"results": [9]}, "count": 12345678901, "results": [{"id": 18446744073709551616}]})"),
        std::string(R"({"Results": [1], "COUNT": 1, "next": null})"),
        std::string(R"({"res\u0075lts": [true], "results": [false]})"),
        std::string(R"({"results": [{"b": 1, "a": "\ud800"}], "results": [{"z": 2}]})"),
        std::string("[\"\xFF\", {\"k\\u00e9\": \"\\udc00x\"}]"), std::string("null"),
        std::string(R"({"results": null, "count": 3})"), std::string("[]")}) {
    auto text = decodePage(body);
    auto rows = decodeRowsPage(body);
    ASSERT_TRUE(text && rows) << body;
    EXPECT_EQ(rows->Count, text->Count) << body;
    EXPECT_EQ(rows->Next, text->Next) << body;
    EXPECT_EQ(rows->Previous, text->Previous) << body;
    std::vector<nlohmann::json> parsed;
    // The records go through parseJSON, as the whole body does in decodeRowsPage, so an oversized
    // number takes the same form on both sides.
    for (const std::string& raw : text->Results) parsed.push_back(*parseJSON(raw));
    EXPECT_EQ(rows->Rows, parsed) << body;
  }
  // The same bodies as in the text page's failure test; a change to what one decoder refuses
  // belongs in both lists.
  for (std::string bad : {"", "<html>", "{\"count\": \"12\"}", "{\"count\": 1.5}", "{\"next\": 3}",
                          "{\"results\": {}}", "\"text\"", "[1,"}) {
    EXPECT_FALSE(decodeRowsPage(bad).has_value()) << bad;
  }
}

TEST(DecodeWhoami, ActiveComesFromActiveOnly) {
  auto a = decodeWhoami(R"({"id": 5, "email": "e", "is_active": true})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->ID, 5);
  EXPECT_EQ(a->Email, "e");
  // decodeMe first stores true from "is_active", then decodeWhoami overwrites it with "active",
  // which is absent and so false.
  EXPECT_FALSE(a->IsActive);

  auto b = decodeWhoami(R"({"id": 5, "email": "e", "active": true, "is_active": false})");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->IsActive);

  EXPECT_FALSE(decodeWhoami(R"({"id": "5"})").has_value());
  // The value would be dropped, but its type is still checked on the way.
  EXPECT_FALSE(decodeWhoami(R"({"is_active": "yes"})").has_value());
  EXPECT_FALSE(decodeWhoami("[]").has_value());
}

TEST(DecodeAccess, ModeAndUser) {
  auto a = decodeAccess(
      R"({"mode": "read_only", "user": {"id": 7, "email": "u@x", "is_active": true}})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Mode, "read_only");
  EXPECT_EQ(a->User.ID, 7);
  // Here nothing overwrites what decodeMe read, so the user's "is_active" counts.
  EXPECT_TRUE(a->User.IsActive);
  // The decoder does not set Legacy, so it keeps its default whatever the body says.
  EXPECT_FALSE(a->Legacy);

  EXPECT_FALSE(decodeAccess(R"({"mode": 1})").has_value());
  EXPECT_FALSE(decodeAccess(R"({"user": []})").has_value());
  EXPECT_FALSE(decodeAccess("nope").has_value());
}

}  // namespace
}  // namespace quorvel::client
