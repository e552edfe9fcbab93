#include "cli/pkg/mcpserver/origin.h"

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace mcpserver {
namespace {

constexpr std::string_view kSeparator = "://";

bool validScheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s.front())) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The origin of a scheme and a Host value, in its one spelling; nothing when either is not
// well formed. A "*" in the host passes, as the patterns need.
std::optional<Origin> fromParts(std::string_view scheme, std::string_view authority) {
  if (!validScheme(scheme) || !validHostHeader(authority)) return std::nullopt;
  // A well-formed value has a colon after its host only where a port follows.
  std::size_t colon = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  std::string_view host = authority.substr(0, colon), port;
  if (colon < authority.size()) port = authority.substr(colon + 1);
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  Origin o{core::asciiLower(scheme), core::asciiLower(host), std::string(port)};
  if ((o.scheme == "http" && o.port == "80") || (o.scheme == "https" && o.port == "443")) {
    o.port.clear();
  }
  return o;
}

core::result<OriginPattern> parseEntry(std::string_view entry) {
  auto invalid = [&] { return core::fail("invalid origin pattern " + textfmt::quote(entry)); };
  std::size_t sep = entry.find(kSeparator);
  if (sep == std::string_view::npos) {
    auto hosts = parseHostPatterns(entry);
    if (!hosts || hosts->size() != 1) return invalid();
    return OriginPattern{.scheme = {}, .host = hosts->front(), .port = {}};
  }
  auto o = fromParts(entry.substr(0, sep), entry.substr(sep + kSeparator.size()));
  if (!o) return invalid();
  auto hosts = parseHostPatterns(o->host);
  if (!hosts || hosts->size() != 1) return invalid();
  return OriginPattern{.scheme = o->scheme, .host = hosts->front(), .port = o->port};
}

}  // namespace

std::optional<Origin> parseOrigin(std::string_view value) {
  std::size_t sep = value.find(kSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  std::optional<Origin> o = fromParts(value.substr(0, sep), value.substr(sep + kSeparator.size()));
  // A pattern's wildcard is not a host a browser can name.
  if (o && o->host.find('*') != std::string::npos) return std::nullopt;
  return o;
}

core::result<std::vector<OriginPattern>> parseOriginPatterns(std::string_view list) {
  std::vector<OriginPattern> out;
  for (std::string_view entry : core::splitList(list)) {
    auto pattern = parseEntry(entry);
    if (!pattern) return core::fail(pattern.error());
    out.push_back(std::move(*pattern));
  }
  return out;
}

bool originMatches(const std::vector<OriginPattern>& patterns, const Origin& origin) {
  std::string authority = origin.port.empty() ? origin.host : origin.host + ":" + origin.port;
  for (const OriginPattern& p : patterns) {
    if (!p.scheme.empty() && (p.scheme != origin.scheme || p.port != origin.port)) continue;
    // The host alone: an origin's port is compared above, and a bare host pattern admits a page
    // of that host on any port unless it names one itself.
    if (hostMatches({p.host}, origin.host) || hostMatches({p.host}, authority)) return true;
  }
  return false;
}

}  // namespace mcpserver
