/*
 * Drives a server over a plain synchronous socket. A failed connect only leaves `connected` false,
 * so callers check that before they send. `receive` and `readUntil` share one buffer: bytes that
 * arrive beyond what one call consumes wait there for the next, so both can be used on one
 * connection. `closedByPeer` reads the socket directly and discards what comes, so it belongs at
 * the end of a conversation.
 */
#include "cli/pkg/httpserver/test_client.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace httpserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The socket is built on the io_context, so it is declared after it and destroyed before it.
// Nothing runs the context, because every call here is synchronous.
struct TestConn::State {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  boost::beast::flat_buffer buffer;
  bool connected = false;
};

TestConn::TestConn(const std::string& host, int port) : s_(std::make_unique<State>()) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return;
  s_->socket.connect(tcp::endpoint(addr, static_cast<unsigned short>(port)), ec);
  if (ec) return;
  timeval tv{10, 0};
  ::setsockopt(s_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s_->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  s_->connected = true;
}

TestConn::~TestConn() = default;

bool TestConn::connected() const { return s_->connected; }

// A write error is dropped, so a server that answers and closes early does not stop the test from
// reading that answer.
void TestConn::send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(s_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

core::result<ClientResponse> TestConn::receive(bool headRequest) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A response to HEAD may carry a Content-Length with no body behind it; without the skip the
  // parser would wait for those bytes.
  parser.skip(headRequest);
  boost::system::error_code ec;
  http::read(s_->socket, s_->buffer, parser, ec);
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
    auto data = s_->buffer.data();
    std::string_view have(static_cast<const char*>(data.data()), data.size());
    // Searches the whole buffer again after each read, so a marker split across two reads is
    // found. With "HTTP/1.1 100 Continue\r\n\r\nHTTP" and marker "\r\n\r\n", `at` is 21, 25 bytes
    // are returned and "HTTP" stays buffered.
    if (auto at = have.find(marker); at != std::string_view::npos) {
      std::string out(have.substr(0, at + marker.size()));
      s_->buffer.consume(out.size());
      return out;
    }
    boost::system::error_code ec;
    std::size_t n = s_->socket.read_some(s_->buffer.prepare(4096), ec);
    if (ec) return {};
    s_->buffer.commit(n);
  }
}

bool TestConn::closedByPeer() {
  char buf[4096];
  for (;;) {
    boost::system::error_code ec;
    s_->socket.read_some(asio::buffer(buf), ec);
    if (!ec) continue;
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

void TestConn::close() {
  boost::system::error_code ec;
  s_->socket.close(ec);
}

// Without a body no Content-Length is written, which leaves `extra` free to state one. Each line
// in `extra` must bring its own CRLF, as the blank line follows directly.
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
