// Authority: the sandbox as an OAuth authorization server, the way an instance signs users in
// for a remote MCP client, for demos and tests only.
//
// It serves the protected-resource metadata of the hosted MCP endpoint (at
// /.well-known/oauth-protected-resource, with the endpoint's path and without), its own
// authorization-server metadata (/.well-known/oauth-authorization-server), dynamic client
// registration (POST /register), the authorization endpoint with a consent page (GET and POST
// /authorize) and the token endpoint (POST /token, grant authorization_code). One sandbox user
// is signed in, the holder of one demo token: an access token that user allows is accepted by the
// sandbox's API exactly as that demo token is, with its user and MCP access mode.
//
// The safe forms throughout: public clients only, with PKCE (S256) required; redirect URIs
// registered whole (https, or http to a loopback host) and matched exactly; `state` required and
// passed back, with `iss`; codes single-use (a second use also revokes the token of the first)
// and short-lived; the `resource` parameter, where sent, must name the endpoint; every code,
// token and id from the cryptographic random source, kept only as its SHA-256, never written
// anywhere but to its one recipient. Everything a caller can make it hold is bounded in number
// (the oldest goes first) and in size.
//
// Thread safety: every member may be called from many threads at once; one mutex guards the
// state. The Store and the clock must outlive the authority.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/sandbox/seed.h"
#include "cli/internal/sandbox/store.h"
#include "cli/pkg/core/system.h"
#include "cli/pkg/httpserver/message.h"

namespace quorvel::sandbox {

struct AuthorityOptions {
  // The URL clients reach the hosted MCP endpoint at, the resource its tokens are for. Empty:
  // the sandbox's own origin followed by "/mcp", for a front that serves both on one origin.
  std::string resource;
  std::size_t maxClients = 1000;
  std::size_t maxConsents = 256;  // consent pages shown and not yet answered
  std::size_t maxCodes = 256;     // codes issued and not yet expired
  std::size_t maxTokens = 1000;
  std::chrono::seconds consentLifetime{600};
  std::chrono::seconds codeLifetime{60};
  std::chrono::seconds tokenLifetime{3600};
  std::size_t maxBody = 16 * 1024;  // of a registration or a form
};

class Authority {
 public:
  // `signedIn` is the demo token whose user the consent page shows and whose access a token
  // carries; the user's name and e-mail come from `store`.
  Authority(const core::System& clock, const Store& store, DemoToken signedIn,
            AuthorityOptions options = {});
  ~Authority();

  // The origin the sandbox is reached at ("http://127.0.0.1:8765"), its issuer; known once it
  // listens. Until it is set, the authority's routes answer 503.
  void setOrigin(std::string origin);

  // The answer to a request for one of the authority's paths; nothing for any other path.
  std::optional<httpserver::Response> handle(const httpserver::Request& req) const;

  // The demo token an access token stands for while it lasts; nothing for any other text.
  std::optional<DemoToken> holder(std::string_view accessToken) const;

  // The URL of the protected resource: the option, or the origin's "/mcp".
  std::string resource() const;

 private:
  struct State;
  struct Call;
  httpserver::Response metadata(const Call& call) const;
  httpserver::Response resourceMetadata(const Call& call) const;
  httpserver::Response registerClient(const Call& call) const;
  httpserver::Response authorize(const Call& call) const;
  httpserver::Response answerConsent(const Call& call) const;
  httpserver::Response token(const Call& call) const;

  const core::System& clock_;
  const Store& store_;
  DemoToken signedIn_;
  AuthorityOptions options_;
  mutable std::mutex mu_;
  std::unique_ptr<State> state_;  // guarded by mu_
};

}  // namespace quorvel::sandbox
