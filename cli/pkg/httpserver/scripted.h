// ScriptedServer: a fake HTTP backend for tests, scripted per test and recording what it got.
//
// It listens on 127.0.0.1 with a free port (`url()` is "http://127.0.0.1:PORT") from
// construction until destruction. Each request is recorded, then answered by the first of:
//   1. the next reply queued with `enqueue` (replies are used once, in order, whatever the path);
//   2. the route registered for its method and path (`route`, exact path, query ignored; an
//      empty method matches every method); the last registration for a pair wins;
//   3. the default reply: 404 with the JSON body {"detail":"Not found."}, or `setDefault`'s.
// A reply can be delayed (the delay ends early when the client goes away) or can close the
// connection without answering, to test transport failures.
//
// Thread safety: every member may be called from any thread, also while requests are served.
// Construction aborts the process if no loopback port can be bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/core/headers.h"
#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/httpserver/server.h"

namespace httpserver {

struct RecordedRequest {
  std::string method;
  std::string target;  // raw, e.g. "/api/projects/?page_size=20"
  std::string path;    // "/api/projects/"
  std::string query;   // "page_size=20"
  core::Headers headers;
  std::string body;
};

// A scripted answer: the response to send (`abort` closes the connection without answering)
// and how long to wait before sending it.
struct Reply : Response {
  std::chrono::milliseconds delay{0};

  Reply() = default;
  explicit Reply(Response r) : Response(std::move(r)) {}

  static Reply json(int status, std::string body);     // Response::json
  static Reply text(int status, std::string body);     // Response::text
  static Reply closeConnection();                      // abort
  Reply& header(std::string name, std::string value);  // adds a header; chainable
  Reply& after(std::chrono::milliseconds d);           // sets the delay; chainable
};

class ScriptedServer {
 public:
  using RouteFn = std::function<Reply(const RecordedRequest&)>;

  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"

  void enqueue(Reply reply);
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, RouteFn fn);
  void setDefault(Reply reply);

  // Every request received so far, in order of arrival (a copy).
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `n` requests have arrived; false when `timeout` passes first.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  Response serve(const Request& req);

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> received_;
  std::vector<Reply> queue_;
  std::size_t nextQueued_ = 0;
  std::map<std::pair<std::string, std::string>, RouteFn> routes_;
  Reply default_;
  std::unique_ptr<Server> server_;  // last: stopped first, while the script still exists
};

}  // namespace httpserver
