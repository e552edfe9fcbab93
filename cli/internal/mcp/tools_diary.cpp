/*
 * Fetches one page of diary entries for a window of days ending today and shapes them for the
 * answer. The window and the user go into the query first, then the project or client filter,
 * which can end the call early with no entries. Otherwise the page is fetched, decoded and
 * converted, and a client filter also supplies the client shown on the entries.
 */
#include "cli/internal/mcp/tools_diary.h"

#include <algorithm>

#include "cli/internal/mcp/tools.h"
#include "cli/pkg/quorvelclient/catalog.h"

namespace quorvel::mcp {

core::result<diaryRecentOutput> recentDiary(const core::Context& ctx, const client::Client& c,
                                            const diaryRecentInput& in, civil::Day today) {
  diaryRecentOutput out;
  // Zero or less means the default, and larger values are capped: 91 becomes 90.
  const std::int64_t window = in.Days <= 0 ? 7 : std::min<std::int64_t>(in.Days, 90);
  client::Query q = diaryWindowQuery(in.Scope.OrgID, window, today);
  if (in.UserID > 0) setList(q, "user-ids[]", std::vector{in.UserID});
  // Adds project ids to q, so it must run before q is moved into fetchPage.
  auto filter = filterByProjects(ctx, c, q, in.Scope.OrgID, in.ProjectID, in.ClientID);
  if (!filter) return core::fail(filter.error());
  // Going on without project ids would ask for everybody's entries.
  if (filter->NoProjects) return out;

  const std::int64_t rows = in.Limit <= 0 ? 50 : std::min<std::int64_t>(in.Limit, 200);
  auto page = fetchPage(ctx, c, catalog::path(catalog::Kind::diary), std::move(q),
                        paging{.Rows = rows, .Cursor = in.Cursor});
  if (!page) return core::fail(page.error());
  auto decoded = decodeRows<diaryRow>(page->Rows);
  if (!decoded) return core::fail(decoded.error());
  // No result is checked here: if the lookup fails, the name stays empty.
  if (filter->Client) nameClient(ctx, c, in.Scope.OrgID, *filter->Client);
  out.Entries = toDiaryOut(*decoded, filter->Client);
  out.NextCursor = std::move(page->NextCursor);
  return out;
}

void registerDiaryRecentTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                             const core::System& sys) {
  datedTool<diaryRecentInput, diaryRecentOutput>(
      b, factory, sys,
      {.name = "quorvel_diary_recent",
       .title = "Recent diary entries",
       .description = "Diary (timesheet) entries from the last few days, newest first, with "
                      "author, project, task, hours and a short summary of the details. Filter "
                      "by client, project or user."},
      recentDiary);
}

}  // namespace quorvel::mcp
