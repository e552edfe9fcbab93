// Tests of the list building blocks: filters, member equality, ordering and page windows.
#include "cli/internal/sandbox/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Every filter in these tests is built against this fixed day, so the results don't depend on when
// the tests run. The parse result is dereferenced unchecked, so the literal must stay a real
// calendar date.
const Day kToday = *civil::parseDate("2024-05-15");

// Three small task-like records.
std::vector<json> records() {
  // The expected ids in all the tables below rest on these values. Record 3 supplies the edge
  // cases: a null end, a null project and empty lists. Record 2 ends with a timestamp, record 1
  // with a plain date.
  return {
      json::parse(R"({"id":1,"name":"Roof survey","end":"2024-05-10","closed":null,
        "hours":"10.00","tags":["roof","vip"],"users":[{"id":3,"name":"Tom"}],
        "project":{"id":7,"client":{"id":2,"name":"Bramble"}},"billable":true})"),
      json::parse(R"({"id":2,"name":"Draw plans","end":"2024-05-20T17:00:00Z","closed":null,
        "hours":"9.50","tags":["vip"],"users":[{"id":4,"name":"Jane"},{"id":3,"name":"Tom"}],
        "project":{"id":8,"client":{"id":1,"name":"Northwind"}},"billable":false})"),
      json::parse(R"({"id":3,"name":"Write report","end":null,"closed":"2024-05-01",
        "hours":"100.00","tags":[],"users":[],"project":null,"billable":true})"),
  };
}

// The ids of the records that `filter` keeps for these query values.
std::vector<int> kept(const Filter& f, std::vector<std::string> values) {
  auto keep = f.build(values, kToday);
  EXPECT_TRUE(keep.has_value()) << (keep ? "" : keep.error().text());
  std::vector<int> ids;
  for (const json& r : records()) {
    // A record stays when build failed, when it gave an empty test (no filtering) or when the test
    // accepts it. The order of the checks matters: the result may be dereferenced only if it has a
    // value, and an empty test must not be called.
    if (!keep || !*keep || (*keep)(r)) ids.push_back(r["id"].get<int>());
  }
  return ids;
}

TEST(Filters, KeepTheRecordsTheirValuesSelect) {
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> values;
    // Compared in order, so the ids must be listed as records() yields them.
    std::vector<int> ids;
  };
  // An empty value list stands for a parameter that was not given. In the fallback case record 3
  // has no end, so its closed date, 2024-05-01, is compared with 2024-04-01 and the record stays.
  // With 2024-05-20 as the start, record 2 stays because the bound is inclusive.
  const std::vector<Case> cases = {
      {"ids through a list", idsIn("user-ids[]", "users.id"), {"3"}, {1, 2}},
      {"ids, any of several", idsIn("project-ids[]", "project.id"), {"8", "99"}, {2}},
      {"nested ids", idsIn("client-ids[]", "project.client.id"), {"2"}, {1}},
      {"no ids: no test", idsIn("client-ids[]", "project.client.id"), {}, {1, 2, 3}},
      {"tags, all of them", tagsAll("tags[]", "tags"), {"vip", "roof"}, {1}},
      {"empty tags ignored", tagsAll("tags[]", "tags"), {"", "vip"}, {1, 2}},
      {"date from, timestamp read by its date", dateFrom("start", "end"), {"2024-05-20"}, {2}},
      {"date to, nulls dropped", dateTo("end-to", "end"), {"2024-05-14"}, {1}},
      {"date from with a fallback member",
       dateFrom("d", "end", "closed"),
       {"2024-04-01"},
       {1, 2, 3}},
      {"search, every word, any case", search({"name", "project.client.name"}), {"ROOF bram"}, {1}},
      {"search across members", search({"name", "users.name"}), {"jane plans"}, {2}},
      {"flag default applies",
       unlessFlag("include-closed", [](const json& r, Day) { return r["closed"].is_null(); }),
       {},
       {1, 2}},
      {"flag set lifts it",
       unlessFlag("include-closed", [](const json& r, Day) { return r["closed"].is_null(); }),
       {"true"},
       {1, 2, 3}},
      {"when-flag off",
       whenFlag("x", [](const json&, Day) { return false; }),
       {"false"},
       {1, 2, 3}},
      {"when-flag on", whenFlag("x", [](const json&, Day) { return false; }), {"TRUE"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(kept(c.filter, c.values), ElementsAreArray(c.ids)) << c.what;
}

TEST(Filters, RefuseValuesTheyCannotRead) {
  struct Case {
    Filter filter;
    std::string value;
    std::string message;
  };
  Check any = [](const json&, Day) { return true; };
  // 2024-02-30 has the right shape but names no existing day, so checking the format alone would
  // not be enough.
  for (const Case& c : std::vector<Case>{
           {idsIn("client-ids[]", "client.id"), "abc", "Enter a whole number."},
           {dateFrom("date[from]", "start"), "2024-02-30", "Enter a valid date."},
           {oneOf("phase", "all", {{"all", any}}), "nope",
            "Select a valid choice. nope is not one of the available choices."},
       }) {
    auto keep = c.filter.build({c.value}, kToday);
    // Stops the test on an unexpected success, since the next line reads an error that exists only
    // when build failed.
    ASSERT_FALSE(keep.has_value()) << c.value;
    EXPECT_EQ(keep.error().text(), c.message);
  }
}

TEST(Filters, OneOfUsesItsDefaultWithoutAValue) {
  // The default is a key of the choice table: with no value given, "open" selects the
  // closed-is-null test, which drops record 3.
  Filter f = oneOf("status", "open",
                   {{"open", [](const json& r, Day) { return r["closed"].is_null(); }},
                    {"all", [](const json&, Day) { return true; }}});
  EXPECT_THAT(kept(f, {}), ElementsAre(1, 2));
  EXPECT_THAT(kept(f, {"all"}), ElementsAre(1, 2, 3));
}

TEST(MemberEquals, ComparesByTheMembersForm) {
  struct Case {
    const char* key;
    std::vector<std::string> values;
    std::vector<int> ids;
  };
  for (const Case& c : std::vector<Case>{
           {"name", {"Draw plans"}, {2}},
           {"project", {"7"}, {1}},       // an object by its id
           {"tags", {"vip"}, {1, 2}},     // a list by containment
           {"billable", {"false"}, {2}},  // flags by their text
           {"billable", {"True"}, {1, 3}},
           {"closed", {"null"}, {1, 2}},        // null
           {"id", {"1", "3"}, {1, 3}},          // any of several values
           {"not_a_member", {"x"}, {1, 2, 3}},  // unknown keys keep everything
       }) {
    Keep keep = memberEquals(c.key, c.values);
    std::vector<int> ids;
    for (const json& r : records()) {
      // The test is called without a check for emptiness, so memberEquals must return something
      // callable even for a key no record has.
      if (keep(r)) ids.push_back(r["id"].get<int>());
    }
    EXPECT_THAT(ids, ElementsAreArray(c.ids)) << c.key;
  }
}

std::vector<int> orderedIds(std::string_view ordering,
                            const std::map<std::string, std::string>& aliases = {}) {
  std::vector<Row> rs;
  // records() builds a new vector on each call, so moving its elements out affects no other test.
  for (json& r : records()) rs.push_back(std::make_shared<const json>(std::move(r)));
  orderBy(rs, ordering, aliases);
  std::vector<int> ids;
  for (const Row& r : rs) ids.push_back((*r)["id"].get<int>());
  return ids;
}

TEST(OrderBy, SortsByMembersAliasesAndNumbers) {
  EXPECT_THAT(orderedIds("hours"), ElementsAre(2, 1, 3));  // 9.50 < 10.00 < 100.00, as numbers
  EXPECT_THAT(orderedIds("-hours"), ElementsAre(3, 1, 2));
  EXPECT_THAT(orderedIds("end"), ElementsAre(3, 1, 2));  // null first
  // The double underscores walk into nested objects. Record 3 has a null project and sorts first,
  // then Bramble, then Northwind.
  EXPECT_THAT(orderedIds("project__client__name"), ElementsAre(3, 1, 2));
  EXPECT_THAT(orderedIds("client", {{"client", "project.client.name"}}), ElementsAre(3, 1, 2));
  // Descending billable puts records 1 and 3 ahead of 2; the name then breaks their tie, "Roof
  // survey" before "Write report".
  EXPECT_THAT(orderedIds("-billable,name"), ElementsAre(1, 3, 2));
  EXPECT_THAT(orderedIds("unknown_member"), ElementsAre(1, 2, 3));  // stable
  EXPECT_THAT(orderedIds(""), ElementsAre(1, 2, 3));
}

TEST(PageOf, CoversTheRightSliceAndRefusesPagesBeyondTheLast) {
  // Pages of 50 over 101 rows: the third starts at 100, and its end is cut from 150 to 101.
  auto w = pageOf(101, {50, 3});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->begin, 100u);
  EXPECT_EQ(w->end, 101u);
  EXPECT_EQ(w->pages, 3u);
  // 100 rows fill exactly two pages, so there is no third.
  EXPECT_FALSE(pageOf(100, {50, 3}).has_value());
  // Page numbers start at 1, so 0 is refused even though there are rows.
  EXPECT_FALSE(pageOf(10, {50, 0}).has_value());
  auto empty = pageOf(0, {50, 1});  // page 1 exists even when nothing matches
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->begin, empty->end);
}

}  // namespace
}  // namespace quorvel::sandbox
