// Tests of the HTTP handler on hand-built records (fixture.h), called directly with request
// values: authentication, access modes, paging links, filters, errors and writes seen by later
// reads. Ids in the targets are those of the records each test adds, counted from 1 per kind;
// the callers (Fixture::addCallers) are users 1 and 2.
#include "cli/internal/sandbox/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "cli/internal/sandbox/fixture.h"

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Fixture is a base class, so its store is built before service_ and destroyed after it, which the
// Service needs because it holds the Store by reference. GoogleTest makes a new RoutesTest for
// each TEST_F, so record ids start again in every test and literal ids in the targets stay valid.
class RoutesTest : public ::testing::Test, protected Fixture {
 protected:
  // This body runs after service_ has been constructed. That works because the service keeps a
  // reference to the store and reads the users when a request comes in. Users added by a test get
  // ids from 3.
  RoutesTest() { addCallers(); }

  // Targets go in as a client would send them, with query keys already percent-encoded:
  // `ids%5B%5D` is `ids[]`.
  Answer call(std::string method, std::string target, std::string body = "",
              std::string_view token = kReadWrite) {
    return request(service_, std::move(method), std::move(target), std::move(body), token);
  }
  Answer get(std::string target, std::string_view token = kReadWrite) {
    return call("GET", std::move(target), "", token);
  }
  // The ids of a list answer's results.
  static std::vector<std::int64_t> idsOf(const Answer& a) {
    // EXPECT rather than ASSERT, because ASSERT_* can only be used in a function returning void.
    // After a wrong status the code runs on, and an error object without "results" yields an empty
    // list, so the caller's comparison fails too, with the body printed here.
    EXPECT_EQ(a.status, 200) << a.body.dump();
    std::vector<std::int64_t> out;
    for (const json& r : a.body.value("results", json::array()))
      out.push_back(r["id"].get<std::int64_t>());
    return out;
  }
  std::vector<std::int64_t> ids(std::string target) { return idsOf(get(std::move(target))); }

  struct Case {
    std::string target;
    std::vector<std::int64_t> ids;  // the list's results, in order
  };
  // Order counts in the comparison, so a case without an `ordering` parameter also pins the
  // route's default order. A mismatch is not fatal: the remaining targets are still tried, each
  // named in its own failure.
  void expectLists(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_THAT(ids(c.target), ElementsAreArray(c.ids)) << c.target;
  }

  // Uses the default options and no OAuth authority, so only the fixture's demo tokens sign in,
  // pages hold 50 records and the MCP access check is on.
  Service service_{store, fixtureTokens()};
};

TEST_F(RoutesTest, RefusesMissingAndUnknownTokens) {
  // The last token is a valid one with a suffix, so a comparison that only looked at the start of
  // the token would be caught.
  for (std::string token : {std::string(), std::string("nope"), kReadWrite + std::string("-x")}) {
    Answer a = get("/api/projects/", token);
    EXPECT_EQ(a.status, 401) << token;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Invalid token."})"));
    EXPECT_EQ(a.headers.get("WWW-Authenticate"), "Bearer realm=\"api\"");
  }
  // The signed-in user has a handler of its own, outside the generic list, so the token check is
  // tried there as well.
  EXPECT_EQ(get("/api/users/me/", "").status, 401);
  // A known token whose user is not in the store signs nobody in.
  Service ghost(store, {{"ghost", "ghost-token", 99, "read_write", true, false}});
  // Only users 1 and 2 are in the store, so user 99 is not found. The answer must be the 401 of an
  // unknown token, not a 404 or an empty list.
  EXPECT_EQ(request(ghost, "GET", "/api/projects/", "", "ghost-token").status, 401);
}

TEST_F(RoutesTest, McpAccessAnswersPerToken) {
  Answer rw = get("/api/mcp/access/", kReadWrite);
  EXPECT_EQ(rw.status, 200);
  EXPECT_EQ(rw.body, json::parse(R"({"mode":"read_write",
                    "user":{"id":1,"email":"alex@example.test","is_active":true}})"));
  Answer ro = get("/api/mcp/access/", kReadOnly);
  EXPECT_EQ(ro.body["mode"], "read_only");
  EXPECT_EQ(ro.body["user"]["id"], 2);
  // The "code" member tells this refusal apart from other 403 answers, such as the one for a write
  // with a read-only token, which a client could not do from the status alone.
  Answer off = get("/api/mcp/access/", kOff);
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, json::parse(R"({"code":"mcp_disabled",
                      "detail":"MCP access is turned off for this organisation."})"));
  // service_ has access control on, so this 404 comes from the token and not from the option
  // tested at the end.
  EXPECT_EQ(get("/api/mcp/access/", kLegacy).status, 404);
  EXPECT_EQ(get("/api/users/me/", kLegacy).status, 200);  // what a client falls back to

  // A second service on the same store and tokens: the switch belongs to the service, so one store
  // can back both behaviours at once.
  Service noControl(store, fixtureTokens(), {.mcpAccessControl = false});
  EXPECT_EQ(request(noControl, "GET", "/api/mcp/access/").status, 404);
}

TEST_F(RoutesTest, MeCarriesTheFieldsClientsRead) {
  Answer me = get("/api/users/me/");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], 1);
  EXPECT_EQ(me.body["email"], "alex@example.test");
  EXPECT_EQ(me.body["active"], true);
  EXPECT_EQ(me.body["org"], json::parse(R"({"id":1,"name":"Harbour & Finch Surveyors Ltd",
                            "currency_code":"GBP"})"));
  // User 1 works for two organisations and user 2 for one. Several later tests rest on this
  // difference, since it decides who may pass `org-id=2`.
  EXPECT_EQ(me.body["orgs"].size(), 2u);
  EXPECT_EQ(get("/api/users/me/", kReadOnly).body["orgs"].size(), 1u);
  // Turning MCP access off for a token closes only the access check; the ordinary API still
  // answers it.
  EXPECT_EQ(get("/api/users/me/", kOff).body["org"]["id"], 1);
  // The token may write and the body is valid JSON, so the method is the only thing left to
  // refuse.
  EXPECT_EQ(call("POST", "/api/users/me/", "{}").status, 405);
}

// The company route sets callerOrganisations, so both organisations appear without any `org-id`,
// while other kinds list only the current one.
TEST_F(RoutesTest, CompanyListsTheCallersOrganisationsWithCurrencies) {
  Answer all = get("/api/company/");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body["count"], 2);
  EXPECT_EQ(all.body["results"][0]["currency_code"], "GBP");
  EXPECT_EQ(all.body["results"][1]["currency_code"], "EUR");
  EXPECT_EQ(get("/api/company/", kReadOnly).body["count"], 1);
  EXPECT_EQ(get("/api/company/2/").body["currency_code"], "EUR");
  // Showing a single record follows the same rule as the list: an organisation the caller does not
  // belong to answers 404, as if it did not exist.
  EXPECT_EQ(get("/api/company/2/", kReadOnly).status, 404);
}

TEST_F(RoutesTest, PagesCarryAbsoluteLinksFromTheHostHeader) {
  // Seven records at three a page give pages of 3, 3 and 1, so there is a first, a middle and a
  // short last page to check. Start dates rise with the ids, which makes newest first the same as
  // descending ids.
  for (int day = 6; day <= 12; ++day) {  // ids 1 to 7, the newest last
    add("diary", {{"start", fmt::format("2024-05-{:02d}T09:00:00Z", day)}});
  }
  Answer p1 = get("/api/diary/?page_size=3&project-detail=true");
  ASSERT_EQ(p1.status, 200);
  EXPECT_EQ(p1.body["count"], 7);
  EXPECT_EQ(p1.body["previous"], nullptr);
  // The request had no `page`, so the link keeps the other parameters in their order and adds
  // `page=2` at the end.
  EXPECT_EQ(p1.body["next"],
            "http://sandbox.test:8765/api/diary/?page_size=3&project-detail=true&page=2");

  Answer p2 = get("/api/diary/?page=2&page_size=3&project-detail=true");
  // Page 1 is written without a `page` parameter, so going back from page 2 removes it instead of
  // setting it to 1.
  EXPECT_EQ(p2.body["previous"],
            "http://sandbox.test:8765/api/diary/?page_size=3&project-detail=true");
  // Here the request did carry `page`, and its value is replaced where it stands, ahead of the
  // other parameters, rather than moved to the end.
  EXPECT_EQ(p2.body["next"],
            "http://sandbox.test:8765/api/diary/?page=3&page_size=3&project-detail=true");
  Answer p3 = get("/api/diary/?page=3&page_size=3&project-detail=true");
  EXPECT_EQ(p3.body["next"], nullptr);
  EXPECT_EQ(p3.body["previous"],
            "http://sandbox.test:8765/api/diary/?page=2&page_size=3&project-detail=true");

  // Walking every page sees every record once, newest first.
  std::vector<std::int64_t> walked;
  // Joining the three pages shows that their edges neither repeat nor drop a record, which the
  // links and the count alone would not reveal.
  for (const Answer* a : {&p1, &p2, &p3}) {
    for (std::int64_t id : idsOf(*a)) walked.push_back(id);
  }
  EXPECT_THAT(walked, ElementsAre(7, 6, 5, 4, 3, 2, 1));
}

TEST_F(RoutesTest, PageSizeComesFromPageSizeOrRows) {
  // 55 records are more than the default page of 50, so a page that ignored its size would show.
  // The numbers are padded to two digits so that order by name is also order by number.
  for (int i = 1; i <= 55; ++i) add("clients", {{"name", fmt::format("Client {:02d}", i)}});
  // `page_size` wins over `rows` when both are given, and a size that is not a number falls back
  // to the default instead of failing. `page=last` with 50 rows is page 2, which holds the
  // remaining 55 - 50 = 5.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 50},  // the default
      {"?rows=7", 7}, {"?page_size=3&rows=7", 3}, {"?page_size=abc", 50}, {"?page=last&rows=50", 5},
  };
  for (const auto& [query, size] : cases) {
    EXPECT_EQ(get("/api/clients/" + query).body["results"].size(), size) << query;
  }
}

TEST_F(RoutesTest, InvalidPagesAreNotFound) {
  add("clients", {{"name", "Northwind Estates Ltd"}});
  // One record makes one page, so "2" is past the end, while "2.0" fails because a page must be a
  // whole number. Unlike a bad page size, a bad page is an error.
  for (std::string page : {"0", "-1", "abc", "2", "2.0"}) {
    Answer a = get("/api/clients/?page=" + page);
    EXPECT_EQ(a.status, 404) << page;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Invalid page."})")) << page;
  }
  // An empty result still has a page 1, so a search without hits is a 200 with no results and not
  // an invalid page.
  EXPECT_EQ(get("/api/clients/?search=nomatch&page=1").status, 200);  // page 1 of nothing
}

TEST_F(RoutesTest, RecordsAndUnknownPaths) {
  std::int64_t client = add("clients", {{"name", "Northwind Estates Ltd"}});
  // The last argument puts this client in organisation 2; the calls below run in organisation 1.
  std::int64_t foreign = add("clients", {{"name", "Liffey Developments DAC"}}, 2);
  std::int64_t project = add("projects", {{"reference", "P-1012"}, {"client_id", client}});
  std::int64_t invoice = add("invoices", {{"number", "INV-2003"}, {"client_id", client}});

  Answer p = get(fmt::format("/api/projects/{}/", project));
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body["reference"], "P-1012");
  // Projects and quotes are two routes over the same records. This one has no acceptance date, so
  // the projects list would leave it out, yet its own path still shows it: the restriction applies
  // to lists, not to single records.
  EXPECT_EQ(get(fmt::format("/api/quotes/{}/", project)).body, p.body);
  // Malformed ids, unknown ids, unknown paths and another organisation's record all get the same
  // 404 and body, so an answer does not tell which case it was. `a%2Fb` holds an encoded slash,
  // which must not lead to a record either.
  for (std::string target :
       {std::string("/api/projects/999/"), std::string("/api/projects/abc/"),
        std::string("/api/projects/0/"), std::string("/api/projects/a%2Fb/"),
        std::string("/api/nothing/"), fmt::format("/api/projects/{}/extra/", project),
        fmt::format("/api/clients/{}/", foreign)}) {  // the other organisation's
    Answer a = get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Not found."})")) << target;
  }
  // The invoices path lies below the clients path, so the more specific collection has to be
  // matched first. Client and invoice both have id 1, which is why the number is compared and not
  // the id.
  Answer inv = get(fmt::format("/api/clients/invoices/{}/", invoice));  // not client "invoices"
  EXPECT_EQ(inv.body["number"], "INV-2003");
}

TEST_F(RoutesTest, EveryRouteListsAndShowsItsFirstRecord) {
  for (const Route& r : routeTable()) {
    // Skips kinds that already hold a record: those the fixture fills, such as users, and a kind
    // shared by two routes, such as projects and quotes, once the first of them has added one.
    if (!store.select(r.kind, std::nullopt).empty()) continue;
    // A name is enough because the default filters let records through when a date such as
    // "closed" or "inactive" is absent. A new route whose default filter needs more has to get a
    // special case like the one for projects.
    json record = {{"name", r.kind}};
    if (r.kind == "projects") record["accepted"] = "2024-05-01";  // so /api/projects/ lists it
    add(r.kind, record);
  }
  for (const Route& r : routeTable()) {
    Answer a = get(r.path);
    EXPECT_EQ(a.status, 200) << r.path;
    // Fatal on purpose: the next line indexes the first result and converts its id, which would
    // throw on an empty list.
    ASSERT_FALSE(a.body["results"].empty()) << r.path;
    std::int64_t id = a.body["results"][0]["id"];
    // List and show must give a record the same shape, so a member added to one and not the other
    // fails here, whatever the kind.
    EXPECT_EQ(get(r.path + std::to_string(id) + "/").body, a.body["results"][0]) << r.path;
  }
}

// The sandbox implements exactly the filter keys the catalogue says a kind's list accepts, so a
// key clients send is never quietly read as a member to match instead.
TEST(RouteTable, FiltersAreTheCataloguesKeys) {
  // Fatal, because a differing number of rows means a kind was added to or removed from only one
  // of the two tables.
  ASSERT_EQ(routeTable().size(), catalog::kRows.size());
  for (const Route& r : routeTable()) {
    const catalog::Row& row = catalog::row(r.resource);
    SCOPED_TRACE(row.key);
    EXPECT_EQ(r.path, row.path);
    // Both key lists are sorted before comparing, since their order carries no meaning. A key
    // missing on either side, or listed twice on one, still makes them differ, so a new filter has
    // to be added to the catalogue and the route table together.
    std::vector<std::string> served, listed(row.filters.begin(), row.filters.end());
    for (const Filter& f : r.filters) served.push_back(f.key);
    std::sort(served.begin(), served.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(served, listed);
  }
}

TEST_F(RoutesTest, ProjectsAndQuotesSplitOnAcceptance) {
  std::int64_t northwind = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t marsh = add("clients", {{"name", "Dr Ellen Marsh"}});
  // Projects 1 to 10: one in each phase, accepted unless a quote or abandoned as one.
  for (const char* phase : {"quote", "accepted", "surveyed", "processed", "checked", "delivered",
                            "invoiced", "paid", "abandoned", "suspended"}) {
    // `phase` is a `const char*`, so comparing it with a plain literal would compare pointers; the
    // string_view makes it compare the text.
    bool accepted = phase != std::string_view("quote") && phase != std::string_view("abandoned");
    add("projects", {{"client_id", northwind},
                     {"phase", phase},
                     {"accepted", accepted ? json("2024-04-01") : json()}});
  }
  // The only record of client 2, so that the last case below can combine a phase with a client and
  // find one record.
  add("projects", {{"client_id", marsh}, {"phase", "quote"}, {"accepted", nullptr}});  // 11
  add("projects",  // 12: abandoned after acceptance, so neither won nor lost
      {{"client_id", northwind}, {"phase", "abandoned"}, {"accepted", "2024-04-01"}});

  // `phase` takes group words besides single phases. "open" covers accepted to checked (2 to 5)
  // and "finished" delivered to paid (6 to 8). "won" means accepted and not abandoned, so the
  // suspended 10 counts; "lost" means abandoned without acceptance, so 9 counts and 12 does not.
  // Plain "abandoned" ignores acceptance and gives both.
  expectLists({
      {"/api/projects/?ordering=id", {2, 3, 4, 5, 6, 7, 8, 10, 12}},
      {"/api/quotes/?ordering=id", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"/api/quotes/?phase=quotes", {11, 1}},  // newest first unless ordered
      {"/api/projects/?phase=open&ordering=id", {2, 3, 4, 5}},
      {"/api/quotes/?phase=won&ordering=id", {2, 3, 4, 5, 6, 7, 8, 10}},
      {"/api/quotes/?phase=lost", {9}},
      {"/api/quotes/?phase=finished&ordering=id", {6, 7, 8}},
      {"/api/quotes/?phase=abandoned&ordering=id", {9, 12}},
      {"/api/quotes/?phase=quote&client-ids%5B%5D=2", {11}},
  });
  // An unknown phase is refused, not treated as a filter that matches nothing, so a misspelt value
  // cannot pass for an empty list.
  Answer bad = get("/api/projects/?phase=nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(
      bad.body,
      json::parse(
          R"({"phase":["Select a valid choice. nope is not one of the available choices."]})"));
}

TEST_F(RoutesTest, ProjectAndQuoteItemFilters) {
  std::int64_t northwind = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t bramble = add("clients", {{"name", "Bramble & Co Architects"}});
  std::int64_t marsh = add("clients", {{"name", "Dr Ellen Marsh"}});
  struct P {
    const char* name;
    std::int64_t client, manager;
    const char* modified;
    std::vector<std::string> tags;
  };
  for (const P& p : std::vector<P>{
           {"Roof survey, Dock Street", northwind, 1, "2024-05-10T17:00:00Z", {"roof"}},  // 1
           {"Party wall award, 9 Elm Terrace", bramble, 2, "2024-05-03T17:00:00Z", {}},   // 2
           {"Inspection, Elm Court", northwind, 1, "2024-05-11T17:00:00Z", {"vip"}},      // 3
           {"Loft drawings", marsh, 2, "2024-01-05T17:00:00Z", {}}}) {                    // 4
    // None of these projects has an acceptance date, so the cases go through /api/quotes/;
    // /api/projects/ would list none of them.
    add("projects", {{"name", p.name},
                     {"client_id", p.client},
                     {"managed_by_id", p.manager},
                     {"tags", p.tags},
                     {"modified", p.modified}});
  }
  struct Item {
    std::int64_t project;
    const char* price;
    json accepted;
  };
  for (const Item& i : std::vector<Item>{{1, "850.00", "2024-04-01"},    // 1
                                         {1, "42.50", "2024-05-01"},     // 2
                                         {2, "1100.00", nullptr},        // 3
                                         {3, "95.50", "2024-05-09"}}) {  // 4
    // Quote items carry only a project id. Filtering them by client therefore has to go from the
    // item to its project and on to that project's client.
    add("quote-items", {{"project_id", i.project}, {"price", i.price}, {"accepted", i.accepted}});
  }

  // Repeated values of one key widen the match: clients 1 and 3 give projects 1, 3 and 4. Search
  // words narrow it: "elm court" leaves out project 2, which has only "Elm". A `from` day is
  // included, so 17:00 on 10 May matches. By price, 850.00, 95.50, 42.50 gives 1, 4, 2; compared
  // as text, 95.50 would come first.
  expectLists({
      {"/api/quotes/?client-ids%5B%5D=1&client-ids%5B%5D=3&ordering=id", {1, 3, 4}},
      {"/api/quotes/?ids%5B%5D=2&ids%5B%5D=4&ordering=-id", {4, 2}},
      {"/api/quotes/?tags%5B%5D=vip", {3}},
      {"/api/quotes/?managed-by-ids%5B%5D=2&ordering=id", {2, 4}},
      {"/api/quotes/?search=elm+court", {3}},
      {"/api/quotes/?search=northwind+roof", {1}},  // one word in the client's name
      {"/api/quotes/?modified%5Bfrom%5D=2024-05-10&ordering=id", {1, 3}},
      {"/api/quotes/?modified%5Bto%5D=2024-01-10", {4}},
      {"/api/quote-items/?project-ids%5B%5D=2", {3}},
      {"/api/quote-items/?client-ids%5B%5D=1&ordering=-price", {1, 4, 2}},  // prices as numbers
      {"/api/quote-items/?accepted%5Bfrom%5D=2024-05-01&ordering=id", {2, 4}},
  });
}

TEST_F(RoutesTest, TaskFiltersAndTheOpenDefault) {
  std::int64_t roof = add("projects", {{"name", "Roof survey"}});
  std::int64_t fitOut = add("projects", {{"name", "Office fit-out"}});
  // The first project has items 1 and 2, the second has 3 and 4. Tasks name only their item, so
  // the project filter below has to look the project up through it.
  add("quote-items", {{"project_id", roof}, {"name", "Roof survey"}});        // 1
  add("quote-items", {{"project_id", roof}, {"name", "Report"}});             // 2
  add("quote-items", {{"project_id", fitOut}, {"name", "CAD floor plans"}});  // 3
  add("quote-items",  // 4: closed, and so are its tasks
      {{"project_id", fitOut}, {"name", "Utility trace"}, {"closed", "2024-05-10"}});
  struct T {
    const char* name;
    std::int64_t item;
    const char *start, *end;
    json closed;
    json users;
  };
  for (const T& t : std::vector<T>{
           {"Site visit", 1, "2024-05-05", "2024-05-06", "2024-05-06", {1, 2}},   // 1 closed
           {"Drone flight", 1, "2024-05-07", "2024-05-13", nullptr, {1, 2}},      // 2 overdue
           {"Check report", 2, "2024-05-12", "2024-05-19", nullptr, {2}},         // 3
           {"Draw floor plans", 3, "2024-05-01", "2024-05-10", nullptr, {1}},     // 4 overdue
           {"Check plans", 3, "2024-05-14", "2024-05-17", nullptr, {2}},          // 5
           {"Set out control", 3, "2024-05-18", "2024-05-20", nullptr, {1}},      // 6
           {"Issue drawings", 3, "2024-05-19", "2024-05-22", "2024-05-22", {1}},  // 7 closes later
           {"Trace services", 4, "2024-05-08", "2024-05-09", nullptr, {2}}}) {    // 8
    add("tasks", {{"name", t.name},
                  {"quote_item_id", t.item},
                  {"start", t.start},
                  {"end", t.end},
                  {"closed", t.closed},
                  {"user_ids", t.users}});
  }

  // The sandbox's today is 2024-05-15. Task 7 has a closing date, but a later one, so it still
  // counts as open. Task 8 has none, but its quote item closed on 10 May, which takes it off the
  // default list. The window of 17 to 18 May finds 5, which ends on the 17th, and 6, which starts
  // on the 18th, but not 7, which starts on the 19th.
  expectLists({
      {"/api/tasks/", {7, 6, 5, 4, 3, 2}},  // open ones only, newest first
      {"/api/tasks/?include-closed=true&ordering=id", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"/api/tasks/?end-to=2024-05-14&project-ids%5B%5D=1&project-ids%5B%5D=2&ordering=end",
       {4, 2}},
      {"/api/tasks/?user-ids%5B%5D=2&ordering=id", {2, 3, 5}},
      {"/api/tasks/?user-ids%5B%5D=2&include-closed=true&ordering=id", {1, 2, 3, 5, 8}},
      {"/api/tasks/?project-ids%5B%5D=1&include-closed=true&ordering=id", {1, 2, 3}},
      {"/api/tasks/?quote-item-ids%5B%5D=3&ordering=id", {4, 5, 6, 7}},
      // Tasks that overlap the window, ends included.
      {"/api/tasks/?start=2024-05-17&end=2024-05-18&ordering=id", {3, 5, 6}},
      {"/api/tasks/?search=cad+check&ordering=id", {5}},  // "cad" in its quote item's name
  });
}

TEST_F(RoutesTest, ClientAndContactFilters) {
  for (const char* c : {"Commercial", "Residential", "Public sector"}) {
    add("categories", {{"name", c}});
  }
  struct C {
    const char* name;
    std::int64_t manager, category;
    json tags, inactive;
  };
  for (const C& c : std::vector<C>{
           {"Northwind Estates Ltd", 1, 1, {"vip", "estates"}, nullptr},               // 1
           {"Bramble & Co Architects", 2, 1, json::array(), nullptr},                  // 2
           {"Kestrel Retail Group", 1, 1, json::array({"retail"}), "2024-02-15"},      // 3
           {"Ashdown Housing Association", 2, 3, {"public", "housing"}, nullptr},      // 4
           {"Hollis Parish Council", 2, 3, json::array({"public"}), "2024-06-01"}}) {  // 5
    add("clients", {{"name", c.name},
                    {"manager_id", c.manager},
                    {"category_id", c.category},
                    {"tags", c.tags},
                    {"inactive", c.inactive}});
  }
  // Ids are counted per kind across organisations, so this client gets 6 rather than starting
  // again at 1.
  add("clients", {{"name", "Liffey Developments DAC"}}, 2);  // 6
  add("contacts", {{"name", "Oliver Grant"}, {"client_id", 1}});
  add("contacts", {{"name", "Hannah Cole"}, {"client_id", 1}});
  add("contacts", {{"name", "Fiona Hughes"}, {"client_id", 5}});

  // A client is inactive only once its date has come: 3 since February, while 5, dated June, is
  // still listed. Different keys must all match, so category 3 with the tag "housing" leaves 4 and
  // drops 5, which has only the category. `client` and `client_id` both reach the stored
  // client_id.
  expectLists({
      {"/api/clients/", {4, 2, 5, 1}},  // active ones (5 until June), by name
      {"/api/clients/?status=all&ordering=id", {1, 2, 3, 4, 5}},
      {"/api/clients/?status=inactive", {3}},
      {"/api/clients/?manager-ids%5B%5D=2&ordering=id", {2, 4, 5}},
      {"/api/clients/?category-ids%5B%5D=3&tags%5B%5D=housing", {4}},
      {"/api/clients/?org-id=2", {6}},
      {"/api/contacts/?client=1&ordering=id", {1, 2}},  // plain member filter
      {"/api/contacts/?client_id=5", {3}},
      {"/api/contacts/?client=5&phase=quote", {3}},  // keys the records lack are ignored
  });
}

TEST_F(RoutesTest, UserFilters) {
  add("departments", {{"name", "Surveying"}});
  add("departments", {{"name", "Design"}});
  struct U {
    const char* name;
    std::int64_t department, manager;
    bool active, external;
  };
  for (const U& u : std::vector<U>{{"Tom Becker", 1, 2, true, false},    // 3
                                   {"Jane Okafor", 1, 1, true, false},   // 4
                                   {"Sam Doyle", 2, 1, false, false},    // 5, has left
                                   {"Rita Novak", 2, 1, true, true}}) {  // 6, external
    add("users", {{"name", u.name},
                  {"department_id", u.department},
                  {"manager_id", u.manager},
                  {"active", u.active},
                  {"external", u.external}});
  }
  // Two independent defaults are at work: external users are hidden unless asked for, while users
  // who have left are shown unless excluded. So manager 1 has 4, 5 and 6 with externals included,
  // but only 4 when inactive users are excluded and externals stay hidden. The callers must stay
  // out of department 1 and of manager 1's staff for these lists to hold.
  expectLists({
      {"/api/users/?ordering=id", {1, 2, 3, 4, 5}},
      {"/api/users/?exclude-inactive=true&ordering=id", {1, 2, 3, 4}},
      {"/api/users/?include-external=true&exclude-inactive=true&ordering=id", {1, 2, 3, 4, 6}},
      {"/api/users/?department-id=1&ordering=id", {3, 4}},
      {"/api/users/?manager-id=1&include-external=true&ordering=id", {4, 5, 6}},
      {"/api/users/?manager-id=1&exclude-inactive=true&ordering=id", {4}},
  });
}

TEST_F(RoutesTest, MoneyAndResourceFilters) {
  add("clients", {{"name", "Northwind Estates Ltd"}});
  add("clients", {{"name", "Hollis Parish Council"}});
  // Client 1 gets invoices 1 and 3 but payment 2, so an answer taken from the wrong kind would
  // show in the ids.
  for (std::int64_t client : {1, 2, 1}) add("invoices", {{"client_id", client}});
  for (std::int64_t client : {2, 1}) add("payments", {{"client_id", client}});
  struct Span {
    std::int64_t user;
    const char *start, *end;
  };
  for (const Span& s : std::vector<Span>{{2, "2024-05-14", "2024-05-16"},     // 1 over today
                                         {1, "2024-05-25", "2024-05-29"},     // 2
                                         {1, "2024-04-15", "2024-04-16"},     // 3
                                         {1, "2024-05-10", "2024-05-15"}}) {  // 4 ends today
    add("leave", {{"user_id", s.user}, {"start", s.start}, {"end", s.end}});
  }
  for (const Span& s : std::vector<Span>{{2, "2024-05-15", "2024-05-16"},     // 1
                                         {1, "2024-05-14", "2024-05-14"},     // 2
                                         {2, "2024-05-14", "2024-05-15"}}) {  // 3
    add("schedule", {{"user_id", s.user}, {"start", s.start}, {"end", s.end}});
  }
  for (const char* status : {"approved", "rejected", "submitted"}) {
    add("expenses", {{"status", status}});
  }
  // The route's `user-ids[]` filter has to read assigned_to_id here, where leave and schedule
  // records have a user_id.
  for (std::int64_t user : {1, 2}) add("equipment", {{"assigned_to_id", user}});

  // The leave window is one day, 15 May. It matches any leave that overlaps the day, so 1 (14 to
  // 16 May) and 4 (ending that day) are found although neither starts on it. Schedule entry 3
  // starts a day before entry 1, hence the order 3, 1.
  expectLists({
      {"/api/clients/payments/?client-ids%5B%5D=1", {2}},
      {"/api/clients/invoices/?client-ids%5B%5D=1&ordering=id", {1, 3}},
      {"/api/leave/?date%5Bfrom%5D=2024-05-15&date%5Bto%5D=2024-05-15", {1, 4}},
      {"/api/schedule/?user-ids%5B%5D=2&ordering=start", {3, 1}},
      {"/api/expenses/?status=rejected", {2}},
      {"/api/equipment/?user-ids%5B%5D=2", {2}},
  });
}

TEST_F(RoutesTest, DiaryWindowFiltersAndOrdering) {
  std::int64_t client = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t project = add("projects", {{"name", "Roof survey"}, {"client_id", client}});
  std::int64_t item = add("quote-items", {{"project_id", project}});
  // Diary entries name only a task, so the chain from task to quote item to project to client must
  // be complete for `project-detail` to have something to show.
  std::int64_t task = add("tasks", {{"name", "Roof report"}, {"quote_item_id", item}});
  std::int64_t tom = add("users", {{"name", "Tom Becker"}});
  std::int64_t jane = add("users", {{"name", "Jane Okafor"}});
  struct E {
    std::int64_t user;
    const char *start, *hours;
  };
  for (const E& e : std::vector<E>{{tom, "2024-05-10T08:30:00Z", "6.00"},      // 1
                                   {jane, "2024-05-13T09:00:00Z", "3.50"},     // 2
                                   {tom, "2024-05-14T08:30:00Z", "7.50"},      // 3
                                   {jane, "2024-05-15T16:00:00Z", "4.25"},     // 4
                                   {tom, "2024-05-16T08:00:00Z", "10.00"}}) {  // 5
    add("diary", {{"task_id", task}, {"user_id", e.user}, {"start", e.start}, {"hours", e.hours}});
  }

  Answer window =
      get("/api/diary/?date%5Bfrom%5D=2024-05-13&date%5Bto%5D=2024-05-15&ordering=-start"
          "&project-detail=true");
  // Entry 4 starts at 16:00 on the last day of the window, so the `to` date covers that whole day
  // and does not stop at its midnight.
  EXPECT_THAT(idsOf(window), ElementsAre(4, 3, 2));
  for (const json& e : window.body["results"]) EXPECT_EQ(e["project"]["client"]["id"], client);
  // Hours are stored as text but sorted as numbers: 3.50, 4.25, 6.00, 7.50, 10.00 gives 2, 4, 1,
  // 3, 5, whereas as text 10.00 would lead. The entries hold no user_name, so that ordering looks
  // it up through user_id: Jane's 2 and 4 come before Tom's 1, 3 and 5.
  expectLists({
      {fmt::format("/api/diary/?user-ids%5B%5D={}", jane), {4, 2}},
      {"/api/diary/?ordering=hours,id", {2, 4, 1, 3, 5}},  // hours as numbers
      {"/api/diary/?ordering=user_name", {2, 4, 1, 3, 5}},
  });
  // A value that cannot be read is a 400 keyed by the decoded parameter name, `date[from]`, not by
  // its percent-encoded form.
  Answer bad = get("/api/diary/?date%5Bfrom%5D=15/05/2024");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, json::parse(R"({"date[from]":["Enter a valid date."]})"));
  EXPECT_EQ(get("/api/tasks/?project-ids%5B%5D=x").body,
            json::parse(R"({"project-ids[]":["Enter a whole number."]})"));
}

TEST_F(RoutesTest, OrganisationsAreSeparate) {
  std::int64_t northwind = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t liffey = add("clients", {{"name", "Liffey Developments DAC"}}, 2);
  add("projects", {{"name", "Roof survey"}, {"client_id", northwind}});

  std::string liffeyPath = fmt::format("/api/clients/{}/", liffey);
  EXPECT_EQ(get(liffeyPath + "?org-id=2").body["name"], "Liffey Developments DAC");
  // The caller belongs to organisation 2, but a request without `org-id` runs in the current
  // organisation, 1. Membership alone does not make the record visible.
  EXPECT_EQ(get(liffeyPath).status, 404);
  EXPECT_EQ(get("/api/quotes/").body["count"], 1);
  EXPECT_EQ(get("/api/quotes/?org-id=2").body["count"], 0);
  // User 2 does not belong to organisation 2. Naming it outright is a 403, unlike asking for one
  // of its records by id, which is a 404.
  Answer foreign = get("/api/clients/?org-id=2", kReadOnly);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(get("/api/clients/?org-id=x").body,
            json::parse(R"({"org-id":["A valid integer is required."]})"));
  // `org-id` applies to writes as well: the new client belongs to organisation 2, and the search
  // without the parameter further down does not find it.
  Answer made = call("POST", "/api/clients/?org-id=2", R"({"name":"Dublin Docks Ltd"})");
  EXPECT_EQ(made.status, 201);
  EXPECT_THAT(ids("/api/clients/?org-id=2&ordering=id"),
              ElementsAre(liffey, made.body["id"].get<std::int64_t>()));
  EXPECT_EQ(get("/api/clients/?search=dublin").body["count"], 0);
  // Staff belong to every organisation they work for, and only to those.
  EXPECT_THAT(ids("/api/users/?org-id=2"), ElementsAre(1));
  EXPECT_EQ(call("PATCH", liffeyPath + "?org-id=2", R"({"manager_id":1})").status, 200);
  // User 2 exists, but not in organisation 2, so as a reference it is refused with the message for
  // a missing object. References are checked against the organisation of the request, not against
  // the whole store.
  EXPECT_EQ(call("PATCH", liffeyPath + "?org-id=2", R"({"manager_id":2})").body,
            json::parse(R"({"manager_id":["Invalid pk \"2\" - object does not exist."]})"));
}

TEST_F(RoutesTest, SearchAnswersGroupsOfTypedValues) {
  std::int64_t northwind = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t bramble = add("clients", {{"name", "Bramble & Co Architects"}});
  add("projects", {{"reference", "P-1001"},
                   {"name", "Roof survey, Dock Street"},
                   {"client_id", northwind},
                   {"accepted", "2024-04-01"}});
  add("projects", {{"reference", "P-1002"},
                   {"name", "Party wall award, 9 Elm Terrace"},
                   {"client_id", bramble},
                   {"accepted", nullptr}});
  add("projects", {{"reference", "P-1003"},
                   {"name", "Structural inspection, Elm Court"},
                   {"client_id", northwind},
                   {"accepted", nullptr}});
  add("suppliers", {{"name", "SkyView Drone Services"}});

  // Both matches have no acceptance date, so they are typed as quotes. A group without matches is
  // left out instead of being sent empty, which is why the answer has a single element.
  Answer a = get("/api/search/?query=elm");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, json::parse(R"([{"group":"Quotes","values":[
      {"type":"quote","id":2,"name":"P-1002 · Party wall award, 9 Elm Terrace"},
      {"type":"quote","id":3,"name":"P-1003 · Structural inspection, Elm Court"}]}])"));
  Answer byClient = get("/api/search/?query=northwind");
  std::vector<std::string> groups;
  for (const json& g : byClient.body) groups.push_back(g["group"]);
  // A project is found through its client's name too. Project 1 is accepted and goes under
  // Projects, project 3 is not and goes under Quotes, so no project appears in both groups, and
  // the client itself comes last.
  EXPECT_THAT(groups, ElementsAre("Projects", "Quotes", "Clients"));
  EXPECT_EQ(byClient.body[2]["values"][0],
            json::parse(R"({"type":"client","id":1,"name":"Northwind Estates Ltd"})"));
  // `search` is accepted in place of `query`.
  EXPECT_EQ(get("/api/search/?search=robin").body[0]["values"][0],
            json::parse(R"({"type":"user","id":2,"name":"Robin Reader"})"));
  EXPECT_EQ(get("/api/search/?query=skyview").body[0]["values"][0]["type"], "supplier");
  // A query without words finds nothing; it must not match every record.
  EXPECT_EQ(get("/api/search/?query=").body, json::array());
}

TEST_F(RoutesTest, WritesAreCheckedAndSeenByLaterReads) {
  std::int64_t client = add("clients", {{"name", "Bramble & Co Architects"}});
  std::int64_t topo = add("projects", {{"name", "Topographic survey"},
                                       {"client_id", client},
                                       {"phase", "accepted"},
                                       {"accepted", "2024-05-09"}});
  std::int64_t studio = add("projects", {{"name", "Garden studio"},
                                         {"client_id", client},
                                         {"phase", "quote"},
                                         {"accepted", nullptr}});
  std::int64_t item = add("quote-items", {{"project_id", topo}, {"closed", nullptr}});
  std::int64_t late = add("tasks", {{"name", "Village hall report"},
                                    {"quote_item_id", item},
                                    {"end", "2024-05-14"},
                                    {"closed", nullptr}});
  std::int64_t tom = add("users", {{"name", "Tom Becker"}});

  Answer bad = call("POST", "/api/tasks/", json{{"quote_item_id", item}}.dump());
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, json::parse(R"({"name":["This field is required."]})"));
  EXPECT_EQ(call("POST", "/api/tasks/", "{not json").status, 400);
  // The brackets are balanced, so this is well-formed JSON, only nested 100,000 levels deep. Code
  // that recursed once per level could run out of stack, so the test wants an ordinary 400 here.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(call("POST", "/api/tasks/", R"({"name":)" + deep + "}").status, 400);

  json task = {{"name", "Set out control"},
               {"quote_item_id", item},
               {"start", "2024-05-16"},
               {"user_ids", {tom}}};
  Answer made = call("POST", "/api/tasks/", task.dump());
  // Fatal, since the next line converts the id of the answer, which an error body does not have.
  ASSERT_EQ(made.status, 201) << made.body.dump();
  std::int64_t id = made.body["id"];
  // The answer to a create is the stored record in the form the show handler gives, so a client
  // need not read it again.
  EXPECT_EQ(get(fmt::format("/api/tasks/{}/", id)).body, made.body);
  EXPECT_THAT(ids(fmt::format("/api/tasks/?project-ids%5B%5D={}&ordering=id", topo)),
              ElementsAre(late, id));

  std::string studioPath = fmt::format("/api/projects/{}/", studio);
  Answer phase = call("PATCH", studioPath, R"({"phase":"x"})");
  EXPECT_EQ(phase.status, 400);
  EXPECT_EQ(phase.body, json::parse(R"({"phase":["\"x\" is not a valid choice."]})"));
  EXPECT_EQ(call("PATCH", studioPath, R"({"phase":"accepted"})").body["phase"], "accepted");
  // The studio project began without an acceptance date, and this list holds only records that
  // have one. Finding it here shows that setting the phase to accepted also filled in the date.
  EXPECT_THAT(ids("/api/projects/?phase=accepted&ordering=id"), ElementsAre(topo, studio));

  const std::string overdue =
      fmt::format("/api/tasks/?end-to=2024-05-14&project-ids%5B%5D={}", topo);
  const std::string latePath = fmt::format("/api/tasks/{}/", late);
  EXPECT_THAT(ids(overdue), ElementsAre(late));
  Answer done = call("PATCH", latePath, R"({"is_completed":true})");
  EXPECT_EQ(done.status, 200);
  // `is_completed` is not stored as sent: it becomes a closing date of today. A task closed today
  // already counts as closed, so the overdue list below is empty, whereas a later date would have
  // kept it there.
  EXPECT_EQ(done.body["closed"], "2024-05-15");
  EXPECT_THAT(ids(overdue), IsEmpty());
  EXPECT_EQ(call("PATCH", latePath, R"({"closed":"2024-05-15"})").status, 200);  // MCP form
}

TEST_F(RoutesTest, MethodsAndTheReadOnlyToken) {
  std::int64_t task = add("tasks", {{"name", "Village hall report"}, {"closed", nullptr}});
  const std::string path = fmt::format("/api/tasks/{}/", task);

  // The record exists and the same request works with the read-write token, so the token's mode is
  // the only reason for the refusal.
  Answer refused = call("PATCH", path, R"({"is_completed":true})", kReadOnly);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "You do not have permission to perform this action.");
  // Reads the task again to make sure the refused request changed nothing.
  EXPECT_EQ(get(path).body["closed"], nullptr);
  EXPECT_EQ(get(path, kReadOnly).status, 200);

  Answer post = call("POST", "/api/quote-items/", R"({"name":"x"})");
  // The token may write, so this is the kind's own limit from the catalogue, answered 405 and not
  // 403. The `Allow` header names the verbs the path does take.
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body["detail"], "Method \"POST\" not allowed.");
  EXPECT_EQ(post.headers.get("Allow"), "GET, OPTIONS");
  EXPECT_EQ(call("PATCH", "/api/users/2/", R"({"name":"x"})").status, 405);
  EXPECT_EQ(call("DELETE", path).status, 405);
  // Allowed verbs differ between a collection and a record: tasks are created by POST on the
  // collection and changed by PATCH on a record, so PATCH without an id is refused.
  EXPECT_EQ(call("PATCH", "/api/tasks/", "{}").status, 405);
}

}  // namespace
}  // namespace quorvel::sandbox
