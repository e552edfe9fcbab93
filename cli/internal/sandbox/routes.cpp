/*
 * Answers the sandbox's HTTP requests by turning them into calls on the Store. A request passes
 * the authority first if there is one, then has its token matched to a user, its organisation
 * chosen and its path dispatched to a fixed endpoint or to a route's list, show or write. What
 * these steps learn is gathered in one Call, filled in that order, and the later steps count on a
 * token, a user and at least one organisation being there. The route table is built once from the
 * catalogue and the filter rows below, and both path matching and the global search read it.
 */
#include "cli/internal/sandbox/routes.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "cli/internal/sandbox/kinds.h"
#include "cli/internal/sandbox/query.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::sandbox {

using httpserver::Request;
using httpserver::Response;

namespace {

// --- tests shared by the route filters -------------------------------------------------------

bool dateOnOrBefore(const json& v, Day today) {
  // A missing, null or unreadable date counts as not yet reached, so a record without one stays
  // open or active.
  if (!v.is_string()) return false;
  auto d = civil::parseDatePrefix(v.get_ref<const std::string&>());
  return d && *d <= today;
}

// Gives the first value found along the path, or a shared null, so that the tests need not check
// for absence. The reference may point into r and is good only while r lives.
const json& member(const json& r, std::string_view path) {
  static const json null;
  auto v = valuesAt(r, path);
  return v.empty() ? null : *v.front();
}

// Open while neither the task nor its quote item has been closed on or before today.
bool openTask(const json& r, Day today) {
  return !dateOnOrBefore(member(r, "closed"), today) &&
         !dateOnOrBefore(member(r, "quote_item.closed"), today);
}

// A client with a later inactive date is still active until that day comes.
bool activeClient(const json& r, Day today) {
  return !dateOnOrBefore(member(r, "inactive"), today);
}

bool inPhases(const json& r, std::initializer_list<std::string_view> phases) {
  const json& p = member(r, "phase");
  return p.is_string() &&
         std::find(phases.begin(), phases.end(), p.get<std::string>()) != phases.end();
}

std::vector<std::pair<std::string, Check>> phaseTests() {
  // A project that was accepted and then abandoned is neither won nor lost: won needs accepted set
  // and a phase other than abandoned, lost needs the abandoned phase and accepted null.
  std::vector<std::pair<std::string, Check>> tests = {
      {"all", [](const json&, Day) { return true; }},
      {"accepted-projects", [](const json& r, Day) { return !member(r, "accepted").is_null(); }},
      {"open",
       [](const json& r, Day) {
         return inPhases(r, {"accepted", "surveyed", "processed", "checked"});
       }},
      {"quotes", [](const json& r, Day) { return inPhases(r, {"quote"}); }},
      {"won", [](const json& r,
                 Day) { return !member(r, "accepted").is_null() && !inPhases(r, {"abandoned"}); }},
      {"lost", [](const json& r,
                  Day) { return member(r, "accepted").is_null() && inPhases(r, {"abandoned"}); }},
      {"finished",
       [](const json& r, Day) {
         return inPhases(r, {"delivered", "invoiced", "paid"});
       }},
  };
  // Each phase is also a choice under its own name. The lambda copies the name because it outlives
  // the loop variable.
  for (const std::string& p : projectPhases()) {
    tests.emplace_back(p, [p](const json& r, Day) { return member(r, "phase") == p; });
  }
  return tests;
}

// Projects and quotes differ only in absentPhase, the choice for a request without a phase key.
// The ignored keys must still be listed, since Service::list turns a key that no filter claims
// into an equality test on a member of that name.
std::vector<Filter> projectFilters(std::string absentPhase) {
  return {search({"reference", "name", "client.name"}), idsIn("client-ids[]", "client.id"),
          idsIn("managed-by-ids[]", "managed_by.id"), idsIn("ids[]", "id"),
          oneOf("phase", std::move(absentPhase), phaseTests()), tagsAll("tags[]", "tags"),
          dateFrom("modified[from]", "modified"), dateTo("modified[to]", "modified"),
          // Shapes of the answer in the real product; every row here is already complete.
          ignored("include-completed"), ignored("selection"), ignored("with-abandoned"),
          ignored("with-invoiced"), ignored("clients")};
}

// How the sandbox serves a kind of the catalogue: the record kind it keeps in the Store (the
// row's key when empty), its filters (one for each key the catalogue names), the ordering aliases
// of the real product and the ordering of a list that asks for none. A kind without a row here
// is served with no filters, in order of id.
struct Serving {
  catalog::Kind kind;
  std::string records;
  std::vector<Filter> filters;
  std::map<std::string, std::string> orderAliases = {};
  std::string defaultOrdering = "id";
};

// The order of these rows is free, since buildRoutes looks them up by kind. Quotes read the
// records of projects, so one stored record can show up in both lists.
std::vector<Serving> servings() {
  using K = catalog::Kind;
  const std::map<std::string, std::string> byUser = {{"user_name", "user.name"}};
  const std::map<std::string, std::string> projectOrder = {{"client", "client.name"},
                                                           {"status", "phase"}};
  // Leave and schedule test date[from] against the end and date[to] against the start, which keeps
  // entries that overlap the range: leave from 3 to 10 June passes for 8 to 20 June, because 10 is
  // not before 8 and 3 is not after 20. Diary and expenses hold a single date against both bounds.
  return {
      {K::clients,
       {},
       {search({"name"}), idsIn("manager-ids[]", "manager.id"),
        idsIn("category-ids[]", "category.id"), idsIn("ids[]", "id"), tagsAll("tags[]", "tags"),
        oneOf("status", "active",
              {{"active", activeClient},
               {"inactive", [](const json& r, Day d) { return !activeClient(r, d); }},
               {"all", [](const json&, Day) { return true; }}})},
       {},
       "name"},
      {K::invoices,
       {},
       {search({"number", "client.name", "project.name"}), idsIn("client-ids[]", "client.id"),
        idsIn("project-ids[]", "project.id"), dateFrom("issued[from]", "issued"),
        dateTo("issued[to]", "issued")},
       {},
       "-issued"},
      {K::payments,
       {},
       {search({"reference", "client.name", "invoice.number"}), idsIn("client-ids[]", "client.id"),
        idsIn("invoice-ids[]", "invoice.id")},
       {},
       "-received"},
      {K::contacts,
       {},
       {search({"name", "email", "client.name"}), idsIn("client-ids[]", "client.id")},
       {},
       "name"},
      {K::projects, {}, projectFilters("accepted-projects"), projectOrder, "-id"},
      {K::quotes, "projects", projectFilters("all"), projectOrder, "-id"},
      {K::quoteItems,
       {},
       {search({"name", "details", "notes"}), idsIn("project-ids[]", "project.id"),
        idsIn("client-ids[]", "project.client.id"), idsIn("ids[]", "id"),
        dateFrom("accepted[from]", "accepted"), dateTo("accepted[to]", "accepted")},
       {{"project_reference", "project.reference"}, {"client_name", "project.client.name"}},
       "-id"},
      {K::tasks,
       {},
       {search({"name", "quote_item.name", "department.name", "type.name", "project.name",
                "project.reference"}),
        idsIn("project-ids[]", "project.id"), idsIn("quote-item-ids[]", "quote_item.id"),
        idsIn("user-ids[]", "users.id"), dateFrom("start", "end", "start"),
        dateTo("end", "start", "end"), dateTo("end-to", "end"),
        unlessFlag("include-closed", openTask)},
       {},
       "-id"},
      {K::diary,
       {},
       {search({"details", "project.name", "task.name", "quote_item.name", "user.name"}),
        dateFrom("date[from]", "start"), dateTo("date[to]", "start"),
        idsIn("project-ids[]", "project.id"), idsIn("user-ids[]", "user.id"),
        idsIn("task-ids[]", "task.id"), ignored("project-detail")},
       byUser,
       "-start"},
      {K::suppliers,
       {},
       {search({"name", "email", "category"}), tagsAll("tags[]", "tags")},
       {},
       "name"},
      {K::equipment,
       {},
       {search({"name", "serial", "category"}), idsIn("user-ids[]", "assigned_to.id")},
       {},
       "name"},
      {K::expenses,
       {},
       {search({"description", "category", "user.name", "project.name"}),
        idsIn("user-ids[]", "user.id"), idsIn("project-ids[]", "project.id"),
        dateFrom("date[from]", "date"), dateTo("date[to]", "date")},
       byUser,
       "-date"},
      {K::leave,
       {},
       {search({"user.name", "type", "notes"}), idsIn("user-ids[]", "user.id"),
        dateFrom("date[from]", "end"), dateTo("date[to]", "start")},
       byUser,
       "-start"},
      {K::schedule,
       {},
       {search({"user.name", "project.name", "task.name", "notes"}), idsIn("user-ids[]", "user.id"),
        idsIn("project-ids[]", "project.id"), dateFrom("date[from]", "end"),
        dateTo("date[to]", "start")},
       byUser,
       "start"},
      {K::users,
       {},
       {search({"name", "email", "position", "department.name"}),
        idsIn("department-id", "department.id"), idsIn("manager-id", "manager.id"),
        idsIn("ids[]", "id"),
        whenFlag("exclude-inactive",
                 [](const json& r, Day) { return member(r, "active") == true; }),
        unlessFlag("include-external",
                   [](const json& r, Day) { return member(r, "external") != true; })},
       {{"department", "department.name"}},
       "name"},
      {K::company, "companies", {}},
  };
}

// A route for every kind of the catalogue, its path, verbs and scope from the row.
std::vector<Route> buildRoutes() {
  std::vector<Serving> serving = servings();
  std::vector<Route> routes;
  for (const catalog::Row& row : catalog::kRows) {
    auto it = std::find_if(serving.begin(), serving.end(),
                           [&](const Serving& s) { return s.kind == row.kind; });
    // The row is moved out of the local list, so the catalogue may name a kind only once: a second
    // row of the same kind would find its filters already taken.
    Serving s = it != serving.end() ? std::move(*it) : Serving{row.kind, {}, {}};
    // Routes keep the order of catalog::kRows. Service::search indexes the table by the number of
    // a kind, so that order has to match the enumeration.
    routes.push_back({.resource = row.kind,
                      .path = std::string(row.path),
                      .kind = s.records.empty() ? std::string(row.key) : std::move(s.records),
                      .verbs = row.verbs,
                      .filters = std::move(s.filters),
                      .orderAliases = std::move(s.orderAliases),
                      .defaultOrdering = std::move(s.defaultOrdering),
                      .callerOrganisations = row.scope == catalog::Scope::callerOrganisations});
  }
  return routes;
}

// Query keys every list understands besides its filters.
const std::set<std::string, std::less<>> kPagingKeys = {"page",     "page_size", "rows",
                                                        "ordering", "org-id",    "format"};

std::string dumpJSON(const json& v) {
  // Bytes that are not UTF-8 are replaced, where the default handler would throw while a reply is
  // being built.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Response reply(int status, const json& body) { return Response::json(status, dumpJSON(body)); }

Response detail(int status, std::string text) {
  return reply(status, {{"detail", std::move(text)}});
}

Response notFound() { return detail(404, "Not found."); }

Response methodNotAllowed(const std::string& method, std::vector<std::string> allowed) {
  Response r = detail(405, fmt::format("Method \"{}\" not allowed.", method));
  // With GET and POST allowed, the header reads "GET, POST, OPTIONS". A route that offers no verb
  // on this path still names OPTIONS.
  allowed.push_back("OPTIONS");
  std::string allow;
  for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
  r.headers.set("Allow", allow);
  return r;
}

std::optional<std::int64_t> positiveId(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be one number above zero: "12a", "+3", " 3", "0", "-4" and numbers too
  // large for the type are refused, while "007" is 7.
  if (ec != std::errc{} || end != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

std::optional<std::size_t> positiveSize(const std::optional<std::string>& s) {
  // No value and a bad value both come back empty, and the caller decides what that means: list
  // passes over a bad size but answers 404 for a bad page.
  if (!s) return std::nullopt;
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc{} || end != s->data() + s->size() || v == 0) return std::nullopt;
  return v;
}

// The route whose collection path is `path`, or whose record path it is (with the id segment).
// Longer collection paths win, so /api/clients/invoices/ is never read as client "invoices".
std::optional<std::pair<const Route*, std::optional<std::string>>> match(std::string_view path) {
  // Sorted once, on the first call. The pointers stay good because routeTable returns a static
  // vector that does not change afterwards.
  static const std::vector<const Route*> byLength = [] {
    std::vector<const Route*> v;
    for (const Route& r : routeTable()) v.push_back(&r);
    std::stable_sort(v.begin(), v.end(), [](const Route* a, const Route* b) {
      return a->path.size() > b->path.size();
    });
    return v;
  }();
  for (const Route* r : byLength) {
    if (path == r->path) return std::pair{r, std::optional<std::string>{}};
    if (!path.starts_with(r->path)) continue;
    std::string_view rest = path.substr(r->path.size());
    // What follows the collection path must be one non-empty segment and a slash: "12/" matches,
    // while "12", "/" and "12/x/" do not. Whether the segment is a number is left to dispatch.
    if (rest.size() >= 2 && rest.back() == '/' && rest.find('/') == rest.size() - 1) {
      return std::pair{r, std::optional<std::string>{rest.substr(0, rest.size() - 1)}};
    }
  }
  return std::nullopt;
}

// The token after "Bearer " (or "Token "), empty when there is none.
std::string_view presentedToken(const Request& req) {
  for (const auto& [name, value] : req.headers.entries()) {
    // The first Authorization header decides: if it has another scheme, or nothing after the
    // scheme, the result is empty and later ones are not read. The view points into the request
    // and must not outlive it.
    if (!core::iequals(name, "Authorization")) continue;
    std::string_view v = value;
    for (std::string_view scheme : {"Bearer ", "Token "}) {
      if (v.size() > scheme.size() && core::iequals(v.substr(0, scheme.size()), scheme)) {
        return v.substr(scheme.size());
      }
    }
    return {};
  }
  return {};
}

}  // namespace

const std::vector<Route>& routeTable() {
  static const std::vector<Route> routes = buildRoutes();
  return routes;
}

// The state of one request, filled by handle and chooseOrganisation and only read after that.
// token points into the service's list or at oauthHolder in this same object, so a copied or moved
// Call would still point at the old one.
struct Service::Call {
  const Request& req;
  Query query;
  const DemoToken* token = nullptr;
  std::optional<DemoToken> oauthHolder = {};  // what an OAuth access token stands for
  Record user = {};
  std::vector<std::int64_t> orgs = {};  // the caller's organisations, default first
  std::int64_t org = 0;                 // the organisation this request works in
};

// Without an authority there is no OAuth: handle then accepts the given tokens alone.
Service::Service(Store& store, std::vector<DemoToken> tokens, ServiceOptions options,
                 const Authority* authority)
    : store_(store), tokens_(std::move(tokens)), options_(options), authority_(authority) {}

Response Service::handle(const Request& req) const {
  if (authority_) {
    // The authority comes before the token check, so a request that it answers needs no token
    // here.
    if (auto answer = authority_->handle(req)) return std::move(*answer);
  }
  Call call{req, Query::parse(req.query)};
  std::string_view presented = presentedToken(req);
  for (const DemoToken& t : tokens_) {
    // An empty token never matches, even if one is configured. Among equal entries the last one
    // wins.
    if (!presented.empty() && t.token == presented) call.token = &t;
  }
  // The authority is asked only when no fixed token matched. Its holder is stored in the call
  // before token points at it, because it has to live as long as the request is being handled.
  if (!call.token && authority_) {
    call.oauthHolder = authority_->holder(presented);
    if (call.oauthHolder) call.token = &*call.oauthHolder;
  }
  // A token whose user is not in the store is treated like an unknown one. Inside the API root the
  // answer is 401 even for a path that no route has, while elsewhere it is 404.
  std::optional<Record> user =
      call.token ? store_.stored("users", call.token->userId) : std::nullopt;
  if (!user) {
    if (!req.path.starts_with(catalog::kApiRoot)) return notFound();
    Response r = detail(401, "Invalid token.");
    r.headers.set("WWW-Authenticate", "Bearer realm=\"api\"");
    return r;
  }
  call.user = std::move(*user);
  if (auto refused = chooseOrganisation(call)) return *refused;
  return dispatch(call);
}

// The caller's organisations come from the user record; `org-id` picks one of them, and the
// first is the default.
std::optional<Response> Service::chooseOrganisation(Call& call) {
  for (const json& o : call.user.data.value("_orgs", json::array())) {
    if (o.is_number_integer()) call.orgs.push_back(o.get<std::int64_t>());
  }
  // This keeps orgs from being empty, which the front() calls here and in me rely on.
  if (call.orgs.empty()) call.orgs.push_back(call.user.org);
  call.org = call.orgs.front();
  auto wanted = call.query.first("org-id");
  // An empty org-id counts as absent. For a caller with organisations 1 and 4, org-id=4 selects 4,
  // org-id=x gives 400 and org-id=2 gives 403.
  if (!wanted || wanted->empty()) return std::nullopt;
  auto id = positiveId(*wanted);
  if (!id) return reply(400, {{"org-id", {"A valid integer is required."}}});
  if (std::find(call.orgs.begin(), call.orgs.end(), *id) == call.orgs.end()) {
    return detail(403, "You do not have permission to perform this action.");
  }
  call.org = *id;
  return std::nullopt;
}

Response Service::dispatch(const Call& call) const {
  const std::string& path = call.req.path;
  const std::string& method = call.req.method;
  using Special = Response (Service::*)(const Call&) const;
  static const std::vector<std::pair<std::string, Special>> specials = {
      {std::string(catalog::kMePath), &Service::me},
      {std::string(catalog::kAccessPath), &Service::mcpAccess},
      {std::string(catalog::kSearchPath), &Service::search},
  };
  // Fixed paths are compared whole and before the routes, and they answer GET alone.
  for (const auto& [p, fn] : specials) {
    if (path != p) continue;
    if (method != "GET") return methodNotAllowed(method, {"GET"});
    return (this->*fn)(call);
  }
  auto m = match(path);
  if (!m) return notFound();
  const Route& route = *m->first;
  if (!m->second) {
    // verbs is a set of bits, and a method is served only if the route's bit for it is on.
    // Otherwise Allow is worked out from the same bits, so the header agrees with what is served.
    if (method == "GET" && (route.verbs & catalog::kList)) return list(call, route);
    if (method == "POST" && (route.verbs & catalog::kCreate))
      return write(call, route, std::nullopt);
    std::vector<std::string> allowed;
    if (route.verbs & catalog::kList) allowed.push_back("GET");
    if (route.verbs & catalog::kCreate) allowed.push_back("POST");
    return methodNotAllowed(method, allowed);
  }
  // A segment that is no positive number is answered with 404 whatever the method, since this
  // comes before the verb checks.
  auto id = positiveId(*m->second);
  if (!id) return notFound();
  if (method == "GET" && (route.verbs & catalog::kShow)) return show(call, route, *id);
  if (method == "PATCH" && (route.verbs & catalog::kUpdate)) return write(call, route, *id);
  std::vector<std::string> allowed;
  if (route.verbs & catalog::kShow) allowed.push_back("GET");
  if (route.verbs & catalog::kUpdate) allowed.push_back("PATCH");
  return methodNotAllowed(method, allowed);
}

// Filters, leftover query keys and the organisation decide which rows the store returns. Ordering
// comes next and paging last, because a page is cut from the sorted whole; count is therefore the
// number of all matches, not of the rows on the page.
Response Service::list(const Call& call, const Route& route) const {
  Day today = store_.today();
  std::vector<Keep> keeps;
  std::set<std::string, std::less<>> claimed(kPagingKeys.begin(), kPagingKeys.end());
  for (const Filter& f : route.filters) {
    claimed.insert(f.key);
    // The filter gets all the values of its key, or an empty list when the key is absent. An error
    // ends the request with 400, and an empty Keep means that the filter asks nothing of the rows.
    auto built = f.build(call.query.values(f.key), today);
    if (!built) return reply(400, {{f.key, {built.error().text()}}});
    if (*built) keeps.push_back(std::move(*built));
  }
  std::map<std::string, std::vector<std::string>> rest;
  // Repeated keys are gathered first, so an unclaimed key makes one test that holds all its
  // values.
  for (const auto& [k, v] : call.query.pairs()) {
    if (!claimed.contains(k)) rest[k].push_back(v);
  }
  for (auto& [k, vs] : rest) keeps.push_back(memberEquals(k, std::move(vs)));
  std::optional<std::int64_t> org = call.org;
  if (route.callerOrganisations) {
    // Such a route is not tied to the chosen organisation: the store is asked without one, and a
    // row is kept when its id is among the caller's organisations.
    org.reset();
    keeps.push_back([orgs = call.orgs](const json& r) {
      return std::find(orgs.begin(), orgs.end(), r.value("id", std::int64_t{0})) != orgs.end();
    });
  }
  std::vector<Row> records = store_.select(route.kind, org, [&](const json& r) {
    return std::all_of(keeps.begin(), keeps.end(), [&](const Keep& k) { return k(r); });
  });
  orderBy(records, call.query.first("ordering").value_or(route.defaultOrdering),
          route.orderAliases);

  // page_size goes before rows, and a bad value is passed over: page_size=abc&rows=50 gives 50.
  // The cap below applies to the default as well.
  std::size_t size =
      positiveSize(call.query.first("page_size"))
          .value_or(positiveSize(call.query.first("rows")).value_or(options_.defaultPageSize));
  size = std::min(size, options_.maxPageSize);
  // Rounds up: 45 records at 20 a page give (45 + 19) / 20 = 3. No records still make one page, so
  // page=last then asks for page 1.
  std::size_t pages = std::max<std::size_t>(1, (records.size() + size - 1) / size);
  std::optional<std::string> pageText = call.query.first("page");
  std::optional<std::size_t> number = pageText == "last" ? std::optional(pages)
                                      : pageText         ? positiveSize(pageText)
                                                         : std::optional<std::size_t>(1);
  // page=0 and page=abc leave number empty and end in the same 404 as a page that pageOf refuses.
  auto window = number ? pageOf(records.size(), {size, *number}) : std::nullopt;
  if (!window) return detail(404, "Invalid page.");

  std::string host = call.req.headers.get("Host");
  if (host.empty()) host = call.req.localAddr;
  auto link = [&](std::optional<std::size_t> page) {
    // The link repeats the whole query with just the page changed, so filters, ordering and size
    // carry over.
    Query q = call.query.with("page", page ? std::optional(std::to_string(*page)) : std::nullopt);
    std::string text = q.encode();
    return json(fmt::format("http://{}{}{}{}", host, call.req.path, text.empty() ? "" : "?", text));
  };
  json next = window->number < window->pages ? link(window->number + 1) : json();
  // From page 2 the link back leaves the page key out, which stands for page 1.
  json previous = window->number <= 1   ? json()
                  : window->number == 2 ? link(std::nullopt)
                                        : link(window->number - 1);
  // The members in the order a sorted object writes them; the page's records are written
  // where they lie in the cache, not copied into a new value first.
  std::string body = "{\"count\":" + std::to_string(records.size()) +
                     ",\"next\":" + dumpJSON(next) + ",\"previous\":" + dumpJSON(previous) +
                     ",\"results\":[";
  for (std::size_t i = window->begin; i < window->end; ++i) {
    if (i > window->begin) body += ',';
    body += dumpJSON(*records[i]);
  }
  body += "]}";
  return Response::json(200, std::move(body));
}

Response Service::show(const Call& call, const Route& route, std::int64_t id) const {
  std::int64_t org = call.org;
  if (route.callerOrganisations) {
    // Here an id is itself an organisation, so it is checked against the caller's list and then
    // used as the organisation to look in. One outside the list gets the same 404 as one that does
    // not exist.
    if (std::find(call.orgs.begin(), call.orgs.end(), id) == call.orgs.end()) return notFound();
    org = id;
  }
  auto record = store_.get(route.kind, org, id);
  return record ? reply(200, *record) : notFound();
}

Response Service::write(const Call& call, const Route& route,
                        std::optional<std::int64_t> id) const {
  // token is set by now, because handle turns away a request without a user, and a user is found
  // only through a token. The check comes before the body is read, so a read-only caller gets 403
  // even for bad JSON.
  if (!call.token->writes) return detail(403, "You do not have permission to perform this action.");
  json body = json::object();
  // A body of blanks alone counts as an empty object and not as a parse error.
  if (call.req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    // Too deep a body would only be walked recursively later; it is refused like bad JSON.
    auto parsed = textfmt::parseOutsideJSON(call.req.body);
    if (!parsed) {
      return detail(400, core::find<textfmt::JSONOverBound>(parsed.error())
                             ? "JSON parse error - the body is nested too deeply."
                             : "JSON parse error - the body is not valid JSON.");
    }
    body = std::move(*parsed);
  }
  // The id decides between the two: with one it is an update answered by 200, without one a create
  // answered by 201. A failure brings its own status and body.
  WriteResult done = id ? store_.update(route.kind, call.org, *id, body)
                        : store_.create(route.kind, call.org, body);
  if (!done) {
    const WriteFailure& refused = failureOf(done.error());
    return reply(refused.status, refused.body);
  }
  return reply(id ? 200 : 201, *done);
}

Response Service::me(const Call& call) const {
  // The user is read from their home organisation and not from the one org-id chose, so a valid
  // org-id does not change the answer.
  auto user = store_.get("users", call.user.org, call.user.data.value("id", std::int64_t{0}));
  if (!user) return notFound();
  json orgs = json::array();
  for (std::int64_t o : call.orgs) {
    // A company is looked up with its id as the organisation too, hence the id twice.
    // Organisations without a company record are left out of orgs; if none is left, org falls back
    // to the bare id of the first.
    if (auto c = store_.get("companies", o, o)) {
      orgs.push_back({{"id", o}, {"name", (*c)["name"]}, {"currency_code", (*c)["currency_code"]}});
    }
  }
  (*user)["org"] = orgs.empty() ? json{{"id", call.orgs.front()}} : orgs.front();
  (*user)["orgs"] = orgs;
  return reply(200, *user);
}

Response Service::mcpAccess(const Call& call) const {
  // With the access control switched off, or for a legacy token, the answer is the same as for an
  // unknown path.
  if (!options_.mcpAccessControl || call.token->legacy) return notFound();
  if (call.token->mode == "off") {
    return reply(403, {{"code", "mcp_disabled"},
                       {"detail", "MCP access is turned off for this organisation."}});
  }
  const json& u = call.user.data;
  return reply(200, {{"mode", call.token->mode},
                     {"user",
                      {{"id", u.value("id", std::int64_t{0})},
                       {"email", u.value("email", "")},
                       {"is_active", u.value("active", false)}}}});
}

// Groups of matches across the named record kinds, as the web app's global search shows them.
Response Service::search(const Call& call) const {
  // The type of a match is its kind's search type; suppliers come back too, under a type
  // the catalogue gives no kind because nothing resolves it.
  struct Group {
    const char* group;
    catalog::Kind kind;
    std::vector<std::string> paths;
    Check keep;
    std::string_view type = {};  // the catalogue's when empty
  };
  auto any = [](const json&, Day) { return true; };
  using K = catalog::Kind;
  // Projects and quotes come from the same records and are split by accepted: set means project,
  // null means quote, so a record lands in just one of the two. The order here is that of the
  // answer.
  const std::vector<Group> groups = {
      {"Projects",
       K::projects,
       {"reference", "name", "client.name"},
       [](const json& r, Day) { return !member(r, "accepted").is_null(); }},
      {"Quotes",
       K::quotes,
       {"reference", "name", "client.name"},
       [](const json& r, Day) { return member(r, "accepted").is_null(); }},
      {"Clients", K::clients, {"name"}, any},
      {"Contacts", K::contacts, {"name", "email"}, any},
      {"Staff", K::users, {"name", "email"}, any},
      {"Suppliers", K::suppliers, {"name"}, any, "supplier"},
  };
  constexpr std::size_t kPerGroup = 25;
  // query is used whenever it is present, even when empty, so query=&search=roof looks for
  // nothing. Blank text gives an empty list and does not match everything.
  std::string text = call.query.first("query").value_or(call.query.first("search").value_or(""));
  json out = json::array();
  if (text.find_first_not_of(" \t") == std::string::npos) return reply(200, out);
  Day today = store_.today();
  for (const Group& g : groups) {
    // The qualified name is needed because search alone would mean this member function. It makes
    // the same kind of filter that the lists use, fed with the text as its single value.
    Keep words = *Filter(quorvel::sandbox::search(g.paths)).build({text}, today);
    const Route& route = routeTable()[static_cast<std::size_t>(g.kind)];
    std::string_view type = g.type.empty() ? catalog::row(g.kind).searchType : g.type;
    std::vector<Row> found = store_.select(
        route.kind, call.org, [&](const json& r) { return g.keep(r, today) && words(r); });
    if (found.empty()) continue;
    json values = json::array();
    // The cap comes after the selection: 40 matches give the first 25 the store returned.
    for (std::size_t i = 0; i < found.size() && i < kPerGroup; ++i) {
      const json& r = *found[i];
      std::string name = r.value("name", "");
      // A text reference goes in front of the name: reference R-7 and name Roof give "R-7 · Roof".
      // Without one the name stands alone.
      if (r.contains("reference") && r["reference"].is_string()) {
        name = r["reference"].get<std::string>() + " · " + name;
      }
      values.push_back({{"type", type}, {"id", r["id"]}, {"name", name}});
    }
    out.push_back({{"group", g.group}, {"values", std::move(values)}});
  }
  return reply(200, out);
}

}  // namespace quorvel::sandbox
