// Service: the sandbox's HTTP face, a handler for httpserver::Server.
//
// Every kind of the catalogue (catalog.h) is one row of the route table, its path and verbs
// from the catalogue and its record kind, filters and ordering from here, served by the same
// generic list, show, create and update handlers; the catalogue's fixed routes that are not
// collections (the signed-in user, the MCP access check, search) have handlers of their own.
// Requests need `Authorization: Bearer <token>` with one of the demo tokens, or with an access
// token of the OAuth authority when the service has one (it then stands for the demo token of the
// user who allowed it, and serves its own paths, oauth.h); every answer of the API is JSON, errors
// in the API's forms ({"detail": …}, or field errors for a 400).
//
// Thread safety: `handle` may run on many threads at once; the service only reads its own
// members, and the Store serialises access to the data. The Store and the authority must
// outlive the service.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/sandbox/listing.h"
#include "cli/internal/sandbox/oauth.h"
#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/quorvelclient/catalog.h"

namespace quorvel::sandbox {

// One kind of the catalogue as the sandbox serves it.
struct Route {
  catalog::Kind resource;
  std::string path;  // the catalogue's collection path; records live at path + id + "/"
  std::string kind;  // record kind in the Store
  catalog::Verbs verbs;
  std::vector<Filter> filters;
  std::map<std::string, std::string> orderAliases;
  std::string defaultOrdering;
  // Lists every organisation the caller belongs to instead of the current one (the company).
  bool callerOrganisations = false;
};

const std::vector<Route>& routeTable();

struct ServiceOptions {
  // False: /api/mcp/access/ answers 404 for every token, as an instance that predates MCP
  // access control.
  bool mcpAccessControl = true;
  std::size_t defaultPageSize = 50;
  std::size_t maxPageSize = 1000;
};

class Service {
 public:
  Service(Store& store, std::vector<DemoToken> tokens, ServiceOptions options = {},
          const Authority* authority = nullptr);

  httpserver::Response handle(const httpserver::Request& req) const;

 private:
  struct Call;
  static std::optional<httpserver::Response> chooseOrganisation(Call& call);
  httpserver::Response dispatch(const Call& call) const;
  httpserver::Response list(const Call& call, const Route& route) const;
  httpserver::Response show(const Call& call, const Route& route, std::int64_t id) const;
  httpserver::Response write(const Call& call, const Route& route,
                             std::optional<std::int64_t> id) const;
  httpserver::Response me(const Call& call) const;
  httpserver::Response mcpAccess(const Call& call) const;
  httpserver::Response search(const Call& call) const;

  Store& store_;
  std::vector<DemoToken> tokens_;
  ServiceOptions options_;
  const Authority* authority_;
};

}  // namespace quorvel::sandbox
