/*
 * Turns a listen address into an endpoint and an endpoint back into text. Resolving splits off the
 * port, strips brackets from the host, then tries the host as empty, as a literal and finally as a
 * name, returning an error at the first step that fails. Text and loopback checks both reduce
 * IPv4-mapped addresses to plain IPv4 first, so they agree on what an address is.
 */
#include "cli/pkg/httpserver/address.h"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <charconv>

namespace httpserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

asio::ip::address unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

// from_chars stops at the first non-digit, so "80x" is caught by the end check; for an unsigned it
// takes no sign, so "-1" fails. 65536 parses and needs the range check.
core::result<std::uint16_t> parsePort(std::string_view text, std::string_view address) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return core::fail(fmt::format("address {}: invalid port", address));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::result<ListenTarget> resolveListen(std::string_view address) {
  // The last colon separates the port: "[::1]:80" gives "[::1]" and "80".
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return core::fail(fmt::format("address {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  auto port = parsePort(address.substr(colon + 1), address);
  if (!port) return core::fail(port.error());

  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // "::1:80" arrives here with host "::1", where the port's start would be ambiguous.
    return core::fail(fmt::format("address {}: too many colons in address", address));
  }
  if (host.empty()) return ListenTarget{tcp::endpoint(tcp::v6(), *port), true};

  boost::system::error_code ec;
  // Literals are tried first, so they need no lookup.
  auto literal = asio::ip::make_address(std::string(host), ec);
  if (!ec) return ListenTarget{tcp::endpoint(literal, *port), false};

  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  // The service is left empty; the port parsed above is put into the result instead.
  auto found = resolver.resolve(std::string(host), "", ec);
  if (ec || found.empty()) {
    return core::fail(fmt::format("lookup {}: {}", host, ec ? ec.message() : "no such host"));
  }
  return ListenTarget{tcp::endpoint(found.begin()->endpoint().address(), *port), false};
}

std::string endpointText(const tcp::endpoint& ep) {
  auto a = unmapped(ep.address());
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

bool isLoopback(const asio::ip::address& addr) { return unmapped(addr).is_loopback(); }

}  // namespace httpserver
