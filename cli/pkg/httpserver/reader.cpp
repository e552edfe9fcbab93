#include "cli/pkg/httpserver/reader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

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
  return std::nullopt;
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
