/*
 * Exercises address parsing and printing without binding a socket. Accepted addresses are checked
 * by printing the resolved endpoint, so those cases depend on both directions being right, while
 * refused ones are compared by their full error text.
 */
#include "cli/pkg/httpserver/address.h"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

namespace ip = boost::asio::ip;

TEST(ResolveListen, Literals) {
  struct Case {
    std::string in;
    std::string endpoint;
    bool any;
  };
  for (const Case& c :
       {Case{"127.0.0.1:8080", "127.0.0.1:8080", false}, Case{"[::1]:0", "[::1]:0", false},
        Case{":8080", "[::]:8080", true}, Case{"0.0.0.0:1", "0.0.0.0:1", false}}) {
    auto got = resolveListen(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(endpointText(got->endpoint), c.endpoint) << c.in;
    EXPECT_EQ(got->anyHost, c.any) << c.in;
  }
}

TEST(ResolveListen, HostName) {
  auto got = resolveListen("localhost:0");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(isLoopback(got->endpoint.address()));
}

TEST(ResolveListen, Rejects) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The doubled colon in the second message is the address's own, followed by the message's.
  for (const Case& c : {Case{"8080", "address 8080: missing port in address"},
                        Case{"127.0.0.1:", "address 127.0.0.1:: invalid port"},
                        Case{"127.0.0.1:65536", "address 127.0.0.1:65536: invalid port"},
                        Case{"127.0.0.1:-1", "address 127.0.0.1:-1: invalid port"},
                        Case{"127.0.0.1:80x", "address 127.0.0.1:80x: invalid port"},
                        Case{"::1:80", "address ::1:80: too many colons in address"}}) {
    auto got = resolveListen(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(EndpointText, ShowsMappedIpv4AsIpv4) {
  ip::tcp::endpoint mapped(ip::make_address("::ffff:127.0.0.1"), 80);
  EXPECT_EQ(endpointText(mapped), "127.0.0.1:80");
  EXPECT_TRUE(isLoopback(mapped.address()));
  EXPECT_FALSE(isLoopback(ip::make_address("::ffff:10.0.0.1")));
  EXPECT_TRUE(isLoopback(ip::make_address("127.3.4.5")));
  EXPECT_TRUE(isLoopback(ip::make_address("::1")));
  // The unspecified address means every interface, so it must not count as loopback.
  EXPECT_FALSE(isLoopback(ip::make_address("::")));
}

}  // namespace
}  // namespace httpserver
