// seed: the sandbox's demo data set and demo tokens.
//
// The data is a small surveying practice: staff in departments, clients with contacts,
// projects and quotes in every lifecycle phase with decimal-priced quote items, open, overdue
// and closed tasks with assignees, a month of diary entries, invoices and payments, suppliers,
// equipment, expenses, leave and schedule entries, and two organisations (GBP, and an EUR one
// with a single client). Every date is relative to the store's "today", so a fixed clock gives
// fixed data. Ids are assigned in seed order from 1 per kind; the report and tests rely on the
// ones named in seed.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/internal/sandbox/store.h"

namespace quorvel::sandbox {

// A bearer token the sandbox accepts, the user it signs in, and the MCP access it reports.
struct DemoToken {
  std::string label;  // how it is printed: read_write, read_only, off, legacy
  std::string token;
  std::int64_t userId;
  std::string mode;  // "read_write", "read_only" or "off"
  bool writes;       // may POST and PATCH
  bool legacy;       // answers as an instance without MCP access control
};

std::vector<DemoToken> demoTokens();

// Fills an empty store. `bulkProjects` adds that many accepted projects for a separate client,
// for paging and load tests.
void seedDemoData(Store& store, int bulkProjects = 0);

}  // namespace quorvel::sandbox
