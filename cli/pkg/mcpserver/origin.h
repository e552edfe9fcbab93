// Origin header values, and the lists of origins an endpoint serves besides its own.
//
// An origin is "scheme://host" with an optional ":port" and nothing after: a scheme of letters,
// digits, "+", "-" and "." that begins with a letter, then a host and port as a well-formed Host
// value writes them (validHostHeader). Anything else ("null", a value with a path, user
// information or white space) is no origin. Two origins are the same when their schemes and hosts
// are equal in any letter case and their ports are equal, the scheme's default port (80 for
// http, 443 for https) written or left out, leading zeros ignored.
//
// A list of origin patterns is comma-separated; blanks around entries and empty entries are
// dropped. An entry is either an origin whose host may be a "*.suffix" pattern
// ("https://app.example", "https://*.example.com:8443": that scheme and port, that host or any
// name ending in ".example.com"), or a host pattern as parseHostPatterns takes it
// ("app.example", "*.example.com": that host with any scheme and port).
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/error.h"

namespace mcpserver {

// An origin in one spelling per origin: scheme and host in lower case, the port without leading
// zeros and empty when it is the scheme's default.
struct Origin {
  std::string scheme;
  std::string host;  // as a Host value writes it: IPv6 literals keep their brackets
  std::string port;

  bool operator==(const Origin&) const = default;
};

std::optional<Origin> parseOrigin(std::string_view value);

struct OriginPattern {
  std::string scheme;  // empty: any scheme, and any port
  std::string host;    // a host pattern (parseHostPatterns)
  std::string port;    // as in Origin
};

core::result<std::vector<OriginPattern>> parseOriginPatterns(std::string_view list);

bool originMatches(const std::vector<OriginPattern>& patterns, const Origin& origin);

}  // namespace mcpserver
