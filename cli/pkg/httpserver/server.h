// Server: a generic HTTP/1.1 server on Boost.Beast that runs a blocking Handler per request.
//
// Connections are served by asynchronous I/O on a few I/O threads; a connection waiting for its
// next request holds no thread at all. Once a request has been read whole, the handler runs on
// an elastic pool of worker threads (created on demand up to `Options::maxWorkers`, reused, and
// retired after `Options::workerIdle` without work); the response is then written
// asynchronously. While a handler runs, the server watches the socket and cancels
// `Request::ctx` if the client goes away.
//
// Every read has a time limit: `readHeaderTimeout` for a request's line and headers (counted
// from the connection's start for its first request, else from the request's first byte),
// `idleTimeout` for the first byte of the next request on a kept-alive connection,
// `readBodyTimeout` for the body, and `writeTimeout` for writing a response. A zero duration
// means no limit; a handler's own run time has none. A body longer than `bodyLimit` is answered
// 413; a request line and headers longer than `headerLimit` in all (at most 64 KiB, whatever
// their shape: one long line or many short ones) get 431 as soon as that many bytes have
// arrived; a malformed request gets 400 (so does an HTTP/1.1 request without exactly one Host
// header); all of these close the connection.
//
// Memory: a connection's read buffer never holds more than 64 KiB (or `headerLimit`, when
// larger) and is released while the connection waits for its next request, so a connection
// costs little more than what it has sent of an unfinished request line and headers. A body is
// held whole, up to `bodyLimit`, until its handler returns. After a request whose body was 1 MiB
// or more, the server hands the heap's free pages back to the system (glibc's malloc_trim), so
// that memory a large request used does not stay with the process.
//
// Life cycle: construct, `start` (binds and listens; failures such as an address already in use
// come back as errors), serve, `shutdown` (graceful within a deadline), and `wait` blocks until
// the server has ended. The destructor shuts down at once if still running and then waits for
// every handler that is still running to return, so handlers must not outlive what they use.
//
// Thread safety: `start` must be called once, before the other members. `address`, `port`,
// `shutdown` and `wait` may be called from any thread except a handler's own (a handler that
// shuts down its server would wait for itself). The handler is called concurrently from many
// threads and must be safe for that.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/httpserver/message.h"

namespace httpserver {

// The most a request line and headers may take in all: Beast stores a header's value with a
// 16-bit length, so a larger limit is lowered to this.
inline constexpr std::size_t kMaxHeaderLimit = 64 * 1024;

struct Options {
  std::chrono::milliseconds readHeaderTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds readBodyTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(60);
  std::size_t bodyLimit = 4 * 1024 * 1024;
  std::size_t headerLimit = kMaxHeaderLimit;
  std::size_t maxWorkers = 1024;
  std::chrono::milliseconds workerIdle = std::chrono::seconds(30);
  // The most requests that wait for a worker when all `maxWorkers` are busy; one more is
  // answered 503 (with Retry-After) at once rather than wait without end.
  std::size_t maxQueued = 1024;
  // The longest a request may run from the end of its header: then its context is cancelled,
  // so that the handler ends and answers. Zero: no limit.
  std::chrono::milliseconds requestTimeout{0};
  int ioThreads = 1;
  // Told the status of every answer the server makes itself, without the handler (400, 413,
  // 431, 503), for metrics. Runs on an I/O thread: it must be quick and must not block.
  std::function<void(int status)> onRefuse = {};
  // When set, judges each request once its header is in and before any of its body is read,
  // without a worker: it may answer in the handler's place (a refusal that costs no body and
  // no thread) or let the request go on with a ticket for the handler.
  Admitter admit = {};
};

class Server {
 public:
  explicit Server(Handler handler, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port": an IPv4 literal, an IPv6 literal in brackets ("[::1]:0"), a host
  // name (its first address), or an empty host for every interface (":8080"). Port 0 picks a
  // free port; `address` and `port` then tell which. Returns once the socket is listening.
  core::result<void> start(std::string_view address);

  // The address actually listened on, e.g. "127.0.0.1:40123" or "[::1]:40123".
  std::string address() const;
  int port() const;

  // Graceful shutdown: stops accepting, closes idle connections at once, lets running handlers
  // finish and their responses (sent with `Connection: close`) be written. When `timeout`
  // passes first, answers every request still being handled 503 with `Connection: close`,
  // cancels the remaining handlers' contexts, closes every connection and returns an error. Calling
  // it again, or on a server never started, returns at once without error.
  core::result<void> shutdown(std::chrono::steady_clock::duration timeout);

  // Blocks until the server has ended, which only `shutdown` (or the destructor) brings about:
  // failed accepts are retried, not fatal. Returns at once if the server never started.
  void wait();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace httpserver
