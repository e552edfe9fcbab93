// The API client of a command: built from the configuration file (or its environment
// overrides) with the command line's time limit.
#pragma once

#include <string>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/config.h"

namespace quorvel::cmd {

struct loadedClient {
  client::Client client;
  client::Config config;
};

// The client for the configured instance: base URL without trailing "/", the configured token,
// a 30-second limit per request. Presence of base URL and token is checked by the request.
core::result<loadedClient> loadClient(const Invocation& inv);

// A client for `baseURL` (trailing "/" removed) and `token`, with the command-line time limit.
// A token holding CR, LF or NUL is a usage error whose text leaves the token out.
core::result<client::Client> newCLIClient(std::string baseURL, std::string token);

}  // namespace quorvel::cmd
