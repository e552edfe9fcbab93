// The hosted endpoint's test harness: a server running the route table (alone, or behind its
// admission step as `quorvel mcp serve` runs it) over real HTTP on a loopback port, a scripted
// backend that answers the token checks, and raw requests built field by field.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/internal/hosted/http.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"
#include "cli/pkg/jsonlog/cloud.h"
#include "cli/pkg/mcpserver/host.h"
#include "cli/pkg/mcpserver/origin.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::hosted {

using httpserver::ClientResponse;
using httpserver::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Post sends this token by default, and the fixture's destructor searches the log for it.
inline constexpr const char* kToken = "s3cret-token";
// The fixture's default answer to a token check: full access for user 7.
inline constexpr const char* kReadWrite =
    R"({"mode":"read_write","user":{"id":7,"email":"ann@example.com","is_active":true}})";
// The same user as the current-user route gives it; the flag is `active` here, but `is_active` in
// the access answer.
inline constexpr const char* kMe = R"({"id":7,"email":"ann@example.com","active":true})";
inline constexpr const char* kAccept = "application/json, text/event-stream";

// Doubled braces are literal ones to fmt: toolsList(5) gives
// {"jsonrpc":"2.0","id":5,"method":"tools/list"}.
inline std::string toolsList(int id = 1) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", id);
}

inline std::string whoamiCall() {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_whoami"}})";
}

// The same call with its protocol version and client capabilities inside `params._meta`. The last
// three braces close `_meta`, `params` and the message.
inline std::string modernWhoamiCall() {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_whoami",)"
         R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
         R"("io.modelcontextprotocol/clientCapabilities":{}}}})";
}

// A raw request whose defaults form a valid, authorized tools/list call. It is an aggregate, so a
// test names just the field it changes, as in {.method = "GET"}, and the rest keep their defaults.
struct Post {
  std::string method = "POST";
  std::string target = "/mcp";
  std::string host = "localhost";
  std::string body = toolsList();
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"Accept", kAccept},
      {"Authorization", std::string("Bearer ") + kToken}};

  // Removes the existing headers of that name, whatever their case, before adding the new one at
  // the end, so one remains. To send a header twice, add to `headers` directly.
  Post& set(const std::string& name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return core::iequals(h.first, name); });
    headers.emplace_back(name, std::move(value));
    return *this;
  }
  Post& drop(const std::string& name) {
    std::erase_if(headers, [&](const auto& h) { return core::iequals(h.first, name); });
    return *this;
  }
  // Content-Length is computed from the current body, so changing the body needs no second edit;
  // one put into `headers` would be sent as well. Values go out exactly as given, which lets tests
  // send malformed ones.
  std::string text() const {
    std::string out = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    return out + body;
  }
};

// The endpoint's log as its threads write it, read by the test as it grows.
class LogSink {
 public:
  // `buffer_` is declared before `stream_`, so it is already built when the stream takes its
  // address.
  LogSink() : stream_(&buffer_) {}
  std::ostream& stream() { return stream_; }
  // Returns a copy made under the lock, since other threads may still be appending.
  std::string str() const {
    std::lock_guard lock(buffer_.mu);
    return buffer_.text;
  }
  // Waits until `text` has been written; false when `limit` passes first.
  bool waitFor(std::string_view text, std::chrono::seconds limit) {
    // The predicate searches the whole text, so words written before the call count too, and a
    // spurious wake-up just searches again.
    std::unique_lock lock(buffer_.mu);
    return buffer_.grew.wait_for(lock, limit,
                                 [&] { return buffer_.text.find(text) != std::string::npos; });
  }

 private:
  // The stream buffer sets up no put area, so characters reach `text` as they are written and no
  // flush is needed.
  struct Buffer : std::streambuf {
    mutable std::mutex mu;
    std::condition_variable grew;
    std::string text;

    std::streamsize xsputn(const char* data, std::streamsize size) override {
      {
        std::lock_guard lock(mu);
        text.append(data, static_cast<std::size_t>(size));
      }
      // Notified after the lock is released, so a woken waiter can take it at once.
      grew.notify_all();
      return size;
    }
    int_type overflow(int_type c) override {
      // An end-of-file argument carries no character to store; not_eof turns it into a value that
      // does not read as failure.
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
      return c;
    }
  };
  Buffer buffer_;
  std::ostream stream_;
};

// A test adjusts options(), calls a start function, then sends requests and looks at the answers,
// the log and what the backend recorded. The backend grants read and write access until access()
// replaces that answer. There is no server before a start function has run.
class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() { backend.route("GET", "/api/mcp/access/", Reply::json(200, kReadWrite)); }

  ~EndpointTest() override {
    // Stopping the server first lets running requests finish their log lines, so the token search
    // below covers them. It runs after each test of this fixture.
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    EXPECT_THAT(logs.str(), Not(HasSubstr(kToken)));
  }

  HTTPOptions options() {
    HTTPOptions o;
    o.BackendURL = backend.url();
    jsonlog::Options lo;
    lo.replaceAttr = jsonlog::CloudLoggingAttrs;
    o.Logger = jsonlog::Logger(logs.stream(), lo);
    return o;
  }

  void start(HTTPOptions o) {
    // Copied out first, because `o` is moved into newHandler and the refusal counter below still
    // needs the metrics.
    std::shared_ptr<Metrics> metrics = o.Metrics;
    auto h = newHandler(std::move(o));
    ASSERT_TRUE(h) << h.error().text();
    httpserver::Options so;
    so.bodyLimit = kServerBodyLimit;
    if (metrics) so.onRefuse = countServerRefusals(metrics);
    server = std::make_unique<httpserver::Server>(*h, so);
    ASSERT_TRUE(server->start("127.0.0.1:0"));
  }
  void start() { start(options()); }

  // The endpoint as `quorvel mcp serve` runs it: with its admission step in front.
  void startAdmitting(HTTPOptions o, httpserver::Options so = {}) {
    // A server left from an earlier start is stopped first, so one test can try both forms in
    // turn.
    if (server) (void)server->shutdown(std::chrono::seconds(5));
    auto routes = newRoutes(std::move(o));
    ASSERT_TRUE(routes) << routes.error().text();
    // The body limit and the admission step replace whatever `so` held; its other settings stay as
    // the caller gave them.
    so.bodyLimit = kServerBodyLimit;
    so.admit = routes->admit;
    server = std::make_unique<httpserver::Server>(routes->handler, so);
    ASSERT_TRUE(server->start("127.0.0.1:0"));
  }

  // Opens a new connection per call, so no request depends on the state an earlier one left
  // behind.
  ClientResponse send(const Post& p) {
    httpserver::TestConn conn("127.0.0.1", server->port());
    EXPECT_TRUE(conn.connected());
    conn.send(p.text());
    auto r = conn.receive();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : ClientResponse{};
  }

  std::vector<std::string> toolNames(const ClientResponse& r) {
    std::vector<std::string> names;
    // Parsing without exceptions: text that is not JSON gives a discarded value, in which
    // contains() is false, so the list comes back empty.
    auto body = json::parse(r.body, nullptr, false);
    if (!body.contains("result")) return names;
    for (const auto& t : body["result"]["tools"]) names.push_back(t["name"]);
    return names;
  }

  // May be called while the server runs, to change what the following token checks get.
  void access(int status, std::string body) {
    backend.route("GET", "/api/mcp/access/", Reply::json(status, std::move(body)));
  }

  // Members are destroyed in reverse order, so the server goes first, while the log and the
  // backend it uses still exist.
  httpserver::ScriptedServer backend;
  LogSink logs;
  std::unique_ptr<httpserver::Server> server;
};

// `message` comes without its final newline, which is added here.
inline void expectPlain(const ClientResponse& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.body, message + "\n");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
}

inline std::string challengeFor(const std::string& base) {
  return "Bearer resource_metadata=\"" + base + "/.well-known/oauth-protected-resource/mcp\"";
}

// The tool error in a tools/call answer, parsed; null when the answer is no tool error.
inline json toolErrorOf(const ClientResponse& r) {
  json body = json::parse(r.body, nullptr, false);
  if (!body.contains("result") || !body["result"].value("isError", false)) return nullptr;
  // The tool's text is itself JSON and needs a second parse. Text that does not parse gives a
  // discarded value, not null.
  return json::parse(body["result"]["content"][0].value("text", ""), nullptr, false);
}

// A request as a handler receives it, with these headers and query.
inline httpserver::Request requestWith(std::vector<std::pair<std::string, std::string>> headers,
                                       std::string query = "") {
  httpserver::Request r;
  for (auto& [k, v] : headers) r.headers.add(k, v);
  r.query = std::move(query);
  return r;
}

// Token information with this "mode" extra.
inline mcpserver::TokenInfo withMode(json mode) {
  // Takes any JSON value, so a test can also pass a mode of the wrong type, such as 3.
  mcpserver::TokenInfo t;
  t.extra["mode"] = mode;
  return t;
}

// A backend whose token checks hang, each until the test lets it go (or 30 s pass).
struct HangingChecks {
  // One promise releases all waiting checks together through the shared future; checks that come
  // later find it ready and do not wait.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag once;
  httpserver::ScriptedServer backend;  // last: stopped first, while the rest still exists

  explicit HangingChecks(const std::string& goodToken = "") {
    backend.route(
        "GET", "/api/mcp/access/", [this, goodToken](const httpserver::RecordedRequest& r) {
          // With no good token all checks wait. With "abc", a request bearing abc is answered at
          // once and others wait. After the wait the answer still grants access.
          if (goodToken.empty() || r.headers.get("Authorization") != "Bearer " + goodToken) {
            released.wait_for(std::chrono::seconds(30));
          }
          return Reply::json(200, kReadWrite);
        });
  }
  // Runs before the members are destroyed, so checks still waiting are freed before the backend
  // stops.
  ~HangingChecks() { letGo(); }
  void letGo() {
    // Setting a promise twice throws, so call_once lets a test let go early and the destructor
    // repeat it.
    std::call_once(once, [this] { release.set_value(); });
  }
  // Drops the seven characters of the scheme prefix, leaving host and port.
  std::string host() const { return backend.url().substr(7); }
};

}  // namespace quorvel::hosted
