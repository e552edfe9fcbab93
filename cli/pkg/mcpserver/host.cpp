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
  if (value.starts_with('[')) {
    auto close = value.find(']');
    if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != ':') {
      return value;
    }
    return value.substr(1, close - 1);
  }
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return value;
  std::string_view host = value.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return value;  // an IPv6 address without a port
  return host;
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
  std::vector<std::string> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view entry = core::trim(list.substr(0, comma), core::kBlanks);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry.starts_with("*.") && isName(entry.substr(2))) {
      out.push_back(core::asciiLower(entry));
    } else if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']' &&
               isAddress(entry.substr(1, entry.size() - 2))) {
      out.push_back(core::asciiLower(entry.substr(1, entry.size() - 2)));
    } else if (isName(entry) || isAddress(entry)) {
      out.push_back(core::asciiLower(entry));
    } else {
      return core::fail("invalid host pattern " + textfmt::quote(entry));
    }
  }
  return out;
}

bool hostMatches(const std::vector<std::string>& patterns, std::string_view hostValue) {
  std::string_view part = hostPart(hostValue);
  if (part.size() >= 2 && part.front() == '[' && part.back() == ']') {
    part = part.substr(1, part.size() - 2);
  }
  std::string host = core::asciiLower(part);
  for (const auto& p : patterns) {
    if (p.starts_with("*.")) {
      std::string_view suffix = std::string_view(p).substr(1);  // ".example.com"
      if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
    } else if (host == p) {
      return true;
    }
  }
  return false;
}

}  // namespace mcpserver
