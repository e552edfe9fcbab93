// The type:number ids that the search tool hands out and fetch takes back from callers.
//
// Properties: an id that parses names a positive number, and the canonical text of what it
// parsed to parses to the same.
#include <string>

#include "cli/internal/mcp/tools_compat.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s = fuzz::text(data, size);
  auto id = quorvel::mcp::parseCompatID(s);
  if (!id) return 0;
  FUZZ_CHECK(id->Number > 0, s);
  std::string canonical = id->Type + ":" + std::to_string(id->Number);
  auto again = quorvel::mcp::parseCompatID(canonical);
  FUZZ_CHECK(again && again->Type == id->Type && again->Number == id->Number, canonical);
  return 0;
}
