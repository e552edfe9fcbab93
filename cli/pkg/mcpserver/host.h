// Host header values: whether one is well formed, its parts, and whether it names this machine.
//
// A well-formed value is a host with an optional port, as a URL's authority writes it without
// user information: a registered name (letters, digits and - . _ ~ ! $ & ' ( ) * + , ; =), or an
// IP literal in brackets (hex digits, ":" and "."), then optionally ":" and up to five digits. So
// a value that holds a slash, "@", "?", "#", "%", white space, a control character or any byte
// outside ASCII is not well formed, and a well-formed value placed after "scheme://" can only
// name a host and a port.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/error.h"

namespace mcpserver {

bool validHostHeader(std::string_view value);

// The host of "host:port" or "[address]:port" (brackets removed); a value that cannot be split
// that way, for instance because it has no port, is answered whole.
std::string_view hostPart(std::string_view value);

// True for "localhost" (exactly, lower case) and for loopback addresses: 127.0.0.0/8, ::1 and
// 127.0.0.0/8 written as an IPv4-mapped IPv6 address, with or without a port or brackets.
bool isLoopbackHost(std::string_view value);

// A list of host patterns, comma-separated: exact host names ("acme.example", "127.0.0.1") and
// "*.suffix" patterns ("*.quorvel.app" matches any name ending in ".quorvel.app", not the bare
// suffix). Blanks around entries and empty entries are dropped; names are lower-cased. An entry
// that is no host name or pattern (a port, a lone "*", a "*" inside a name) is an error.
core::result<std::vector<std::string>> parseHostPatterns(std::string_view list);

// Whether the host of a Host value (its port dropped, letters compared in any case) matches one
// of the patterns.
bool hostMatches(const std::vector<std::string>& patterns, std::string_view hostValue);

}  // namespace mcpserver
