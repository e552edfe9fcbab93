// What the tool families share: the client for a call, the dated read-only tool, and
// quorvel_whoami. The tools themselves are listed in the tool registry (registry.h).
#pragma once

#include <functional>
#include <utility>

#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/server.h"
#include "cli/pkg/civil/civil.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

// quorvel_whoami.
void registerWhoami(mcpserver::ServerBuilder& b, const ClientFactory& factory);

// The client for one call, its failure already a ToolError.
core::result<client::Client> clientForCall(const ClientFactory& factory, const core::Context& ctx,
                                           const mcpserver::Request& req);

template <class In, class Out>
using datedFn = std::function<core::result<Out>(const core::Context&, const client::Client&,
                                                const In&, civil::Day)>;

// Registers a read-only tool whose answer depends on the date: its client from the factory,
// today read once per call from the clock of `sys` (which must outlive the server), and every
// failure through toolError.
template <class In, class Out>
void datedTool(mcpserver::ServerBuilder& b, const ClientFactory& factory, const core::System& sys,
               mcpserver::ToolInfo def, datedFn<In, Out> run) {
  def.annotations = readOnlyAnnotations();
  b.addTool<In, Out>(
      std::move(def),
      [factory, &sys, run = std::move(run)](const core::Context& ctx, const mcpserver::Request& req,
                                            const In& in) -> core::result<Out> {
        auto c = clientForCall(factory, ctx, req);
        if (!c) return core::fail(c.error());
        auto out = run(ctx, *c, in, civil::today(sys));
        if (!out) return core::fail(toolError(out.error()));
        return out;
      });
}

}  // namespace quorvel::mcp
