// Transport: the outgoing HTTP machinery, on libcurl, shared by every Client that holds it.
//
// A Transport performs one exchange at a time per calling thread and any number at once across
// threads. It keeps a small pool of idle transfer handles, each with its own live connections,
// and shares resolved names and TLS sessions among them, so sequential requests to one host
// reuse a connection. The command line builds one per Client; the hosted endpoint builds one
// at start-up and hands it to the Client of every tool call.
//
// Safe forms, always on: only http and https are fetched, redirects included; at most 10
// redirects are followed; after a redirect to another host, scheme or port the Authorization
// header is not sent. Each exchange is limited to `attemptTimeout` and ends promptly (well
// within 100 ms) when its context is cancelled.
//
// Thread safety: all members are safe to call concurrently. A Transport must outlive the
// exchanges running on it (Clients hold it by shared_ptr).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"

namespace quorvel::client {

struct TransportOptions {
  std::chrono::milliseconds attemptTimeout{30'000};  // whole exchange, redirects included
  bool reuseConnections = true;                      // false: a new connection per exchange
  std::size_t maxIdleHandles = 8;                    // idle handles (and their connections) kept
};

struct HTTPRequest {
  std::string method;
  std::string url;
  core::Headers headers;  // sent in this order
  std::optional<std::string> body;
};

struct HTTPResponse {
  int status = 0;
  core::Headers headers;  // of the final response, values without surrounding blanks
  std::string body;
  // Set when the final response's head arrived but its body could not be read whole; `body`
  // then holds what did arrive.
  std::optional<core::error> bodyError;
  long newConnections = 0;  // connections opened for this exchange; 0 when one was reused
};

// An error when the method is not an HTTP token or a header name or value could change the
// shape of the request (a line break, a NUL). The text names the header, never its value.
std::optional<core::error> checkRequest(const HTTPRequest& req);

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // One exchange, redirects followed. An error means no usable response: a transport failure,
  // a refused scheme, a time-out, or the context's own error when it was cancelled.
  core::result<HTTPResponse> exchange(const core::Context& ctx, const HTTPRequest& req) const;

  const TransportOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<const Transport> NewTransport(TransportOptions options = {});

}  // namespace quorvel::client
