/*
 * Runs a real HTTP server on loopback whose single handler answers from a script. Tests change the
 * script and read the record from their own threads while the handler runs on the server's, so one
 * mutex guards the queue, routes, default and record. The handler records a request, picks its
 * answer under the lock, then calls any route function and waits out any delay with the lock
 * released.
 */
#include "cli/pkg/httpserver/scripted.h"

#include <cstdio>
#include <cstdlib>

namespace httpserver {

Reply Reply::json(int status, std::string body) {
  return Reply(Response::json(status, std::move(body)));
}

Reply Reply::text(int status, std::string body) {
  return Reply(Response::text(status, std::move(body)));
}

Reply Reply::closeConnection() {
  Reply r;
  r.abort = true;
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

ScriptedServer::ScriptedServer() : default_(Reply::json(404, R"({"detail":"Not found."})")) {
  server_ = std::make_unique<Server>([this](const Request& req) { return serve(req); });
  // Port 0 lets the system pick a free port, which url() reads back from the server.
  if (auto ok = server_->start("127.0.0.1:0"); !ok) {
    std::fprintf(stderr, "scripted server: %s\n", ok.error().text().c_str());
    std::abort();
  }
}

// Stopping first, with a short grace: a reply still delayed is cut short by its cancelled
// context, and no handler can run once the script below is gone.
ScriptedServer::~ScriptedServer() {
  (void)server_->shutdown(std::chrono::seconds(1));
  server_.reset();
}

std::string ScriptedServer::url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

void ScriptedServer::enqueue(Reply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

void ScriptedServer::route(std::string method, std::string path, Reply reply) {
  // The fixed reply is wrapped in a function that returns a fresh copy, so it can answer any
  // number of requests.
  route(std::move(method), std::move(path),
        [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void ScriptedServer::route(std::string method, std::string path, RouteFn fn) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(fn);
}

void ScriptedServer::setDefault(Reply reply) {
  std::lock_guard lock(mu_);
  default_ = std::move(reply);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::size_t ScriptedServer::requestCount() const {
  std::lock_guard lock(mu_);
  return received_.size();
}

bool ScriptedServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts from construction, not from this call: with three requests already recorded, waiting
  // for three returns at once and waiting for a new one takes four.
  return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

Response ScriptedServer::serve(const Request& req) {
  RecordedRequest rec{req.method, req.target, req.path, req.query, req.headers, req.body};
  Reply reply;
  RouteFn fn;
  {
    std::lock_guard lock(mu_);
    // Recorded before the answer is chosen or delayed, so a waiting test can wake while the reply
    // is still pending. The copy leaves `rec` for the route function.
    received_.push_back(rec);
    if (nextQueued_ < queue_.size()) {
      // Used replies stay in the vector; only the index moves on.
      reply = queue_[nextQueued_++];
    } else if (auto it = routes_.find({req.method, req.path}); it != routes_.end()) {
      // Copied out, so replacing the route meanwhile cannot destroy the function being called.
      fn = it->second;
    } else if (auto any = routes_.find({"", req.path}); any != routes_.end()) {
      fn = any->second;
    } else {
      reply = default_;
    }
  }
  arrived_.notify_all();
  if (fn) reply = fn(rec);  // outside the lock: a route may look at the record or the script

  if (reply.delay.count() > 0 && !req.ctx.sleepFor(reply.delay)) {
    Response gone;
    gone.abort = true;  // the client left or the server stops: nobody to answer
    return gone;
  }
  // Moves out only the Response part; the delay has already been served.
  return std::move(static_cast<Response&>(reply));
}

}  // namespace httpserver
