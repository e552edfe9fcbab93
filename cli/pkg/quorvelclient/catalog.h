// catalog: the backend's resource kinds and its fixed routes, as data.
//
// One row per kind of record the API serves as a collection (clients, projects, tasks, …): its
// REST paths, its names, the verbs the API serves for it, the filter keys a list of it accepts
// and the fields it orders by, where the web app shows one, the type search gives its matches,
// and the command-line group that manages it. The API client, the command line, the MCP tools
// and the sandbox read their paths and names here and nowhere else, so that a new plain kind is
// one enumerator and one row.
//
// Everything is constant data with static storage: safe to read from any thread, at any time
// (no initialisation order), and the views it hands out never dangle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::catalog {

// The kinds, in the order of kRows (and of the command groups).
enum class Kind : std::uint8_t {
  clients,
  invoices,  // a client's invoices, a sub-group of `clients` on the command line
  payments,  // a client's payments, likewise
  contacts,
  projects,
  quotes,  // projects whatever their acceptance; one is fetched as a project
  quoteItems,
  tasks,
  diary,
  suppliers,
  equipment,
  expenses,
  leave,
  schedule,
  users,
  company,  // every organisation the caller belongs to, not only the current one
};

// The resource verbs: what the API serves at a collection (list: GET, create: POST) and at a
// record (show: GET, update: PATCH). Combined as bits.
enum Verb : unsigned { kList = 1, kShow = 2, kCreate = 4, kUpdate = 8 };
using Verbs = unsigned;
inline constexpr Verbs kReadVerbs = kList | kShow;
inline constexpr Verbs kAllVerbs = kList | kShow | kCreate | kUpdate;

// Whose records a list holds: the organisation the request works in, or every organisation of
// the caller (the company kind: the organisations themselves).
enum class Scope : std::uint8_t { organisation, callerOrganisations };

// A kind's command-line group. An empty name: the command line has none.
struct Group {
  std::string_view name = {};  // "quote-items"
  std::string_view help = {};  // its one-line help
  Verbs verbs = 0;             // the resource verbs it offers, a subset of the kind's
  // The group it stands under, when not the root ("clients invoices").
  std::optional<Kind> parent = std::nullopt;
  // The noun of its verbs' help ("Show a quote-item by id."), when not the kind's singular.
  std::string_view noun = {};
};

struct Row {
  Kind kind;
  std::string_view key;       // "quote-items": a short stable name, for messages and tests
  std::string_view singular;  // "quote item"
  std::string_view plural;    // "quote items"
  // The collection, "/api/clients/invoices/"; the API serves records at path + id + "/".
  std::string_view path;
  Verbs verbs;
  Scope scope;
  // The query keys a list accepts besides paging and ordering ("client-ids[]", "phase").
  std::span<const std::string_view> filters;
  Group group;
  // Where the web app shows one record (webPath + id + "/"); empty when it has no page of its own.
  std::string_view webPath = {};
  // The type search gives a match of this kind ("quote"), for the kinds whose matches are
  // resolved to a record and a web page; empty otherwise (search also returns suppliers, typed
  // "supplier", which nothing resolves).
  std::string_view searchType = {};
  // Where one record is read and written when not under `path`: a quote is a project.
  std::string_view recordPath = {};
  // The generic MCP tools the kind has: kList a list tool, kShow a get tool.
  Verbs mcpTools = 0;
  // The fields a list orders by ("ordering", "-" before one for descending), where the product
  // names them; empty where it does not, which is not to say a list takes no ordering.
  std::span<const std::string_view> ordering = {};
};

// Every API path starts here; a request outside it is no API call.
inline constexpr std::string_view kApiRoot = "/api/";

// The fixed routes, which are no collection of records.
inline constexpr std::string_view kMePath = "/api/users/me/";        // the signed-in user
inline constexpr std::string_view kAccessPath = "/api/mcp/access/";  // the caller's MCP access
inline constexpr std::string_view kSearchPath = "/api/search/";      // the web app's global search

namespace filters {
// The keys the project lists share (projects and quotes), the last five shaping the answer.
inline constexpr std::string_view kProjects[] = {
    "search",         "client-ids[]",   "managed-by-ids[]",
    "ids[]",          "phase",          "tags[]",
    "modified[from]", "modified[to]",   "include-completed",
    "selection",      "with-abandoned", "with-invoiced",
    "clients"};
inline constexpr std::string_view kClients[] = {"search", "manager-ids[]", "category-ids[]",
                                                "ids[]",  "tags[]",        "status"};
inline constexpr std::string_view kInvoices[] = {"search", "client-ids[]", "project-ids[]",
                                                 "issued[from]", "issued[to]"};
inline constexpr std::string_view kPayments[] = {"search", "client-ids[]", "invoice-ids[]"};
inline constexpr std::string_view kContacts[] = {"search", "client-ids[]"};
inline constexpr std::string_view kQuoteItems[] = {"search", "project-ids[]",  "client-ids[]",
                                                   "ids[]",  "accepted[from]", "accepted[to]"};
inline constexpr std::string_view kTasks[] = {"search",     "project-ids[]", "quote-item-ids[]",
                                              "user-ids[]", "start",         "end",
                                              "end-to",     "include-closed"};
inline constexpr std::string_view kDiary[] = {"search",        "date[from]", "date[to]",
                                              "project-ids[]", "user-ids[]", "task-ids[]",
                                              "project-detail"};
inline constexpr std::string_view kSuppliers[] = {"search", "tags[]"};
inline constexpr std::string_view kEquipment[] = {"search", "user-ids[]"};
inline constexpr std::string_view kExpenses[] = {"search", "user-ids[]", "project-ids[]",
                                                 "date[from]", "date[to]"};
// Leave and schedule entries: a date range matches the entries that overlap it.
inline constexpr std::string_view kUserPeriods[] = {"search", "user-ids[]", "date[from]",
                                                    "date[to]"};
inline constexpr std::string_view kSchedule[] = {"search", "user-ids[]", "project-ids[]",
                                                 "date[from]", "date[to]"};
inline constexpr std::string_view kUsers[] = {"search", "department-id",    "manager-id",
                                              "ids[]",  "exclude-inactive", "include-external"};
}  // namespace filters

// The query keys every list takes besides its filters: paging (page and page_size, or rows),
// ordering, the organisation, and the answer's format.
inline constexpr std::string_view kListKeys[] = {"page",     "page_size", "rows",
                                                 "ordering", "org-id",    "format"};

namespace ordering {
// Projects and quotes alike.
inline constexpr std::string_view kProjects[] = {"reference", "name",   "client",    "deadline",
                                                 "accepted",  "quoted", "delivered", "price",
                                                 "status",    "phase",  "id"};
inline constexpr std::string_view kQuoteItems[] = {
    "id",         "name",     "price",    "quantity",
    "created",    "modified", "accepted", "project_reference",
    "client_name"};
inline constexpr std::string_view kDiary[] = {"start",      "hours",     "details",
                                              "task__name", "user_name", "id"};
}  // namespace ordering

// One row per kind, in the order of Kind.
inline constexpr std::array kRows = {
    Row{.kind = Kind::clients,
        .key = "clients",
        .singular = "client",
        .plural = "clients",
        .path = "/api/clients/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kClients,
        .group = {"clients",
                  "Manage clients (the top of the Client \u2192 Project \u2192 Quote Item "
                  "hierarchy).",
                  kAllVerbs},
        .webPath = "/clients/",
        .searchType = "client",
        .mcpTools = kReadVerbs},
    Row{.kind = Kind::invoices,
        .key = "invoices",
        .singular = "invoice",
        .plural = "invoices",
        .path = "/api/clients/invoices/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kInvoices,
        .group = {"invoices", "Manage client invoices.", kAllVerbs, Kind::clients}},
    Row{.kind = Kind::payments,
        .key = "payments",
        .singular = "payment",
        .plural = "payments",
        .path = "/api/clients/payments/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kPayments,
        .group = {"payments", "Manage client payments.", kAllVerbs, Kind::clients}},
    Row{.kind = Kind::contacts,
        .key = "contacts",
        .singular = "contact",
        .plural = "contacts",
        .path = "/api/contacts/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kContacts,
        .group = {"contacts", "Manage contacts (people attached to clients/projects).", kAllVerbs},
        .webPath = "/contacts/",
        .searchType = "contact"},
    Row{.kind = Kind::projects,
        .key = "projects",
        .singular = "project",
        .plural = "projects",
        .path = "/api/projects/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kProjects,
        .group = {"projects", "Manage projects.", kAllVerbs},
        .webPath = "/projects/",
        .searchType = "project",
        .mcpTools = kReadVerbs,
        .ordering = ordering::kProjects},
    Row{.kind = Kind::quotes,
        .key = "quotes",
        .singular = "quote",
        .plural = "quotes",
        .path = "/api/quotes/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kProjects,
        .group = {},
        .webPath = "/quotes/",
        .searchType = "quote",
        .recordPath = "/api/projects/",
        .mcpTools = kList,
        .ordering = ordering::kProjects},
    Row{.kind = Kind::quoteItems,
        .key = "quote-items",
        .singular = "quote item",
        .plural = "quote items",
        .path = "/api/quote-items/",
        .verbs = kReadVerbs,
        .scope = Scope::organisation,
        .filters = filters::kQuoteItems,
        .group = {"quote-items",
                  "Inspect quote items (financial source of truth, read-only via CLI).", kReadVerbs,
                  std::nullopt, "quote-item"},
        .mcpTools = kReadVerbs,
        .ordering = ordering::kQuoteItems},
    Row{.kind = Kind::tasks,
        .key = "tasks",
        .singular = "task",
        .plural = "tasks",
        .path = "/api/tasks/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kTasks,
        .group = {"tasks", "Manage tasks.", kAllVerbs},
        .mcpTools = kReadVerbs},
    Row{.kind = Kind::diary,
        .key = "diary",
        .singular = "diary entry",
        .plural = "diary entries",
        .path = "/api/diary/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kDiary,
        .group = {"diary", "Manage diary entries.", kList | kShow | kCreate},
        .mcpTools = kReadVerbs,
        .ordering = ordering::kDiary},
    Row{.kind = Kind::suppliers,
        .key = "suppliers",
        .singular = "supplier",
        .plural = "suppliers",
        .path = "/api/suppliers/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kSuppliers,
        .group = {"suppliers", "Manage suppliers.", kAllVerbs}},
    Row{.kind = Kind::equipment,
        .key = "equipment",
        .singular = "equipment item",
        .plural = "equipment items",
        .path = "/api/equipment/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kEquipment,
        .group = {"equipment", "Manage equipment / asset records.", kAllVerbs}},
    Row{.kind = Kind::expenses,
        .key = "expenses",
        .singular = "expense",
        .plural = "expenses",
        .path = "/api/expenses/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kExpenses,
        .group = {"expenses", "Manage expense entries.", kAllVerbs}},
    Row{.kind = Kind::leave,
        .key = "leave",
        .singular = "leave entry",
        .plural = "leave entries",
        .path = "/api/leave/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kUserPeriods,
        .group = {"leave", "Manage leave (time-off) entries.", kAllVerbs}},
    Row{.kind = Kind::schedule,
        .key = "schedule",
        .singular = "schedule entry",
        .plural = "schedule entries",
        .path = "/api/schedule/",
        .verbs = kAllVerbs,
        .scope = Scope::organisation,
        .filters = filters::kSchedule,
        .group = {"schedule", "Manage schedule entries (resource view).", kAllVerbs}},
    Row{.kind = Kind::users,
        .key = "users",
        .singular = "user",
        .plural = "users",
        .path = "/api/users/",
        .verbs = kReadVerbs,
        .scope = Scope::organisation,
        .filters = filters::kUsers,
        .group = {"users", "Inspect users.", kReadVerbs},
        .webPath = "/users/",
        .searchType = "user",
        .mcpTools = kReadVerbs},
    Row{.kind = Kind::company,
        .key = "company",
        .singular = "company",
        .plural = "companies",
        .path = "/api/company/",
        .verbs = kReadVerbs,
        .scope = Scope::callerOrganisations,
        .filters = {},
        .group = {}},
};

inline constexpr std::size_t kKindCount = kRows.size();

// The row of a kind.
constexpr const Row& row(Kind k) { return kRows[static_cast<std::size_t>(k)]; }

// The collection path of a kind, "/api/clients/invoices/".
constexpr std::string_view path(Kind k) { return row(k).path; }

// Where one record of the kind lives, without its id: "/api/projects/" for a quote.
constexpr std::string_view recordBase(Kind k) {
  const Row& r = row(k);
  return r.recordPath.empty() ? r.path : r.recordPath;
}

// The path of one record, "/api/projects/1042/".
std::string itemPath(Kind k, std::int64_t id);
// The same for an id already escaped as one path segment (the command line takes ids as text).
std::string itemPathEscaped(Kind k, std::string_view escapedId);

// The kind whose search type is `type` ("quote"), if any: for the answers of the search route.
std::optional<Kind> bySearchType(std::string_view type);

// The kinds search returns, in row order (client, contact, project, quote, user).
std::span<const Kind> searchKinds();

}  // namespace quorvel::catalog
