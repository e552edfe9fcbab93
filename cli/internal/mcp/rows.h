// rows: what the composite tools (summaries, overdue tasks, recent diary) and the resources
// read from the backend's lists, and the output forms they share.
//
// The row records (`ref`, `projectRef`, `taskRow`, `diaryRow`, `quoteItemRow`, `projectRow`,
// `clientRow`) are decoded from one JSON object each with checks at every member: keys not
// listed are ignored, a missing key or a null gives the empty value, and a member of the wrong
// type (a number where text belongs, a fraction where an integer does) fails the row. `listRows`
// fetches one page and decodes it; `decodeRows` decodes a page already fetched; both fail as a
// whole, with the API error "decode row" (code 1), at the first row that does not decode.
//
// The output records (`refOut`, `diaryEntryOut`) are written into tool results. A `ref` becomes
// a `refOut` by the reference rule (`refOf`): null when absent or when its id is 0. Project
// references in diary entries are the exception (`projectOf`): present whenever the row has a
// project object.
//
// Everything here is stateless and works on one Client per call; failures are plain API errors
// or the client's own, which the calling tool passes through toolError. "Today" is passed in by
// the caller, who reads it once per call from the clock seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/record.h"
#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/decode.h"

namespace quorvel::mcp {

// ---- row records ---------------------------------------------------------------------------

struct ref {
  std::int64_t ID = 0;
  std::string Name = {};
};

struct projectRef {
  std::int64_t ID = 0;
  std::string Name = {};
  std::string Reference = {};
  std::optional<ref> Client = {};
};

struct taskRow {
  std::int64_t ID = 0;
  std::string Name = {};
  std::optional<std::string> Start = {};
  std::optional<std::string> End = {};
  std::optional<std::string> Closed = {};
  std::optional<projectRef> Project = {};
  std::vector<ref> Users = {};  // assigned users, in the backend's order
};

struct diaryRow {
  std::int64_t ID = 0;
  std::string Start = {};
  std::optional<std::string> End = {};
  std::optional<std::string> Hours = {};
  std::optional<std::string> Details = {};
  std::optional<ref> User = {};  // the author
  std::optional<ref> Task = {};
  std::optional<ref> QuoteItem = {};
  std::optional<projectRef> Project = {};
};

struct quoteItemProject {
  std::int64_t ID = 0;
  std::string Currency = {};
};

struct quoteItemRow {
  std::int64_t ID = 0;
  std::string Name = {};
  std::optional<std::string> Reference = {};
  bool Billable = false;
  std::optional<std::string> Accepted = {};
  std::optional<std::string> Closed = {};
  std::optional<std::string> Price = {};          // unit price
  std::optional<std::string> QuantityTotal = {};  // "quantity_total"
  std::optional<quoteItemProject> Project = {};
};

struct projectRow {
  std::int64_t ID = 0;
  std::string Reference = {};
  std::string Name = {};
  std::optional<std::string> Phase = {};
  std::optional<ref> Client = {};
  std::optional<ref> ManagedBy = {};
  std::optional<std::string> Accepted = {};
  std::optional<std::string> Deadline = {};
  std::optional<std::string> Delivered = {};
  std::optional<std::string> Quoted = {};
  std::optional<std::string> PriceAccepted = {};
  std::optional<std::string> PriceOpen = {};
  std::string Currency = {};
};

struct clientRow {
  std::int64_t ID = 0;
  std::string Name = {};
  std::int64_t ProjectsCount = 0;
  std::optional<std::string> AcceptedValue = {};
  std::optional<std::string> UnpaidValue = {};
};

// Decodes one row: an object (or null, the empty record); anything else, or a member of the
// wrong type, is an error naming the member.
core::result<void> decodeRow(const nlohmann::json& v, ref& out);
core::result<void> decodeRow(const nlohmann::json& v, projectRef& out);
core::result<void> decodeRow(const nlohmann::json& v, taskRow& out);
core::result<void> decodeRow(const nlohmann::json& v, diaryRow& out);
core::result<void> decodeRow(const nlohmann::json& v, quoteItemProject& out);
core::result<void> decodeRow(const nlohmann::json& v, quoteItemRow& out);
core::result<void> decodeRow(const nlohmann::json& v, projectRow& out);
core::result<void> decodeRow(const nlohmann::json& v, clientRow& out);

// "decode row" (code 1) with `cause`: how a row that does not decode fails a list.
core::error decodeRowFailure(const core::error& cause);

// Every row of the page, in order; the first that fails gives "decode row" (code 1) with the
// failure as its cause, and no rows.
template <class T>
core::result<std::vector<T>> decodeRows(std::span<const nlohmann::json> page);

template <class T>
struct rowsPage {
  std::vector<T> Rows = {};
  client::RowsPage Page = {};  // its Count is the total across all pages; its rows are spent
};

// Sets `rows` in the query (replacing any value), GETs one page of `path` and decodes it.
template <class T>
core::result<rowsPage<T>> listRows(const core::Context& ctx, const client::Client& c,
                                   std::string_view path, client::Query& query, std::int64_t rows);

// The ids of every project and quote of a client (abandoned, invoiced and completed ones
// included), from one answer of the quotes list, in its order.
core::result<std::vector<std::int64_t>> projectIDsForClient(const core::Context& ctx,
                                                            const client::Client& c,
                                                            std::int64_t orgID,
                                                            std::int64_t clientID);

// Project references with their clients, by id, from one answer of the quotes list; no request
// and an empty map for no ids.
core::result<std::map<std::int64_t, projectRef>> projectsByID(const core::Context& ctx,
                                                              const client::Client& c,
                                                              std::int64_t orgID,
                                                              std::span<const std::int64_t> ids);

// A JSON number truncated toward zero to an integer; 0 for any other value and for a number
// outside the 64-bit range.
std::int64_t truncatedInteger(const nlohmann::json& v);

// ---- dates ---------------------------------------------------------------------------------

// The date in the first 10 bytes of a date or timestamp text; nothing for an absent, empty or
// unreadable text.
std::optional<civil::Day> parseDate(const std::optional<std::string>& text);

// The scope query plus project-detail, ordering "-start", and date[from] .. date[to] spanning
// the `days` days before `today` and today itself.
client::Query diaryWindowQuery(std::int64_t orgID, std::int64_t days, civil::Day today);

// ---- output records ------------------------------------------------------------------------

struct refOut {
  std::int64_t ID = 0;
  std::string Name = {};

  static auto fields() {
    return mcpserver::fields(mcpserver::field(&refOut::ID, "id"),
                             mcpserver::field(&refOut::Name, "name"));
  }
};

// The reference rule: null when absent or when the id is 0.
std::optional<refOut> refOf(const std::optional<ref>& r);
// A project's id and name whenever there is a project.
std::optional<refOut> projectOf(const std::optional<projectRef>& p);

// How the overdue-task and diary tools narrow a query to projects: to one project when
// `projectID` is above 0 (the client is then ignored), else to every project of the client when
// `clientID` is above 0, which also makes the call's client reference (its name still empty).
struct projectFilter {
  bool NoProjects = false;            // the client has no project: the call answers nothing
  std::optional<refOut> Client = {};  // the client reference, when filtered by client
};
core::result<projectFilter> filterByProjects(const core::Context& ctx, const client::Client& c,
                                             client::Query& query, std::int64_t orgID,
                                             std::int64_t projectID, std::int64_t clientID);

// Fills a client reference's name from GET /api/clients/{id}/ in the organisation: the record's
// "name" when that is text, else empty. The one request whose failure is ignored: the name then
// stays empty.
void nameClient(const core::Context& ctx, const client::Client& c, std::int64_t orgID,
                refOut& client);

struct diaryEntryOut {
  std::int64_t ID = 0;
  std::string Start = {};
  std::string Hours = {};
  std::optional<refOut> Author = {};
  std::optional<refOut> Client = {};
  std::optional<refOut> Project = {};
  std::optional<refOut> Task = {};
  std::string Summary = {};

  static auto fields() {
    using R = diaryEntryOut;
    using mcpserver::field;
    return mcpserver::fields(field(&R::ID, "id"), field(&R::Start, "start", "ISO 8601 timestamp"),
                             field(&R::Hours, "hours", "Decimal hours"),
                             field(&R::Author, "author"),
                             field(&R::Client, "client", "Null when not known from the entry"),
                             field(&R::Project, "project"), field(&R::Task, "task"),
                             field(&R::Summary, "summary",
                                   "Entry details, whitespace collapsed, at most 500 characters"));
  }
};

inline constexpr std::size_t kSummaryLength = 500;

// The details with every run of Unicode white space made one blank and the ends trimmed; when
// longer than `max` code points, the first max - 1 and "…". Absent details give "".
std::string summarise(const std::optional<std::string>& details, std::size_t max);

// One entry per row, in order. Each entry's client is `client` when given, else the client of
// the row's project by the reference rule.
std::vector<diaryEntryOut> toDiaryOut(const std::vector<diaryRow>& rows,
                                      const std::optional<refOut>& client);

// ---- templates -----------------------------------------------------------------------------

template <class T>
core::result<std::vector<T>> decodeRows(std::span<const nlohmann::json> page) {
  std::vector<T> rows;
  rows.reserve(page.size());
  for (const nlohmann::json& parsed : page) {
    T row{};
    if (auto problem = decodeRow(parsed, row); !problem)
      return core::fail(decodeRowFailure(problem.error()));
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class T>
core::result<rowsPage<T>> listRows(const core::Context& ctx, const client::Client& c,
                                   std::string_view path, client::Query& query, std::int64_t rows) {
  query["rows"] = {std::to_string(rows)};
  auto page = c.ListRows(ctx, path, query);
  if (!page) return core::fail(page.error());
  auto decoded = decodeRows<T>(page->Rows);
  if (!decoded) return core::fail(decoded.error());
  page->Rows.clear();
  return rowsPage<T>{std::move(*decoded), std::move(*page)};
}

}  // namespace quorvel::mcp
