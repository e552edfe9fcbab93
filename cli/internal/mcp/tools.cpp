/*
 * Holds the quorvel_whoami tool and the step by which a tool call obtains its API client. A call
 * runs from the factory to the client and on to the backend's user record, and a failure at either
 * stage leaves as a tool error.
 */
#include "cli/internal/mcp/tools.h"

#include "cli/internal/mcp/errors.h"

namespace quorvel::mcp {
namespace {

struct whoamiOutput {
  std::int64_t ID = 0;
  std::string Email;
  bool IsActive = false;

  static auto fields() {
    return mcpserver::fields(
        mcpserver::field(&whoamiOutput::ID, "id", "Quorvel user id"),
        mcpserver::field(&whoamiOutput::Email, "email", "Sign-in email address"),
        mcpserver::field(&whoamiOutput::IsActive, "is_active",
                         "False when the account is disabled"));
  }
};

}  // namespace

core::result<client::Client> clientForCall(const ClientFactory& factory, const core::Context& ctx,
                                           const mcpserver::Request& req) {
  auto c = factory(ctx, req);
  // Converted here, once, so callers pass the error on as it is.
  if (!c) return core::fail(toolError(c.error()));
  return c;
}

void registerWhoami(mcpserver::ServerBuilder& b, const ClientFactory& factory) {
  // The handler captures the factory by value, since it runs long after this function has
  // returned.
  b.addTool<mcpserver::NoInput, whoamiOutput>(
      {.name = "quorvel_whoami",
       .title = "Who am I",
       .description = "Return the Quorvel user the current token belongs to. Call it first to "
                      "confirm the connection works and to learn the id and email you are acting "
                      "as.",
       .annotations = readOnlyAnnotations()},
      [factory](const core::Context& ctx,
                const mcpserver::Request& req) -> core::result<whoamiOutput> {
        auto c = clientForCall(factory, ctx, req);
        // Not wrapped in toolError again, unlike the Whoami failure below, which comes straight
        // from the client.
        if (!c) return core::fail(c.error());
        auto me = c->Whoami(ctx);
        if (!me) return core::fail(toolError(me.error()));
        return whoamiOutput{me->ID, me->Email, me->IsActive};
      });
}

}  // namespace quorvel::mcp
