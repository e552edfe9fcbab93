#include "cli/pkg/httpserver/test_client.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace httpserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

TestConn::TestConn(const std::string& host, int port) : socket_(ioc_) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return;
  socket_.connect(tcp::endpoint(addr, static_cast<unsigned short>(port)), ec);
  if (ec) return;
  timeval tv{10, 0};
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  connected_ = true;
}

void TestConn::send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
}

core::result<ClientResponse> TestConn::receive(bool headRequest) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(headRequest);
  boost::system::error_code ec;
  http::read(socket_, buffer_, parser, ec);
  if (ec) return core::fail("read response: " + ec.message());
  ClientResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  for (const auto& f : parser.get()) {
    out.headers.add(std::string(f.name_string()), std::string(f.value()));
  }
  out.body = parser.get().body();
  return out;
}

std::string TestConn::readUntil(std::string_view marker) {
  for (;;) {
    auto data = buffer_.data();
    std::string_view have(static_cast<const char*>(data.data()), data.size());
    if (auto at = have.find(marker); at != std::string_view::npos) {
      std::string out(have.substr(0, at + marker.size()));
      buffer_.consume(out.size());
      return out;
    }
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(buffer_.prepare(4096), ec);
    if (ec) return {};
    buffer_.commit(n);
  }
}

bool TestConn::closedByPeer() {
  char buf[4096];
  for (;;) {
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(buf), ec);
    if (!ec) continue;
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

void TestConn::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

std::string requestText(std::string_view method, std::string_view target, std::string_view body,
                        std::string_view extra) {
  std::string length = body.empty() ? "" : fmt::format("Content-Length: {}\r\n", body.size());
  return fmt::format("{} {} HTTP/1.1\r\nHost: test\r\n{}{}\r\n{}", method, target, length, extra,
                     body);
}

core::result<ClientResponse> roundTrip(int port, std::string_view method, std::string_view target,
                                       std::string_view body, std::string_view extra) {
  TestConn conn("127.0.0.1", port);
  if (!conn.connected()) return core::fail("connect failed");
  conn.send(requestText(method, target, body, extra));
  return conn.receive(method == "HEAD");
}

}  // namespace httpserver
