// The bytes of an HTTP/1.1 response as the server writes them.
//
// `serializeResponse` writes the status line, the handler's headers (minus the framing headers
// the server owns), `Date` when the handler gave none, `Content-Length` and the `Connection`
// decision, then the body unless the request was HEAD or the status has no body. Header names
// that are not HTTP tokens are dropped and CR, LF and NUL in values become blanks, so a handler
// can never add lines or a second response. Pure functions, safe anywhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/pkg/httpserver/message.h"

namespace httpserver {

struct Framing {
  bool headRequest = false;
  bool close = false;            // send "Connection: close"
  bool keepAliveHttp10 = false;  // HTTP/1.0 peer that asked to keep the connection
};

// True for an HTTP token (a header name, a coding): one or more of the bytes RFC 9110 allows.
bool isToken(std::string_view s);

// True when the handler's headers ask for the connection to be closed.
bool wantsClose(const core::Headers& headers);

std::string serializeResponse(const Response& res, const Framing& framing,
                              std::chrono::system_clock::time_point now);

// The same bytes in two parts, the head and the body to send after it, so that a large body is
// written from where it lies instead of being copied behind the head.
struct WireParts {
  std::string head;
  std::string body;
};
WireParts serializeResponseParts(Response res, const Framing& framing,
                                 std::chrono::system_clock::time_point now);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate(std::chrono::system_clock::time_point t);

}  // namespace httpserver
