// Tests of the HTTP handler, called directly with request values: authentication, access
// modes, paging links, filters, errors and writes seen by later reads.
#include "cli/internal/sandbox/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quorvel::sandbox {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using ::testing::Not;

const char* kReadWrite = "sandbox-read-write";
const char* kReadOnly = "sandbox-read-only";
const char* kOff = "sandbox-mcp-off";
const char* kLegacy = "sandbox-legacy";

struct Answer {
  int status;
  json body;
  core::Headers headers;
};

class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() {
    system_.clock = Instant{*civil::parseDate("2024-05-15")} + std::chrono::hours{10};
    seedDemoData(store_);
  }

  Answer call(std::string method, std::string target, std::string body = "",
              std::string token = kReadWrite, const Service* service = nullptr) {
    httpserver::Request req;
    req.method = std::move(method);
    req.target = target;
    std::size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    req.headers.add("Host", "sandbox.test:8765");
    if (!token.empty()) req.headers.add("Authorization", "Bearer " + token);
    req.headers.add("Accept", "application/json");
    req.body = std::move(body);
    httpserver::Response res = (service ? *service : service_).handle(req);
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json") << target;
    json parsed = json::parse(res.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << res.body;
    return {res.status, parsed, res.headers};
  }
  Answer get(std::string target, std::string token = kReadWrite) {
    return call("GET", std::move(target), "", std::move(token));
  }
  // The ids of a list answer's results.
  std::vector<std::int64_t> ids(std::string target) {
    Answer a = get(std::move(target));
    EXPECT_EQ(a.status, 200) << a.body.dump();
    std::vector<std::int64_t> out;
    for (const json& r : a.body.value("results", json::array()))
      out.push_back(r["id"].get<std::int64_t>());
    return out;
  }

  core::FakeSystem system_;
  Store store_{system_};
  Service service_{store_, demoTokens()};
};

TEST_F(RoutesTest, RefusesMissingAndUnknownTokens) {
  for (std::string token : {"", "nope", "sandbox-read-write-but-longer"}) {
    Answer a = get("/api/projects/", token);
    EXPECT_EQ(a.status, 401) << token;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Invalid token."})"));
    EXPECT_EQ(a.headers.get("WWW-Authenticate"), "Bearer realm=\"api\"");
  }
  EXPECT_EQ(get("/api/users/me/", "").status, 401);
}

TEST_F(RoutesTest, McpAccessAnswersPerToken) {
  Answer rw = get("/api/mcp/access/", kReadWrite);
  EXPECT_EQ(rw.status, 200);
  EXPECT_EQ(rw.body, json::parse(R"({"mode":"read_write","user":{"id":1,
                    "email":"alex.morgan@harbourfinch.example","is_active":true}})"));
  Answer ro = get("/api/mcp/access/", kReadOnly);
  EXPECT_EQ(ro.body["mode"], "read_only");
  EXPECT_EQ(ro.body["user"]["id"], 2);
  Answer off = get("/api/mcp/access/", kOff);
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, json::parse(R"({"code":"mcp_disabled",
                      "detail":"MCP access is turned off for this organisation."})"));
  EXPECT_EQ(get("/api/mcp/access/", kLegacy).status, 404);
  EXPECT_EQ(get("/api/users/me/", kLegacy).status, 200);  // what a client falls back to

  Service noControl(store_, demoTokens(), {.mcpAccessControl = false});
  EXPECT_EQ(call("GET", "/api/mcp/access/", "", kReadWrite, &noControl).status, 404);
}

TEST_F(RoutesTest, MeCarriesTheFieldsClientsRead) {
  Answer me = get("/api/users/me/");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], 1);
  EXPECT_EQ(me.body["email"], "alex.morgan@harbourfinch.example");
  EXPECT_EQ(me.body["active"], true);
  EXPECT_EQ(me.body["org"]["id"], 1);
  EXPECT_EQ(me.body["orgs"].size(), 2u);
  EXPECT_EQ(get("/api/users/me/", kOff).body["org"]["id"], 1);
  EXPECT_EQ(call("POST", "/api/users/me/", "{}").status, 405);
}

TEST_F(RoutesTest, CompanyListsTheCallersOrganisationsWithCurrencies) {
  Answer all = get("/api/company/");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body["count"], 2);
  EXPECT_EQ(all.body["results"][0]["currency_code"], "GBP");
  EXPECT_EQ(all.body["results"][1]["currency_code"], "EUR");
  EXPECT_EQ(get("/api/company/", kReadOnly).body["count"], 1);
  EXPECT_EQ(get("/api/company/2/").body["currency_code"], "EUR");
  EXPECT_EQ(get("/api/company/2/", kReadOnly).status, 404);
}

TEST_F(RoutesTest, PagesCarryAbsoluteLinksFromTheHostHeader) {
  Answer p1 = get("/api/diary/?page_size=30&project-detail=true");
  ASSERT_EQ(p1.status, 200);
  std::int64_t count = p1.body["count"];
  EXPECT_GT(count, 60);
  EXPECT_EQ(p1.body["results"].size(), 30u);
  EXPECT_EQ(p1.body["previous"], nullptr);
  EXPECT_EQ(p1.body["next"],
            "http://sandbox.test:8765/api/diary/?page_size=30&project-detail=true&page=2");

  Answer p2 = get("/api/diary/?page=2&page_size=30&project-detail=true");
  EXPECT_EQ(p2.body["previous"],
            "http://sandbox.test:8765/api/diary/?page_size=30&project-detail=true");
  EXPECT_EQ(p2.body["next"],
            "http://sandbox.test:8765/api/diary/?page=3&page_size=30&project-detail=true");
  Answer p3 = get("/api/diary/?page=3&page_size=30&project-detail=true");
  EXPECT_EQ(p3.body["next"], nullptr);
  EXPECT_EQ(p3.body["previous"],
            "http://sandbox.test:8765/api/diary/?page=2&page_size=30&project-detail=true");

  // Walking every page sees every record once, newest first.
  std::set<std::int64_t> seen;
  std::string prevStart = "9999";
  for (const Answer* a : {&p1, &p2, &p3}) {
    for (const json& r : a->body["results"]) {
      seen.insert(r["id"].get<std::int64_t>());
      EXPECT_LE(r["start"].get<std::string>(), prevStart);
      prevStart = r["start"];
    }
  }
  EXPECT_EQ(static_cast<std::int64_t>(seen.size()), count);
}

TEST_F(RoutesTest, PageSizeComesFromPageSizeOrRows) {
  EXPECT_EQ(get("/api/diary/").body["results"].size(), 50u);
  EXPECT_EQ(get("/api/diary/?rows=7").body["results"].size(), 7u);
  EXPECT_EQ(get("/api/diary/?page_size=3&rows=7").body["results"].size(), 3u);
  EXPECT_EQ(get("/api/diary/?page_size=abc").body["results"].size(), 50u);
  std::int64_t count = get("/api/diary/").body["count"];
  EXPECT_EQ(get("/api/diary/?page=last&rows=50").body["results"].size(),
            static_cast<std::size_t>(count - 50));
}

TEST_F(RoutesTest, InvalidPagesAreNotFound) {
  for (std::string page : {"0", "-1", "abc", "99", "2.0"}) {
    Answer a = get("/api/clients/?page=" + page);
    EXPECT_EQ(a.status, 404) << page;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Invalid page."})")) << page;
  }
  EXPECT_EQ(get("/api/clients/?search=nomatch&page=1").status, 200);  // page 1 of nothing
}

TEST_F(RoutesTest, RecordsAndUnknownPaths) {
  Answer project = get("/api/projects/12/");
  EXPECT_EQ(project.status, 200);
  EXPECT_EQ(project.body["reference"], "P-1012");
  EXPECT_EQ(get("/api/quotes/12/").body, project.body);
  for (std::string target : {"/api/projects/999/", "/api/projects/abc/", "/api/projects/0/",
                             "/api/projects/a%2Fb/", "/api/nothing/", "/api/projects/1/extra/",
                             "/api/clients/7/"}) {  // client 7 belongs to the other organisation
    Answer a = get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, json::parse(R"({"detail":"Not found."})")) << target;
  }
  Answer inv = get("/api/clients/invoices/3/");  // not read as client "invoices"
  EXPECT_EQ(inv.body["number"], "INV-2003");
}

TEST_F(RoutesTest, EveryRouteListsAndShowsItsFirstRecord) {
  for (const Route& r : routeTable()) {
    Answer a = get(r.path);
    EXPECT_EQ(a.status, 200) << r.path;
    ASSERT_FALSE(a.body["results"].empty()) << r.path;
    std::int64_t id = a.body["results"][0]["id"];
    EXPECT_EQ(get(r.path + std::to_string(id) + "/").body, a.body["results"][0]) << r.path;
  }
}

TEST_F(RoutesTest, ProjectsAndQuotesSplitOnAcceptance) {
  EXPECT_THAT(ids("/api/projects/?ordering=id"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 11));
  EXPECT_THAT(ids("/api/quotes/?ordering=id"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12));
  EXPECT_THAT(ids("/api/quotes/?phase=quotes&ordering=id"), ElementsAre(8, 9, 12));
  EXPECT_THAT(ids("/api/projects/?phase=open&ordering=id"), ElementsAre(1, 2, 3, 7));
  EXPECT_THAT(ids("/api/quotes/?phase=lost"), ElementsAre(10));
  EXPECT_THAT(ids("/api/quotes/?phase=finished&ordering=id"), ElementsAre(4, 5, 6));
  EXPECT_THAT(ids("/api/quotes/?phase=quote&client-ids%5B%5D=4"), ElementsAre(12));
  Answer bad = get("/api/projects/?phase=nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(
      bad.body,
      json::parse(
          R"({"phase":["Select a valid choice. nope is not one of the available choices."]})"));
}

TEST_F(RoutesTest, ListFiltersTheProgramSends) {
  struct Case {
    std::string target;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"/api/quotes/?client-ids%5B%5D=1&client-ids%5B%5D=4&ordering=id", {1, 2, 4, 9, 11, 12}},
      {"/api/quotes/?ids%5B%5D=3&ids%5B%5D=8&ordering=-id", {8, 3}},
      {"/api/quotes/?tags%5B%5D=vip", {9}},
      {"/api/quotes/?managed-by-ids%5B%5D=4&ordering=id", {4, 10, 12}},
      {"/api/quotes/?search=elm+court", {9}},
      {"/api/quotes/?search=northwind+roof", {1}},
      {"/api/quotes/?modified%5Bfrom%5D=2024-05-09&ordering=id", {7, 9, 12}},
      {"/api/quotes/?modified%5Bto%5D=2024-01-10", {6}},
      {"/api/quote-items/?project-ids%5B%5D=12&ordering=id", {20, 21}},
      {"/api/quote-items/?client-ids%5B%5D=2&ordering=-price", {12, 15, 14, 13}},
      {"/api/quote-items/?accepted%5Bfrom%5D=2024-05-01&ordering=id", {12, 13, 14}},
      {"/api/tasks/?end-to=2024-05-14&project-ids%5B%5D=1&project-ids%5B%5D=2&"
       "project-ids%5B%5D=7&project-ids%5B%5D=11&ordering=end",
       {13, 2, 12, 5}},
      {"/api/tasks/?user-ids%5B%5D=2&ordering=id", {3, 6, 7}},
      {"/api/tasks/?user-ids%5B%5D=2&include-closed=true&ordering=id", {3, 6, 7, 14}},
      {"/api/tasks/?project-ids%5B%5D=1&include-closed=true&ordering=id", {1, 2, 3}},
      {"/api/tasks/?quote-item-ids%5B%5D=5&ordering=id", {5, 6}},
      {"/api/tasks/?start=2024-05-17&end=2024-05-18&ordering=id", {3, 6, 8, 10, 11}},
      {"/api/tasks/?search=cad+check&ordering=id", {6, 15}},
      {"/api/clients/?ordering=id", {1, 2, 3, 4, 6}},
      {"/api/clients/?status=all&ordering=id", {1, 2, 3, 4, 5, 6}},
      {"/api/clients/?status=inactive", {5}},
      {"/api/clients/?manager-ids%5B%5D=2&ordering=id", {2, 4, 6}},
      {"/api/clients/?category-ids%5B%5D=3&tags%5B%5D=housing", {6}},
      {"/api/clients/?org-id=2", {7}},
      {"/api/users/?ordering=id", {1, 2, 3, 4, 5, 6, 7}},
      {"/api/users/?exclude-inactive=true&ordering=id", {1, 2, 3, 4, 5, 6}},
      {"/api/users/?include-external=true&exclude-inactive=true&ordering=id",
       {1, 2, 3, 4, 5, 6, 8}},
      {"/api/users/?department-id=1&ordering=id", {2, 3}},
      {"/api/users/?manager-id=1&exclude-inactive=true&ordering=id", {2, 4, 5, 6}},
      {"/api/contacts/?client=1&ordering=id", {1, 2}},  // plain member filter
      {"/api/contacts/?client_id=3", {4}},
      {"/api/contacts/?client=3&phase=quote", {4}},  // unknown keys ignored
      {"/api/clients/payments/?client-ids%5B%5D=1", {2}},
      {"/api/clients/invoices/?client-ids%5B%5D=1&ordering=id", {3, 4}},
      {"/api/leave/?date%5Bfrom%5D=2024-05-15&date%5Bto%5D=2024-05-15", {1}},
      {"/api/schedule/?user-ids%5B%5D=2&ordering=start", {4, 3}},
      {"/api/expenses/?status=rejected", {4}},
      {"/api/equipment/?user-ids%5B%5D=5", {2}},
  };
  for (const Case& c : cases) EXPECT_THAT(ids(c.target), ElementsAreArray(c.ids)) << c.target;
}

TEST_F(RoutesTest, DiaryWindowFiltersAndOrdering) {
  Answer a =
      get("/api/diary/?date%5Bfrom%5D=2024-05-13&date%5Bto%5D=2024-05-15&ordering=-start"
          "&project-detail=true&rows=200");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["count"], 12);  // three weekdays, four people
  for (const json& e : a.body["results"]) {
    EXPECT_GE(e["start"].get<std::string>(), "2024-05-13");
    EXPECT_TRUE(e["project"]["client"].is_object());
  }
  for (std::int64_t id : ids("/api/diary/?user-ids%5B%5D=4&rows=200")) {
    EXPECT_EQ(get("/api/diary/" + std::to_string(id) + "/").body["user_id"], 4);
  }
  Answer byHours = get("/api/diary/?ordering=hours,id&rows=200");
  EXPECT_EQ(byHours.body["results"][0]["hours"], "3.50");
  EXPECT_EQ(get("/api/diary/?ordering=user_name&rows=1").body["results"][0]["user"]["name"],
            "Jane Okafor");
  Answer bad = get("/api/diary/?date%5Bfrom%5D=15/05/2024");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, json::parse(R"({"date[from]":["Enter a valid date."]})"));
  EXPECT_EQ(get("/api/tasks/?project-ids%5B%5D=x").body,
            json::parse(R"({"project-ids[]":["Enter a whole number."]})"));
}

TEST_F(RoutesTest, OrganisationsAreSeparate) {
  EXPECT_EQ(get("/api/clients/7/?org-id=2").body["name"], "Liffey Developments DAC");
  EXPECT_EQ(get("/api/projects/?org-id=2").body["count"], 0);
  Answer foreign = get("/api/clients/?org-id=2", kReadOnly);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(get("/api/clients/?org-id=x").body,
            json::parse(R"({"org-id":["A valid integer is required."]})"));
  Answer made = call("POST", "/api/clients/?org-id=2", R"({"name":"Dublin Docks Ltd"})");
  EXPECT_EQ(made.status, 201);
  EXPECT_THAT(ids("/api/clients/?org-id=2&ordering=id"),
              ElementsAre(7, made.body["id"].get<std::int64_t>()));
  EXPECT_EQ(get("/api/clients/?search=dublin").body["count"], 0);
  // Staff belong to every organisation they work for, and only to those.
  EXPECT_THAT(ids("/api/users/?org-id=2"), ElementsAre(1));
  EXPECT_EQ(call("PATCH", "/api/clients/7/?org-id=2", R"({"manager_id":1})").status, 200);
  EXPECT_EQ(call("PATCH", "/api/clients/7/?org-id=2", R"({"manager_id":2})").body,
            json::parse(R"({"manager_id":["Invalid pk \"2\" - object does not exist."]})"));
}

TEST_F(RoutesTest, SearchAnswersGroupsOfTypedValues) {
  Answer a = get("/api/search/?query=elm");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, json::parse(R"([{"group":"Quotes","values":[
      {"type":"quote","id":8,"name":"P-1008 · Party wall award, 9 Elm Terrace"},
      {"type":"quote","id":9,"name":"P-1009 · Structural inspection, Elm Court"}]}])"));
  Answer northwind = get("/api/search/?query=northwind");
  std::vector<std::string> groups;
  for (const json& g : northwind.body) groups.push_back(g["group"]);
  EXPECT_THAT(groups, ElementsAre("Projects", "Quotes", "Clients"));
  EXPECT_EQ(northwind.body[2]["values"][0],
            json::parse(R"({"type":"client","id":1,"name":"Northwind Estates Ltd"})"));
  EXPECT_EQ(get("/api/search/?search=priya").body[0]["values"][0]["type"], "user");
  EXPECT_EQ(get("/api/search/?query=skyview").body[0]["values"][0]["type"], "supplier");
  EXPECT_EQ(get("/api/search/?query=").body, json::array());
}

TEST_F(RoutesTest, WritesAreCheckedAndSeenByLaterReads) {
  Answer bad = call("POST", "/api/tasks/", R"({"quote_item_id": 12})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, json::parse(R"({"name":["This field is required."]})"));
  EXPECT_EQ(call("POST", "/api/tasks/", "{not json").status, 400);
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(call("POST", "/api/tasks/", R"({"name":)" + deep + "}").status, 400);

  Answer made =
      call("POST", "/api/tasks/",
           R"({"name":"Set out control","quote_item_id":12,"start":"2024-05-16","user_ids":[3]})");
  ASSERT_EQ(made.status, 201) << made.body.dump();
  std::int64_t id = made.body["id"];
  EXPECT_EQ(get("/api/tasks/" + std::to_string(id) + "/").body, made.body);
  EXPECT_THAT(ids("/api/tasks/?project-ids%5B%5D=7&ordering=id"), ElementsAre(10, 11, 12, id));

  Answer phase = call("PATCH", "/api/projects/12/", R"({"phase":"x"})");
  EXPECT_EQ(phase.status, 400);
  EXPECT_EQ(phase.body, json::parse(R"({"phase":["\"x\" is not a valid choice."]})"));
  EXPECT_EQ(call("PATCH", "/api/projects/12/", R"({"phase":"accepted"})").body["phase"],
            "accepted");
  EXPECT_THAT(ids("/api/projects/?phase=accepted&ordering=id"), ElementsAre(7, 12));

  const std::string overdue = "/api/tasks/?end-to=2024-05-14&project-ids%5B%5D=3";
  EXPECT_THAT(ids(overdue), Contains(7));
  Answer done = call("PATCH", "/api/tasks/7/", R"({"is_completed":true})");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body["closed"], "2024-05-15");
  EXPECT_THAT(ids(overdue), Not(Contains(7)));
  EXPECT_EQ(call("PATCH", "/api/tasks/7/", R"({"closed":"2024-05-15"})").status, 200);  // MCP form
}

TEST_F(RoutesTest, MethodsAndTheReadOnlyToken) {
  Answer refused = call("PATCH", "/api/tasks/7/", R"({"is_completed":true})", kReadOnly);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["detail"], "You do not have permission to perform this action.");
  EXPECT_EQ(get("/api/tasks/7/").body["closed"], nullptr);
  EXPECT_EQ(get("/api/tasks/7/", kReadOnly).status, 200);

  Answer post = call("POST", "/api/quote-items/", R"({"name":"x"})");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body["detail"], "Method \"POST\" not allowed.");
  EXPECT_EQ(post.headers.get("Allow"), "GET, OPTIONS");
  EXPECT_EQ(call("PATCH", "/api/users/2/", R"({"name":"x"})").status, 405);
  EXPECT_EQ(call("DELETE", "/api/tasks/7/").status, 405);
  EXPECT_EQ(call("PATCH", "/api/tasks/", "{}").status, 405);
}

}  // namespace
}  // namespace quorvel::sandbox
