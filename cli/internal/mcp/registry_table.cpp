// Prints the tool registry as a JSON array of {"name","modes"}, in registration order, for the
// tests that drive the built server from outside (tests/interop): they read what each mode must
// list from here instead of keeping a copy. "modes" is "every", "read_write" (the tools that
// change data) or "full" (the composite tools).
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/internal/mcp/registry.h"

namespace {

const char* modesName(quorvel::mcp::toolModes modes) {
  using quorvel::mcp::toolModes;
  return modes == toolModes::every       ? "every"
         : modes == toolModes::readWrite ? "read_write"
                                         : "full";
}

}  // namespace

int main() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const quorvel::mcp::toolRow& row : quorvel::mcp::toolRegistry()) {
    rows.push_back({{"name", row.name}, {"modes", modesName(row.modes)}});
  }
  std::string text = rows.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
