// tools_diary: quorvel_diary_recent, the diary (timesheet) entries of the last few days, newest
// first, page by page.
//
// `recentDiary` does the work for the tool and for the diary resource (resources.h): one window
// of days ending today, optionally narrowed to one project, one client's projects or one user,
// paged by the backend under the cursor rules of cursor.h. The window is part of the query, so
// a cursor is valid only on the UTC date it was made. Its failures are plain (the tool passes
// them through toolError, the resource returns them as they are); only the request for the
// client's name may fail without failing the call. Stateless; one Client per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/internal/mcp/api.h"
#include "cli/internal/mcp/rows.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

struct diaryRecentInput {
  scope Scope = {};
  std::int64_t Days = 0;
  std::int64_t Limit = 0;
  std::int64_t ClientID = 0;
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  std::string Cursor = {};

  static auto fields() {
    using R = diaryRecentInput;
    using mcpserver::optionalField;
    return mcpserver::fields(
        mcpserver::embed(&R::Scope),
        optionalField(&R::Days, "days", "Window ending today, 1 to 90 days. Default 7."),
        optionalField(&R::Limit, "limit", "Entries per page, 1 to 200. Default 50."),
        optionalField(&R::ClientID, "client_id", "Only entries on this client's projects"),
        optionalField(&R::ProjectID, "project_id", "Only entries on this project"),
        optionalField(&R::UserID, "user_id", "Only entries by this user"),
        optionalField(&R::Cursor, "cursor",
                      "next_cursor from a previous call, with the same filters"));
  }
};

struct diaryRecentOutput {
  std::vector<diaryEntryOut> Entries = {};
  std::string NextCursor = {};

  static auto fields() {
    using R = diaryRecentOutput;
    return mcpserver::fields(mcpserver::field(&R::Entries, "entries", "Newest first"),
                             mcpserver::optionalField(&R::NextCursor, "next_cursor"));
  }
};

core::result<diaryRecentOutput> recentDiary(const core::Context& ctx, const client::Client& c,
                                            const diaryRecentInput& in, civil::Day today);

void registerDiaryRecentTool(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                             const core::System& sys = core::realSystem());

}  // namespace quorvel::mcp
