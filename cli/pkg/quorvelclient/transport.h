// Transport: the outgoing HTTP machinery, on libcurl, shared by every Client that holds it.
//
// A Transport performs one exchange at a time per calling thread and any number at once across
// threads. It keeps a small pool of idle transfer handles, each with its own live connections,
// and shares resolved names and TLS sessions among them, so sequential requests to one host
// reuse a connection. The command line builds one per Client; the hosted endpoint builds one
// at start-up and hands it to the Client of every tool call.
//
// Redirects (301, 302, 303, 307 and 308 with a Location) are followed here, hop by hop, and keep
// the request sound: 303 turns any method but HEAD into a GET without a body; 301 and 302 turn
// a POST into a GET without a body and keep any other method with its body; 307 and 308 keep
// method and body. Safe forms, always on: only http and https are fetched, redirects included;
// at most 10 redirects are followed; once a redirect leaves the request's origin (scheme, host
// and port) the Authorization header is not sent again; with `crossOriginRedirects` off such a
// redirect is refused instead. A redirect's own body is never returned.
//
// Servers reached over https must prove their name with a certificate that a trusted authority
// vouches for; nothing turns that check off. The trusted authorities are the system's, or those
// that the environment names as curl and OpenSSL read it (trustNamedBy), so that an instance
// certified by a company's own authority can be reached.
//
// A response body is read up to `maxBodyBytes`: a longer one (by its Content-Length, or as it
// arrives) ends the exchange at once and what was read is dropped. Each exchange is limited to
// `attemptTimeout` and ends promptly (well within 100 ms) when its context is cancelled.
//
// `start` is the same exchange without holding the calling thread: one thread per Transport,
// started with the first such call, drives every exchange begun this way on one set of
// connections (at most 8 of them kept idle for reuse, like each pooled handle's), so that a
// thousand exchanges waiting on a silent backend cost sockets and a few KiB each, not threads.
// It follows no redirect (a redirect comes back as the response, its body dropped), limits each
// exchange to the time it is given, may read less of a body than `maxBodyBytes`, and may wait
// before it begins (a back-off that holds no thread). When that thread, its epoll set or its
// eventfd cannot be made (descriptors exhausted, say), the exchange fails at once, and a later
// exchange, or `canStart`, tries again once `restartBackoff` has passed: a failure is never
// kept for good.
//
// Thread safety: all members are safe to call concurrently. A Transport must outlive the
// exchanges running on it (Clients hold it by shared_ptr).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"
#include "cli/pkg/core/system.h"

namespace quorvel::client {

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;

struct HTTPResponse;

// The certificate authorities trusted in place of the system's: a file of certificates, and a
// directory of certificates stored under their subject hashes (as `openssl rehash` leaves
// them). An empty member leaves the system's own in its place.
struct TrustAnchors {
  std::string caFile;
  std::string caDir;
};

// The authorities that `sys`'s environment names: the file CURL_CA_BUNDLE names, else the one
// SSL_CERT_FILE names; the directory (or directories, colon-separated) SSL_CERT_DIR names.
TrustAnchors trustNamedBy(const core::System& sys);

struct TransportOptions {
  std::chrono::milliseconds attemptTimeout{30'000};  // whole exchange, redirects included
  bool reuseConnections = true;                      // false: a new connection per exchange
  std::size_t maxIdleHandles = 8;                    // idle handles (and their connections) kept
  // After the machinery behind `start` failed to come up, how long before it is tried again.
  std::chrono::milliseconds restartBackoff{1000};
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;        // of each response, redirects' included
  bool crossOriginRedirects = true;                       // false: refuse them (Refusal)
  TrustAnchors trust = trustNamedBy(core::realSystem());  // the process's environment's
  // Told of every exchange that was sent, once it ends, with its result and how long it took
  // (for metrics). Runs on the exchanging thread: it must be quick and safe to call from several
  // threads at once.
  std::function<void(const core::result<HTTPResponse>&, std::chrono::steady_clock::duration)>
      observer = {};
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

// The payload of an exchange that the Transport ended itself because the response broke one of
// its rules: a redirect it may not follow (another origin where those are refused, a scheme
// other than http or https, more than 10 redirects, a Location that is no URL) or a body over
// the limit. Its text is the Transport's own and holds nothing of the response. Another attempt
// would only repeat it.
struct Refusal : core::payload {
  std::string message;
  explicit Refusal(std::string m) : message(std::move(m)) {}
  std::string text() const override { return message; }
};

// The payload of an exchange that ran out of its time limit (TransportOptions::attemptTimeout)
// before a usable response came.
struct TimedOut : core::payload {
  std::string message;
  explicit TimedOut(std::string m) : message(std::move(m)) {}
  std::string text() const override { return message; }
};

// An error when the method is not an HTTP token or a header name or value could change the
// shape of the request (a line break, a NUL). The text names the header, never its value.
core::result<void> checkRequest(const HTTPRequest& req);

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // One exchange, redirects followed. An error means no usable response: a transport failure,
  // a Refusal, a time-out, or the context's own error when it was cancelled. Virtual so that
  // an in-process stand-in for a backend (the fuzz targets') can take the place of the network.
  virtual core::result<HTTPResponse> exchange(const core::Context& ctx,
                                              const HTTPRequest& req) const;

  // How one exchange begun by `start` runs.
  struct StartOptions {
    std::chrono::milliseconds timeout{30'000};  // from the moment it is sent
    std::chrono::milliseconds delay{0};         // waited before it is sent
    std::size_t maxBodyBytes = 0;               // 0 or more than the Transport's: its own
  };

  // Begins one exchange and returns at once; `done` is called once with its result, on the
  // Transport's own thread (or on this one when the exchange cannot begin), and must be quick
  // and must not wait. The exchange is sent after `how.delay` and ends `how.timeout` later at
  // the latest; it ends promptly, whether waiting or sent, when `ctx` is cancelled, and gives
  // back its connection, handle and `done` (destroyed once called). The Transport must outlive
  // the exchange.
  using Done = std::function<void(core::result<HTTPResponse>)>;
  virtual void start(const core::Context& ctx, const HTTPRequest& req, StartOptions how,
                     Done done) const;
  void start(const core::Context& ctx, const HTTPRequest& req, std::chrono::milliseconds timeout,
             Done done) const {
    start(ctx, req, StartOptions{.timeout = timeout}, std::move(done));
  }

  // Whether `start` can begin exchanges now: its thread is up, or it was brought up by this
  // call. After a failed attempt, the next is made only once `restartBackoff` has passed;
  // until then this gives that attempt's error. For a readiness probe.
  core::result<void> canStart() const;

  const TransportOptions& options() const;

 private:
  friend std::shared_ptr<const Transport> NewTransport(TransportOptions options);
  // Whether this is the thread behind `start`, which must not end the Transport itself.
  bool onOwnThread() const;

  struct Driver;
  // The driver, brought up when it is not yet (or again, after a failure and its back-off); it
  // stays until the Transport ends.
  core::result<Driver*> driver() const;
  mutable std::atomic<Driver*> live_{nullptr};
  mutable std::mutex driverMu_;  // over the members below, and the making of a driver
  mutable std::unique_ptr<Driver> driver_;
  mutable std::optional<core::error> driverFailure_;
  mutable std::chrono::steady_clock::time_point driverFailedAt_;
  bool closing_ = false;  // set by the destructor: no driver is made again

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A shared Transport. The callbacks of `start` may hold it: when one of them lets go of it last,
// on the Transport's own thread, it ends on a thread of its own.
std::shared_ptr<const Transport> NewTransport(TransportOptions options = {});

}  // namespace quorvel::client
