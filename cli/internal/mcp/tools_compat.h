// tools_compat: `search` and `fetch`, the plain-named pair that some MCP clients expect.
//
// `search` answers matches with string ids of the form type:number (project:1042) and `fetch`
// takes such an id back and answers the record as the REST API returns it, JSON-encoded, with a
// title and a link into the web app. Both sit on the same search and entity table as
// quorvel_search (tools_intent.h). An id that does not parse, or names a type outside the
// table, is refused before any client is made.
//
// Handlers keep no state; each call obtains its own client from the factory, and every failure
// goes through toolError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/mcp/server.h"
#include "cli/pkg/mcpserver/record.h"

namespace quorvel::mcp {

struct compatSearchInput {
  std::string Query = {};

  static auto fields() {
    return mcpserver::fields(mcpserver::field(
        &compatSearchInput::Query, "query",
        "Search terms: a project reference or name, a client, contact or staff name."));
  }
};

struct compatSearchResult {
  std::string ID = {};
  std::string Title = {};
  std::string URL = {};

  static auto fields() {
    using R = compatSearchResult;
    return mcpserver::fields(
        mcpserver::field(&R::ID, "id",
                         "Pass to fetch. Of the form type:number, for example project:1042"),
        mcpserver::field(&R::Title, "title"),
        mcpserver::field(&R::URL, "url", "Link to the record in the Quorvel web app"));
  }
};

struct compatSearchOutput {
  std::vector<compatSearchResult> Results = {};

  static auto fields() {
    return mcpserver::fields(mcpserver::field(&compatSearchOutput::Results, "results"));
  }
};

struct compatFetchInput {
  std::string ID = {};

  static auto fields() {
    return mcpserver::fields(mcpserver::field(&compatFetchInput::ID, "id",
                                              "An id returned by search, of the form "
                                              "type:number, for example project:1042 or "
                                              "client:42"));
  }
};

struct compatFetchOutput {
  std::string ID = {};
  std::string Title = {};
  std::string Text = {};
  std::string URL = {};
  mcpserver::Object Metadata = {};

  static auto fields() {
    using R = compatFetchOutput;
    return mcpserver::fields(
        mcpserver::field(&R::ID, "id"), mcpserver::field(&R::Title, "title"),
        mcpserver::field(&R::Text, "text", "The record as the REST API returns it, JSON-encoded"),
        mcpserver::field(&R::URL, "url"), mcpserver::field(&R::Metadata, "metadata"));
  }
};

// A parsed type:number id.
struct compatID {
  std::string Type;
  std::int64_t Number = 0;
};

// Parses an id of the form type:number, white space around it ignored. The number is a
// positive decimal integer (a sign is accepted, blanks are not); the type is one of the entity
// table's. Failures are usage Errors that quote what was wrong.
core::result<compatID> parseCompatID(std::string_view id);

// "reference name" when the record has both as texts, the name alone when it has only that,
// otherwise "type number".
std::string compatTitle(std::string_view type, std::int64_t number, const nlohmann::json& record);

// Register search and fetch.
void registerCompatSearchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory);
void registerFetchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory);

}  // namespace quorvel::mcp
