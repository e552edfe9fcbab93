// url: request URLs for the backend: a base URL joined with an API path, and a form query.
//
// joinURL keeps the base URL's scheme, user information and host, appends the API path to the
// base URL's own path (so a base of https://h/tenant/ serves /tenant/api/...), and lets a "?"
// in the API path start the query. Percent-escapes already in the path are kept as they are
// (an id escaped as a%2Fb arrives as a%2Fb); any other byte that may not stand in a path or a
// query is escaped. All functions are pure and safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/error.h"

namespace quorvel::client {

// Query parameters: keys are written in ascending order, the values of a key in their order.
using Query = std::map<std::string, std::vector<std::string>>;

// Fails only when `base` does not parse as a URL (a control character, a bad port or host).
core::result<std::string> joinURL(std::string_view base, std::string_view path);

// The request path that follows a list's "next" link for a client on `baseURL`, for joinURL to
// join again: an absolute http(s) link gives its path and query (its scheme and host are
// ignored, so the walk stays on the configured instance); a path that already begins with the
// base URL's own path ("/tenant/api/x/?page=2" under https://h/tenant) loses that prefix, so
// it is not doubled; any other link is returned as it is.
std::string nextLinkPath(std::string_view baseURL, std::string_view link);

// "a%2Fb": a text escaped to stand as one path segment (unreserved characters and $&+,;=:@
// kept, every other byte escaped, "%" included).
std::string escapePathSegment(std::string_view segment);

// "/a/%5Cb": a path with every byte that a path may not hold as it is escaped (RFC 3986 pchar
// and "/" kept, and a "%" that begins a valid escape), so that no client reads a backslash, a
// blank or a control byte in it as something else.
std::string escapePath(std::string_view path);

// "a=1&a=3&b=2": keys and values form-escaped, a blank written as "+". Empty for no values.
std::string encodeQuery(const Query& query);

// `url` with the encoded query appended after "?" or, when it already has a query, "&".
std::string withQuery(std::string url, const Query& query);

// The URL's scheme in lower case, and its host (with any port); empty when it has none.
std::string urlScheme(std::string_view url);
std::string urlHost(std::string_view url);

// `url` with the password of its user information, if any, replaced by "xxxxx".
std::string redactURL(std::string_view url);

}  // namespace quorvel::client
