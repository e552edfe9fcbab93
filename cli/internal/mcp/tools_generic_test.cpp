/*
 * Checks the list and get tools from both ends: the GET request that reaches a scripted backend,
 * and the result or error text handed back to the caller. Each test that calls tools builds its
 * own ToolHarness, so routes, recorded requests and client counts do not carry over between tests.
 * A route must be set before the call that needs it; a path without one gets the harness's default
 * empty page. The paging tests pass next_cursor from one result into the next call, while pageOf
 * plays a paginated endpoint from the page and rows it finds in the recorded query. The remaining
 * tests compare the tool list, titles and schemas with the registry and with rows built from the
 * catalogue.
 */
#include "cli/internal/mcp/tools_generic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/textfmt/base64.h"

#include "cli/internal/mcp/cursor.h"
#include "cli/internal/mcp/tools_harness_test.h"

namespace quorvel::mcp {
namespace {

// Undoes the URL-alphabet base64 of a cursor, so that a test can compare the JSON inside it.
core::result<std::string> urlDecoded(std::string_view text) {
  return textfmt::base64Decode(text, textfmt::Base64Alphabet::url);
}

using ::testing::StartsWith;

TEST(GenericToolsTest, RegisteredInOrderWithReadOnlyAnnotations) {
  json tools = ToolHarness().tools();
  std::vector<std::string> names;
  for (const auto& t : tools) {
    std::string name = t["name"];
    // The default harness registers write tools as well, so the name suffix picks out the read
    // tools. A write tool ending in _list or _get would land in names too and break the comparison
    // with the registry below.
    if (name.ends_with("_list") || name.ends_with("_get")) {
      names.push_back(name);
      EXPECT_EQ(t["annotations"],
                json({{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}}))
          << name;
    }
  }
  std::vector<std::string> rows;
  for (const toolRow& row : toolRegistry()) {
    if (row.family == toolFamily::generic) rows.push_back(row.name);
  }
  // Vector equality covers order as well as content: the server must list the generic tools in the
  // order of the registry's rows.
  EXPECT_EQ(names, rows);
  // These are positions in the whole tools/list answer, so a tool inserted ahead of either one
  // shifts the index.
  EXPECT_EQ(tools[0]["title"], "List projects");
  EXPECT_EQ(tools[12]["title"], "Get a staff member");
}

// The input schemas are checked against their goldens in input_schemas_test.cpp.
TEST(GenericToolsTest, ListOutputSchema) {
  json out = mcpserver::schemaOf<listOutput>().value();
  // Only results and count are required. next_cursor is left out of the last page, so it cannot be
  // listed here.
  EXPECT_EQ(out["required"], json({"results", "count"}));
  // The schema lets results be null, and the empty item schema accepts a row of any form, which
  // fits rows passed on unchanged.
  EXPECT_EQ(out["properties"]["results"],
            json::parse(R"({"description": "Rows exactly as the REST API returns them",
                            "anyOf": [{"type": "null"}, {"type": "array", "items": {}}]})"));
}

// Covers how arguments turn into a path and a query. The page size is held to a range: a rows of
// 0, -3 or none goes out as 20, 200 stays, and 500 becomes 200. Some parameters are sent unasked:
// the diary list adds project-detail=true and orders by -start unless told otherwise, and the
// users list sends exclude-inactive=true until include_inactive is true.
TEST(GenericToolsTest, RequestsSent) {
  struct Case {
    std::string tool;
    json args;
    // include_unaccepted set to true moves a projects list to /api/quotes/. A get puts its id in
    // the path unfiltered, so 0 gives /api/projects/0/ and -5 gives /api/quote-items/-5/.
    std::string path;
    // Expected in encoded form, sorted by parameter name, with repeated values in the order given:
    // client_ids of 5, 3 stays 5, 3. Empty tags are dropped, and so are single ids that are not
    // positive, such as org_id 0 or manager_id -1. Inside an id list such values do go out:
    // user_ids of 3, 0, -4 sends all three.
    std::string query;
  } cases[] = {
      {"quorvel_projects_list", {}, "/api/projects/", "rows=20"},
      {"quorvel_projects_list",
       {{"include_unaccepted", true}, {"search", "roof survey"}, {"client_ids", {5, 3}}},
       "/api/quotes/",
       "client-ids%5B%5D=5&client-ids%5B%5D=3&rows=20&search=roof+survey"},
      {"quorvel_projects_list",
       {{"org_id", 7},
        {"managed_by_ids", {2}},
        {"phase", "open"},
        {"tags", {"", "vip"}},
        {"modified_from", "2024-01-01"},
        {"modified_to", "2024-01-31"},
        {"ordering", "-id"},
        {"rows", 500}},
       "/api/projects/",
       "managed-by-ids%5B%5D=2&modified%5Bfrom%5D=2024-01-01&modified%5Bto%5D=2024-01-31&"
       "ordering=-id&org-id=7&phase=open&rows=200&tags%5B%5D=vip"},
      {"quorvel_quotes_list",
       {{"include_unaccepted", false}, {"rows", 200}},
       "/api/quotes/",
       "rows=200"},
      {"quorvel_quote_items_list",
       {{"search", "a&b"},
        {"project_ids", {1, 2}},
        {"client_ids", {3}},
        {"accepted_from", "2024-02-01"},
        {"accepted_to", "2024-02-29"},
        {"ordering", "price"},
        {"rows", -3}},
       "/api/quote-items/",
       "accepted%5Bfrom%5D=2024-02-01&accepted%5Bto%5D=2024-02-29&client-ids%5B%5D=3&"
       "ordering=price&project-ids%5B%5D=1&project-ids%5B%5D=2&rows=20&search=a%26b"},
      {"quorvel_tasks_list", {{"rows", 0}}, "/api/tasks/", "rows=20"},
      {"quorvel_tasks_list",
       {{"search", "x"},
        {"project_ids", {1}},
        {"quote_item_ids", {2}},
        {"user_ids", {3, 0, -4}},
        {"start", "2024-01-01"},
        {"end", "2024-01-07"},
        {"include_closed", true}},
       "/api/tasks/",
       "end=2024-01-07&include-closed=true&project-ids%5B%5D=1&quote-item-ids%5B%5D=2&rows=20&"
       "search=x&start=2024-01-01&user-ids%5B%5D=3&user-ids%5B%5D=0&user-ids%5B%5D=-4"},
      {"quorvel_diary_list", {}, "/api/diary/", "ordering=-start&project-detail=true&rows=20"},
      {"quorvel_diary_list",
       {{"start", "2024-03-01"},
        {"end", "2024-03-31"},
        {"project_ids", {8}},
        {"user_ids", {9}},
        {"task_ids", {10}},
        {"search", "site"},
        {"ordering", "hours"}},
       "/api/diary/",
       "date%5Bfrom%5D=2024-03-01&date%5Bto%5D=2024-03-31&ordering=hours&project-detail=true&"
       "project-ids%5B%5D=8&rows=20&search=site&task-ids%5B%5D=10&user-ids%5B%5D=9"},
      {"quorvel_clients_list",
       {{"tags", {"", "vip"}},
        {"manager_ids", {4}},
        {"category_ids", {5}},
        {"status", "whatever"},
        {"ordering", "-name"},
        {"search", "acme"}},
       "/api/clients/",
       "category-ids%5B%5D=5&manager-ids%5B%5D=4&ordering=-name&rows=20&search=acme&"
       "status=whatever&tags%5B%5D=vip"},
      {"quorvel_users_list", {}, "/api/users/", "exclude-inactive=true&rows=20"},
      {"quorvel_users_list", {{"include_inactive", true}}, "/api/users/", "rows=20"},
      {"quorvel_users_list",
       {{"department_id", 0}, {"manager_id", -1}},
       "/api/users/",
       "exclude-inactive=true&rows=20"},
      {"quorvel_users_list",
       {{"department_id", 4}, {"manager_id", 9}, {"include_external", true}},
       "/api/users/",
       "department-id=4&exclude-inactive=true&include-external=true&manager-id=9&rows=20"},
      {"quorvel_clients_get", {{"id", 42}, {"org_id", 7}}, "/api/clients/42/", "org-id=7"},
      {"quorvel_projects_get", {{"id", 0}, {"org_id", 0}}, "/api/projects/0/", ""},
      {"quorvel_quote_items_get", {{"id", -5}}, "/api/quote-items/-5/", ""},
      {"quorvel_tasks_get", {{"id", 1}}, "/api/tasks/1/", ""},
      {"quorvel_diary_get", {{"id", 2}}, "/api/diary/2/", ""},
      {"quorvel_users_get", {{"id", 3}}, "/api/users/3/", ""},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps its request log to one entry, which only() relies on.
    ToolHarness h;
    json r = h.call(c.tool, c.args);
    // No route is set, so the default empty page answers. A get accepts it too, since it passes on
    // whatever record it receives.
    EXPECT_FALSE(r.value("isError", false)) << c.tool << " " << mcpserver::toText(r);
    auto req = h.only();
    EXPECT_EQ(req.method, "GET") << c.tool;
    EXPECT_EQ(req.path, c.path) << c.tool << " " << c.args;
    EXPECT_EQ(req.query, c.query) << c.tool << " " << c.args;
  }
}

// A backend list of `total` rows served `rows` at a time, with the page links it would give.
Reply pageOf(const RecordedRequest& req, int total) {
  int page = 1, rows = 20;
  // Wrapping the query in ampersands lets the searches below match a whole parameter name, even
  // for the first parameter. std::stoi then stops at the ampersand after the digits.
  std::string q = "&" + req.query + "&";
  if (auto p = q.find("&page="); p != std::string::npos) page = std::stoi(q.substr(p + 6));
  if (auto p = q.find("&rows="); p != std::string::npos) rows = std::stoi(q.substr(p + 6));
  json results = json::array();
  // With total 7, rows 2 and page 4, i runs from 6 to min(7, 8), which gives the single row with
  // id 7. Since 8 is not below 7, next is null; page 3 ends at 6 and still links to page 4.
  for (int i = (page - 1) * rows; i < std::min(total, page * rows); ++i) {
    results.push_back({{"id", i + 1}, {"price", "12.50"}, {"hours", 1.5}, {"tags", {"a"}}});
  }
  json body = {{"count", total},
               {"next", page * rows < total ? json("http://x/?page=" + std::to_string(page + 1))
                                            : json(nullptr)},
               {"previous", nullptr},
               {"results", results}};
  return Reply::json(200, mcpserver::toText(body));
}

TEST(GenericToolsTest, PagesThroughByCursorToTheEnd) {
  ToolHarness h;
  h.backend.route("GET", "/api/tasks/", [](const RecordedRequest& r) { return pageOf(r, 7); });
  json args = {{"rows", 2}, {"project_ids", {4}}};
  std::vector<json> seen;
  std::vector<std::string> cursors;
  // Four calls are enough for 7 rows at 2 a page. The limit of six ends the loop if the tool keeps
  // handing out cursors.
  for (int call = 0; call < 6; ++call) {
    json a = args;
    // The original filters are repeated along with the cursor, because a cursor is tied to the
    // query it came from.
    if (!cursors.empty()) a["cursor"] = cursors.back();
    json r = h.call("quorvel_tasks_list", a);
    ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
    const json& out = r["structuredContent"];
    EXPECT_EQ(out["count"], 7);
    // The text content carries the same JSON as the structured content, for clients that read only
    // text.
    EXPECT_EQ(r["content"][0]["text"], mcpserver::toText(out));
    for (const auto& row : out["results"]) seen.push_back(row);
    // The end is marked by the missing member, not by a null or empty cursor.
    if (!out.contains("next_cursor")) break;
    cursors.push_back(out["next_cursor"]);
  }
  ASSERT_EQ(seen.size(), 7u);
  // Members come out in ascending order; values stay as the backend wrote them.
  EXPECT_EQ(mcpserver::toText(seen[6]), R"({"hours":1.5,"id":7,"price":"12.50","tags":["a"]})");
  auto reqs = h.backend.requests();
  // One request for each call: the tool does not fetch ahead to find out whether more rows follow.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].query, "project-ids%5B%5D=4&rows=2");
  // The backend's next link held only a page number, so project-ids and rows here come from the
  // repeated arguments.
  EXPECT_EQ(reqs[1].query, "page=2&project-ids%5B%5D=4&rows=2");
  EXPECT_EQ(reqs[3].query, "page=4&project-ids%5B%5D=4&rows=2");
  // The cursor handed out with page 3 asks for page 4, without an offset.
  ASSERT_EQ(cursors.size(), 3u);
  // The fingerprint is taken over the unencoded parameter names and values, with rows included and
  // page left out. It therefore stays the same from page to page.
  std::string fp = queryFingerprint({{"project-ids[]", {"4"}}, {"rows", {"2"}}});
  EXPECT_EQ(urlDecoded(cursors[2]).value(), R"({"p":4,"q":")" + fp + R"("})");
}

TEST(GenericToolsTest, CursorReusedWithOtherArgumentsIsRefused) {
  ToolHarness h;
  h.backend.route("GET", "/api/clients/", [](const RecordedRequest& r) { return pageOf(r, 50); });
  json first = h.call("quorvel_clients_list", {{"search", "a"}});
  // The backend has 50 rows and the default page holds 20, so the first answer carries a cursor
  // for page 2.
  std::string cursor = first["structuredContent"]["next_cursor"];
  // Each entry departs from the first query in one way: another search, another page size, an
  // added org_id, or the search left out.
  const json others[] = {
      {{"search", "b"}, {"cursor", cursor}},
      {{"search", "a"}, {"rows", 50}, {"cursor", cursor}},
      {{"search", "a"}, {"org_id", 2}, {"cursor", cursor}},
      {{"cursor", cursor}},
  };
  for (const auto& args : others) {
    EXPECT_EQ(
        errorText(h.call("quorvel_clients_list", args)),
        R"({"error":{"code":"validation","message":"cursor belongs to a different query; repeat the call with the same filters"}})");
  }
  // A cursor that cannot be decoded gets a message of its own, distinct from the one for a
  // mismatched query.
  EXPECT_EQ(errorText(h.call("quorvel_clients_list", {{"search", "a"}, {"cursor", "x="}})),
            R"({"error":{"code":"validation","message":"cursor is not valid"}})");
  // Still only the first call's request: the five refusals above were all made without asking the
  // backend.
  EXPECT_EQ(h.backend.requestCount(), 1u);
  // A refusal does not use the cursor up; with the matching filters it still leads to page 2.
  json again = h.call("quorvel_clients_list", {{"search", "a"}, {"cursor", cursor}});
  EXPECT_FALSE(again.value("isError", false));
  EXPECT_EQ(h.backend.requests().back().query, "page=2&rows=20&search=a");
}

TEST(GenericToolsTest, LastPageAndBareArrayHaveNoNextCursor) {
  ToolHarness h;
  // A bare array has no count or next member, so the count of 2 comes from its length. The null
  // name must survive as null, not be dropped.
  h.backend.route("GET", "/api/users/", Reply::json(200, R"([{"id":1},{"id":2,"name":null}])"));
  json r = h.call("quorvel_users_list");
  EXPECT_EQ(r["structuredContent"],
            json({{"results", {{{"id", 1}}, {{"id", 2}, {"name", nullptr}}}}, {"count", 2}}));

  json empty = h.call("quorvel_diary_list");
  // With no rows, results is an empty array although the schema would also allow null.
  EXPECT_EQ(empty["structuredContent"], json({{"results", json::array()}, {"count", 0}}));
}

TEST(GenericToolsTest, GetAnswersTheRecordAndBackendErrorsAsToolErrors) {
  ToolHarness h;
  h.backend.route("GET", "/api/projects/7/",
                  Reply::json(200, R"({"name":"Roof","id":7,"price":"10.00"})"));
  json ok = h.call("quorvel_projects_get", {{"id", 7}});
  EXPECT_EQ(ok["structuredContent"], json({{"id", 7}, {"name", "Roof"}, {"price", "10.00"}}));

  // The message is taken from the body's detail member, while the whole body is kept under
  // details.
  EXPECT_EQ(
      h.errorWhen("/api/projects/8/", Reply::json(404, R"({"detail":"Not found."})"),
                  "quorvel_projects_get", {{"id", 8}}),
      R"({"error":{"code":"not_found","message":"Not found.","status":404,"details":{"detail":"Not found."}}})");
  // The argument check lets "x" through as a start date, so it is the backend that judges it. A
  // field error becomes "field: text" in the message.
  EXPECT_EQ(
      h.errorWhen("/api/tasks/", Reply::json(400, R"({"start":["Enter a valid date."]})"),
                  "quorvel_tasks_list", {{"start", "x"}}),
      R"({"error":{"code":"validation","message":"start: Enter a valid date.","status":400,"details":{"start":["Enter a valid date."]}}})");
}

TEST(GenericToolsTest, DeeplyNestedBackendBodiesAreToolErrors) {
  ToolHarness h;
  // The brackets balance, so this is well-formed JSON that is unusual only in its depth. A parser
  // or destructor that recurses once for each level could exhaust the stack on it, so the tools
  // have to turn it into an ordinary error.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  h.backend.route("GET", "/api/projects/7/", Reply::json(200, deep));
  h.backend.route("GET", "/api/projects/", Reply::json(200, deep));
  h.backend.route("GET", "/api/projects/8/", Reply::json(404, deep));
  EXPECT_THAT(errorText(h.call("quorvel_projects_get", {{"id", 7}})),
              ::testing::HasSubstr("decode response"));
  EXPECT_THAT(errorText(h.call("quorvel_projects_list")),
              ::testing::HasSubstr("decode list response"));
  // The code still follows from the 404 status, even with a body like this. Only the start is
  // compared, which leaves the message open.
  EXPECT_THAT(errorText(h.call("quorvel_projects_get", {{"id", 8}})),
              StartsWith(R"({"error":{"code":"not_found",)"));
}

// A kind the catalogue marks for generic tools without inputs of its own gets a plain list and
// get tool, named and described from its row; a kind's own tool goes when the catalogue no
// longer marks it.
TEST(GenericToolsTest, PlainToolsForAMarkedKindWithoutInputsOfItsOwn) {
  // This is a copy, so changing mcpTools here leaves the catalogue's own row as it is for other
  // tests.
  catalog::Row suppliers = catalog::row(catalog::Kind::suppliers);
  suppliers.mcpTools = catalog::kReadVerbs;
  catalog::Row projects = catalog::row(catalog::Kind::projects);
  projects.mcpTools = catalog::kShow;
  const catalog::Row kinds[] = {suppliers, projects};
  const std::vector<toolRow> rows = genericToolRows(kinds);
  std::vector<std::string> names;
  for (const toolRow& r : rows) names.push_back(r.name);
  // Suppliers come first in kinds, yet the projects tool comes out first: tools with inputs of
  // their own precede the plain ones. There is no projects list because that row is marked only
  // with kShow.
  EXPECT_THAT(names, ::testing::ElementsAre("quorvel_projects_get", "quorvel_suppliers_list",
                                            "quorvel_suppliers_get"));

  ToolHarness h(
      [&rows](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System& sys) {
        for (const toolRow& r : rows) r.add(b, f, sys);
      });
  json tools = h.tools();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[1]["title"], "List suppliers");
  EXPECT_EQ(tools[1]["description"],
            "List suppliers a page at a time, each row exactly as the REST API returns it, with "
            "the total count.");
  EXPECT_EQ(rows[1].shape, "list");
  // A plain list has no filters of its own; only org_id, rows and cursor remain, as the input
  // schema below confirms.
  EXPECT_EQ(rows[1].filters, "");
  std::vector<std::string> properties;
  for (const auto& [name, p] : tools[1]["inputSchema"]["properties"].items()) {
    properties.push_back(name);
  }
  EXPECT_THAT(properties, ::testing::UnorderedElementsAre("org_id", "rows", "cursor"));
  EXPECT_EQ(tools[2]["title"], "Get a supplier");
  EXPECT_EQ(tools[2]["description"], "Full detail of one supplier by id.");
  // Tool 0 is the projects get tool, so plain tools must carry the same annotations as the ones
  // with their own inputs.
  EXPECT_EQ(tools[2]["annotations"], tools[0]["annotations"]);

  h.ok("quorvel_suppliers_list", {{"org_id", 7}, {"rows", 5}});
  h.ok("quorvel_suppliers_get", {{"id", 3}});
  EXPECT_THAT(h.targets(), ::testing::ElementsAre("GET /api/suppliers/?org-id=7&rows=5",
                                                  "GET /api/suppliers/3/"));
}

TEST(GenericToolsTest, ArgumentCheckRefusesBeforeTheBackend) {
  ToolHarness h;
  // The three calls fail for different reasons: a required id is missing, limit is not a known
  // argument, and department_id is a string where a number is expected.
  EXPECT_THAT(errorText(h.call("quorvel_clients_get")), StartsWith("validating \"arguments\": "));
  EXPECT_THAT(errorText(h.call("quorvel_projects_list", {{"limit", 5}})),
              StartsWith("validating \"arguments\": "));
  EXPECT_THAT(errorText(h.call("quorvel_users_list", {{"department_id", "4"}})),
              StartsWith("validating \"arguments\": "));
  EXPECT_EQ(h.backend.requestCount(), 0u);
  // The harness's factory counts each client it makes, so zero shows that the arguments were
  // refused before a client was even created.
  EXPECT_EQ(h.clientsMade, 0);
}

}  // namespace
}  // namespace quorvel::mcp
