/*
 * Calls the MCP write tools the way a client would, against a harness backend that answers from
 * routes set by the test and keeps the requests it gets. The tests follow a call through its
 * stages: the arguments are validated, the request is built, and then it is previewed under
 * dry_run, refused without confirm, or sent. Where a stage stops the call, the backend's request
 * count has to stay 0. Results are mostly compared as whole texts, so member order and escaping
 * count as part of the contract. The last test compares the sets of tools registered in the
 * different modes.
 */
#include "cli/internal/mcp/tools_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/internal/mcp/tools_harness_test.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono;

// The common start of a refusal, broken off just before "details" so that each test can append the
// request it expects there.
constexpr const char* kRefusalText =
    R"({"error":{"code":"usage","message":"set confirm: true to perform this write, or dry_run: true to preview it",)";

TEST(WriteToolsTest, RegisteredInOrderWithTheirAnnotations) {
  ToolHarness h;
  std::vector<std::string> names;
  // The annotations are compared as whole objects, so a create tool that carried an
  // idempotentHint, even a false one, would fail here.
  json create = {{"destructiveHint", false}, {"openWorldHint", false}};
  json change = {{"destructiveHint", true}, {"idempotentHint", true}, {"openWorldHint", false}};
  for (const auto& t : h.tools()) {
    std::string name = t["name"];
    // Whatever does not end in _list or _get counts as a write tool, so a tool with a new ending
    // has to be added to the list below, at the place where it is registered.
    if (name.ends_with("_list") || name.ends_with("_get")) continue;
    names.push_back(name);
    EXPECT_EQ(t["annotations"], name.ends_with("_create") ? create : change) << name;
    EXPECT_THAT(t["description"].get<std::string>(),
                ::testing::EndsWith("Requires confirm: true; use dry_run: true to preview."));
  }
  EXPECT_THAT(names, ::testing::ElementsAre("quorvel_clients_create", "quorvel_clients_update",
                                            "quorvel_projects_create", "quorvel_projects_update",
                                            "quorvel_tasks_create", "quorvel_tasks_update",
                                            "quorvel_tasks_complete", "quorvel_diary_create",
                                            "quorvel_diary_update"));
}

TEST(WriteToolsTest, DryRunPreviewsAndSendsNothing) {
  ToolHarness h;
  // dry_run wins over confirm: with both set the call still only previews, and the answer is the
  // same as without confirm.
  for (bool confirm : {false, true}) {
    json r = h.call("quorvel_clients_create", {{"dry_run", true},
                                               {"confirm", confirm},
                                               {"org_id", 7},
                                               {"data", {{"name", "Acme"}, {"tags", {"vip"}}}}});
    ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
    EXPECT_EQ(
        r["content"][0]["text"],
        R"({"body":{"name":"Acme","tags":["vip"]},"dry_run":true,"method":"POST","path":"/api/clients/"})");
  }
  // A null in data has to survive as null in the body. Dropping it would turn the request to clear
  // a field into an empty patch.
  json patch = h.call("quorvel_tasks_update",
                      {{"dry_run", true}, {"id", 5}, {"data", {{"closed", nullptr}}}});
  EXPECT_EQ(patch["structuredContent"], json({{"body", {{"closed", nullptr}}},
                                              {"dry_run", true},
                                              {"method", "PATCH"},
                                              {"path", "/api/tasks/5/"}}));
  EXPECT_EQ(h.backend.requestCount(), 0u);
  // A preview does not even ask the factory for a client, so it works before any credentials are
  // looked at.
  EXPECT_EQ(h.clientsMade, 0);
}

TEST(WriteToolsTest, WithoutConfirmRefusesWithTheRequest) {
  ToolHarness h;
  json r = h.call("quorvel_projects_update",
                  {{"org_id", 7}, {"id", 12}, {"data", {{"name", "<New>"}, {"client_id", 3}}}});
  EXPECT_EQ(
      errorText(r),
      std::string(kRefusalText) +
          R"("details":{"body":{"client_id":3,"name":"\u003cNew\u003e"},"method":"PATCH","path":"/api/projects/12/"}}})");
  // An explicit confirm: false is refused just like a missing one.
  json c = h.call("quorvel_diary_create", {{"confirm", false}, {"data", {{"task_id", 1}}}});
  EXPECT_EQ(errorText(c),
            std::string(kRefusalText) +
                R"("details":{"body":{"task_id":1},"method":"POST","path":"/api/diary/"}}})");
  EXPECT_EQ(h.backend.requestCount(), 0u);
}

TEST(WriteToolsTest, ConfirmSendsOnceAndAnswersTheBackendObject) {
  ToolHarness h;
  // The reply has name before id and the number 2.50, while the expected text has id first and
  // 2.5: the tool parses the backend's object and writes it anew instead of passing the bytes
  // through.
  h.backend.route("POST", "/api/clients/",
                  Reply::json(201, R"({"name":"Acme","id":9,"value":2.50})"));
  json r = h.call("quorvel_clients_create",
                  {{"confirm", true}, {"org_id", 7}, {"data", {{"name", "Acme"}}}});
  ASSERT_FALSE(r.value("isError", false)) << mcpserver::toText(r);
  EXPECT_EQ(r["content"][0]["text"], R"({"id":9,"name":"Acme","value":2.5})");
  auto req = h.only();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/clients/");
  // org_id selects the organisation through the query, spelled org-id. It is no part of data, so
  // the body must not contain it.
  EXPECT_EQ(req.query, "org-id=7");
  EXPECT_EQ(req.body, R"({"name":"Acme"})");
  EXPECT_EQ(req.headers.get("Content-Type"), "application/json");

  // A second harness keeps the update's request apart from the create's. Its org_id of -1 must
  // leave the query empty, and the null in breaks must reach the backend.
  ToolHarness u;
  u.backend.route("PATCH", "/api/diary/4/", Reply::json(200, R"({"id":4})"));
  json ur = u.call("quorvel_diary_update", {{"confirm", true},
                                            {"org_id", -1},
                                            {"id", 4},
                                            {"data", {{"details", "x"}, {"breaks", nullptr}}}});
  EXPECT_EQ(ur["structuredContent"], json({{"id", 4}}));
  auto ureq = u.only();
  EXPECT_EQ(ureq.method, "PATCH");
  EXPECT_EQ(ureq.path, "/api/diary/4/");
  EXPECT_EQ(ureq.query, "");
  EXPECT_EQ(ureq.body, R"({"breaks":null,"details":"x"})");
}

TEST(WriteToolsTest, BackendAnswers) {
  // A 204 without a body counts as success and becomes an empty object. Under a 200, an array, a
  // null or plain text is a decode error, because the tool answers with an object. For 400 and 503
  // the message is drawn from the backend's body ("name: " plus the field's text, or the detail),
  // and the status and the whole body are kept beside it.
  struct Case {
    Reply reply;
    std::string result;  // the result's text
    bool isError;
  } cases[] = {
      {Reply::json(204, ""), "{}", false},
      {Reply::json(200, "[1]"), R"({"error":{"code":"error","message":"decode response"}})", true},
      {Reply::json(200, "null"), R"({"error":{"code":"error","message":"decode response"}})", true},
      {Reply::text(200, "ok"), R"({"error":{"code":"error","message":"decode response"}})", true},
      {Reply::json(400, R"({"name":["This field is required."]})"),
       R"({"error":{"code":"validation","message":"name: This field is required.","status":400,"details":{"name":["This field is required."]}}})",
       true},
      {Reply::json(503, R"({"detail":"down"})"),
       R"({"error":{"code":"network","message":"down","status":503,"details":{"detail":"down"}}})",
       true},
  };
  for (auto& c : cases) {
    // Each case needs its own harness: the route differs, and the count of exactly one request
    // would add up across cases.
    ToolHarness h;
    h.backend.route("POST", "/api/tasks/", c.reply);
    json r = h.call("quorvel_tasks_create", {{"confirm", true}, {"data", {{"name", "T"}}}});
    // A result without isError is read as a success.
    EXPECT_EQ(r.value("isError", false), c.isError) << c.result;
    EXPECT_EQ(r["content"][0]["text"], c.result);
    // Writes are never retried, not even after a 5xx.
    EXPECT_EQ(h.backend.requestCount(), 1u) << c.result;
  }
}

TEST(WriteToolsTest, BuilderFailuresComeFirst) {
  // The cases mix dry_run, confirm and neither, and all end in the same usage error, so the id and
  // data are checked before either flag matters. Where two things are wrong the id is named first:
  // id 0 with empty data, and id 0 with the date "bad", both give "id is required". Zero and
  // negative ids are treated alike.
  struct Case {
    std::string tool;
    json args;
    std::string message;
  } cases[] = {
      {"quorvel_clients_create",
       {{"dry_run", true}, {"data", json::object()}},
       "data must carry at least one field"},
      {"quorvel_projects_create",
       {{"confirm", true}, {"data", json::object()}},
       "data must carry at least one field"},
      {"quorvel_clients_update", {{"id", 0}, {"data", json::object()}}, "id is required"},
      {"quorvel_tasks_update",
       {{"id", -2}, {"dry_run", true}, {"data", {{"a", 1}}}},
       "id is required"},
      {"quorvel_diary_update",
       {{"id", 3}, {"dry_run", true}, {"data", json::object()}},
       "data must carry at least one field"},
      {"quorvel_tasks_complete", {{"id", 0}, {"closed", "bad"}}, "id is required"},
  };
  for (const auto& c : cases) {
    ToolHarness h;
    EXPECT_EQ(errorText(h.call(c.tool, c.args)),
              R"({"error":{"code":"usage","message":")" + c.message + R"("}})")
        << c.tool;
    EXPECT_EQ(h.backend.requestCount(), 0u);
  }
}

TEST(WriteToolsTest, CompleteChecksTheDateAndSendsItAsWritten) {
  // Some of these have the right shape but name no day: 30 February, or 29 February in 2023, while
  // the same day in the leap year 2024 is accepted below. "+024-01-01" has the right length and
  // would pass a number parser that takes signs, and the full-width digits are not ASCII digits.
  // The leading blank shows that the text is not trimmed first.
  const std::string bad[] = {"2024-2-3",       "2024-02-30", "2024-02-29T10:00", "2023-02-29",
                             " 2024-02-29",    "2024-13-01", "2024-00-10",       "2024-01-00",
                             "２０２４-01-01", "+024-01-01", "2024/01/01"};
  for (const auto& closed : bad) {
    // dry_run is set, so a bad date has to be caught before the preview is made.
    ToolHarness h;
    EXPECT_EQ(errorText(h.call("quorvel_tasks_complete",
                               {{"id", 5}, {"dry_run", true}, {"closed", closed}})),
              R"({"error":{"code":"usage","message":"closed must be a date in YYYY-MM-DD form"}})")
        << closed;
  }
  ToolHarness h;
  h.backend.route("PATCH", "/api/tasks/5/", Reply::json(200, R"({"id":5,"closed":"2024-02-29"})"));
  json r = h.call("quorvel_tasks_complete",
                  {{"id", 5}, {"confirm", true}, {"org_id", 3}, {"closed", "2024-02-29"}});
  EXPECT_EQ(r["structuredContent"], json({{"closed", "2024-02-29"}, {"id", 5}}));
  // Completing a task is a PATCH that carries nothing but closed: the id goes into the path and
  // org_id into the query.
  auto req = h.only();
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.path, "/api/tasks/5/");
  EXPECT_EQ(req.query, "org-id=3");
  EXPECT_EQ(req.body, R"({"closed":"2024-02-29"})");
}

TEST(WriteToolsTest, CompleteDefaultsToTodayInUTC) {
  // 23:30 on 31 December, two hours behind UTC, is already 1 January in UTC.
  ToolHarness h;
  // Adding the two hours puts the clock at 01:30 UTC on 1 January 2025, so a date taken from the
  // local day would come out as 2024-12-31.
  h.sys.clock = sys_days{year{2024} / December / 31} + 23h + 30min + 2h;
  json r = h.call("quorvel_tasks_complete", {{"id", 8}, {"dry_run", true}});
  EXPECT_EQ(r["structuredContent"]["body"], json({{"closed", "2025-01-01"}}));

  // Calling the builder directly shows the Query, which the preview leaves out: with no
  // organisation given it stays empty. The single-digit month and day also check the zero padding.
  core::FakeSystem sys;
  sys.clock = sys_days{year{2024} / March / 5} + 1s;
  auto w = completeRequest(completeInput{.ID = 2}, sys);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Body, nlohmann::json({{"closed", "2024-03-05"}}));
  EXPECT_EQ(w->Query, client::Query{});
}

// The factory here fails as it would for a request without a token. confirm: true is needed to
// bring the call to the point where it asks for a client.
TEST(WriteToolsTest, ConfirmWithoutAClientIsAToolError) {
  mcpserver::ServerBuilder b({.name = "t", .version = "1"});
  core::FakeSystem sys;
  registerWriteTools(
      b,
      [](const core::Context&, const mcpserver::Request&) -> core::result<client::Client> {
        return core::fail(client::Wrap(client::ErrorCode::Auth, "no bearer token on this request"));
      },
      sys);
  auto server = b.build().value();
  json msg = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       {{"name", "quorvel_tasks_complete"}, {"arguments", {{"id", 1}, {"confirm", true}}}}}};
  // The failure is read from "result", not from a JSON-RPC "error": the protocol call succeeds and
  // the tool reports the error, with the factory's code and message kept.
  json r = (*server->handle(core::Context::background(), msg, {}))["result"];
  EXPECT_EQ(errorText(r),
            R"({"error":{"code":"auth","message":"no bearer token on this request"}})");
}

TEST(WriteToolsTest, ArgumentCheck) {
  ToolHarness h;
  // In turn: data is missing although confirm is set, an argument is unknown, and the id is a
  // string instead of a number.
  for (const json& args : {json{{"confirm", true}}, json{{"data", {{"a", 1}}}, {"extra", 1}},
                           json{{"id", "5"}, {"data", {{"a", 1}}}}}) {
    // Only the third set has an id, which sends it to the update tool. Just the start of the
    // message is compared, so the validator's own wording may change.
    EXPECT_THAT(errorText(h.call(
                    args.contains("id") ? "quorvel_tasks_update" : "quorvel_clients_create", args)),
                ::testing::StartsWith("validating \"arguments\": "));
  }
  EXPECT_EQ(h.backend.requestCount(), 0u);
}

// The tool sets of the four modes.
TEST(ModesTest, ToolSetsByMode) {
  const std::set<std::string> generic = {
      "quorvel_projects_list",    "quorvel_quotes_list",     "quorvel_projects_get",
      "quorvel_quote_items_list", "quorvel_quote_items_get", "quorvel_tasks_list",
      "quorvel_tasks_get",        "quorvel_diary_list",      "quorvel_diary_get",
      "quorvel_clients_list",     "quorvel_clients_get",     "quorvel_users_list",
      "quorvel_users_get"};
  const std::set<std::string> writes = {
      "quorvel_clients_create",  "quorvel_clients_update", "quorvel_projects_create",
      "quorvel_projects_update", "quorvel_tasks_create",   "quorvel_tasks_update",
      "quorvel_tasks_complete",  "quorvel_diary_create",   "quorvel_diary_update"};
  // Registers through registerTools in place of the harness's usual set and gathers the names. The
  // std::set drops the order of registration, which this test does not check.
  auto names = [](bool minimal, bool readOnly) {
    ToolHarness h([=](mcpserver::ServerBuilder& b, const ClientFactory& f, const core::System&) {
      registerTools(b, f, minimal, readOnly);
    });
    std::set<std::string> out;
    for (const auto& t : h.tools()) out.insert(t["name"].get<std::string>());
    return out;
  };
  // std::includes needs both ranges sorted, which std::set guarantees.
  auto has = [](const std::set<std::string>& all, const std::set<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
  };
  for (bool minimal : {false, true}) {
    auto ro = names(minimal, true), rw = names(minimal, false);
    // Outside minimal mode only inclusion is checked, so further tools may be registered there
    // without failing this loop. The exact sets are compared for minimal mode below.
    EXPECT_TRUE(has(ro, generic));
    EXPECT_TRUE(has(rw, generic));
    EXPECT_TRUE(has(rw, writes));
    for (const auto& w : writes) EXPECT_FALSE(ro.contains(w)) << w;
    EXPECT_TRUE(ro.contains("quorvel_whoami"));
    EXPECT_TRUE(rw.contains("quorvel_whoami"));
  }
  // Minimal: the generic tools, the write tools unless read-only, and quorvel_whoami; no other.
  std::set<std::string> expected = generic;
  // expected grows step by step: first the read-only set is compared, then the write tools are
  // added for the other mode, so these checks cannot change places.
  expected.insert("quorvel_whoami");
  EXPECT_EQ(names(true, true), expected);
  expected.insert(writes.begin(), writes.end());
  EXPECT_EQ(names(true, false), expected);
}

}  // namespace
}  // namespace quorvel::mcp
