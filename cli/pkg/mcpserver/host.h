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

// A list of host patterns, comma-separated: exact host names ("acme.example", "127.0.0.1"),
// "*.suffix" patterns ("*.quorvel.app" matches any name ending in ".quorvel.app", not the bare
// suffix) and IP addresses (an IPv6 address bare or in brackets), each optionally followed by
// ":port" or ":*" (an IPv6 address then in brackets: "[::1]:8443"). Blanks around entries and
// empty entries are dropped; names are lower-cased, IPv6 addresses kept in brackets and ports
// without leading zeros. An entry that is no such pattern (a lone "*", a "*" inside a name, a
// port outside 1 to 65535) is an error.
core::result<std::vector<std::string>> parseHostPatterns(std::string_view list);

// Whether a Host value matches one of the patterns: its host (letters compared in any case)
// matches the pattern's, and its port is the pattern's port; a pattern without a port admits
// only a value without one (or with an empty one), and ":*" admits any port or none.
bool hostMatches(const std::vector<std::string>& patterns, std::string_view hostValue);

}  // namespace mcpserver
