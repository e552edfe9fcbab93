/*
 * Checks row decoding, summaries, diary output, dates and number truncation on literal input, then
 * runs the lookups against a scripted HTTP server. The `Lookups` fixture gives each test its own
 * server and client, and its tests compare the exact request targets as well as the decoded
 * answers. That way a change to a query key or to the number of requests shows up even when the
 * result stays the same.
 */
#include "cli/internal/mcp/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fixed day keeps the expected window dates constant, whatever the real date is.
constexpr civil::Day kToday = std::chrono::sys_days{std::chrono::year{2024} / 5 / 15};

// Parses each text separately, as `decodeRows` takes a span of parsed values and not one JSON
// array.
std::vector<json> pageOf(const std::vector<std::string>& rows) {
  std::vector<json> p;
  for (const std::string& row : rows) p.push_back(json::parse(row));
  return p;
}

TEST(DecodeRow, MissingAndNullMembersGiveEmptyValues) {
  taskRow t;
  // `end` is null, `extra` is an unknown key and the other members are missing, so one row covers
  // all three lenient cases.
  EXPECT_TRUE(decodeRow(json::parse(R"({"id":7,"end":null,"extra":[1,2]})"), t));
  EXPECT_EQ(t.ID, 7);
  EXPECT_EQ(t.Name, "");
  EXPECT_FALSE(t.End.has_value());
  EXPECT_FALSE(t.Project.has_value());
  EXPECT_TRUE(t.Users.empty());

  quoteItemRow q;
  // Null in place of a whole row is the empty record, not an error.
  EXPECT_TRUE(decodeRow(json(nullptr), q));
  EXPECT_FALSE(q.Billable);
  EXPECT_FALSE(q.Price.has_value());
}

TEST(DecodeRow, NestedRecordsListsAndCaseInsensitiveKeys) {
  diaryRow d;
  // The key is "ID" in capitals while the decoder asks for "id", so this row passes only if member
  // names match regardless of case.
  ASSERT_TRUE(decodeRow(json::parse(R"({"ID":3,"start":"2024-05-14T09:00:00Z","hours":"7.50",
      "user":{"id":2,"name":"Priya"},"quote_item":null,
      "project":{"id":1,"name":"Roof","reference":"P-1001","client":{"id":5,"name":"Northwind"}}})"),
                        d));
  EXPECT_EQ(d.ID, 3);
  EXPECT_EQ(d.Hours, "7.50");
  EXPECT_EQ(d.User->Name, "Priya");
  EXPECT_FALSE(d.QuoteItem.has_value());
  EXPECT_EQ(d.Project->Client->ID, 5);

  taskRow t;
  // The null user must become an empty record with id 0, keeping the list at two elements.
  ASSERT_TRUE(decodeRow(json::parse(R"({"users":[{"id":4,"name":"Jane"},null]})"), t));
  ASSERT_EQ(t.Users.size(), 2u);
  EXPECT_EQ(t.Users[0].Name, "Jane");
  EXPECT_EQ(t.Users[1].ID, 0);
}

TEST(DecodeRow, AMemberOfTheWrongTypeFailsTheRow) {
  struct Case {
    const char* row;
    const char* problem;
  };
  // The cases cover wrong kinds at the top level, in nested records and in list elements, plus a
  // fraction and an integer beyond the signed 64-bit range. Nested cases look only for the member
  // name, since the wrapped message holds more than that.
  for (const Case& c : {
           Case{R"({"id":"5"})", R"(cannot decode string into member "id")"},
           Case{R"({"id":1.5})", R"(cannot decode number into member "id")"},
           Case{R"({"name":12})", R"(cannot decode number into member "name")"},
           Case{R"({"end":20240501})", R"(cannot decode number into member "end")"},
           Case{R"({"project":"P-1"})", R"(member "project")"},
           Case{R"({"project":{"client":{"name":false}}})", R"(member "client")"},
           Case{R"({"users":{"id":1}})", R"(cannot decode object into member "users")"},
           Case{R"({"users":[7]})", R"(member "users")"},
           Case{R"([1,2])", "cannot decode array into an object"},
           Case{R"({"id":18446744073709551615})", R"(member "id")"},
       }) {
    taskRow t;
    auto problem = decodeRow(json::parse(c.row), t);
    ASSERT_FALSE(problem.has_value()) << c.row;
    EXPECT_THAT(problem.error().text(), HasSubstr(c.problem)) << c.row;
  }
  // Booleans get no leniency either: text in `billable` fails the row.
  quoteItemRow q;
  EXPECT_FALSE(decodeRow(json::parse(R"({"billable":"yes"})"), q));
}

TEST(DecodeRows, TheFirstBadRowFailsTheWholePage) {
  auto ok = decodeRows<ref>(pageOf({R"({"id":1,"name":"a"})", R"({"id":2})"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);

  // The bad row sits between two good ones, so a decoder that skipped it or returned the rows
  // before it would be caught.
  for (const char* bad : {R"({"id":"2"})", R"("text")", "[1]", R"({"id":1.5})"}) {
    auto failed = decodeRows<ref>(pageOf({R"({"id":1})", bad, R"({"id":3})"}));
    ASSERT_FALSE(failed) << bad;
    // Looks for the client error inside the result, because tools report its code and message; the
    // cause must still be attached to say which member failed.
    const client::Error* e = client::firstError(failed.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, client::ErrorCode::Generic);
    EXPECT_EQ(e->Message, "decode row");
    EXPECT_TRUE(e->Cause.has_value());
  }
}

TEST(Summarise, CollapsesUnicodeWhiteSpaceAndCutsAtCodePoints) {
  struct Case {
    std::optional<std::string> in;
    std::size_t max;
    std::string want;
  };
  const std::string e = "\xC3\xA9";  // é: two bytes, one code point
  // The limit counts code points, not bytes: four é take eight bytes and still fit in 4, while a
  // fifth cuts the text to three and an ellipsis. In "ab cd" the blank is the third code point, so
  // it stays in front of the ellipsis. "abc" with trailing blanks fits in 3 and gets no ellipsis.
  for (const Case& c : {
           Case{std::nullopt, 500, ""},
           Case{"  a\n\tb  ", 500, "a b"},
           Case{"\u00A0a\u3000\u2028b\u0085c\u202F", 500, "a b c"},
           Case{"a\u200Bb", 500, "a\u200Bb"},  // zero width space is not white space
           Case{"   ", 500, ""},
           Case{"abcdef", 4, "abc\u2026"},
           Case{e + e + e + e, 4, e + e + e + e},
           Case{e + e + e + e + e, 4, e + e + e + "\u2026"},
           Case{"ab cd", 4, "ab \u2026"},
           Case{"abc   ", 3, "abc"},
       }) {
    EXPECT_EQ(summarise(c.in, c.max), c.want) << c.in.value_or("(absent)");
  }
  // The boundary at the real limit: 500 code points stay whole, and 501 become 499 and an
  // ellipsis, which is 500 again.
  std::string exact(500, 'x');
  EXPECT_EQ(summarise(exact, kSummaryLength), exact);
  std::string over(501, 'x');
  EXPECT_EQ(summarise(over, kSummaryLength), std::string(499, 'x') + "\u2026");
}

TEST(ToDiaryOut, FollowsTheReferenceRules) {
  // The user and the project both have id 0, so the two reference rules are seen to differ: the
  // author becomes null while the project is kept. The null hours must come out as "0".
  diaryRow full;
  ASSERT_TRUE(decodeRow(json::parse(R"({"id":1,"start":"2024-05-14T09:00:00Z","hours":null,
      "details":"  On\nsite ","user":{"id":0,"name":"nobody"},"task":{"id":9,"name":"Survey"},
      "project":{"id":0,"name":"Unnumbered","client":{"id":5,"name":"Northwind"}}})"),
                        full));
  // With no user, project, task or details, every reference must encode as null and the summary as
  // empty text.
  diaryRow bare;
  ASSERT_TRUE(decodeRow(json::parse(R"({"id":2,"start":"s","hours":"1.25"})"), bare));

  auto own = toDiaryOut({full, bare}, std::nullopt);
  EXPECT_EQ(mcpserver::encodeValue(own).value(), mcpserver::Json::parse(R"([
      {"id":1,"start":"2024-05-14T09:00:00Z","hours":"0","author":null,
       "client":{"id":5,"name":"Northwind"},"project":{"id":0,"name":"Unnumbered"},
       "task":{"id":9,"name":"Survey"},"summary":"On site"},
      {"id":2,"start":"s","hours":"1.25","author":null,"client":null,"project":null,
       "task":null,"summary":""}])"));

  // The given client replaces Northwind in the first entry and fills in the second, which has no
  // project to take one from.
  auto given = toDiaryOut({full, bare}, refOut{8, "Given"});
  EXPECT_EQ(given[0].Client->ID, 8);
  EXPECT_EQ(given[1].Client->Name, "Given");
  // No rows must encode as an empty array, not as null.
  EXPECT_EQ(mcpserver::encodeValue(toDiaryOut({}, std::nullopt)).value(), mcpserver::Json::array());
}

TEST(Dates, ParseDateAndTheDiaryWindow) {
  EXPECT_FALSE(parseDate(std::nullopt));
  EXPECT_FALSE(parseDate(""));
  // Well formed but not a real date, since February 2024 ends on the 29th.
  EXPECT_FALSE(parseDate("2024-02-30"));
  // The date is taken as written; the +05:00 offset does not move it to another day.
  EXPECT_EQ(civil::formatDate(*parseDate("2024-02-29T23:59:59+05:00")), "2024-02-29");

  // The whole map is compared, which also shows that organisation 0 adds no `org-id` key.
  EXPECT_EQ(diaryWindowQuery(0, 30, kToday), (client::Query{{"project-detail", {"true"}},
                                                            {"ordering", {"-start"}},
                                                            {"date[from]", {"2024-04-15"}},
                                                            {"date[to]", {"2024-05-15"}}}));
  EXPECT_EQ(diaryWindowQuery(7, 0, kToday).at("org-id"), std::vector<std::string>{"7"});
  EXPECT_EQ(diaryWindowQuery(7, 0, kToday).at("date[from]"),
            std::vector<std::string>{"2024-05-15"});
}

TEST(TruncatedInteger, TakesNumbersOnly) {
  EXPECT_EQ(truncatedInteger(json::parse("42")), 42);
  EXPECT_EQ(truncatedInteger(json::parse("-3.9")), -3);
  EXPECT_EQ(truncatedInteger(json::parse("7.99")), 7);
  // Far above 2^63, so it gives 0 instead of an undefined conversion.
  EXPECT_EQ(truncatedInteger(json::parse("1e300")), 0);
  // The largest unsigned 64-bit value is stored as unsigned by the parser, so it tests the
  // separate unsigned branch.
  EXPECT_EQ(truncatedInteger(json::parse("18446744073709551615")), 0);
  EXPECT_EQ(truncatedInteger(json::parse(R"("7")")), 0);
  EXPECT_EQ(truncatedInteger(json(nullptr)), 0);
}

// The project lookups against a scripted backend.
class Lookups : public ::testing::Test {
 protected:
  // Must be declared before the client: members are initialised in order, and the client takes its
  // address from the server.
  httpserver::ScriptedServer backend;
  client::Client c{backend.url(), "tok"};
  core::Context ctx = core::Context::background();

  // Lists every request since the test began, so a later check must include the earlier ones as
  // well.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(Lookups, ProjectIDsForClientReadsOneAnswerOfTheQuotesList) {
  // The answer claims 90 rows and a next page but holds two; the lookup must return just those
  // two, in the order given.
  backend.route(
      "GET", "/api/quotes/",
      httpserver::Reply::json(
          200, R"({"count":90,"next":"http://x/?page=2","results":[{"id":4},{"id":2}]})"));
  auto ids = projectIDsForClient(ctx, c, 0, 5);
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_THAT(*ids, ElementsAre(4, 2));
  ASSERT_TRUE(projectIDsForClient(ctx, c, 7, 5));
  // Two lookups make exactly two requests, so the next page was not fetched. They differ only in
  // `org-id`, which is absent for organisation 0. %5B%5D is the encoded form of [].
  EXPECT_THAT(targets(),
              ElementsAre("GET /api/quotes/?client-ids%5B%5D=5&include-completed=true&"
                          "selection=true&with-abandoned=true&with-invoiced=true",
                          "GET /api/quotes/?client-ids%5B%5D=5&include-completed=true&org-id=7&"
                          "selection=true&with-abandoned=true&with-invoiced=true"));

  // Registers a new answer for the same path, now with a text id that must fail the decoding.
  backend.route("GET", "/api/quotes/",
                httpserver::Reply::json(200, R"({"count":1,"results":[{"id":"4"}]})"));
  auto bad = projectIDsForClient(ctx, c, 0, 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(client::firstError(bad.error())->Message, "decode row");
}

TEST_F(Lookups, ProjectsByIDMapsTheAnswerAndAsksNothingForNoIDs) {
  auto none = projectsByID(ctx, c, 7, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The count proves that an empty id list is answered without contacting the backend.
  EXPECT_EQ(backend.requestCount(), 0u);

  // A bare array with no count around it is accepted too. Id 3 appears twice, and the later row,
  // "New", must win.
  backend.route("GET", "/api/quotes/", httpserver::Reply::json(200, R"([
      {"id":3,"name":"Old","reference":"P-3"},
      {"id":4,"name":"Roof","reference":"P-4","client":{"id":1,"name":"Northwind"}},
      {"id":3,"name":"New","reference":"P-3"}])"));
  std::vector<std::int64_t> ids{4, 3};
  auto found = projectsByID(ctx, c, 7, ids);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->size(), 2u);
  EXPECT_EQ(found->at(3).Name, "New");
  EXPECT_EQ(found->at(4).Client->Name, "Northwind");
  // The keys are in alphabetical order, but the repeated ids keep the caller's order, 4 before 3.
  EXPECT_THAT(targets(), ElementsAre("GET /api/quotes/?clients=true&ids%5B%5D=4&ids%5B%5D=3&"
                                     "include-completed=true&org-id=7&selection=true&"
                                     "with-abandoned=true&with-invoiced=true"));
}

TEST_F(Lookups, ListRowsSetsRowsAndReportsTheTotal) {
  backend.route("GET", "/api/tasks/",
                httpserver::Reply::json(200, R"({"count":250,"results":[{"id":1,"name":"a"}]})"));
  // Starts with another `rows` value to show that `listRows` replaces it and does not add a second
  // one.
  client::Query q{{"rows", {"20"}}, {"project-ids[]", {"3"}}};
  auto page = listRows<taskRow>(ctx, c, "/api/tasks/", q, 200);
  ASSERT_TRUE(page) << page.error().text();
  // The total comes from the backend's count, not from the single row on this page.
  EXPECT_EQ(page->Page.Count, 250);
  EXPECT_EQ(page->Rows.at(0).Name, "a");
  // The query is passed by reference, so the caller sees the new value after the call.
  EXPECT_EQ(q.at("rows"), std::vector<std::string>{"200"});
  EXPECT_THAT(targets(), ElementsAre("GET /api/tasks/?project-ids%5B%5D=3&rows=200"));

  backend.route("GET", "/api/tasks/", httpserver::Reply::json(404, R"({"detail":"Not found."})"));
  auto missing = listRows<taskRow>(ctx, c, "/api/tasks/", q, 200);
  ASSERT_FALSE(missing);
  // A failed request keeps the client's own error code and is not turned into "decode row".
  EXPECT_EQ(client::firstError(missing.error())->Code, client::ErrorCode::NotFound);
}

}  // namespace
}  // namespace quorvel::mcp
