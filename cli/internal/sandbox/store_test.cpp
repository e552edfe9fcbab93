// Tests of the store on hand-built records (fixture.h): rendering, computed members and the
// checks on writes.
#include "cli/internal/sandbox/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <fmt/format.h>

#include "cli/internal/sandbox/fixture.h"

namespace quorvel::sandbox {
namespace {

using ::testing::ElementsAre;

// Wraps the store's calls so that a test can work with plain JSON: each helper records a failure
// and returns null JSON when the outcome is not the expected one. Expected dates in these tests
// treat 2024-05-15 as today.
class StoreTest : public ::testing::Test, protected Fixture {
 protected:
  json get(std::string_view kind, std::int64_t id, std::int64_t org = 1) {
    auto r = store.get(kind, org, id);
    EXPECT_TRUE(r.has_value()) << kind << " " << id;
    return r.value_or(json());
  }
  json created(std::string_view kind, const json& body) {
    auto r = store.create(kind, 1, body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(json());
  }
  // Checks that the write was refused with `status` and returns the body of the refusal. A write
  // that unexpectedly succeeded has no error to read, hence the early return.
  json refused(WriteResult r, int status = 400) {
    EXPECT_FALSE(r.has_value());
    if (r) return json();
    EXPECT_EQ(failureOf(r.error()).status, status);
    return failureOf(r.error()).body;
  }
  // The message a link field answers for an id that is not there (or in another organisation).
  static json noSuchPk(const std::string& field, std::int64_t id) {
    return {{field, {fmt::format("Invalid pk \"{}\" - object does not exist.", id)}}};
  }
};

// The task names only its quote item and the diary entry only its task, so the project and client
// asserted below can be reached only by following links from record to record.
TEST_F(StoreTest, RendersReferencesThroughChains) {
  std::int64_t client = add("clients", {{"name", "Northwind Estates Ltd"}});
  // The underscore marks a member as private: it is stored with the record but must be missing
  // from the rendering, as checked at the end.
  std::int64_t priya = add("users", {{"name", "Priya Shah"}, {"_orgs", {1, 2}}});
  std::int64_t tom = add("users", {{"name", "Tom Becker"}});
  std::int64_t luis = add("users", {{"name", "Luis Ortega"}});
  std::int64_t project = add("projects", {{"reference", "P-1001"},
                                          {"name", "Roof survey"},
                                          {"client_id", client},
                                          {"managed_by_id", priya}});
  std::int64_t item =
      add("quote-items", {{"name", "Roof condition survey"}, {"project_id", project}});
  std::int64_t task = add("tasks", {{"name", "Drone flight"},
                                    {"quote_item_id", item},
                                    {"end", "2024-05-10"},
                                    {"closed", nullptr},
                                    {"user_ids", {tom, luis}}});
  std::int64_t entry = add("diary", {{"task_id", task}, {"user_id", tom}, {"_draft", true}});

  json t = get("tasks", task);
  EXPECT_EQ(t["project"]["reference"], "P-1001");
  EXPECT_EQ(t["project"]["client"], (json{{"id", client}, {"name", "Northwind Estates Ltd"}}));
  EXPECT_EQ(t["project"]["managed_by"]["name"], "Priya Shah");
  // Users come back in the order of `user_ids`, each cut down to id and name.
  EXPECT_EQ(t["users"], json::array({{{"id", tom}, {"name", "Tom Becker"}},
                                     {{"id", luis}, {"name", "Luis Ortega"}}}));
  EXPECT_EQ(t["end"], "2024-05-10");
  EXPECT_EQ(t["is_completed"], false);

  json e = get("diary", entry);
  EXPECT_EQ(e["project"]["client"]["id"], client);  // three links away
  EXPECT_EQ(e["quote_item"]["id"], item);
  EXPECT_EQ(e["user"]["name"], "Tom Becker");
  EXPECT_FALSE(e.contains("_draft"));  // private members never show
  EXPECT_FALSE(get("users", priya).contains("_orgs"));
}

// Amounts are decimal strings on both sides, so a rounding slip or a lost trailing zero fails the
// comparison.
TEST_F(StoreTest, ComputesMoneyExactlyFromQuoteItems) {
  std::int64_t northwind = add("clients", {{"name", "Northwind Estates Ltd"}});
  std::int64_t hollis = add("clients", {{"name", "Hollis Parish Council"}});
  add("contacts", {{"name", "Oliver Grant"}, {"client_id", northwind}});
  add("contacts", {{"name", "Hannah Cole"}, {"client_id", northwind}});
  add("contacts", {{"name", "Fiona Hughes"}, {"client_id", hollis}});
  // An item's value is price × quantity_total; it counts as accepted once dated.
  auto item = [&](std::int64_t project, const char* price, const char* quantity,
                  json accepted = nullptr, bool billable = true) {
    add("quote-items", {{"project_id", project},
                        {"price", price},
                        {"quantity_total", quantity},
                        {"accepted", accepted},
                        {"billable", billable}});
  };
  // 850.00 + 42.50 × 6.50 (276.25) + 480.00 = 1606.25, all of it accepted, which leaves 0.00 open.
  std::int64_t roof = add("projects", {{"client_id", northwind}});
  item(roof, "850.00", "1.00", "2024-04-01");
  item(roof, "42.50", "6.50", "2024-04-01");
  item(roof, "480.00", "1.00", "2024-04-01");
  // 890.00 + 95.50 × 1.50 (143.25) = 1033.25. Neither item has an accepted date, so the accepted
  // price stays 0.00.
  std::int64_t quote = add("projects", {{"client_id", northwind}});
  item(quote, "890.00", "1.00");
  item(quote, "95.50", "1.50");
  // A mixed project: 1800.00 accepted plus 95.00 × 8.00 = 760.00 still open gives 2560.00.
  std::int64_t topo = add("projects", {{"client_id", hollis}});
  item(topo, "1800.00", "1.00", "2024-05-09");
  item(topo, "95.00", "8.00");
  item(topo, "180.00", "1.00", "2024-05-09", false);  // not billable: left out

  json p = get("projects", roof);
  EXPECT_EQ(p["price"], "1606.25");
  EXPECT_EQ(p["price_accepted"], "1606.25");
  EXPECT_EQ(p["price_open"], "0.00");
  EXPECT_EQ(p["quote_items_count"], 3);
  p = get("projects", quote);
  EXPECT_EQ(p["price"], "1033.25");
  EXPECT_EQ(p["price_accepted"], "0.00");
  p = get("projects", topo);
  EXPECT_EQ(p["price"], "2560.00");
  EXPECT_EQ(p["price_accepted"], "1800.00");
  EXPECT_EQ(p["price_open"], "760.00");
  // The item that is not billable adds nothing to the prices but still counts as a quote item.
  EXPECT_EQ(p["quote_items_count"], 3);

  // Invoice status: paid once payments cover the total, else overdue after the due date, else
  // part paid or unpaid.
  auto invoice = [&](std::int64_t client, const char* total, const char* due) {
    return add("invoices", {{"client_id", client}, {"total", total}, {"due", due}});
  };
  auto pay = [&](std::int64_t client, std::int64_t invoice, const char* amount) {
    add("payments", {{"client_id", client}, {"invoice_id", invoice}, {"amount", amount}});
  };
  // Due after today with 400.00 of 798.00 paid, so it is part paid and 398.00 remains outstanding.
  std::int64_t partPaid = invoice(northwind, "798.00", "2024-06-14");
  pay(northwind, partPaid, "400.00");
  std::int64_t unpaid = invoice(northwind, "960.00", "2024-06-09");
  // Due one day before today with no payment, the nearest date that makes an invoice overdue.
  std::int64_t overdue = invoice(hollis, "2880.00", "2024-05-14");
  // Long past its due date but fully paid: the payment check has to come before the due date
  // check, or this would show as overdue.
  std::int64_t paid = invoice(hollis, "1140.00", "2024-01-15");
  pay(hollis, paid, "1140.00");

  json client = get("clients", northwind);
  EXPECT_EQ(client["projects_count"], 2);
  // Sums both Northwind projects, 1606.25 + 1033.25 = 2639.50. The Hollis project must not leak
  // in.
  EXPECT_EQ(client["quoted_value"], "2639.50");
  EXPECT_EQ(client["accepted_value"], "1606.25");
  EXPECT_EQ(client["invoiced_value"], "1758.00");
  EXPECT_EQ(client["paid_value"], "400.00");
  // Invoiced 798.00 + 960.00 = 1758.00, less the 400.00 paid, leaves 1358.00.
  EXPECT_EQ(client["unpaid_value"], "1358.00");
  EXPECT_EQ(client["contacts"].size(), 2u);
  EXPECT_EQ(get("invoices", partPaid)["status"], "part_paid");
  EXPECT_EQ(get("invoices", partPaid)["outstanding"], "398.00");
  EXPECT_EQ(get("invoices", unpaid)["status"], "unpaid");
  EXPECT_EQ(get("invoices", overdue)["status"], "overdue");
  EXPECT_EQ(get("invoices", paid)["status"], "paid");
}

// Sends a series of bad bodies, then one good one. The good one shows that the refusals left
// neither a row nor a gap in the ids.
TEST_F(StoreTest, CreateAnswersFieldErrorsAndStoresNothing) {
  add("companies", {{"name", "Harbour & Finch Surveyors Ltd"}, {"currency_code", "GBP"}});
  std::int64_t client = add("clients", {{"name", "Bramble & Co Architects"}});
  // Lives in organisation 2, while every create below acts for organisation 1.
  std::int64_t foreign = add("clients", {{"name", "Liffey Developments DAC"}}, 2);
  std::int64_t tom = add("users", {{"name", "Tom Becker"}});
  add("projects", {{"reference", "P-1001"}, {"name", "Roof survey"}, {"client_id", client}});

  EXPECT_EQ(refused(store.create("projects", 1, json::object())),
            json::parse(
                R"({"client_id":["This field is required."],"name":["This field is required."]})"));
  // Two faults in one body: both must be reported together, and a name made only of a space counts
  // as blank.
  json blank = noSuchPk("client_id", 999);
  blank["name"] = {"This field may not be blank."};
  EXPECT_EQ(refused(store.create("projects", 1, {{"name", " "}, {"client_id", 999}})), blank);
  // The client is given as `client` instead of `client_id`. The deadline is the sole complaint, so
  // the short name was accepted for the required field.
  EXPECT_EQ(
      refused(
          store.create("projects", 1, {{"name", "x"}, {"client", client}, {"deadline", "soon"}})),
      json::parse(
          R"({"deadline":["Date has wrong format. Use one of these formats instead: YYYY-MM-DD."]})"));
  // A client of another organisation gets the same message as an id that does not exist, so the
  // answer does not reveal that the record is there.
  EXPECT_EQ(refused(store.create("projects", 1, {{"name", "x"}, {"client_id", foreign}})),
            noSuchPk("client_id", foreign));
  EXPECT_EQ(refused(store.create("projects", 1, json::array({1}))),
            json::parse(
                R"({"non_field_errors":["Invalid data. Expected a dictionary, but got list."]})"));
  EXPECT_EQ(store.select("projects", 1).size(), 1u);

  // `client` and `manager_id` are accepted as other names for the link fields, while the unknown
  // member `nonsense` is dropped without an error.
  json p =
      created("projects",
              {{"name", "New survey"}, {"client", client}, {"manager_id", tom}, {"nonsense", 1}});
  EXPECT_EQ(p["id"], 2);  // refused writes took no id
  // Follows on from P-1001, the reference of the one project already stored.
  EXPECT_EQ(p["reference"], "P-1002");
  EXPECT_EQ(p["phase"], "quote");
  EXPECT_EQ(p["quoted"], "2024-05-15");
  EXPECT_EQ(p["currency"], "GBP");
  EXPECT_EQ(p["managed_by"]["name"], "Tom Becker");
  EXPECT_FALSE(p.contains("nonsense"));
  // The answer to a create must equal a later read of the same record, computed members included.
  EXPECT_EQ(get("projects", 2), p);
}

// Each update starts from the state the previous one left, so the order of the steps matters.
// Where the write must succeed, `value()` throws on a refusal and ends the test there.
TEST_F(StoreTest, PhaseAndLifecycleDatesMoveTogether) {
  std::int64_t client = add("clients", {{"name", "Dr Ellen Marsh"}});
  std::int64_t foreign = add("clients", {{"name", "Liffey Developments DAC"}}, 2);
  std::int64_t id = add("projects", {{"name", "Garden studio"},
                                     {"client_id", client},
                                     {"phase", "quote"},
                                     {"quoted", "2024-05-13"},
                                     {"accepted", nullptr}});

  // Jumping from quote to invoiced fills the dates of the phases passed on the way with today;
  // `paid` lies beyond the new phase and stays null.
  json p = store.update("projects", 1, id, {{"phase", "invoiced"}}).value();
  EXPECT_EQ(p["accepted"], "2024-05-15");
  EXPECT_EQ(p["delivered"], "2024-05-15");
  EXPECT_EQ(p["invoiced"], "2024-05-15");
  EXPECT_EQ(p["paid"], nullptr);
  // Going back to an earlier phase clears the later dates again.
  p = store.update("projects", 1, id, {{"phase", "quote"}}).value();
  EXPECT_EQ(p["accepted"], nullptr);
  EXPECT_EQ(p["invoiced"], nullptr);
  // The link works the other way too: setting a date without naming a phase moves the phase.
  p = store.update("projects", 1, id, {{"abandoned", "2024-05-01"}}).value();
  EXPECT_EQ(p["phase"], "abandoned");
  // Both members are needed in one body: clearing `abandoned` takes the project out of that phase,
  // and the accepted date decides which one it lands in.
  p = store.update("projects", 1, id, {{"abandoned", nullptr}, {"accepted", "2024-05-02"}}).value();
  EXPECT_EQ(p["phase"], "accepted");
  // Phase names are matched by case, so the capital letter makes this an invalid choice.
  EXPECT_EQ(refused(store.update("projects", 1, id, {{"phase", "Paid"}})),
            json::parse(R"({"phase":["\"Paid\" is not a valid choice."]})"));
  EXPECT_EQ(refused(store.update("projects", 1, id, {{"name", nullptr}})),
            json::parse(R"({"name":["This field may not be null."]})"));
  EXPECT_EQ(refused(store.update("projects", 1, 99, {{"name", "x"}}), 404),
            json::parse(R"({"detail":"Not found."})"));
  // The client exists in organisation 2, yet an update from organisation 1 gets the same 404 as a
  // missing id.
  EXPECT_EQ(refused(store.update("clients", 1, foreign, {{"name", "x"}}), 404)["detail"],
            "Not found.");
}

TEST_F(StoreTest, TaskWritesFollowTheTaskRules) {
  std::int64_t tom = add("users", {{"name", "Tom Becker"}});
  std::int64_t luis = add("users", {{"name", "Luis Ortega"}});
  std::int64_t project = add("projects", {{"name", "Topographic survey"}});
  std::int64_t open = add("quote-items", {{"project_id", project}, {"closed", nullptr}});
  std::int64_t task = add("tasks", {{"name", "Write report"},
                                    {"quote_item_id", open},
                                    {"start", "2024-05-12"},
                                    {"end", "2024-05-19"},
                                    {"closed", nullptr}});

  // Gives no end and names the assignees as `users`; the rendered task must show both an end and
  // `user_ids`.
  json t = created("tasks", {{"name", "Survey"},
                             {"quote_item_id", open},
                             {"start", "2024-05-20"},
                             {"users", {tom, luis}}});
  EXPECT_EQ(t["end"], "2024-05-20");  // defaults to the start
  EXPECT_THAT(t["user_ids"], ElementsAre(tom, luis));
  EXPECT_EQ(t["project"]["id"], project);

  // A quote item closed on or before today takes no new task.
  for (const char* closed : {"2024-05-07", "2024-05-15", "2024-05-16"}) {
    std::int64_t item = add("quote-items", {{"project_id", project}, {"closed", closed}});
    WriteResult r = store.create("tasks", 1, {{"name", "x"}, {"quote_item_id", item}});
    // Dates written as YYYY-MM-DD sort as text in calendar order, so a string comparison picks out
    // the one case, tomorrow, where the item is still open.
    if (std::string_view(closed) > "2024-05-15") {
      EXPECT_TRUE(r.has_value()) << closed;
    } else {
      EXPECT_EQ(refused(r), json::parse(R"({"quote_item_id":["The quote item is closed."]})"))
          << closed;
    }
  }
  // The end is a single day before the start. The task above, with both on 2024-05-20, shows that
  // equal dates are allowed.
  EXPECT_EQ(refused(store.create("tasks", 1,
                                 {{"name", "x"},
                                  {"quote_item_id", open},
                                  {"start", "2024-05-20"},
                                  {"end", "2024-05-19"}})),
            json::parse(R"({"end":["End date cannot be before the start date."]})"));
  // The task ends on 2024-05-19, after today: completing it early, by the flag or by a date
  // (before its end, or before its start), is allowed.
  for (const json& early : {json{{"is_completed", true}}, json{{"closed", "2024-05-15"}},
                            json{{"closed", "2024-05-10"}}}) {
    WriteResult r = store.update("tasks", 1, task, early);
    ASSERT_TRUE(r.has_value()) << early.dump() << " " << r.error().text();
    // The flag carries no date, so `value` falls back to 2024-05-15: completing by flag closes the
    // task today. The other two bodies must keep the date they gave.
    EXPECT_EQ((*r)["closed"], early.value("closed", "2024-05-15")) << early.dump();
    EXPECT_EQ((*r)["is_completed"], true) << early.dump();
    // Reopens the task so that the next body starts from an open one; clearing the date alone must
    // also clear `is_completed`.
    EXPECT_EQ(store.update("tasks", 1, task, {{"closed", nullptr}}).value()["is_completed"], false);
  }
  // A closed date in the future is a completion yet to come.
  EXPECT_EQ(store.update("tasks", 1, task, {{"closed", "2024-05-16"}}).value()["is_completed"],
            false);
}

// Hours are elapsed time less the breaks, which are given in minutes, and are rendered with two
// decimals.
TEST_F(StoreTest, DiaryHoursComeFromStartEndAndBreaks) {
  std::int64_t priya = add("users", {{"name", "Priya Shah"}});
  std::int64_t project = add("projects", {{"reference", "P-1001"}, {"name", "Roof survey"}});
  std::int64_t item = add("quote-items", {{"project_id", project}});
  std::int64_t task = add("tasks", {{"name", "Write roof report"}, {"quote_item_id", item}});
  auto entry = [&](const char* start, const char* end, int breaks) {
    return json{
        {"task_id", task}, {"user_id", priya}, {"start", start}, {"end", end}, {"breaks", breaks}};
  };

  // The start has an offset: 08:00+01:00 is 07:00Z. From there to 11:45Z is 4.75 hours, and 15
  // minutes of breaks leave 4.50. Reading the local time as UTC would give 3.50.
  json e = created("diary", entry("2024-05-15T08:00:00+01:00", "2024-05-15T11:45:00Z", 15));
  EXPECT_EQ(e["start"], "2024-05-15T07:00:00Z");
  EXPECT_EQ(e["hours"], "4.50");
  EXPECT_EQ(e["project"]["reference"], "P-1001");
  EXPECT_EQ(
      refused(store.create("diary", 1, entry("2024-05-15T10:00:00Z", "2024-05-15T09:00:00Z", 0))),
      json::parse(R"({"end":["End must be after start."]})"));
  // The entry lasts 60 minutes, so 61 minutes of breaks is the smallest whole number that is too
  // many.
  EXPECT_EQ(
      refused(store.create("diary", 1, entry("2024-05-15T09:00:00Z", "2024-05-15T10:00:00Z", 61))),
      json::parse(R"({"breaks":["Breaks cannot exceed the entry's duration."]})"));
  // Only the breaks are sent, so the hours must be worked out again from the stored start and end:
  // 4.75 - 0.75 = 4.00.
  e = store.update("diary", 1, e["id"], {{"breaks", 45}}).value();
  EXPECT_EQ(e["hours"], "4.00");
}

// Mixes creates, updates of one shared project and cached reads, so writers compete with each
// other and with rebuilds of the cache.
TEST_F(StoreTest, ConcurrentWritesAllLand) {
  std::int64_t client = add("clients", {{"name", "Northwind Estates Ltd"}});
  add("contacts", {{"name", "Oliver Grant"}, {"client_id", client}});
  std::int64_t project = add("projects", {{"name", "Roof survey"}, {"client_id", client}});
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(store.create("contacts", 1,
                                 {{"name", fmt::format("C{}-{}", t, i)}, {"client_id", client}}));
        EXPECT_TRUE(store.update("projects", 1, project, {{"notes", fmt::format("{}", i)}}));
        // Client rows are read through the cache, which the writes of all threads keep making
        // stale.
        EXPECT_FALSE(store.select("clients", 1).empty());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<Row> all = store.select("contacts", 1);
  // 8 threads × 25 creates plus the contact added at the start make 201.
  EXPECT_EQ(all.size(), 1u + kThreads * kEach);
  std::set<std::int64_t> ids;
  for (const Row& c : all) ids.insert((*c)["id"].get<std::int64_t>());
  // A set drops duplicates, so equal sizes mean that no two creates were given the same id.
  EXPECT_EQ(ids.size(), all.size());
  // Counts the contacts once more through the client's own rendering, which must have picked up
  // every one of them.
  EXPECT_EQ(get("clients", client)["contacts"].size(), 1u + kThreads * kEach);
}

}  // namespace
}  // namespace quorvel::sandbox
