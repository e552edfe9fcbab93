// How the server reads a request off a connection: Beast's request parser under the server's
// limits, the check made once a request's header is in, the answer to a failed read, and the
// Request that the handler receives.
//
// Session applies these to the reads of its socket; the fuzz target of the request path applies
// them to bytes in memory, so both read requests alike. Pure functions, safe anywhere.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>

#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/httpserver/server.h"

namespace httpserver {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Sets the parser's header and body limits from the options (the header limit capped at
// kMaxHeaderLimit).
void limitParser(RequestParser& parser, const Options& options);

// An answer the server gives instead of calling the handler; the connection closes after it.
struct Refusal {
  int status;
  std::string message;  // the plain-text body without its final line feed
};

// The refusal of a request whose header has been read; nothing when it may go on. An HTTP/1.1
// request needs exactly one Host header. A body is framed by one Content-Length of decimal
// digits or by a Transfer-Encoding of "chunked" alone in HTTP/1.1; any other coding gets 501,
// and any other framing (both headers, a list or repeat of lengths, a malformed coding list,
// "chunked" not last or twice, a Transfer-Encoding in HTTP/1.0) gets 400.
std::optional<Refusal> checkHeader(const RequestParser& parser);

// What a failed read calls for: 413, 431 or 400, or nothing when the connection should simply
// close (the peer ended it, went away or took too long). `parser` is the one that failed.
std::optional<Refusal> readFailure(boost::system::error_code ec, const RequestParser& parser);

// The request as the handler sees it: method, target with its path and query, version, headers
// in order and the body, which is moved out of the parser. Addresses and contexts are left for
// the caller to fill in.
Request takeRequest(RequestParser& parser);
// The same without the body, which stays in the parser.
Request takeHead(const RequestParser& parser);

}  // namespace httpserver
