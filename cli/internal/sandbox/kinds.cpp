/*
 * Defines the sandbox's record kinds as one table of fields, links and hooks, together with the
 * hooks that give the records their behaviour. A create hook fills defaults into a new record, a
 * check hook derives members and reports errors per field, and a compute hook works out totals and
 * states into an output kept apart from the stored record. Create has to run before check, since
 * some checks build on the defaults, as when a task's end is copied from its start. Compute hooks
 * join tables by scanning them and comparing ids, and they sum money as exact rationals. The hooks
 * are reached through the table, which findKind builds on first use and then only reads.
 */
#include "cli/internal/sandbox/kinds.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/pkg/decimal/decimal.h"

namespace quorvel::sandbox {
namespace {

using T = FieldType;

Field text(std::string name, bool required = false) { return {std::move(name), T::Text, required}; }
Field date(std::string name, bool required = false) { return {std::move(name), T::Date, required}; }
Field decimal(std::string name, bool required = false) {
  return {std::move(name), T::Decimal, required};
}
// Makes a reference field that can also be written under other names. The name has to end in
// "_id", because the automatic alias is the name with its last three characters cut off. Extra
// aliases are added after it, so managed_by_id answers to managed_by, manager_id and manager.
Field link(std::string name, std::string kind, bool required = false,
           std::vector<std::string> moreAliases = {}) {
  // Has to be built before the return statement, which moves the name away.
  std::vector<std::string> aliases{name.substr(0, name.size() - 3)};  // client_id → client
  aliases.insert(aliases.end(), moreAliases.begin(), moreAliases.end());
  return {std::move(name), T::Link, required, std::move(kind), {}, std::move(aliases)};
}
// Choice fields are optional here; the empty text fills the target slot, which a plain choice does
// not use.
Field choice(std::string name, std::vector<std::string> choices) {
  return {std::move(name), T::Choice, false, "", std::move(choices)};
}
// Covers the types without a helper of their own. The target depends on the type: for the
// completion flag of a task it is the date member behind the flag, "closed", and not a kind.
Field typed(std::string name, FieldType type, std::string target = "") {
  return {std::move(name), type, false, std::move(target)};
}

// Builds the common one-hop link: the id member to read and the kind it points into. Links that
// need several hops, a chosen set of members or a list are written out in buildKinds.
Link ref(std::string member, std::string idMember, std::string kind) {
  return {std::move(member), {{std::move(idMember), std::move(kind)}}};
}
const std::vector<std::string> kProjectShape = {"id",       "name",   "reference",
                                                "currency", "client", "managed_by"};

// --- small helpers over stored records -------------------------------------------------------

std::int64_t intOf(const json& rec, std::string_view member) {
  auto it = rec.find(member);
  return it != rec.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Gives nothing for an absent, null or non-text member, so callers can treat "no date" and "not
// set" alike. Only the leading date of the text is parsed, which lets a full timestamp pass as
// well.
std::optional<Day> dateOf(const json& rec, std::string_view member) {
  auto it = rec.find(member);
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return civil::parseDatePrefix(it->get_ref<const std::string&>());
}

// Amounts are kept as text, so a JSON number in the record reads as 0, just like an absent member
// or text that does not parse. The result is an exact rational, so sums do not pick up binary
// rounding errors.
mpq_class decimalOf(const json& rec, std::string_view member) {
  auto it = rec.find(member);
  if (it == rec.end() || !it->is_string()) return 0;
  return decimal::parse(it->get_ref<const std::string&>()).value_or(0);
}

// Uses quantity_total, not quantity. A price of "12.50" with a total quantity of "4" is worth 50;
// if either member is missing the item is worth 0.
mpq_class itemValue(const json& item) {
  return decimalOf(item, "price") * decimalOf(item, "quantity_total");
}

// The organisation's id is also the id of its row in the companies table. Without such a row the
// currency is empty text and the create hook still goes on.
std::string currencyOf(const Tables& tables, std::int64_t org) {
  const Record* c = tables.find("companies", org);
  return c ? c->data.value("currency_code", "") : "";
}

// Stores the message as a list of one under the field's name. A second failure on the same field
// replaces the first, while failures on different fields stand side by side.
void fail(json& errors, const std::string& field, std::string message) {
  errors[field] = {std::move(message)};
}

// --- projects --------------------------------------------------------------------------------

void projectCreate(const WriteContext& ctx, json& rec) {
  rec["reference"] = fmt::format("P-{}", 1000 + intOf(rec, "id"));
  rec["phase"] = "quote";
  rec["quoted"] = civil::formatDate(ctx.today);
  rec["currency"] = currencyOf(ctx.tables, ctx.org);
  rec["tags"] = json::array();
}

// The phase and the lifecycle dates move together: setting a phase stamps the dates it implies
// (and clears those of later milestones); changing a date without a phase derives the phase.
const std::vector<std::pair<std::string, std::string>> kMilestones = {{"accepted", "accepted"},
                                                                      {"delivered", "delivered"},
                                                                      {"invoiced", "invoiced"},
                                                                      {"paid", "paid"}};

// Positions start at 0, so quote is 0, accepted 1, checked 4, delivered 5 and paid 7. An unknown
// name gives the size of the list, 10, which lies past all the phases.
std::size_t phaseIndex(std::string_view phase) {
  const auto& all = projectPhases();
  return static_cast<std::size_t>(std::find(all.begin(), all.end(), phase) - all.begin());
}

// Tests only that the member is set, not that its text is a valid date. The contains test has to
// come first, since indexing a const JSON object with a missing key is undefined.
bool hasDate(const json& rec, const std::string& member) {
  return rec.contains(member) && !rec[member].is_null();
}

// Makes the dates agree with a phase that was just written. Setting "checked" (4) stamps accepted
// (1) if it is empty and clears delivered (5), invoiced (6) and paid (7); going back to "quote"
// (0) clears all four.
void stampPhase(const WriteContext& ctx, json& rec, const std::string& phase) {
  auto stamp = [&](const std::string& m) {
    // A date already present is kept, so repeating a phase, or sending a phase with its own date,
    // does not overwrite that date with today.
    if (!hasDate(rec, m)) rec[m] = civil::formatDate(ctx.today);
  };
  // These two stand outside the ladder although they come last in the phase list. Returning here
  // keeps the milestones reached so far; going on to the loop would compare indexes 8 and 9 and
  // stamp all the milestones, paid included.
  if (phase == "abandoned" || phase == "suspended") return stamp(phase);
  // Moving to a ladder phase resumes the project. If these dates stayed, phaseFromDates would find
  // them first at the next date change and put the project back to abandoned or suspended.
  rec["abandoned"] = nullptr;
  rec["suspended"] = nullptr;
  for (const auto& [milestone, member] : kMilestones) {
    if (phaseIndex(phase) >= phaseIndex(milestone)) {
      stamp(member);
    } else {
      rec[member] = nullptr;
    }
  }
}

// Derives the phase from the dates that are set. The order of the list decides: a stopped project
// wins over its milestones, and a later milestone wins over an earlier one, so a project with both
// delivered and invoiced set is "invoiced".
std::string phaseFromDates(const json& rec) {
  for (const char* m : {"abandoned", "suspended", "paid", "invoiced", "delivered"}) {
    if (hasDate(rec, m)) return m;
  }
  // From here on the accepted date is what separates a running project from a quote.
  if (!hasDate(rec, "accepted")) return "quote";
  std::string current = rec.value("phase", "accepted");
  std::size_t i = phaseIndex(current);
  // Surveyed, processed and checked have no date of their own, so such a phase is kept when the
  // dates do not contradict it. If the phase is "delivered" (5) and its date has just been
  // cleared, 5 lies above checked (4) and the project falls back to "accepted". The upper bound
  // also turns away an unknown phase, whose index is 10.
  return i >= phaseIndex("accepted") && i <= phaseIndex("checked") ? current : "accepted";
}

void projectCheck(const WriteContext& ctx, json& rec, json&) {
  // Looks in the request body because the record holds a phase from creation on; only the body
  // tells whether this write touches it. A written phase takes precedence, and the dates are then
  // fitted to it.
  if (ctx.body.contains("phase")) return stampPhase(ctx, rec, rec.value("phase", "quote"));
  for (const char* m : {"accepted", "delivered", "invoiced", "paid", "abandoned", "suspended"}) {
    // One changed date is enough to stop the search, since phaseFromDates looks at all the dates
    // in the record anyway. The quoted date is not in the list, so changing it leaves the phase
    // alone.
    if (ctx.body.contains(m)) {
      rec["phase"] = phaseFromDates(rec);
      return;
    }
  }
}

// Totals a project from its quote items. With billable items worth 100 (accepted) and 50 (not
// accepted) and a non-billable one worth 30, the price is 150, accepted 100, open 50 and the count
// 3.
void projectCompute(const Tables& tables, Day, const Record& r, json& out) {
  std::int64_t id = intOf(r.data, "id");
  mpq_class price = 0, accepted = 0;
  int items = 0;
  for (const auto& [_, item] : tables.rows("quote-items")) {
    if (intOf(item.data, "project_id") != id) continue;
    // Counted before the billable test, so the count covers items that add nothing to the price.
    // An item without the billable member is taken as billable.
    ++items;
    if (!item.data.value("billable", true)) continue;
    mpq_class v = itemValue(item.data);
    price += v;
    if (dateOf(item.data, "accepted")) accepted += v;
  }
  out["price"] = decimal::format(price);
  out["price_accepted"] = decimal::format(accepted);
  out["price_open"] = decimal::format(price - accepted);
  out["quote_items_count"] = items;
}

// --- clients ---------------------------------------------------------------------------------

void clientCreate(const WriteContext&, json& rec) {
  rec["entity_type"] = "organisation";
  rec["tags"] = json::array();
}

// Collects a client's contacts and money figures by scanning the related tables. Quoted and
// accepted values come from billable quote items by way of the client's projects, while invoices
// and payments are matched on their own client_id.
void clientCompute(const Tables& tables, Day, const Record& r, json& out) {
  std::int64_t id = intOf(r.data, "id");
  json contacts = json::array();
  for (const auto& [_, c] : tables.rows("contacts")) {
    if (intOf(c.data, "client_id") != id) continue;
    // The copied contact carries null for a name, email or phone that is not stored, so these
    // members are present in each entry.
    contacts.push_back({{"id", c.data["id"]},
                        {"name", c.data.value("name", json())},
                        {"email", c.data.value("email", json())},
                        {"phone", c.data.value("phone", json())}});
  }
  mpq_class quoted = 0, accepted = 0, invoiced = 0, paid = 0;
  int projects = 0;
  for (const auto& [pid, p] : tables.rows("projects")) {
    if (intOf(p.data, "client_id") != id) continue;
    ++projects;
    for (const auto& [_, item] : tables.rows("quote-items")) {
      // Quote items hold no client id, so they are matched through the project. The whole item
      // table is read again for each project of the client, and the work grows with the product of
      // the two.
      if (intOf(item.data, "project_id") != pid || !item.data.value("billable", true)) continue;
      quoted += itemValue(item.data);
      if (dateOf(item.data, "accepted")) accepted += itemValue(item.data);
    }
  }
  for (const auto& [_, inv] : tables.rows("invoices")) {
    if (intOf(inv.data, "client_id") == id) invoiced += decimalOf(inv.data, "total");
  }
  for (const auto& [_, pay] : tables.rows("payments")) {
    // A payment counts here even if it names no invoice, unlike in invoiceCompute.
    if (intOf(pay.data, "client_id") == id) paid += decimalOf(pay.data, "amount");
  }
  out["contacts"] = std::move(contacts);
  out["projects_count"] = projects;
  out["quoted_value"] = decimal::format(quoted);
  out["accepted_value"] = decimal::format(accepted);
  out["invoiced_value"] = decimal::format(invoiced);
  out["paid_value"] = decimal::format(paid);
  // Falls below zero when the client has paid more than was invoiced.
  out["unpaid_value"] = decimal::format(invoiced - paid);
}

// --- tasks -----------------------------------------------------------------------------------

void taskCreate(const WriteContext& ctx, json& rec) {
  rec["start"] = civil::formatDate(ctx.today);
  rec["closed"] = nullptr;
  rec["user_ids"] = json::array();
  rec["tags"] = json::array();
}

void taskCheck(const WriteContext& ctx, json& rec, json& errors) {
  // Only a new task gets its end filled in, and this runs before the comparison so that the copied
  // date passes it. On a later update an empty end stays empty, unlike in spanCheck.
  if (ctx.creating && (!rec.contains("end") || rec["end"].is_null())) rec["end"] = rec["start"];
  auto start = dateOf(rec, "start"), end = dateOf(rec, "end");
  // Both dates have to be readable for the test to apply. An end equal to the start is accepted as
  // a one-day task.
  if (start && end && *end < *start)
    fail(errors, "end", "End date cannot be before the start date.");
  // Checked at creation only, so existing tasks can still be changed after their quote item has
  // closed.
  if (ctx.creating) {
    const Record* item = ctx.tables.find("quote-items", intOf(rec, "quote_item_id"));
    auto closed = item ? dateOf(item->data, "closed") : std::nullopt;
    // An item closed today already refuses new tasks, while one whose closing date lies in the
    // future still takes them. An item that is not found raises no error at this point.
    if (closed && *closed <= ctx.today) fail(errors, "quote_item_id", "The quote item is closed.");
  }
  // A closed date, by the flag (today) or written out, may lie before the end date: work is
  // often finished ahead of its plan, and the command line's flag and the MCP tool's date must
  // both complete such a task.
}

// Completion depends on the day of asking: a task with tomorrow as its closed date is still open
// today and counts as completed tomorrow without another write.
void taskCompute(const Tables&, Day today, const Record& r, json& out) {
  auto closed = dateOf(r.data, "closed");
  out["is_completed"] = closed.has_value() && *closed <= today;
}

// --- diary -----------------------------------------------------------------------------------

void diaryCreate(const WriteContext&, json& rec) {
  rec["breaks"] = 0;
  rec["status"] = "submitted";
}

// Hours are derived from start, end and breaks (minutes), never written directly.
void diaryCheck(const WriteContext&, json& rec, json& errors) {
  auto start = civil::parseTimestamp(rec.value("start", "")),
       end = civil::parseTimestamp(rec.value("end", ""));
  // If either time cannot be read, the hours stay as they are and this hook adds no error.
  if (!start || !end) return;
  if (*end <= *start) return fail(errors, "end", "End must be after start.");
  // The difference is in seconds, and the division drops a partial minute. From 09:00 to 17:30 is
  // 30600 seconds, or 510 minutes; with 30 minutes of breaks 480 remain.
  std::int64_t minutes = (*end - *start).count() / 60 - rec.value("breaks", std::int64_t{0});
  // Breaks as long as the entry itself are allowed and leave 0 minutes; only longer ones are
  // refused.
  if (minutes < 0) return fail(errors, "breaks", "Breaks cannot exceed the entry's duration.");
  rec["hours"] = decimal::format(mpq_class(minutes, 60));
}

// --- invoices, users, leave ------------------------------------------------------------------

void invoiceCreate(const WriteContext& ctx, json& rec) {
  rec["number"] = fmt::format("INV-{}", 2000 + intOf(rec, "id"));
  rec["issued"] = civil::formatDate(ctx.today);
  rec["currency"] = currencyOf(ctx.tables, ctx.org);
  rec["tax"] = "0.00";
}

// Recomputes the total on each check, so it follows any change of amount or tax. An amount of
// "100.00" and a tax of "20.00" give 120, and an empty tax adds 0.
void invoiceCheck(const WriteContext&, json& rec, json&) {
  rec["total"] = decimal::format(decimalOf(rec, "amount") + decimalOf(rec, "tax"));
}

// Works out what is left to pay from the payments that name this invoice. The status is not
// stored, because it changes with new payments and with the passing of the due date.
void invoiceCompute(const Tables& tables, Day today, const Record& r, json& out) {
  mpq_class paid = 0;
  for (const auto& [_, pay] : tables.rows("payments")) {
    if (intOf(pay.data, "invoice_id") == intOf(r.data, "id")) paid += decimalOf(pay.data, "amount");
  }
  mpq_class outstanding = decimalOf(r.data, "total") - paid;
  auto due = dateOf(r.data, "due");
  out["paid"] = decimal::format(paid);
  out["outstanding"] = decimal::format(outstanding);
  // The order of the tests matters. A settled invoice is "paid" even after its due date, and a
  // late one is "overdue" even if part of it was paid. With a total of 120 and 50 paid, it is
  // "part_paid" up to and including the due date and "overdue" from the next day. A total of 0
  // counts as paid.
  out["status"] = outstanding <= 0      ? "paid"
                  : due && *due < today ? "overdue"
                  : paid > 0            ? "part_paid"
                                        : "unpaid";
}

void paymentCreate(const WriteContext& ctx, json& rec) {
  rec["received"] = civil::formatDate(ctx.today);
}

void expenseCreate(const WriteContext& ctx, json& rec) {
  rec["currency"] = currencyOf(ctx.tables, ctx.org);
  rec["status"] = "submitted";
}

// Shows the leave that covers today, both end days included.
void userCompute(const Tables& tables, Day today, const Record& r, json& out) {
  // Set before the scan so that the member exists, as null, for a user who is not on leave.
  out["leave_today"] = nullptr;
  for (const auto& [_, l] : tables.rows("leave")) {
    auto start = dateOf(l.data, "start"), end = dateOf(l.data, "end");
    if (intOf(l.data, "user_id") != intOf(r.data, "id") || !start || !end) continue;
    // Only declined leave is left out, so a request not yet approved already shows. The scan does
    // not stop at a match; if several entries cover today, the last one in table order stays.
    if (*start <= today && today <= *end && l.data.value("status", "") != "declined") {
      out["leave_today"] = {
          {"id", l.data["id"]}, {"type", l.data.value("type", json())}, {"end", l.data["end"]}};
    }
  }
}

void leaveCreate(const WriteContext&, json& rec) { rec["status"] = "requested"; }

// Shared by leave and schedule. The end is filled from the start on any write, so clearing it
// turns the entry into a single day.
void spanCheck(const WriteContext&, json& rec, json& errors) {
  if (!rec.contains("end") || rec["end"].is_null()) rec["end"] = rec["start"];
  auto start = dateOf(rec, "start"), end = dateOf(rec, "end");
  if (start && end && *end < *start)
    fail(errors, "end", "End date cannot be before the start date.");
}

// Kind names double as table names: link targets in this table and the literals passed to
// tables.rows and tables.find have to match them. Renaming a kind therefore means changing the
// hooks above as well.
std::vector<Kind> buildKinds() {
  // The phase choices come from the same list that phaseIndex searches, so a phase offered for
  // writing also has a place in the order.
  const std::vector<std::string> phases = projectPhases();
  // Each entry gives name, fields, links and then the create, check and compute hooks by position,
  // so a kind that skips an earlier hook needs nullptr there, as users and schedule do. A link
  // lists its hops in order: a diary entry reaches its project by task_id, then quote_item_id,
  // then project_id. After the hops may come the members to show, and a final true marks a list,
  // as for a task's users. Members set by hooks, such as an invoice's total or a diary entry's
  // hours, are not among the fields of their kind.
  return {
      {"companies", {text("name", true), text("currency_code", true)}, {}},
      {"departments", {text("name", true)}, {}},
      {"categories", {text("name", true)}, {}},
      {"task-types", {text("name", true)}, {}},
      {"users",
       {text("first_name"), text("last_name"), text("name", true), text("email"), text("phone"),
        text("position"), link("department_id", "departments"), link("manager_id", "users"),
        typed("active", T::Bool), typed("external", T::Bool), date("left")},
       {ref("department", "department_id", "departments"), ref("manager", "manager_id", "users")},
       nullptr,
       nullptr,
       userCompute},
      {"clients",
       {text("name", true), choice("entity_type", {"organisation", "person"}), text("email"),
        text("phone"), text("address"), link("manager_id", "users"),
        link("category_id", "categories"), typed("tags", T::Tags), text("notes"), date("inactive")},
       {ref("manager", "manager_id", "users"), ref("category", "category_id", "categories")},
       clientCreate,
       nullptr,
       clientCompute},
      {"contacts",
       {text("name", true), text("first_name"), text("last_name"), text("email"), text("phone"),
        text("position"), link("client_id", "clients"), text("notes")},
       {ref("client", "client_id", "clients")}},
      {"projects",
       {text("name", true), link("client_id", "clients", true),
        link("managed_by_id", "users", false, {"manager_id", "manager"}),
        link("contact_id", "contacts"), choice("phase", phases), date("deadline"), date("quoted"),
        date("accepted"), date("delivered"), date("invoiced"), date("paid"), date("abandoned"),
        date("suspended"), text("address"), text("details"), text("notes"), typed("tags", T::Tags)},
       {ref("client", "client_id", "clients"), ref("managed_by", "managed_by_id", "users"),
        ref("contact", "contact_id", "contacts")},
       projectCreate,
       projectCheck,
       projectCompute},
      {"quote-items",
       {text("name", true), link("project_id", "projects", true), text("details"), text("notes"),
        typed("billable", T::Bool), date("accepted"), date("closed"), decimal("price"),
        decimal("quantity"), decimal("quantity_total"), text("unit"), text("service")},
       {{"project", {{"project_id", "projects"}}, kProjectShape}}},
      {"tasks",
       {text("name", true),
        link("quote_item_id", "quote-items", true),
        date("start"),
        date("end"),
        date("closed"),
        decimal("hours"),
        text("details"),
        link("department_id", "departments"),
        link("type_id", "task-types"),
        {"user_ids", T::Links, false, "users", {}, {"users"}},
        typed("tags", T::Tags),
        typed("is_completed", T::Completion, "closed")},
       {{"quote_item", {{"quote_item_id", "quote-items"}}, {"id", "name", "reference", "closed"}},
        {"project", {{"quote_item_id", "quote-items"}, {"project_id", "projects"}}, kProjectShape},
        ref("department", "department_id", "departments"),
        ref("type", "type_id", "task-types"),
        {"users", {{"user_ids", "users"}}, {"id", "name"}, true}},
       taskCreate,
       taskCheck,
       taskCompute},
      {"diary",
       {link("task_id", "tasks", true),
        link("user_id", "users", true),
        {"start", T::Timestamp, true},
        {"end", T::Timestamp, true},
        typed("breaks", T::Int),
        text("details"),
        decimal("travel"),
        decimal("mileage"),
        choice("status", {"submitted", "approved"}),
        text("modified_notes")},
       {ref("task", "task_id", "tasks"),
        ref("user", "user_id", "users"),
        {"quote_item", {{"task_id", "tasks"}, {"quote_item_id", "quote-items"}}},
        {"project",
         {{"task_id", "tasks"}, {"quote_item_id", "quote-items"}, {"project_id", "projects"}},
         kProjectShape}},
       diaryCreate,
       diaryCheck},
      {"invoices",
       {link("client_id", "clients", true), link("project_id", "projects"), date("issued"),
        date("due"), decimal("amount", true), decimal("tax"), text("notes")},
       {ref("client", "client_id", "clients"),
        {"project", {{"project_id", "projects"}}, {"id", "name", "reference"}}},
       invoiceCreate,
       invoiceCheck,
       invoiceCompute},
      {"payments",
       {link("client_id", "clients", true), link("invoice_id", "invoices"), decimal("amount", true),
        date("received"), choice("method", {"bank_transfer", "card", "cheque", "cash"}),
        text("reference")},
       {ref("client", "client_id", "clients"),
        {"invoice", {{"invoice_id", "invoices"}}, {"id", "number"}}},
       paymentCreate},
      {"suppliers",
       {text("name", true), text("email"), text("phone"), text("category"), text("address"),
        text("notes"), typed("tags", T::Tags)},
       {}},
      {"equipment",
       {text("name", true), text("serial"), text("category"), text("location"), date("purchased"),
        decimal("value"), link("assigned_to_id", "users"), date("next_service"), text("notes")},
       {ref("assigned_to", "assigned_to_id", "users")}},
      {"expenses",
       {link("user_id", "users", true), link("project_id", "projects"), date("date", true),
        decimal("amount", true), text("category"), text("description"),
        choice("status", {"submitted", "approved", "rejected"})},
       {ref("user", "user_id", "users"),
        {"project", {{"project_id", "projects"}}, {"id", "name", "reference"}}},
       expenseCreate},
      {"leave",
       {link("user_id", "users", true), date("start", true), date("end"),
        choice("type", {"holiday", "sick", "training", "unpaid"}), decimal("days"),
        choice("status", {"requested", "approved", "declined"}), text("notes")},
       {ref("user", "user_id", "users")},
       leaveCreate,
       spanCheck},
      {"schedule",
       {link("user_id", "users", true), link("project_id", "projects"), link("task_id", "tasks"),
        date("start", true), date("end"), text("notes")},
       {ref("user", "user_id", "users"),
        {"project", {{"project_id", "projects"}}, {"id", "name", "reference"}},
        ref("task", "task_id", "tasks")},
       nullptr,
       spanCheck},
  };
}

}  // namespace

// The order carries meaning, since stampPhase and phaseFromDates compare positions. A new phase
// between accepted and checked needs no other change; one with a date of its own also has to go
// into kMilestones and the date lists. Abandoned and suspended stay behind paid, outside the
// ladder.
const std::vector<std::string>& projectPhases() {
  static const std::vector<std::string> phases = {"quote",     "accepted",  "surveyed", "processed",
                                                  "checked",   "delivered", "invoiced", "paid",
                                                  "abandoned", "suspended"};
  return phases;
}

const Kind* findKind(std::string_view name) {
  // A local static is built once, on the first call, even when several threads arrive together.
  // The vector does not change afterwards, so the returned pointers stay valid until the program
  // ends.
  static const std::vector<Kind> kinds = buildKinds();
  for (const Kind& k : kinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

}  // namespace quorvel::sandbox
