// Listen addresses and endpoint texts of the HTTP server.
//
// `resolveListen` turns "host:port" into the endpoint to bind: an IPv4 literal, an IPv6 literal
// in brackets, a host name (its first address) or an empty host (every interface, IPv6 and IPv4
// where the system allows). `endpointText` writes "ip:port" or "[ip]:port", showing an
// IPv4-mapped IPv6 address as the IPv4 address it stands for. Pure functions, safe anywhere.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace httpserver {

struct ListenTarget {
  boost::asio::ip::tcp::endpoint endpoint;
  bool anyHost = false;  // empty host: accept IPv4 too on an IPv6 socket
};

core::result<ListenTarget> resolveListen(std::string_view address);

std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

bool isLoopback(const boost::asio::ip::address& addr);

}  // namespace httpserver
