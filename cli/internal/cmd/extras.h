// What the resource commands share: building the API client from the configuration, the write
// gate, the --data payload, the dry-run form, and sending one write.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/config.h"

namespace quorvel::cmd {

using json = nlohmann::json;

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

// Nothing when --confirm or --dry-run is set; else a usage error naming `what`.
status requireWriteGate(const globalOpts& opts, const std::string& what);

// The --data payload: "-" reads standard input (`in`, or descriptor `inFd` when not negative;
// see input.h); an object, or null for an absent payload. Unreadable input is a usage error.
core::result<std::optional<json>> decodeData(const std::string& text, std::istream& in, int inFd);

// "a%2Fb": the id escaped as one path segment.
std::string escapePathSegment(const std::string& id);

// One write: the dry-run form when --dry-run is set, else the request through the configured
// client, and the answer (an object; empty or non-object bodies count as {}) emitted. An absent
// `body` is the payload null: shown and sent as the JSON text null.
status sendWrite(Invocation& inv, const globalOpts& opts, const std::string& method,
                 const std::string& path, const std::optional<json>& body);

// Splits one option value by comma-separated-values rules: an entry in double quotes may hold
// commas, and "" inside quotes stands for one double quote.
core::result<std::vector<std::string>> splitCSV(const std::string& value);

}  // namespace quorvel::cmd
