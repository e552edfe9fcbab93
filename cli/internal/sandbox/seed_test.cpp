// Tests of the demo data itself: what `make demo` shows, the tokens it prints and the records the
// interop tests page through. These, and only these, run on seedDemoData; a change to the demo
// data should break nothing else (the rule tests build their own records, fixture.h).
#include "cli/internal/sandbox/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "cli/internal/sandbox/fixture.h"

namespace quorvel::sandbox {
namespace {

class DemoData : public ::testing::Test, protected Fixture {
 protected:
  DemoData() { seedDemoData(store); }
  json record(std::string_view kind, std::int64_t id) {
    return store.get(kind, 1, id).value_or(json());
  }
  Answer get(std::string target, std::string_view token = "sandbox-read-write") {
    return request(service, "GET", std::move(target), "", token);
  }

  Service service{store, demoTokens()};
};

TEST_F(DemoData, HasEveryPhaseAndATaskOfEveryState) {
  std::set<std::string> phases;
  for (const Row& p : store.select("projects", 1)) phases.insert((*p)["phase"]);
  EXPECT_EQ(phases.size(), 10u);
  EXPECT_EQ(record("tasks", 1)["is_completed"], true);
  EXPECT_EQ(record("tasks", 7)["end"], "2024-05-14");  // overdue by one day
  EXPECT_EQ(record("tasks", 7)["closed"], nullptr);
  EXPECT_EQ(record("tasks", 15)["end"], "2024-05-15");  // due today
  EXPECT_EQ(record("users", 6)["leave_today"]["type"], "holiday");
  EXPECT_GE(store.select("diary", 1).size(), 80u);
}

// The village hall (project 3) has more open overdue tasks for one assignee (user 5) than an MCP
// client sees in one page, late by different amounts and a few on the same day, so that paging
// overdue tasks by cursor can be tried by hand.
TEST_F(DemoData, SnaggingListOutrunsAPageOfOverdueTasks) {
  Answer overdue =
      get("/api/tasks/?project-ids%5B%5D=3&user-ids%5B%5D=5&end-to=2024-05-14&rows=100");
  ASSERT_EQ(overdue.status, 200);
  EXPECT_EQ(overdue.body["count"], 28);
  std::set<std::string> days;
  for (const json& t : overdue.body["results"]) days.insert(t["end"].get<std::string>());
  EXPECT_GT(days.size(), 10u);
  EXPECT_LT(days.size(), 28u);
}

// The printed tokens sign in seeded staff, with the access each one names.
TEST_F(DemoData, TokensSignInSeededStaff) {
  std::set<std::string> labels;
  for (const DemoToken& t : demoTokens()) {
    labels.insert(t.label);
    Answer me = get("/api/users/me/", t.token);
    EXPECT_EQ(me.status, 200) << t.label;
    EXPECT_EQ(me.body["id"], t.userId) << t.label;
    Answer access = get("/api/mcp/access/", t.token);
    EXPECT_EQ(access.status, t.legacy ? 404 : t.mode == "off" ? 403 : 200) << t.label;
    EXPECT_EQ(access.body.value("mode", t.mode), t.mode) << t.label;
  }
  EXPECT_EQ(labels, (std::set<std::string>{"read_write", "read_only", "off", "legacy"}));
  EXPECT_EQ(get("/api/users/me/").body["email"], "alex.morgan@harbourfinch.example");
}

// Every list of the demo shows something.
TEST_F(DemoData, EveryRouteListsRecords) {
  for (const Route& r : routeTable()) {
    Answer a = get(r.path);
    EXPECT_EQ(a.status, 200) << r.path;
    EXPECT_FALSE(a.body["results"].empty()) << r.path;
  }
}

}  // namespace
}  // namespace quorvel::sandbox
