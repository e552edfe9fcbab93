#include "cli/pkg/mcpserver/host.h"

#include <boost/asio/ip/address.hpp>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace mcpserver {
namespace {

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool regNameChar(char c) {
  return isAlnum(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool validPort(std::string_view port) {
  return port.size() <= 5 && allOf(port, [](char c) { return c >= '0' && c <= '9'; });
}

// A loopback address: IPv4 127/8, IPv6 ::1, or 127/8 mapped into IPv6.
bool loopbackAddress(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).is_loopback();
  }
  return a.is_loopback();
}

// A Host value or pattern split at its port: the host (an IPv6 address keeps its brackets) and
// the text after the colon, when there is one.
struct HostPort {
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
};

HostPort splitHostPort(std::string_view value) {
  std::size_t colon = std::string_view::npos;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == ':') {
      colon = close + 1;
    }
  } else if (value.find(':') == value.rfind(':')) {
    colon = value.find(':');
  }
  if (colon == std::string_view::npos) return {value, {}, false};
  return {value.substr(0, colon), value.substr(colon + 1), true};
}

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The port of a pattern as it is kept: "*", or a port number from 1 to 65535 without leading
// zeros; empty when it is neither.
std::string portPattern(std::string_view port) {
  if (port == "*") return "*";
  if (port.empty() || !validPort(port)) return {};
  std::string_view digits = withoutLeadingZeros(port);
  if (digits == "0" || (digits.size() == 5 && digits > "65535")) return {};
  return std::string(digits);
}

}  // namespace

bool validHostHeader(std::string_view value) {
  std::string_view host = value, port;
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (host.empty() || !allOf(host, [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
      return false;
    }
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return validPort(rest.substr(1));
  }
  if (auto colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
    if (!validPort(port)) return false;
  }
  return !host.empty() && allOf(host, regNameChar);
}

std::string_view hostPart(std::string_view value) {
  HostPort hp = splitHostPort(value);
  if (!hp.hasPort) return value;
  if (hp.host.starts_with('[')) return hp.host.substr(1, hp.host.size() - 2);
  return hp.host;
}

bool isLoopbackHost(std::string_view value) {
  std::string_view host = hostPart(value);
  if (host == "localhost") return true;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return loopbackAddress(host);
}

core::result<std::vector<std::string>> parseHostPatterns(std::string_view list) {
  auto isName = [](std::string_view n) {
    return !n.empty() && allOf(n, regNameChar) && n.find('*') == std::string_view::npos;
  };
  auto isAddress = [](std::string_view a) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(a), ec);
    return !ec;
  };
  // The host of a pattern as it is kept: a name, "*.suffix", an IPv4 address, or an IPv6
  // address in brackets (so that a port can follow it); empty when it is none of these.
  auto hostPattern = [&](std::string_view h) -> std::string {
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
      return isAddress(h.substr(1, h.size() - 2)) ? core::asciiLower(h) : std::string();
    }
    if (h.find(':') != std::string_view::npos) {
      return isAddress(h) ? "[" + core::asciiLower(h) + "]" : std::string();
    }
    if (h.starts_with("*.") && isName(h.substr(2))) return core::asciiLower(h);
    return isName(h) ? core::asciiLower(h) : std::string();
  };
  std::vector<std::string> out;
  for (std::string_view entry : core::splitList(list)) {
    // A bare IPv6 address has colons of its own and takes no port; one with a port is written
    // in brackets.
    HostPort hp = splitHostPort(entry);
    std::string pattern = hostPattern(hp.host);
    std::string port = hp.hasPort ? portPattern(hp.port) : std::string();
    if (pattern.empty() || (hp.hasPort && port.empty())) {
      return core::fail("invalid host pattern " + textfmt::quote(entry));
    }
    if (hp.hasPort) pattern += ":" + port;
    out.push_back(std::move(pattern));
  }
  return out;
}

bool hostMatches(const std::vector<std::string>& patterns, std::string_view hostValue) {
  HostPort value = splitHostPort(hostValue);
  std::string host = core::asciiLower(value.host);
  // An empty port is the scheme's default, as if none were written.
  std::string_view port = value.port.empty() ? std::string_view() : withoutLeadingZeros(value.port);
  for (const auto& p : patterns) {
    HostPort pattern = splitHostPort(p);
    if (pattern.port != "*" && pattern.port != port) continue;
    if (pattern.host.starts_with("*.")) {
      std::string_view suffix = pattern.host.substr(1);  // ".example.com"
      if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
    } else if (host == pattern.host) {
      return true;
    }
  }
  return false;
}

}  // namespace mcpserver
