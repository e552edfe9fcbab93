// Response bodies a well-behaved server never sends: cut short, or larger than the limit. A raw
// socket server writes them, so no test holds such a body in memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

// A listener on loopback that hands each connection, once its request head has arrived, to
// `serve`, one after another, until it is destroyed: for responses no well-behaved server
// sends, or bodies no test should hold in memory.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int conn; (conn = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(conn, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        serve_(conn);
        ::close(conn);
      }
    });
  }
  ~RawServer() { stop(); }
  // Stops listening once the connection being served is done.
  void stop() {
    if (!thread_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Writes all of `bytes`; false when the peer went away first.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TEST(ClientRead, ABodyCutShortIsAReadFailure) {
  RawServer raw(
      [](int fd) { writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"); });
  Client c(raw.url(), kToken);
  auto r = c.Do(core::Context::background(), "POST", "/api/x/");
  ASSERT_FALSE(r.has_value());
  const Error* e = firstError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, ErrorCode::Network);
  EXPECT_EQ(e->Message, "read response");
  EXPECT_EQ(e->Method, "POST");
  EXPECT_EQ(e->URL, raw.url() + "/api/x/");
  EXPECT_TRUE(e->Cause.has_value());
}

// A backend that would answer 256 MiB: by a Content-Length it then sends, by chunks, or by a
// Content-Length alone (a client that waited for that body would wait for its time-out).
TEST(ClientRead, StopsReadingABodyOverTheLimit) {
  constexpr std::size_t kLimit = 64 << 10;
  constexpr std::size_t kTotal = 256 << 20;
  const std::string block(64 << 10, 'x');
  const std::string declared =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n";
  struct Case {
    std::string name;
    std::function<std::size_t(int fd)> serve;  // answers; gives the body bytes it wrote
  };
  const Case cases[] = {
      {"declared",
       [&](int fd) {
         std::size_t sent = 0;
         if (!writeAll(fd, declared)) return sent;
         while (sent < kTotal && writeAll(fd, block)) sent += block.size();
         return sent;
       }},
      {"chunked",
       [&](int fd) {
         std::size_t sent = 0;
         if (!writeAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return sent;
         std::string chunk = "10000\r\n" + block + "\r\n";  // 0x10000 bytes each
         while (sent < kTotal && writeAll(fd, chunk)) sent += block.size();
         if (sent == kTotal) writeAll(fd, "0\r\n\r\n");
         return sent;
       }},
      {"declared only",
       [&](int fd) {
         writeAll(fd, declared);
         char c;
         while (::read(fd, &c, 1) > 0) {  // until the client hangs up
         }
         return std::size_t{0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> sent{0};
    RawServer raw([&](int fd) { sent = c.serve(fd); });
    Client cl(raw.url(), kToken, {}, NewTransport({.maxBodyBytes = kLimit}));
    auto r = cl.Do(core::Context::background(), "GET", "/api/big/");
    raw.stop();
    expectRefused(r, "response body larger than 65536 bytes");
    EXPECT_EQ(raw.connections(), 1);  // not retried
    // The client hung up: what was written is what socket buffers hold, far short of the body.
    EXPECT_LT(sent.load(), kTotal / 8);
  }
}

}  // namespace
}  // namespace quorvel::client
