/*
 * Turns a fixed table of create, update and completion tools into registry rows whose registrars
 * add the tools to an MCP server. When a tool is called, its handler first runs a request builder
 * that checks the input and yields a method, path, query and body, and only then does performWrite
 * decide what becomes of it. The preview, the refusal and the real send thus work from the same
 * built request, and invalid input fails even on a dry run. Backend access is confined to
 * sendWrite, which is reached only when confirm is set and dry_run is not.
 */
#include "cli/internal/mcp/tools_write.h"

#include "cli/pkg/civil/civil.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// Goes out when both flags are false, which is their default, so a call that leaves them out is
// refused.
constexpr const char* kRefusal =
    "set confirm: true to perform this write, or dry_run: true to preview it";

// Selects the tool's name suffix, its base path and the input record and builder behind it. A new
// value needs a branch in each of those places in writeToolRows.
enum class writeKind { create, update, complete };

// One tool as plain data. The resource supplies both the name prefix and the path, so the two
// can't point at different collections.
struct writeRow {
  const char* title;
  const char* description;
  writeKind kind;
  catalog::Kind resource;  // its collection takes a create, its records an update or completion
};

// What every write tool's description ends with.
constexpr const char* kGateNote = " Requires confirm: true; use dry_run: true to preview.";

// The write tools in registration order; each description is followed by kGateNote.
constexpr writeRow kWriteTools[] = {
    {"Create a client",
     "Create a client (customer organisation or person). data takes the fields of "
     "quorvel_clients_get: name is required; common extras are entity_type, email, phone, "
     "address, manager_id, category_id, tags and notes.",
     writeKind::create, catalog::Kind::clients},
    {"Update a client",
     "Change fields on an existing client by id (PATCH: only the fields in data change). Set "
     "inactive to a date to deactivate, or null to reactivate.",
     writeKind::update, catalog::Kind::clients},
    {"Create a project",
     "Create a project or quote. data takes the fields of quorvel_projects_get: name and "
     "client_id are required; common extras are category_id, manager_id, contact_id, deadline, "
     "details, notes and tags. A new project is a quote until a quote item on it is accepted; "
     "phase is derived from its dates, never set directly.",
     writeKind::create, catalog::Kind::projects},
    {"Update a project",
     "Change fields on an existing project or quote by id (PATCH). Lifecycle moves are date "
     "fields: set delivered, invoiced, abandoned or suspended to a date, or null to undo.",
     writeKind::update, catalog::Kind::projects},
    {"Create a task",
     "Create a task on a quote item. data takes the fields of quorvel_tasks_get: name and "
     "quote_item_id are required; common extras are start and end (YYYY-MM-DD, end defaults to "
     "start), type_id, user_ids, hours, details and tags. The quote item must not be closed.",
     writeKind::create, catalog::Kind::tasks},
    {"Update a task",
     "Change fields on an existing task by id (PATCH): dates, name, user_ids, hours, details, "
     "tags, type_id. Set closed to null to reopen a completed task.",
     writeKind::update, catalog::Kind::tasks},
    {"Complete a task",
     "Mark a task complete by setting its closed date (today unless closed is given).",
     writeKind::complete, catalog::Kind::tasks},
    {"Create a diary entry",
     "Log time: create a diary (timesheet) entry. data takes the fields of quorvel_diary_get: "
     "task_id, user_id, start and end (ISO 8601 date-times) are required; common extras are "
     "details, breaks, travel and mileage. hours is computed from start, end and breaks.",
     writeKind::create, catalog::Kind::diary},
    {"Update a diary entry",
     "Change fields on an existing diary entry by id (PATCH): start, end, breaks, details, "
     "task_id. Editing another user's entry needs the permission and a modified_notes comment.",
     writeKind::update, catalog::Kind::diary},
};

// Builders report bad input through this, so every such failure carries the Usage code; a cause is
// passed only when a lower-level check has its own explanation.
core::error usage(std::string message, std::optional<core::error> cause = std::nullopt) {
  return client::Wrap(client::ErrorCode::Usage, std::move(message), std::move(cause));
}

// Sends the request once and answers the backend's object ({} for an empty body).
core::result<mcpserver::Object> sendWrite(const ClientFactory& factory, const core::Context& ctx,
                                          const mcpserver::Request& req, const writeRequest& w) {
  auto c = clientForCall(factory, ctx, req);
  if (!c) return core::fail(c.error());
  auto body = c->Do(ctx, w.Method, w.Path, w.Query, w.Body);
  if (!body) return core::fail(toolError(body.error()));
  // This must come before parsing, because an empty string is not valid JSON and a successful
  // write without a body would be reported as a decode failure.
  if (body->empty()) return mcpserver::Object{};
  auto parsed = client::parseJSON(*body);
  // Valid JSON of the wrong kind, such as an array, is turned into a failed result here so that it
  // shares the "decode response" wrapping below with malformed JSON. By then the backend has
  // already answered the request, so this error does not mean that the write was not applied.
  if (parsed && !parsed->is_object()) {
    parsed = core::fail("response is a JSON " + std::string(client::jsonKind(*parsed)) +
                        ", not an object");
  }
  if (!parsed) {
    return core::fail(
        toolError(client::Wrap(client::ErrorCode::Generic, "decode response", parsed.error())));
  }
  return mcpserver::toObject(*parsed);
}

}  // namespace

nlohmann::json writeRequest::preview() const {
  return {{"method", Method}, {"path", Path}, {"body", Body}};
}

// Only the number of members is checked: {"notes": null} passes and is sent with its null, while
// {} is rejected. Field names and required fields are not examined here.
core::result<writeRequest> createRequest(const std::string& path, const createInput& in) {
  if (in.Data.empty()) return core::fail(usage("data must carry at least one field"));
  return writeRequest{"POST", path, in.query(), mcpserver::toJSONObject(in.Data)};
}

// The path must already end in a slash, since the id is appended directly: "/api/tasks/" with id
// 42 gives "/api/tasks/42/". The id check also catches a record left at its default of 0.
core::result<writeRequest> updateRequest(const std::string& path, const updateInput& in) {
  if (in.ID <= 0) return core::fail(usage("id is required"));
  if (in.Data.empty()) return core::fail(usage("data must carry at least one field"));
  return writeRequest{"PATCH", path + std::to_string(in.ID) + "/", in.query(),
                      mcpserver::toJSONObject(in.Data)};
}

core::result<writeRequest> completeRequest(const completeInput& in, const core::System& sys) {
  if (in.ID <= 0) return core::fail(usage("id is required"));
  std::string closed = in.Closed;
  // An empty string counts as not given. Only a caller's own date needs checking, and the problem
  // found becomes the cause of the usage error.
  if (closed.empty()) {
    closed = civil::formatDate(civil::today(sys));
  } else if (auto problem = civil::dateProblem(closed)) {
    return core::fail(usage("closed must be a date in YYYY-MM-DD form", core::error(*problem)));
  }
  return writeRequest{"PATCH", catalog::itemPath(catalog::Kind::tasks, in.ID), in.query(),
                      nlohmann::json{{"closed", closed}}};
}

mcpserver::ToolAnnotations writeAnnotations(bool destructive) {
  mcpserver::ToolAnnotations a;
  // A false idempotent or read-only hint is the protocol's default and stays off the wire.
  a.destructiveHint = destructive;
  // Repeating a PATCH with the same body sets the same values again, whereas repeating a create
  // POST would ask for another record, so the hint is tied to the destructive flag.
  if (destructive) a.idempotentHint = true;
  a.openWorldHint = false;
  return a;
}

core::result<mcpserver::Object> performWrite(const ClientFactory& factory, const core::Context& ctx,
                                             const mcpserver::Request& req, const writeGate& gate,
                                             const writeRequest& w) {
  // Tested before Confirm, so a call with both flags true gets a preview and sends nothing. The
  // added dry_run member distinguishes that answer from a backend record.
  if (gate.DryRun) {
    nlohmann::json p = w.preview();
    p["dry_run"] = true;
    return mcpserver::toObject(p);
  }
  if (gate.Confirm) return sendWrite(factory, ctx, req, w);
  // Built by hand as a ToolError, not through usage(), because the request has to travel in
  // Details, where the client can inspect it before calling again with confirm.
  ToolError refusal;
  refusal.Code = "usage";
  refusal.Message = kRefusal;
  refusal.Details = w.preview();
  return core::fail(toError(std::move(refusal)));
}

// Registers the tool as non-destructive, since it adds a record and changes no existing one. The
// path is moved into the builder, which keeps its own copy for as long as the tool exists.
void createTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
                std::string path) {
  writeTool<createInput>(
      b, factory, std::move(def), false,
      [path = std::move(path)](const createInput& in) { return createRequest(path, in); });
}

// Takes the base path of single records, to which updateRequest adds the id, and registers the
// tool as destructive because existing values are overwritten.
void updateTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, mcpserver::ToolInfo def,
                std::string path) {
  writeTool<updateInput>(
      b, factory, std::move(def), true,
      [path = std::move(path)](const updateInput& in) { return updateRequest(path, in); });
}

std::vector<toolRow> writeToolRows() {
  std::vector<toolRow> rows;
  for (const writeRow& row : kWriteTools) {
    const char* verb = row.kind == writeKind::create   ? "create"
                       : row.kind == writeKind::update ? "update"
                                                       : "complete";
    // The same name goes into the tool definition and the registry row, so looking up a row and
    // calling its tool use one spelling.
    std::string name = toolName(catalog::row(row.resource).key, verb);
    mcpserver::ToolInfo def{
        .name = name, .title = row.title, .description = std::string(row.description) + kGateNote};
    std::string path(row.kind == writeKind::create ? catalog::path(row.resource)
                                                   : catalog::recordBase(row.resource));
    toolRow r{.name = name, .family = toolFamily::write, .modes = toolModes::readWrite};
    switch (row.kind) {
      case writeKind::create:
        r.shape = verb;
        // The definition and path are captured by value because they are locals of this loop pass,
        // while the registrar runs after it has ended. Each run passes on copies, so the row can
        // register its tool on more than one server.
        r.add = [def, path](mcpserver::ServerBuilder& b, const ClientFactory& f,
                            const core::System&) { createTool(b, f, def, path); };
        break;
      case writeKind::update:
        r.shape = verb;
        r.add = [def, path](mcpserver::ServerBuilder& b, const ClientFactory& f,
                            const core::System&) { updateTool(b, f, def, path); };
        break;
      case writeKind::complete:
        r.shape = verb;
        r.add = [def](mcpserver::ServerBuilder& b, const ClientFactory& f,
                      const core::System& sys) {
          // The clock is held by reference and read at each call, so a server running past
          // midnight UTC picks up the new date. The System given to the registrar must therefore
          // outlive the registered tool.
          writeTool<completeInput>(b, f, def, true, [&sys](const completeInput& in) {
            return completeRequest(in, sys);
          });
        };
        break;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace quorvel::mcp
