// registry: every tool of the server, a row each, in the order tools/list names them.
//
// The server registers from this table (registerTools in server.h) and the tests iterate it, so
// a tool is written down once: its registrar in its family's file pair, and here its name, its
// family, the modes it appears in and the shape of its input. The generic list and get tools
// and the write tools come first, as their families derive them (tools_generic.h,
// tools_write.h); the composite tools follow, a row each in registry.cpp; quorvel_whoami is
// last.
//
// An input shape names the golden file of the tool's inputSchema under
// testdata/input_schemas/; a list tool's schema adds the filters kept under its `filters` key
// in list_filters.json.
//
// The table is built once, on first use, and never changes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/internal/mcp/server.h"
#include "cli/pkg/core/system.h"

namespace quorvel::mcp {

enum class toolFamily { generic, write, search, summary, overdue, diary, whoami };

// Where a tool appears.
enum class toolModes {
  every,      // in every mode
  readWrite,  // unless read-only: the tools that change data
  full,       // unless minimal: the composite tools
};

bool appearsIn(toolModes modes, serverMode mode);

// Registers one tool on a builder. `sys` is the clock of the tools that read today's date; it
// must outlive the server built on the builder.
using toolRegistrar =
    std::function<void(mcpserver::ServerBuilder&, const ClientFactory&, const core::System& sys)>;

struct toolRow {
  std::string name;
  toolFamily family;
  toolModes modes;
  std::string shape = {};    // the golden file of the input shape, without ".json"
  std::string filters = {};  // list tools: the key of their filters in list_filters.json
  toolRegistrar add = {};
};

// Every tool, in registration order.
std::span<const toolRow> toolRegistry();

// The name of a kind's tool: "quorvel_quote_items_list" for the key "quote-items" and "list".
std::string toolName(std::string_view kindKey, std::string_view verb);

// Registers, in table order, every tool whose row `pick` accepts.
void registerRows(mcpserver::ServerBuilder& b, const ClientFactory& factory,
                  const core::System& sys, const std::function<bool(const toolRow&)>& pick);

// A registrar for a tool that reads no clock.
template <void (*Register)(mcpserver::ServerBuilder&, const ClientFactory&)>
void withoutClock(mcpserver::ServerBuilder& b, const ClientFactory& factory, const core::System&) {
  Register(b, factory);
}

}  // namespace quorvel::mcp
