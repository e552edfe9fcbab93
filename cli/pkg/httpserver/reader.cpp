#include "cli/pkg/httpserver/reader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/httpserver/wire.h"

namespace httpserver {

namespace http = boost::beast::http;

namespace {

// Path and raw query of a request-target; an absolute-form target ("http://h/p?q") gives "/p".
std::pair<std::string, std::string> splitTarget(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    if (auto scheme = target.find("://"); scheme != std::string_view::npos) {
      std::string_view rest = target.substr(scheme + 3);
      auto end = rest.find_first_of("/?");
      target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      if (target.empty() || target.front() == '?') {
        return {"/", std::string(target.empty() ? "" : target.substr(1))};
      }
    }
  }
  auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), ""};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// The coding list of a request's Transfer-Encoding: nothing when it is "chunked" alone, the one
// coding the server reads; 400 when it is no list of codings or has "chunked" anywhere but once
// at the end (the body's length cannot then be known); 501 for any other coding.
std::optional<Refusal> checkCodings(std::string_view list) {
  std::size_t count = 0, chunked = 0;
  bool chunkedLast = false, parameters = false;
  while (true) {
    auto comma = list.find(',');
    std::string_view coding = core::trim(list.substr(0, comma), core::kBlanks);
    auto semicolon = coding.find(';');
    std::string_view name = core::trim(coding.substr(0, semicolon), core::kBlanks);
    if (!isToken(name)) return Refusal{400, "malformed Transfer-Encoding"};
    ++count;
    chunkedLast = core::iequals(name, "chunked");
    if (chunkedLast) ++chunked;
    parameters = parameters || semicolon != std::string_view::npos;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (chunked > 1 || (chunked == 1 && !chunkedLast)) {
    return Refusal{400, "malformed Transfer-Encoding"};
  }
  if (count > 1 || chunked == 0 || parameters) {
    return Refusal{501, "transfer coding not implemented"};
  }
  return std::nullopt;
}

// How the body of a request is framed, checked before any of it is read: a request whose
// framing a server in front of this one might read otherwise is refused, so that no byte of a
// body can ever be taken for the next request. Beast alone would read a body with an unknown
// coding as empty, and take a list of equal lengths as one.
std::optional<Refusal> checkFraming(const RequestParser& parser) {
  const auto& req = parser.get();
  auto [lengthFirst, lengthLast] = req.equal_range(http::field::content_length);
  auto lengths = std::distance(lengthFirst, lengthLast);
  auto [codingFirst, codingLast] = req.equal_range(http::field::transfer_encoding);
  if (codingFirst != codingLast) {
    if (req.version() < 11) return Refusal{400, "Transfer-Encoding in an HTTP/1.0 request"};
    if (lengths > 0) return Refusal{400, "both Transfer-Encoding and Content-Length"};
    std::string list;
    for (auto it = codingFirst; it != codingLast; ++it) {
      if (!list.empty()) list += ',';
      list += it->value();
    }
    return checkCodings(list);
  }
  if (lengths > 1) return Refusal{400, "repeated Content-Length"};
  if (lengths == 1) {
    std::string_view value = lengthFirst->value();
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
      return Refusal{400, "malformed Content-Length"};
    }
  }
  return std::nullopt;
}

}  // namespace

void limitParser(RequestParser& parser, const Options& options) {
  parser.header_limit(static_cast<std::uint32_t>(std::min(options.headerLimit, kMaxHeaderLimit)));
  parser.body_limit(options.bodyLimit);
}

std::optional<Refusal> checkHeader(const RequestParser& parser) {
  const auto& req = parser.get();
  if (req.version() >= 11 && req.count(http::field::host) != 1) {
    return Refusal{400, "missing or repeated Host header"};
  }
  return checkFraming(parser);
}

std::optional<Refusal> readFailure(boost::system::error_code ec, const RequestParser& parser) {
  static const auto& httpCategory = http::make_error_code(http::error::bad_method).category();
  if (ec == http::error::body_limit) return Refusal{413, "request body too large"};
  // The read buffer holds no more than the largest header section allowed, so headers that
  // outgrow it are too large as well, whichever of the two limits the parser meets first.
  bool inHeader = !parser.is_header_done();
  if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && inHeader)) {
    return Refusal{431, "request header fields too large"};
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == httpCategory) return Refusal{400, "malformed request"};
  return std::nullopt;
}

Request takeRequest(RequestParser& parser) {
  Request req = takeHead(parser);
  req.body = std::move(parser.get().body());
  return req;
}

Request takeHead(const RequestParser& parser) {
  const auto& msg = parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  std::tie(req.path, req.query) = splitTarget(req.target);
  req.version = static_cast<int>(msg.version());
  for (const auto& field : msg) {
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

}  // namespace httpserver
