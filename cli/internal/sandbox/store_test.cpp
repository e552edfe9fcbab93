// Tests of the store over the demo data: rendering, computed members and the checks on writes.
#include "cli/internal/sandbox/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <fmt/format.h>

#include "cli/internal/sandbox/seed.h"

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;

// 2024-05-15 is a Wednesday.
std::chrono::system_clock::time_point fixedNow() {
  return Instant{*civil::parseDate("2024-05-15")} + std::chrono::hours{10};
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    system_.clock = fixedNow();
    seedDemoData(store_);
  }
  json get(std::string_view kind, std::int64_t id, std::int64_t org = 1) {
    auto r = store_.get(kind, org, id);
    EXPECT_TRUE(r.has_value()) << kind << " " << id;
    return r.value_or(json());
  }
  json created(std::string_view kind, const json& body) {
    auto r = store_.create(kind, 1, body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().body.dump());
    return r.value_or(json());
  }
  json refused(WriteResult r, int status = 400) {
    EXPECT_FALSE(r.has_value());
    if (r) return json();
    EXPECT_EQ(r.error().status, status);
    return r.error().body;
  }

  core::FakeSystem system_;
  Store store_{system_};
};

TEST_F(StoreTest, RendersReferencesThroughChains) {
  json task = get("tasks", 2);
  EXPECT_EQ(task["project"]["reference"], "P-1001");
  EXPECT_EQ(task["project"]["client"], (json{{"id", 1}, {"name", "Northwind Estates Ltd"}}));
  EXPECT_EQ(task["project"]["managed_by"]["name"], "Priya Shah");
  EXPECT_EQ(task["users"],
            json::parse(R"([{"id":3,"name":"Tom Becker"},{"id":5,"name":"Luis Ortega"}])"));
  EXPECT_EQ(task["end"], "2024-05-10");
  EXPECT_EQ(task["is_completed"], false);

  json entry = *store_.select("diary", 1).front();
  EXPECT_TRUE(entry["project"]["client"].is_object());
  EXPECT_EQ(entry["quote_item"]["id"], get("tasks", entry["task_id"])["quote_item_id"]);
  EXPECT_FALSE(entry.contains("_orgs"));
  EXPECT_FALSE(get("users", 1).contains("_orgs"));  // private members never show
}

TEST_F(StoreTest, ComputesMoneyExactlyFromQuoteItems) {
  json project = get("projects", 1);  // 850.00 + 42.50 x 6.50 + 480.00
  EXPECT_EQ(project["price"], "1606.25");
  EXPECT_EQ(project["price_accepted"], "1606.25");
  EXPECT_EQ(project["price_open"], "0.00");
  json quote = get("projects", 12);  // 890.00 + 95.50 x 1.50, not accepted
  EXPECT_EQ(quote["price"], "1033.25");
  EXPECT_EQ(quote["price_accepted"], "0.00");
  EXPECT_EQ(get("projects", 7)["price"], "2560.00");  // the non-billable item is left out

  json client = get("clients", 1);
  EXPECT_EQ(client["projects_count"], 4);
  EXPECT_EQ(client["invoiced_value"], "1758.00");
  EXPECT_EQ(client["paid_value"], "400.00");
  EXPECT_EQ(client["unpaid_value"], "1358.00");
  EXPECT_EQ(client["contacts"].size(), 2u);
  EXPECT_EQ(get("invoices", 3)["status"], "part_paid");
  EXPECT_EQ(get("invoices", 1)["status"], "overdue");
  EXPECT_EQ(get("invoices", 2)["status"], "paid");
}

TEST_F(StoreTest, SeedsEveryPhaseAndATaskOfEveryState) {
  std::set<std::string> phases;
  for (const Row& p : store_.select("projects", 1)) phases.insert((*p)["phase"]);
  EXPECT_EQ(phases.size(), 10u);
  EXPECT_EQ(get("tasks", 1)["is_completed"], true);
  EXPECT_EQ(get("tasks", 7)["end"], "2024-05-14");  // overdue by one day
  EXPECT_EQ(get("tasks", 7)["closed"], nullptr);
  EXPECT_EQ(get("users", 6)["leave_today"]["type"], "holiday");
  EXPECT_GE(store_.select("diary", 1).size(), 80u);
}

TEST_F(StoreTest, CreateAnswersFieldErrorsAndStoresNothing) {
  std::size_t before = store_.select("projects", 1).size();
  EXPECT_EQ(refused(store_.create("projects", 1, json::object())),
            json::parse(
                R"({"client_id":["This field is required."],"name":["This field is required."]})"));
  EXPECT_EQ(refused(store_.create("projects", 1, {{"name", " "}, {"client_id", 999}})),
            json::parse(R"({"client_id":["Invalid pk \"999\" - object does not exist."],
                            "name":["This field may not be blank."]})"));
  EXPECT_EQ(
      refused(store_.create("projects", 1, {{"name", "x"}, {"client", 1}, {"deadline", "soon"}})),
      json::parse(
          R"({"deadline":["Date has wrong format. Use one of these formats instead: YYYY-MM-DD."]})"));
  EXPECT_EQ(refused(store_.create("projects", 1, {{"name", "x"}, {"client_id", 7}})),  // other org
            json::parse(R"({"client_id":["Invalid pk \"7\" - object does not exist."]})"));
  EXPECT_EQ(refused(store_.create("projects", 1, json::array({1}))),
            json::parse(
                R"({"non_field_errors":["Invalid data. Expected a dictionary, but got list."]})"));
  EXPECT_EQ(store_.select("projects", 1).size(), before);

  json p = created("projects",
                   {{"name", "New survey"}, {"client", 2}, {"manager_id", 3}, {"nonsense", 1}});
  EXPECT_EQ(p["id"], 13);  // refused writes took no id
  EXPECT_EQ(p["reference"], "P-1013");
  EXPECT_EQ(p["phase"], "quote");
  EXPECT_EQ(p["quoted"], "2024-05-15");
  EXPECT_EQ(p["currency"], "GBP");
  EXPECT_EQ(p["managed_by"]["name"], "Tom Becker");
  EXPECT_FALSE(p.contains("nonsense"));
  EXPECT_EQ(get("projects", 13), p);
}

TEST_F(StoreTest, PhaseAndLifecycleDatesMoveTogether) {
  json p = store_.update("projects", 1, 12, {{"phase", "invoiced"}}).value();
  EXPECT_EQ(p["accepted"], "2024-05-15");
  EXPECT_EQ(p["delivered"], "2024-05-15");
  EXPECT_EQ(p["invoiced"], "2024-05-15");
  EXPECT_EQ(p["paid"], nullptr);
  p = store_.update("projects", 1, 12, {{"phase", "quote"}}).value();
  EXPECT_EQ(p["accepted"], nullptr);
  EXPECT_EQ(p["invoiced"], nullptr);
  p = store_.update("projects", 1, 12, {{"abandoned", "2024-05-01"}}).value();
  EXPECT_EQ(p["phase"], "abandoned");
  p = store_.update("projects", 1, 12, {{"abandoned", nullptr}, {"accepted", "2024-05-02"}})
          .value();
  EXPECT_EQ(p["phase"], "accepted");
  EXPECT_EQ(refused(store_.update("projects", 1, 12, {{"phase", "Paid"}})),
            json::parse(R"({"phase":["\"Paid\" is not a valid choice."]})"));
  EXPECT_EQ(refused(store_.update("projects", 1, 12, {{"name", nullptr}})),
            json::parse(R"({"name":["This field may not be null."]})"));
  EXPECT_EQ(refused(store_.update("projects", 1, 99, {{"name", "x"}}), 404),
            json::parse(R"({"detail":"Not found."})"));
  EXPECT_EQ(refused(store_.update("clients", 1, 7, {{"name", "x"}}), 404)["detail"], "Not found.");
}

TEST_F(StoreTest, TaskWritesFollowTheTaskRules) {
  json t = created(
      "tasks",
      {{"name", "Survey"}, {"quote_item_id", 12}, {"start", "2024-05-20"}, {"users", {3, 5}}});
  EXPECT_EQ(t["end"], "2024-05-20");  // defaults to the start
  EXPECT_THAT(t["user_ids"], ElementsAre(3, 5));
  EXPECT_EQ(t["project"]["id"], 7);

  EXPECT_EQ(refused(store_.create("tasks", 1, {{"name", "x"}, {"quote_item_id", 8}})),
            json::parse(R"({"quote_item_id":["The quote item is closed."]})"));
  EXPECT_EQ(
      refused(store_.create(
          "tasks", 1,
          {{"name", "x"}, {"quote_item_id", 12}, {"start", "2024-05-20"}, {"end", "2024-05-19"}})),
      json::parse(R"({"end":["End date cannot be before the start date."]})"));
  // Task 3 ends on 2024-05-19: an explicit closed date may not precede it, the flag may.
  EXPECT_EQ(refused(store_.update("tasks", 1, 3, {{"closed", "2024-05-15"}})),
            json::parse(R"({"closed":["The closed date cannot be before the task's end date."]})"));
  json done = store_.update("tasks", 1, 3, {{"is_completed", true}}).value();
  EXPECT_EQ(done["closed"], "2024-05-15");
  EXPECT_EQ(done["is_completed"], true);
  EXPECT_EQ(store_.update("tasks", 1, 3, {{"closed", nullptr}}).value()["is_completed"], false);
}

TEST_F(StoreTest, DiaryHoursComeFromStartEndAndBreaks) {
  json e = created("diary", {{"task_id", 3},
                             {"user_id", 2},
                             {"start", "2024-05-15T08:00:00+01:00"},
                             {"end", "2024-05-15T11:45:00Z"},
                             {"breaks", 15}});
  EXPECT_EQ(e["start"], "2024-05-15T07:00:00Z");
  EXPECT_EQ(e["hours"], "4.50");
  EXPECT_EQ(e["project"]["reference"], "P-1001");
  EXPECT_EQ(refused(store_.create("diary", 1,
                                  {{"task_id", 3},
                                   {"user_id", 2},
                                   {"start", "2024-05-15T10:00:00Z"},
                                   {"end", "2024-05-15T09:00:00Z"}})),
            json::parse(R"({"end":["End must be after start."]})"));
  e = store_.update("diary", 1, e["id"], {{"breaks", 45}}).value();
  EXPECT_EQ(e["hours"], "4.00");
}

TEST_F(StoreTest, ConcurrentWritesAllLand) {
  std::size_t before = store_.select("contacts", 1).size();
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(store_.create("contacts", 1,
                                  {{"name", fmt::format("C{}-{}", t, i)}, {"client_id", 1}}));
        EXPECT_TRUE(store_.update("projects", 1, 1, {{"notes", fmt::format("{}", i)}}));
        EXPECT_FALSE(store_.select("clients", 1).empty());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<Row> all = store_.select("contacts", 1);
  EXPECT_EQ(all.size(), before + kThreads * kEach);
  std::set<std::int64_t> ids;
  for (const Row& c : all) ids.insert((*c)["id"].get<std::int64_t>());
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(get("clients", 1)["contacts"].size(), 2u + kThreads * kEach);
}

}  // namespace
}  // namespace quorvel::sandbox
