// Request, Response and Handler: the vocabulary between the HTTP server and the code it serves.
//
// A Request is built by the server once the request line, headers and body have been read whole;
// the handler receives it by const reference and must not keep references to it after it returns
// (copy what it needs). A Response is a plain value the handler returns; the server adds
// `Content-Length` (and `Date` when absent) and decides on `Connection: close`.
//
// Handlers may block (for example on a backend call): each runs on a worker thread of its own,
// so a slow handler never stalls other connections. A handler should watch `Request::ctx`: it is
// cancelled when the client goes away while the handler runs, when the server's shutdown
// deadline passes, and once the handler has returned. An exception that escapes a handler is
// answered with 500 and never reaches the server's threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/headers.h"

namespace httpserver {

struct Request {
  std::string method;     // as sent, e.g. "POST"
  std::string target;     // the raw request-target, e.g. "/mcp/?minimal=1"
  std::string path;       // the target up to "?", not percent-decoded ("/mcp/")
  std::string query;      // the raw text after the first "?", without it; empty when none
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  core::Headers headers;  // names and values as received, in order
  std::string body;

  std::string remoteAddr;  // the peer as "ip:port", IPv6 as "[ip]:port"
  bool remoteLoopback = false;
  std::string localAddr;  // the address the connection arrived on, same form
  bool localLoopback = false;

  // What the server's admission step (Options::admit) attached to this request; held until the
  // handler returns. Null without one.
  std::shared_ptr<void> admission;
  // When the server cancels `ctx` for having run too long (Options::requestTimeout); the
  // steady clock's maximum without a limit.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  core::Context ctx = core::Context::background();
  // Cancelled only when the server's shutdown deadline passes (never when the client goes away):
  // for work that may outlive its client but must not hold up the server's end.
  core::Context serverCtx = core::Context::background();
};

struct Response {
  int status = 200;
  // Sent as given, in order. `Content-Length` and `Transfer-Encoding` are the server's own and
  // are replaced; CR and LF inside a value are sent as blanks so a value cannot add lines.
  core::Headers headers;
  std::string body;
  // Close the connection without sending anything (for tests of transport failures).
  bool abort = false;

  static Response text(int status, std::string body);  // "text/plain; charset=utf-8"
  static Response json(int status, std::string body);  // "application/json"
};

using Handler = std::function<Response(const Request&)>;

// The outcome of the admission step: an answer to send at once instead of reading the body and
// calling the handler (the connection then closes), or, without one, leave to go on with
// `ticket`, which the server keeps with the request (Request::admission).
struct Admission {
  std::optional<Response> answer;
  std::shared_ptr<void> ticket;
};
// Judges a request from its line and headers alone (its body is empty): on an I/O thread, so it
// must not block; it calls `done` once, then or later, from any thread.
using Admitter = std::function<void(const Request& head, std::function<void(Admission)> done)>;

}  // namespace httpserver
