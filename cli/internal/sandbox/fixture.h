// fixture: hand-built records for the sandbox's rule tests.
//
// A `Fixture` holds an empty Store whose today is 2024-05-15, a Wednesday, at 10:00 UTC. A test
// adds the few records its rule is checked on with `add`, which stores them as given (no checks,
// as the demo seed does; ids count from 1 per kind in the order added), and asserts on those,
// so the values it expects stand in the test itself. Only the tests of the demo data itself
// (seed_test.cpp) run on seedDemoData.
//
// `request` calls a Service the way a client's request arrives, for route tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/sandbox/routes.h"
#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/core/headers.h"
#include "cli/pkg/core/system.h"

namespace quorvel::sandbox {

// The tokens of `fixtureTokens`: read-write, off and legacy sign in user 1, read-only user 2.
inline constexpr const char* kReadWrite = "fixture-read-write";
inline constexpr const char* kReadOnly = "fixture-read-only";
inline constexpr const char* kOff = "fixture-mcp-off";
inline constexpr const char* kLegacy = "fixture-legacy";

std::vector<DemoToken> fixtureTokens();

class Fixture {
 public:
  Fixture();

  // Stores `fields` as one record of `kind` in `org`; its id.
  std::int64_t add(std::string_view kind, json fields, std::int64_t org = 1);

  // The two organisations, 1 (GBP) and 2 (EUR), as company records of those ids, and the users
  // the fixture tokens sign in: 1, Alex Morgan, who works for both, and 2, Robin Reader, for the
  // first only. Call it before adding other companies or users.
  void addCallers();

  core::FakeSystem system;
  Store store{system};
};

struct Answer {
  int status;
  json body;
  core::Headers headers;
};

// `service`'s answer to one request sent to host sandbox.test:8765 with the bearer `token` (none
// when empty); the answer must be JSON.
Answer request(const Service& service, std::string method, std::string target,
               std::string body = "", std::string_view token = kReadWrite);

}  // namespace quorvel::sandbox
