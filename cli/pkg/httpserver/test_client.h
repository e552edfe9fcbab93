// TestConn: a blocking HTTP/1.1 client connection for tests that talk to a server directly.
//
// Part of the `httpserver_testing` library. Sends raw bytes and parses responses with Beast, so
// tests can send exactly the bytes they mean (malformed ones included). Every read gives up after
// 10 seconds, so a server fault shows as a failed test instead of a hung one. Not thread-safe; one
// per thread. Asio and Beast stay behind the connection's pointer, out of the many tests that
// include this.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"

namespace httpserver {

struct ClientResponse {
  int status = 0;
  core::Headers headers;
  std::string body;
};

class TestConn {
 public:
  TestConn(const std::string& host, int port);
  ~TestConn();
  bool connected() const;

  void send(std::string_view bytes);
  core::result<ClientResponse> receive(bool headRequest = false);
  // Reads raw bytes until `marker` has been seen; returns what was read.
  std::string readUntil(std::string_view marker);
  // True when the server closes the connection (end of stream or reset) before the time limit,
  // whatever it sent before.
  bool closedByPeer();
  void close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One request on a fresh connection: "METHOD target" with a Host header, an optional body and
// extra header lines ("Name: value\r\n" each).
core::result<ClientResponse> roundTrip(int port, std::string_view method, std::string_view target,
                                       std::string_view body = {}, std::string_view extra = {});

std::string requestText(std::string_view method, std::string_view target,
                        std::string_view body = {}, std::string_view extra = {});

}  // namespace httpserver
