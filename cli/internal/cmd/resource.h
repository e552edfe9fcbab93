// Resource commands: one pattern (list, show, create, update) applied to every backend
// resource kind of the catalogue, the list options and their query, and the walk over paginated
// results.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::cmd {

// The path of the record a command-line id names, the id escaped: "/api/projects/1042/".
std::string itemPath(catalog::Kind k, const std::string& id);

struct listOptions {
  std::vector<std::string> filters;
  std::string order;
  int limit = 50;
  int page = 1;
  bool all = false;

  core::result<client::Query> query() const;
};

// QUORVEL_LIST_MAX when a positive decimal integer, else 5000.
int listMaxRows(const core::System& sys);

// Up to the row cap of records from `path`: one page, or with `all` every page by "next".
core::result<std::vector<nlohmann::json>> fetchAll(const core::Context& ctx,
                                                   const client::Client& c, std::string path,
                                                   client::Query query, bool all,
                                                   const core::System& sys, std::ostream& warnings);

void bindListFlags(CLI::App& app, listOptions& opts);

// The keys of a list's query that are neither the kind's filter keys nor keys every list takes
// (paging, ordering), in key order.
std::vector<std::string> unknownFilterKeys(catalog::Kind k, const client::Query& query);

std::unique_ptr<Command> listCmd(Globals g, catalog::Kind k);
std::unique_ptr<Command> showCmd(Globals g, catalog::Kind k);
std::unique_ptr<Command> createCmd(Globals g, catalog::Kind k);
std::unique_ptr<Command> updateCmd(Globals g, catalog::Kind k);

// The command path of a kind's group below the root: "clients invoices". Empty for a kind
// without a group.
std::string groupPath(catalog::Kind k);

// A kind's group as its catalogue row has it: its name, its help and its resource verbs (list,
// show, create, update, in that order), with an example of each verb for the manual pages ahead
// of the group's own.
std::unique_ptr<Command> group(Globals g, catalog::Kind k);

}  // namespace quorvel::cmd
