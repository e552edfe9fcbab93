// The HTTP request path of the hosted endpoint: the raw bytes a peer sends on one connection,
// read by the server's own parser and checks (httpserver/reader.h) with a read buffer of the
// server's size, handed as Requests to the endpoint's route table, through the token gate to
// the MCP transport and its tools, against a backend that answers in-process.
//
// Input: a byte choosing the endpoint's configuration and the backend's access answer, then
// the bytes of the connection. Properties: every answer, refusals included, serialises to
// exactly one well-formed HTTP response with the status it was given; no exception escapes
// the handler.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <string>

#include "cli/internal/hosted/http.h"
#include "cli/pkg/httpserver/reader.h"
#include "cli/pkg/httpserver/wire.h"
#include "fuzz/check.h"

namespace {

namespace http = boost::beast::http;
namespace asio = boost::asio;
using quorvel::client::HTTPRequest;
using quorvel::client::HTTPResponse;

// A connection's input in memory, handed out in reads of a bounded size like a socket's.
class MemoryStream {
 public:
  explicit MemoryStream(std::string_view data) : rest_(data) {}
  using executor_type = asio::any_io_executor;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    std::size_t n = asio::buffer_copy(
        buffers, asio::buffer(rest_.data(), std::min<std::size_t>(rest_.size(), 4096)));
    rest_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view rest_;
};

// The backend: the token's access as the input chose it, list pages, single records, and
// writes that succeed.
class FakeBackend : public quorvel::client::Transport {
 public:
  core::result<HTTPResponse> exchange(const core::Context&, const HTTPRequest& req) const override {
    HTTPResponse res;
    res.status = 200;
    res.headers.add("Content-Type", "application/json");
    std::string path = req.url.substr(0, req.url.find('?'));
    if (path.ends_with("/api/mcp/access/")) {
      static const char* const kAccess[] = {
          R"({"mode":"read_write","user":{"id":7,"email":"a@example.com","is_active":true}})",
          R"({"mode":"read_only","user":{"id":7,"email":"a@example.com","is_active":true}})",
          R"({"code":"mcp_disabled","detail":"MCP access is off"})",
          R"({"detail":"Invalid token."})"};
      static const int kStatus[] = {200, 200, 403, 401};
      res.status = kStatus[access];
      res.body = kAccess[access];
      return res;
    }
    if (req.method != "GET") {
      res.status = 201;
      res.body = R"({"id":2,"name":"Created"})";
      return res;
    }
    std::string_view p = path;
    if (p.ends_with('/')) p.remove_suffix(1);
    std::string_view last = p.substr(p.rfind('/') + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
      res.body = R"({"id":)" + std::string(last) +
                 R"(,"name":"Fuzz","reference":"P-1","total":"125.50","date":"2025-03-01"})";
      return res;
    }
    res.body =
        R"({"count":2,"next":null,"previous":null,"results":[{"id":1,"name":"A","total":"1.5"},{"id":2,"name":"B","due":"2025-01-31"}]})";
    return res;
  }

  int access = 0;
};

struct Endpoint {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  httpserver::Handler handler;

  explicit Endpoint(bool fixedBackend) {
    quorvel::hosted::HTTPOptions o;
    o.HTTPClient = backend;
    if (fixedBackend) {
      o.BackendURL = "http://backend.test";
    } else {
      o.AllowedHosts = {"*.example.com", "localhost"};
    }
    auto h = quorvel::hosted::newHandler(o);
    if (!h) std::abort();
    handler = *h;
  }
};

// Checks that `bytes` is exactly one HTTP response with status `status`.
void checkResponse(const std::string& bytes, int status, bool head) {
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  std::size_t used = 0;
  while (!ec && !parser.is_done() && used < bytes.size()) {
    used += parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) ec = {};
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  FUZZ_CHECK(!ec && parser.is_done(), bytes + "\n" + ec.message());
  FUZZ_CHECK(used == bytes.size(), bytes);
  FUZZ_CHECK(static_cast<int>(parser.get().result_int()) == status, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Endpoint derived(false), fixed(true);
  static const httpserver::Options options{.bodyLimit = quorvel::hosted::kServerBodyLimit};
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);

  fuzz::Input in(fuzz::text(data, size));
  const std::uint8_t choice = in.byte();
  Endpoint& endpoint = (choice & 0x10) ? fixed : derived;
  endpoint.backend->access = choice & 0x03;
  const bool loopback = (choice & 0x20) != 0;

  MemoryStream stream(in.rest());
  boost::beast::flat_buffer buffer(httpserver::kMaxHeaderLimit);
  for (int served = 0; served < 8; ++served) {
    httpserver::RequestParser parser;
    httpserver::limitParser(parser, options);
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    std::optional<httpserver::Refusal> refusal;
    if (!ec) refusal = httpserver::checkHeader(parser);
    if (!ec && !refusal && !parser.is_done()) http::read(stream, buffer, parser, ec);
    if (ec) refusal = httpserver::readFailure(ec, parser);
    if (refusal || ec) {
      if (refusal) {
        auto res = httpserver::Response::text(refusal->status, refusal->message + "\n");
        checkResponse(httpserver::serializeResponse(res, {false, true, false}, now),
                      refusal->status, false);
      }
      return 0;
    }
    const auto& msg = parser.get();
    const bool close = !msg.keep_alive();
    const bool head = msg.method() == http::verb::head;
    const bool http10 = msg.version() < 11;
    httpserver::Request req = httpserver::takeRequest(parser);
    req.remoteAddr = loopback ? "127.0.0.1:40000" : "203.0.113.9:40000";
    req.localAddr = loopback ? "127.0.0.1:8080" : "198.51.100.1:8080";
    req.remoteLoopback = req.localLoopback = loopback;

    httpserver::Response res = endpoint.handler(req);
    FUZZ_CHECK(res.status >= 100 && res.status <= 599, std::to_string(res.status));
    bool closeAfter = close || httpserver::wantsClose(res.headers);
    httpserver::Framing framing{head, closeAfter, http10 && !closeAfter};
    checkResponse(httpserver::serializeResponse(res, framing, now), res.status, head);
    if (closeAfter) return 0;
  }
  return 0;
}
