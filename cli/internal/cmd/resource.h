// Resource commands: one pattern (list, show, create, update) applied to every backend
// resource, the list options and their query, and the walk over paginated results.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::cmd {

struct resource {
  std::string name;         // "diary entry"
  std::string pathSegment;  // "clients/invoices"

  std::string basePath() const;                       // "/api/clients/invoices/"
  std::string itemPath(const std::string& id) const;  // "/api/projects/1042/"
};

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

std::unique_ptr<Command> listCmd(Globals g, const resource& r);
std::unique_ptr<Command> showCmd(Globals g, const resource& r);
std::unique_ptr<Command> createCmd(Globals g, const resource& r);
std::unique_ptr<Command> updateCmd(Globals g, const resource& r);

// The group with list, show, create and update.
std::unique_ptr<Command> crud(Globals g, std::string use, std::string shortHelp, resource r);

// The verbs of one group, by name ("list", "show", "create", "update"), in the order given.
std::unique_ptr<Command> group(Globals g, std::string use, std::string shortHelp, const resource& r,
                               const std::vector<std::string>& verbs);

}  // namespace quorvel::cmd
