/*
 * Fills a Store with a small surveying business whose rows refer to each other by literal id:
 * projects name clients, quote items name projects, tasks name quote items, and diary and schedule
 * rows name tasks. seedDemoData runs the helpers in turn and shares one Clock, so dates are
 * offsets from a single today. Ids follow insertion order within a collection, as the trailing
 * comments record, so the literals only line up in a store that has no such rows yet, and new
 * table rows belong at the end. The bulk rows go in last to leave that numbering alone. demoTokens
 * is independent of the store.
 */
#include "cli/internal/sandbox/seed.h"

#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "cli/pkg/decimal/decimal.h"

namespace quorvel::sandbox {
namespace {

// These double as the ids of the two company rows, so seedReferenceData has to insert the kOrg
// company first and the kOtherOrg company second.
constexpr std::int64_t kOrg = 1;
constexpr std::int64_t kOtherOrg = 2;

// Dates and times relative to the store's today.
struct Clock {
  // Read from the store once per seeding run, which keeps rows written by different helpers
  // consistent with each other.
  Day today;
  // Negative offsets lie in the past and positive ones in the future. Offset 0 gives today here,
  // so tables that use 0 for "none" must test for it before calling.
  std::string day(int offset) const { return civil::formatDate(today + std::chrono::days{offset}); }
  // Counts minutes from midnight of the offset day, so 9 * 60 is 09:00. A value of 1440 or more
  // would run on into the next day.
  std::string at(int offset, int minutesIntoDay) const {
    return civil::formatTimestamp(Instant{today + std::chrono::days{offset}} +
                                  std::chrono::minutes{minutesIntoDay});
  }
};

// The order of each list fixes the numbers used further down: department 1 is Surveying and 4 is
// Office, category 3 is Public sector, task type 4 is Site visit. Append new names at the end,
// because reordering silently relabels users, clients and tasks.
void seedReferenceData(Store& s) {
  s.insert("companies", kOrg,
           {{"name", "Harbour & Finch Surveyors Ltd"}, {"currency_code", "GBP"}});
  s.insert("companies", kOtherOrg, {{"name", "Harbour & Finch Ireland"}, {"currency_code", "EUR"}});
  for (const char* d : {"Surveying", "Design", "Site Works", "Office"}) {
    s.insert("departments", kOrg, {{"name", d}});
  }
  for (const char* c : {"Commercial", "Residential", "Public sector"}) {
    s.insert("categories", kOrg, {{"name", c}});
  }
  for (const char* t : {"Survey", "Drawing", "Report", "Site visit", "Admin"}) {
    s.insert("task-types", kOrg, {{"name", t}});
  }
}

void seedUsers(Store& s, const Clock& c) {
  struct U {
    const char *first, *last, *position;
    // department is a position in the department list. manager is the position of another row in
    // this same table, with 0 for nobody, and each manager stands above the people who report to
    // them.
    int department, manager;
    bool active, external;
  };
  // Later tables refer to these people by position: the diary uses users 2 to 5, for instance, and
  // the leave table uses 3, 4 and 6. Removing a row would hand its work to the next person.
  const std::array<U, 8> users{{
      {"Alex", "Morgan", "Director", 4, 0, true, false},                // 1
      {"Priya", "Shah", "Senior Surveyor", 1, 1, true, false},          // 2
      {"Tom", "Becker", "Surveyor", 1, 2, true, false},                 // 3
      {"Jane", "Okafor", "Architectural Designer", 2, 1, true, false},  // 4
      {"Luis", "Ortega", "Site Supervisor", 3, 1, true, false},         // 5
      {"Mei", "Chen", "Office Manager", 4, 1, true, false},             // 6
      {"Sam", "Doyle", "Site Technician", 3, 5, false, false},          // 7, has left
      {"Rita", "Novak", "Freelance CAD Technician", 2, 4, true, true},  // 8, external
  }};
  int n = 0;
  for (const U& u : users) {
    // Incremented before use so that n equals the row number in the trailing comments. It also
    // gives the phone ending, 0101 for the first user, and picks that user as the one listed in
    // both organisations.
    ++n;
    std::string email = fmt::format("{}.{}@harbourfinch.example", u.first, u.last);
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast to unsigned char first.
    for (char& ch : email) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The leaving date is derived from active rather than stored in the table: an inactive user
    // left 60 days ago, anyone else gets null. Manager 0 likewise becomes null instead of an id
    // that matches no row.
    s.insert("users", kOrg,
             {{"first_name", u.first},
              {"last_name", u.last},
              {"name", fmt::format("{} {}", u.first, u.last)},
              {"email", email},
              {"phone", fmt::format("+44 117 496 0{:03d}", 100 + n)},
              {"position", u.position},
              {"department_id", u.department},
              {"manager_id", u.manager == 0 ? json() : json(u.manager)},
              {"active", u.active},
              {"external", u.external},
              {"left", u.active ? json() : json(c.day(-60))},
              {"_orgs", n == 1 ? json{kOrg, kOtherOrg} : json{kOrg}}});
  }
}

void seedClients(Store& s, const Clock& c) {
  struct Cl {
    const char *name, *type, *email, *address;
    // Ids of a user and of a category, both counted from 1 in insertion order. The insert below
    // has no "none" case for them, so 0 would be stored as it is.
    int manager, category;
    std::vector<std::string> tags;
    int inactiveDaysAgo;  // 0: active
  };
  // Contacts, projects, invoices and payments point here by position. Client 5 is inactive yet
  // still owns projects 5 and 10 and an overdue invoice, while client 6 has a contact but no
  // project, so both cases are there to be queried.
  const std::vector<Cl> clients{
      {"Northwind Estates Ltd",
       "organisation",
       "accounts@northwind-estates.example",
       "14 Dock Street, Bristol BS1 4QA",
       1,
       1,
       {"vip", "estates"},
       0},  // 1
      {"Bramble & Co Architects",
       "organisation",
       "studio@bramble-architects.example",
       "3 Park Row, Bath BA1 2NQ",
       2,
       1,
       {"architect"},
       0},  // 2
      {"Hollis Parish Council",
       "organisation",
       "clerk@hollis-pc.example",
       "The Old School, Hollis BS40 8RT",
       1,
       3,
       {"public"},
       0},  // 3
      {"Dr Ellen Marsh",
       "person",
       "ellen.marsh@mail.example",
       "7 Orchard Close, Keynsham BS31 1JP",
       2,
       2,
       {},
       0},  // 4
      {"Kestrel Retail Group",
       "organisation",
       "property@kestrel-retail.example",
       "Unit 2, Cribbs Causeway, Bristol BS10 7TT",
       1,
       1,
       {"retail"},
       90},  // 5, inactive
      {"Ashdown Housing Association",
       "organisation",
       "assets@ashdown-ha.example",
       "1 Ashdown Way, Clevedon BS21 6XL",
       2,
       3,
       {"public", "housing"},
       0},  // 6, no projects
  };
  for (const Cl& cl : clients) {
    s.insert("clients", kOrg,
             {{"name", cl.name},
              {"entity_type", cl.type},
              {"email", cl.email},
              {"phone", "+44 117 496 0500"},
              {"address", cl.address},
              {"manager_id", cl.manager},
              {"category_id", cl.category},
              {"tags", cl.tags},
              {"notes", ""},
              {"inactive", cl.inactiveDaysAgo ? json(c.day(-cl.inactiveDaysAgo)) : json()}});
  }
  // Numbered 7 because ids run on across organisations. Its manager is user 1, who is listed in
  // both organisations, and its category is null since the categories are all inserted under kOrg.
  // A client added to the table above would push this row to 8.
  s.insert("clients", kOtherOrg,  // 7, the other organisation's only client
           {{"name", "Liffey Developments DAC"},
            {"entity_type", "organisation"},
            {"email", "info@liffey-dev.example"},
            {"phone", "+353 1 555 0142"},
            {"address", "22 Quay Street, Dublin 8"},
            {"manager_id", 1},
            {"category_id", json()},
            {"tags", json::array()},
            {"notes", ""},
            {"inactive", json()}});

  struct Ct {
    const char *first, *last, *position;
    int client;
  };
  // Projects name contacts by position as well as clients, and the two must agree: project 2 has
  // client 1 and contact 2, who belongs to client 1. Nothing here checks this, so keep the pairs
  // matched when editing either table.
  const std::vector<Ct> contacts{
      {"Oliver", "Grant", "Facilities Director", 1},
      {"Hannah", "Cole", "Project Manager", 1},
      {"Marcus", "Lee", "Partner", 2},
      {"Fiona", "Hughes", "Parish Clerk", 3},
      {"Ellen", "Marsh", "Homeowner", 4},
      {"Gareth", "Price", "Property Manager", 5},
      {"Aisha", "Rahman", "Asset Manager", 6},
  };
  int k = 0;
  for (const Ct& ct : contacts) {
    // Counts from 1 so the phone numbers run from 900201 to 900207 without repeats.
    ++k;
    std::string email = fmt::format("{}.{}@contact.example", ct.first, ct.last);
    for (char& ch : email) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    s.insert("contacts", kOrg,
             {{"first_name", ct.first},
              {"last_name", ct.last},
              {"name", fmt::format("{} {}", ct.first, ct.last)},
              {"email", email},
              {"phone", fmt::format("+44 7700 900{:03d}", 200 + k)},
              {"position", ct.position},
              {"client_id", ct.client},
              {"notes", ""}});
  }
}

// Lifecycle dates are day offsets; 0 stands for "none" (no seeded event falls on today).
struct Proj {
  const char *name, *phase;
  int client, manager, contact;
  // The rows are filled by position, so the order of these fields matters. quoted must not be 0,
  // because the created timestamp uses it without the "none" test. deadline is a plan rather than
  // an event and may lie in the future.
  int quoted, accepted, deadline, delivered, invoiced, paid, abandoned, suspended;
  std::vector<std::string> tags;
};

void seedProjects(Store& s, const Clock& c) {
  // Row n gets reference P-(1000 + n), so the first project is P-1001. The dates are not derived
  // from the phase, nor the phase from the dates; when changing one, change the other by hand,
  // along with the accepted and closed offsets of the project's quote items.
  const std::vector<Proj> projects{
      {"Roof survey, Dock Street warehouse",
       "surveyed",
       1,
       2,
       1,
       -60,
       -45,
       14,
       0,
       0,
       0,
       0,
       0,
       {"roof"}},
      {"Measured survey for office fit-out", "processed", 1, 3, 2, -50, -40, 7, 0, 0, 0, 0, 0, {}},
      {"Village hall condition report", "checked", 3, 2, 4, -70, -55, 3, 0, 0, 0, 0, 0, {"public"}},
      {"Loft conversion drawings", "delivered", 4, 4, 5, -90, -80, -10, -8, 0, 0, 0, 0, {}},
      {"Retail unit dilapidations schedule",
       "invoiced",
       5,
       1,
       6,
       -150,
       -140,
       -100,
       -105,
       -95,
       0,
       0,
       0,
       {"retail"}},
      {"Boundary survey, Mill Lane", "paid", 3, 3, 4, -200, -190, -160, -165, -160, -130, 0, 0, {}},
      {"Topographic survey, Quay Road site",
       "accepted",
       2,
       2,
       3,
       -20,
       -6,
       30,
       0,
       0,
       0,
       0,
       0,
       {"topo"}},
      {"Party wall award, 9 Elm Terrace", "quote", 2, 2, 3, -12, 0, 21, 0, 0, 0, 0, 0, {}},
      {"Structural inspection, Elm Court", "quote", 1, 1, 1, -4, 0, 28, 0, 0, 0, 0, 0, {"vip"}},
      {"Shopfront redesign scheme", "abandoned", 5, 4, 6, -120, 0, -90, 0, 0, 0, -100, 0, {}},
      {"Car park resurfacing survey", "suspended", 1, 5, 2, -75, -65, 10, 0, 0, 0, 0, -20, {}},
      {"Garden studio planning drawings", "quote", 4, 4, 5, -2, 0, 40, 0, 0, 0, 0, 0, {}},
  };
  // Turns offset 0 into null, where Clock::day would have returned today's date.
  auto day = [&](int offset) { return offset == 0 ? json() : json(c.day(offset)); };
  int n = 0;
  for (const Proj& p : projects) {
    ++n;
    // Finds the latest event for the modified timestamp. The schedule retail project has offsets
    // -150, -140, -105 and -95, so last ends at -95 and the row reads as modified at 17:00 that
    // day.
    int last = p.quoted;
    // The deadline is left out on purpose of the calculation: it can be ahead of today, and
    // including it would date the modification in the future.
    for (int d : {p.accepted, p.delivered, p.invoiced, p.paid, p.abandoned, p.suspended}) {
      // Without the zero test an unset event would win, since 0 is greater than every past offset,
      // and the project would look as if it was modified today.
      if (d != 0 && d > last) last = d;
    }
    s.insert("projects", kOrg,
             {{"reference", fmt::format("P-{}", 1000 + n)},
              {"name", p.name},
              {"phase", p.phase},
              {"client_id", p.client},
              {"managed_by_id", p.manager},
              {"contact_id", p.contact},
              {"quoted", day(p.quoted)},
              {"accepted", day(p.accepted)},
              {"deadline", day(p.deadline)},
              {"delivered", day(p.delivered)},
              {"invoiced", day(p.invoiced)},
              {"paid", day(p.paid)},
              {"abandoned", day(p.abandoned)},
              {"suspended", day(p.suspended)},
              {"currency", "GBP"},
              {"address", ""},
              {"details", fmt::format("{} for the client.", p.name)},
              {"notes", ""},
              {"tags", p.tags},
              {"created", c.at(p.quoted, 9 * 60)},
              {"modified", c.at(last, 17 * 60)}});
  }
}

void seedQuoteItems(Store& s, const Clock& c) {
  struct Item {
    int project;
    // Price and quantity stay decimal text, so no amount passes through binary floating point.
    // quantity has to be parseable, as the loop dereferences the parse result without testing it.
    const char *name, *price, *quantity, *unit, *service;
    bool billable;
    // accepted repeats the project's accepted offset, and closed repeats the day it was delivered
    // or abandoned: the items of project 4 use -80 and -8, as the project does. Change them
    // together.
    int accepted, closed;  // day offsets, 0: none
  };
  // The position in this list is the id that tasks use, so the numbers run through all projects
  // and do not restart for each one.
  const std::vector<Item> items{
      {1, "Roof condition survey", "850.00", "1", "item", "Survey", true, -45, 0},        // 1
      {1, "Drone roof inspection", "42.50", "6.5", "hour", "Survey", true, -45, 0},       // 2
      {1, "Report and recommendations", "480.00", "1", "item", "Report", true, -45, 0},   // 3
      {2, "Measured building survey", "1250.00", "1", "item", "Survey", true, -40, 0},    // 4
      {2, "CAD floor plans", "65.00", "18.25", "hour", "Drawing", true, -40, 0},          // 5
      {3, "Condition survey", "640.00", "1", "item", "Survey", true, -55, 0},             // 6
      {3, "Asbestos register review", "125.00", "2.5", "hour", "Report", true, -55, 0},   // 7
      {4, "Loft conversion drawings", "1150.00", "1", "item", "Drawing", true, -80, -8},  // 8
      {4, "Building regulations liaison", "75.00", "4", "hour", "Drawing", true, -80, -8},
      {5, "Dilapidations schedule", "2400.00", "1", "item", "Report", true, -140, -105},   // 10
      {6, "Boundary survey", "950.00", "1", "item", "Survey", true, -190, -165},           // 11
      {7, "Topographic survey", "1800.00", "1", "item", "Survey", true, -6, 0},            // 12
      {7, "Utility trace", "95.00", "8", "hour", "Survey", true, -6, 0},                   // 13
      {7, "Traffic management", "180.00", "1", "item", "Site works", false, -6, 0},        // 14
      {8, "Party wall award", "1100.00", "2", "owner", "Report", true, 0, 0},              // 15
      {9, "Structural inspection", "725.00", "1", "item", "Survey", true, 0, 0},           // 16
      {9, "Written report", "350.00", "1", "item", "Report", true, 0, 0},                  // 17
      {10, "Shopfront concept design", "1600.00", "1", "item", "Drawing", true, 0, -100},  // 18
      {11, "Car park survey", "900.00", "1", "item", "Survey", true, -65, 0},              // 19
      {12, "Planning drawings", "890.00", "1", "item", "Drawing", true, 0, 0},             // 20
      {12, "Site visit", "95.50", "1.5", "hour", "Survey", true, 0, 0},                    // 21
  };
  std::map<int, int> perProject;
  for (const Item& it : items) {
    // A missing map entry starts at 0, so a project's first item gets 1. Utility trace is the
    // second item of project 7 and becomes P-1007/2. Items of one project need not be adjacent for
    // this to work.
    int k = ++perProject[it.project];
    // Puts the quantity into the form decimal::format produces, whereas the price is stored
    // exactly as typed. quantity and quantity_total receive the same string.
    std::string qty = decimal::format(*decimal::parse(it.quantity));
    s.insert("quote-items", kOrg,
             {{"project_id", it.project},
              {"name", it.name},
              {"reference", fmt::format("P-{}/{}", 1000 + it.project, k)},
              {"details", fmt::format("{} ({}).", it.name, it.service)},
              {"notes", ""},
              {"billable", it.billable},
              {"accepted", it.accepted ? json(c.day(it.accepted)) : json()},
              {"closed", it.closed ? json(c.day(it.closed)) : json()},
              {"price", it.price},
              {"quantity", qty},
              {"quantity_total", qty},
              {"unit", it.unit},
              {"service", it.service}});
  }
}

void seedTasks(Store& s, const Clock& c) {
  struct Tk {
    const char* name;
    // item is a quote item id, through which the task reaches its project. start and end are plain
    // offsets where 0 really means today, unlike in the project and quote item tables.
    int item, start, end;
    bool closed;  // closed on its end date (+1 for some)
    std::vector<int> users;
    int department, type;
    const char* hours;
  };
  // Diary and schedule rows refer to these tasks by position. An open task counts as overdue once
  // its end is before today, so the one ending at offset 0 is due but not late.
  const std::vector<Tk> tasks{
      {"Roof survey site visit", 1, -10, -9, true, {3}, 1, 4, "6.00"},             // 1 closed
      {"Drone flight and photographs", 2, -8, -5, false, {3, 5}, 1, 1, "6.50"},    // 2 overdue 5
      {"Write roof report", 3, -3, 4, false, {2}, 1, 3, "8.00"},                   // 3 open
      {"Measured survey on site", 4, -20, -18, true, {3, 5}, 1, 1, "14.00"},       // 4 closed
      {"Draw CAD floor plans", 5, -15, -2, false, {4, 8}, 2, 2, "18.25"},          // 5 overdue 2
      {"Check CAD floor plans", 5, -1, 2, false, {2}, 1, 3, "2.00"},               // 6 open
      {"Village hall inspection report", 6, -6, -1, false, {2}, 1, 3, "7.50"},     // 7 overdue 1
      {"Asbestos register review", 7, 1, 5, false, {3}, 1, 3, "2.50"},             // 8 open
      {"Issue loft drawings", 8, -30, -10, true, {4}, 2, 2, "12.00"},              // 9 closed
      {"Topographic survey fieldwork", 12, 2, 4, false, {3, 5}, 1, 1, "16.00"},    // 10 open
      {"Utility trace", 13, 3, 3, false, {5}, 3, 4, "8.00"},                       // 11 open
      {"Book traffic management", 14, -4, -3, false, {6}, 4, 5, "1.00"},           // 12 overdue 3
      {"Car park survey", 19, -30, -25, false, {3}, 1, 1, "7.00"},                 // 13 overdue 25
      {"Draft dilapidations schedule", 10, -120, -110, true, {2}, 1, 3, "10.00"},  // 14 closed
      {"Check CAD layout", 4, 0, 0, false, {4}, 2, 2, "1.50"},                     // 15 due today
      {"Client meeting, Elm Court", 16, 5, 5, false, {1}, 4, 4, "1.00"},           // 16 open
  };
  for (const Tk& t : tasks) {
    // A closed task takes its end date as its closing date; an open one stores null.
    s.insert("tasks", kOrg,
             {{"name", t.name},
              {"quote_item_id", t.item},
              {"start", c.day(t.start)},
              {"end", c.day(t.end)},
              {"closed", t.closed ? json(c.day(t.end)) : json()},
              {"hours", t.hours},
              {"details", ""},
              {"department_id", t.department},
              {"type_id", t.type},
              {"user_ids", t.users},
              {"tags", json::array()}});
  }
  // The village hall's snagging list: more overdue tasks on one project (and one assignee) than
  // an MCP client sees in one page, most of them late by different amounts, a few on the same
  // day, so that paging through overdue tasks by cursor can be tried by hand.
  const std::array<const char*, 7> snags{"Re-fix loose ridge tile", "Clear blocked gully",
                                         "Replace cracked pane",    "Reseal window frame",
                                         "Rehang sticking door",    "Patch damaged plaster",
                                         "Secure loose handrail"};
  for (int i = 1; i <= 28; ++i) {
    // Gives end offsets from -2 to -24. As 5 and 23 share no factor, the first 23 snags all fall
    // on different days, and the last five repeat the days of the first five: i = 1 and i = 24
    // both give -(2 + 5) = -7.
    int end = -(2 + (i * 5) % 23);
    // Quote item 6 is the condition survey of project 3, which is what ties the snags to the
    // village hall. The index i % 7 goes through the seven texts four times, and the number in the
    // name keeps the tasks distinguishable.
    s.insert("tasks", kOrg,
             {{"name", fmt::format("Snag {:02d}: {}", i, snags[static_cast<std::size_t>(i) % 7])},
              {"quote_item_id", 6},
              {"start", c.day(end - 1)},
              {"end", c.day(end)},
              {"closed", json()},
              {"hours", "0.50"},
              {"details", ""},
              {"department_id", 3},
              {"type_id", 4},
              {"user_ids", json::array({5})},
              {"tags", json::array({"snagging"})}});
  }
}

void seedDiary(Store& s, const Clock& c) {
  struct Worker {
    int user;
    // Task ids this person may log time against; it must not be empty, because the entry counter
    // is reduced modulo its size.
    std::vector<int> tasks;
    int startMinute;
  };
  const std::vector<Worker> workers{{3, {1, 2, 4, 13}, 8 * 60 + 30},
                                    {2, {3, 7, 14, 6}, 9 * 60},
                                    {4, {5, 9}, 9 * 60 + 15},
                                    {5, {2, 4, 12}, 7 * 60 + 45}};
  // Work time in minutes without breaks. The list length is the modulus below, so adding a value
  // changes the duration of nearly every entry.
  const std::array<int, 5> minutes{450, 360, 210, 480, 255};  // 7.50, 6.00, 3.50, 8.00, 4.25
  const std::array<const char*, 5> notes{
      "On site all morning; measurements checked against the existing drawings.",
      "Processed the point cloud and tidied the survey model.",
      "Phone call with the client about access, then office work.",
      "Fieldwork with the total station, control points re-observed.",
      "Drafting and internal review of the notes."};
  int n = 0;
  // Covers 30 days including today. Skipping weekends leaves 20 to 22 working days depending on
  // today's weekday, hence 80 to 88 entries with four workers.
  for (int offset = -29; offset <= 0; ++offset) {
    std::chrono::weekday wd{c.today + std::chrono::days{offset}};
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
    for (const Worker& w : workers) {
      // One counter runs over all days and workers and selects duration, note and task, so the
      // data is the same for the same today. Adding or reordering workers changes which values the
      // entries receive.
      ++n;
      int work = minutes[static_cast<std::size_t>(n) % minutes.size()];
      // Exactly 360 minutes gets no break; only the 450 and 480 minute days do.
      int breaks = work > 360 ? 30 : 0;
      std::string details = notes[static_cast<std::size_t>(n + w.user) % notes.size()];
      // With four workers, entry 7 is the third worker's on the second working day, so it exists
      // whatever weekday today is.
      if (n == 7) {  // one entry long enough to be cut short in summaries
        details += std::string(" Extra site notes follow.") +
                   " Gutter outlets blocked on the north elevation; several slipped slates; "
                   "flashing to the parapet has lifted in two places; lead valley shows "
                   "splits; moss build-up on the lower slopes; roof lights cracked; fall "
                   "arrest anchors out of test date; access hatch frame rotten; downpipe "
                   "shoe missing at the south-east corner; photographs filed under the "
                   "project reference. Recommend a follow-up visit after the repairs and "
                   "a short written note to the facilities team before the next board meeting.";
      }
      // The break lengthens the time between start and end but is not counted in hours: 450
      // minutes from 09:00 with a 30 minute break ends at 17:00 and is logged as 7.5 hours.
      // Entries from the last seven days and today are still submitted, older ones approved.
      s.insert("diary", kOrg,
               {{"task_id", w.tasks[static_cast<std::size_t>(n) % w.tasks.size()]},
                {"user_id", w.user},
                {"start", c.at(offset, w.startMinute)},
                {"end", c.at(offset, w.startMinute + work + breaks)},
                {"breaks", breaks},
                {"hours", decimal::format(mpq_class(work, 60))},
                {"details", details},
                {"travel", "0.00"},
                {"mileage", offset % 3 == 0 ? "12.00" : "0.00"},
                {"status", offset < -7 ? "approved" : "submitted"},
                {"modified_notes", ""}});
    }
  }
}

void seedMoney(Store& s, const Clock& c) {
  struct Inv {
    int client, project, issued, due;
    const char *amount, *tax;
  };
  // Tax is 20% of the amount in each row, typed in rather than computed. Payments below refer to
  // invoices by position, so the order matters.
  const std::vector<Inv> invoices{{5, 5, -95, -65, "2400.00", "480.00"},   // 1 overdue
                                  {3, 6, -160, -130, "950.00", "190.00"},  // 2 paid
                                  {1, 1, -20, 10, "665.00", "133.00"},     // 3 part paid
                                  {1, 2, -5, 25, "800.00", "160.00"}};     // 4 unpaid
  int n = 0;
  for (const Inv& i : invoices) {
    ++n;
    // Adds the two as exact rationals, so no rounding creeps in: 950.00 + 190.00 gives the 1140.00
    // that the first payment has to match. Both strings must parse, since the results are
    // dereferenced unchecked.
    mpq_class total = *decimal::parse(i.amount) + *decimal::parse(i.tax);
    s.insert("invoices", kOrg,
             {{"number", fmt::format("INV-{}", 2000 + n)},
              {"client_id", i.client},
              {"project_id", i.project},
              {"issued", c.day(i.issued)},
              {"due", c.day(i.due)},
              {"amount", i.amount},
              {"tax", i.tax},
              {"total", decimal::format(total)},
              {"currency", "GBP"},
              {"notes", ""}});
  }
  // Settles invoice 2 in full, on its due date and on the day project 6 is marked paid. If the
  // invoice's amount or tax changes, this literal has to follow.
  s.insert("payments", kOrg,
           {{"client_id", 3},
            {"invoice_id", 2},
            {"amount", "1140.00"},
            {"received", c.day(-130)},
            {"method", "bank_transfer"},
            {"reference", "HPC-BACS-0412"}});
  // Covers only part of invoice 3, whose total is 665.00 + 133.00 = 798.00, leaving 398.00
  // outstanding.
  s.insert("payments", kOrg,
           {{"client_id", 1},
            {"invoice_id", 3},
            {"amount", "400.00"},
            {"received", c.day(-6)},
            {"method", "card"},
            {"reference", "NW-7781"}});
  struct Exp {
    // Project 0 means the expense belongs to no project and is stored as null, as for the font
    // licence. The day offset has no such special value.
    int user, project, day;
    const char *amount, *category, *description, *status;
  };
  const std::vector<Exp> expenses{
      {3, 1, -9, "18.40", "Parking", "Dock Street car park", "approved"},
      {5, 2, -18, "64.20", "Fuel", "Van diesel", "approved"},
      {2, 3, -6, "12.00", "Travel", "Train fare to Hollis", "submitted"},
      {4, 0, -12, "39.99", "Software", "Font licence", "rejected"}};
  for (const Exp& e : expenses) {
    s.insert("expenses", kOrg,
             {{"user_id", e.user},
              {"project_id", e.project ? json(e.project) : json()},
              {"date", c.day(e.day)},
              {"amount", e.amount},
              {"currency", "GBP"},
              {"category", e.category},
              {"description", e.description},
              {"status", e.status}});
  }
}

void seedResources(Store& s, const Clock& c) {
  struct Sup {
    const char *name, *category, *email;
  };
  for (const Sup& x :
       std::vector<Sup>{{"Apex Plant Hire", "Plant hire", "hire@apex-plant.example"},
                        {"Survey Instruments Direct", "Equipment", "sales@sid.example"},
                        {"PrintWorks Bristol", "Printing", "orders@printworks.example"},
                        {"SkyView Drone Services", "Subcontractor", "ops@skyview.example"}}) {
    s.insert("suppliers", kOrg,
             {{"name", x.name},
              {"category", x.category},
              {"email", x.email},
              {"phone", "+44 117 496 0900"},
              {"address", ""},
              {"notes", ""},
              {"tags", json::array()}});
  }
  struct Eq {
    const char *name, *serial, *category, *value;
    // A service offset of 0 means none is planned and becomes null, as for the hand tool. A
    // negative one is a service already missed: the drone's was due three days ago. purchased is
    // passed on without that test.
    int user, purchased, service;
  };
  for (const Eq& e : std::vector<Eq>{
           {"Leica TS16 total station", "TS16-448210", "Survey instrument", "18500.00", 3, -800,
            45},
           {"DJI Mavic 3 Enterprise drone", "M3E-20931", "Drone", "4299.00", 5, -400, -3},
           {"Faro Focus laser scanner", "FF-S70-1182", "Survey instrument", "27950.00", 2, -650,
            90},
           {"Bosch GLM 50 laser measure", "GLM50-7730", "Hand tool", "89.95", 4, -300, 0}}) {
    s.insert("equipment", kOrg,
             {{"name", e.name},
              {"serial", e.serial},
              {"category", e.category},
              {"location", "Bristol office"},
              {"purchased", c.day(e.purchased)},
              {"value", e.value},
              {"assigned_to_id", e.user},
              {"next_service", e.service ? json(c.day(e.service)) : json()},
              {"notes", ""}});
  }
  struct Lv {
    int user, start, end;
    // days is typed in and counts both ends, so -1 to 1 is 3.00. Keep it in step when moving start
    // or end.
    const char *type, *days, *status;
  };
  for (const Lv& l : std::vector<Lv>{{6, -1, 1, "holiday", "3.00", "approved"},  // on leave today
                                     {4, 10, 14, "holiday", "5.00", "requested"},
                                     {3, -30, -29, "sick", "2.00", "approved"}}) {
    s.insert("leave", kOrg,
             {{"user_id", l.user},
              {"start", c.day(l.start)},
              {"end", c.day(l.end)},
              {"type", l.type},
              {"days", l.days},
              {"status", l.status},
              {"notes", ""}});
  }
  struct Sch {
    // The project is stored beside the task although the task already implies it, so the two must
    // agree: task 10 belongs to quote item 12, which belongs to project 7. The person should also
    // be among the task's users, as in each row here.
    int user, project, task, start, end;
  };
  for (const Sch& x : std::vector<Sch>{{3, 7, 10, 2, 4},
                                       {5, 7, 11, 3, 3},
                                       {2, 1, 3, 0, 4},
                                       {2, 2, 6, -1, 2},
                                       {1, 9, 16, 5, 5}}) {
    s.insert("schedule", kOrg,
             {{"user_id", x.user},
              {"project_id", x.project},
              {"task_id", x.task},
              {"start", c.day(x.start)},
              {"end", c.day(x.end)},
              {"notes", ""}});
  }
}

// Accepted projects of one extra client, with their own reference series so they never clash
// with the demo projects.
void seedBulk(Store& s, const Clock& c, int count) {
  // Returns before the client is created, so a zero or negative count leaves no empty bulk client
  // behind.
  if (count <= 0) return;
  // Uses the id that insert returns instead of a literal, so the bulk projects stay attached even
  // if clients are added to the tables above.
  std::int64_t client = s.insert("clients", kOrg,
                                 {{"name", "Bulk Demo Client Ltd"},
                                  {"entity_type", "organisation"},
                                  {"email", ""},
                                  {"phone", ""},
                                  {"address", ""},
                                  {"manager_id", 1},
                                  {"category_id", 1},
                                  {"tags", {"bulk"}},
                                  {"notes", "Generated rows for paging and load tests."},
                                  {"inactive", json()}});
  for (int i = 1; i <= count; ++i) {
    // The number is padded to five digits, which keeps references in numeric order when sorted as
    // text up to B-99999; beyond that they grow longer but stay unique. These projects get no
    // quote items, tasks or invoices.
    s.insert("projects", kOrg,
             {{"reference", fmt::format("B-{:05d}", i)},
              {"name", fmt::format("Bulk project {}", i)},
              {"phase", "accepted"},
              {"client_id", client},
              {"managed_by_id", 1},
              {"contact_id", json()},
              {"quoted", c.day(-30)},
              {"accepted", c.day(-20)},
              {"deadline", c.day(20)},
              {"delivered", json()},
              {"invoiced", json()},
              {"paid", json()},
              {"abandoned", json()},
              {"suspended", json()},
              {"currency", "GBP"},
              {"address", ""},
              {"details", ""},
              {"notes", ""},
              {"tags", {"bulk"}},
              {"created", c.at(-30, 9 * 60)},
              {"modified", c.at(-20, 9 * 60)}});
  }
}

}  // namespace

// Builds the same fixed list on every call and never touches a store, so it can be called before
// or after seeding. The values are positional and must follow the field order of DemoToken.
std::vector<DemoToken> demoTokens() {
  return {
      {"read_write", "sandbox-read-write", 1, "read_write", true, false},
      {"read_only", "sandbox-read-only", 2, "read_only", false, false},
      {"off", "sandbox-mcp-off", 3, "off", true, false},
      {"legacy", "sandbox-legacy", 6, "read_write", true, true},
  };
}

// Meant to run once per store: a second run would insert everything again, while the literal ids
// would still point at the first set of rows. seedBulk must stay behind seedClients and
// seedProjects, otherwise its client and projects would take the low ids that the tables count on.
void seedDemoData(Store& store, int bulkProjects) {
  Clock c{store.today()};
  seedReferenceData(store);
  seedUsers(store, c);
  seedClients(store, c);
  seedProjects(store, c);
  seedQuoteItems(store, c);
  seedTasks(store, c);
  seedDiary(store, c);
  seedMoney(store, c);
  seedResources(store, c);
  seedBulk(store, c, bulkProjects);
}

}  // namespace quorvel::sandbox
