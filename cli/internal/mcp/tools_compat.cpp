/*
 * Offers search and fetch as a pair joined by a string id. Search writes each match as
 * type:number, and fetch parses that text, looks up the type's API path, reads the record and
 * returns it as JSON text with a title and link. Parsing comes before the client is obtained, so a
 * malformed id costs no backend request.
 */
#include "cli/internal/mcp/tools_compat.h"

#include <charconv>

#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/tools.h"
#include "cli/internal/mcp/tools_intent.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::mcp {
namespace {

// A positive decimal integer with an optional sign and nothing else; nothing otherwise (also
// when it does not fit 64 bits).
std::optional<std::int64_t> positiveNumber(std::string_view s) {
  bool negative = false;
  // At most one sign is taken off. "+7" goes on to give 7, while "-7" is remembered as negative
  // and refused at the end.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Must come before from_chars, which accepts a minus sign of its own: "+-7" would otherwise
  // yield -7. It also refuses blanks and a lone sign.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return {};
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A value too large for 64 bits, such as 9223372036854775808, sets ec; "0" and "-0" are refused
  // through n == 0.
  if (ec != std::errc() || end != s.data() + s.size() || negative || n == 0) return {};
  return n;
}

// "client, contact, project, quote, user": the types an id may name.
std::string typeNames() {
  std::string out;
  for (const entityType& e : entityTypes()) {
    if (!out.empty()) out += ", ";
    out += e.Type;
  }
  return out;
}

// A record that is no object, a missing member and a member of another type all give the empty
// string, which compatTitle takes as absent.
std::string textMember(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return {};
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void registerCompatSearchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory) {
  b.addTool<compatSearchInput, compatSearchOutput>(
      {.name = "search",
       .title = "Search Quorvel (ChatGPT compatibility)",
       .description = "Find Quorvel projects, quotes, clients, contacts and staff by name or "
                      "reference. Returns ids for fetch. Prefer quorvel_search where available: "
                      "it also returns the entity type and numeric id.",
       .annotations = readOnlyAnnotations()},
      [factory](const core::Context& ctx, const mcpserver::Request& req,
                const compatSearchInput& in) -> core::result<compatSearchOutput> {
        // The text is measured trimmed but sent as given, and only for the default organisation.
        auto found =
            searchForTool(factory, ctx, req, textfmt::trimSpace(in.Query), {}, in.Query, 20);
        if (!found) return core::fail(found.error());
        compatSearchOutput out;
        for (searchResult& r : found->Results) {
          // Type "project" with id 1042 becomes "project:1042", the form parseCompatID reads back.
          // Name and URL are moved out, as the found results are not used again.
          out.Results.push_back(
              {r.EntityType + ":" + std::to_string(r.ID), std::move(r.Name), std::move(r.URL)});
        }
        return out;
      });
}

void registerFetchTool(mcpserver::ServerBuilder& b, const ClientFactory& factory) {
  b.addTool<compatFetchInput, compatFetchOutput>(
      {.name = "fetch",
       .title = "Fetch a Quorvel record (ChatGPT compatibility)",
       .description = "Full detail of one record by the id search returned (type:number). "
                      "Prefer the quorvel_<resource>_get tools where available.",
       .annotations = readOnlyAnnotations()},
      [factory](const core::Context& ctx, const mcpserver::Request& req,
                const compatFetchInput& in) -> core::result<compatFetchOutput> {
        auto id = parseCompatID(in.ID);
        if (!id) return core::fail(toolError(id.error()));
        auto c = clientForCall(factory, ctx, req);
        if (!c) return core::fail(c.error());
        // The lookup can be dereferenced unchecked because parseCompatID has already refused types
        // that have no path.
        std::string path = std::string(*apiPathByType(id->Type)) + std::to_string(id->Number) + "/";
        auto record = c->GetObject(ctx, path);
        if (!record) return core::fail(toolError(record.error()));
        return compatFetchOutput{
            .ID = in.ID,
            .Title = compatTitle(id->Type, id->Number, *record),
            .Text = textfmt::toJSON(*record),
            .URL = frontendURL(c->BaseURL(), id->Type, id->Number),
            .Metadata = {{"entity_type", id->Type}, {"id", id->Number}},
        };
      });
}

core::result<compatID> parseCompatID(std::string_view id) {
  std::string_view trimmed = textfmt::trimSpace(id);
  // The first colon divides the id, so "project:1:2" leaves "1:2" as the number and is refused.
  // With no colon at all, number stays empty and the same error results.
  std::size_t colon = trimmed.find(':');
  std::optional<std::int64_t> number;
  if (colon != std::string_view::npos) number = positiveNumber(trimmed.substr(colon + 1));
  if (!number) {
    return core::fail(client::Wrap(
        client::ErrorCode::Usage,
        "id must be of the form type:number as returned by search, got " + textfmt::quote(id)));
  }
  // A number was parsed, so the colon was found and substr gets a real length. Only the ends of
  // the whole id were trimmed, so "project :7" keeps its blank in the type.
  std::string_view type = trimmed.substr(0, colon);
  if (!apiPathByType(type)) {
    return core::fail(
        client::Wrap(client::ErrorCode::Usage,
                     "unknown type " + textfmt::quote(type) + "; one of " + typeNames()));
  }
  return compatID{std::string(type), *number};
}

std::string compatTitle(std::string_view type, std::int64_t number, const nlohmann::json& record) {
  std::string name = textMember(record, "name"), reference = textMember(record, "reference");
  // A reference without a name is not used: for type "quote" and number 7 such a record is titled
  // "quote 7".
  if (!name.empty() && !reference.empty()) return reference + " " + name;
  if (!name.empty()) return name;
  return std::string(type) + " " + std::to_string(number);
}

}  // namespace quorvel::mcp
