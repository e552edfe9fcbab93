/*
 * Builds the head of a response as one string and hands the body back beside it.
 * `serializeResponseParts` does the work: it settles the status, filters the handler's fields,
 * then adds those the server decides; `serializeResponse` joins the two parts. Since a handler's
 * `Connection` field is dropped on the way, its wish to close takes effect only if the caller asks
 * `wantsClose` and sets `framing.close`.
 */
#include "cli/pkg/httpserver/wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <ctime>
#include <string_view>

#include "cli/pkg/core/ascii.h"

namespace httpserver {

namespace http = boost::beast::http;

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). Bytes from 0x80
  // up stay above 'z' and fail.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isFramingHeader(std::string_view name) {
  return core::iequals(name, "Content-Length") || core::iequals(name, "Transfer-Encoding") ||
         core::iequals(name, "Connection");
}

// With these statuses a response ends at the blank line; a client would read any body bytes as the
// start of the next response.
bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string reasonPhrase(int status) {
  auto s = http::int_to_status(static_cast<unsigned>(status));
  if (s == http::status::unknown) return "";
  auto r = http::obsolete_reason(s);
  if (r == "<unknown-status>") return "";  // a reason phrase may be empty
  return std::string(r.data(), r.size());
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  for (char c : value) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
  out.append("\r\n");
}

}  // namespace

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(c); });
}

bool wantsClose(const core::Headers& headers) {
  for (const auto& v : headers.values("Connection")) {
    // Compares whole list items, so "Keep-Alive, CLOSE" matches and "closed" does not.
    for (std::string_view item : core::splitList(v)) {
      if (core::iequals(item, "close")) return true;
    }
  }
  return false;
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::string serializeResponse(const Response& res, const Framing& framing,
                              std::chrono::system_clock::time_point now) {
  WireParts parts = serializeResponseParts(res, framing, now);
  return parts.head + parts.body;
}

// Takes `res` by value so that the body can be moved out; a caller that moves its response in
// avoids copying the body.
WireParts serializeResponseParts(Response res, const Framing& framing,
                                 std::chrono::system_clock::time_point now) {
  int status = res.status >= 100 && res.status <= 999 ? res.status : 500;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
  for (const auto& [name, value] : res.headers.entries()) {
    if (isToken(name) && !isFramingHeader(name)) appendField(out, name, value);
  }
  if (!res.headers.has("Date")) appendField(out, "Date", httpDate(now));
  bool body = statusHasBody(status);
  // Counts the body even for HEAD, where it is not sent, so the head equals that of the matching
  // GET.
  if (body) appendField(out, "Content-Length", std::to_string(res.body.size()));
  if (framing.close) {
    appendField(out, "Connection", "close");
  } else if (framing.keepAliveHttp10) {
    appendField(out, "Connection", "keep-alive");
  }
  out.append("\r\n");
  if (body && !framing.headRequest) return {std::move(out), std::move(res.body)};
  return {std::move(out), {}};
}

}  // namespace httpserver
