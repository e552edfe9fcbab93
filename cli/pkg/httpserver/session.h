// Session: one accepted connection of the HTTP server, and Hub, what all sessions share.
//
// A session reads one request at a time, hands it to the worker pool, writes the response and
// then waits for the next request or closes. Everything it does runs on its own strand, so its
// members need no lock; other threads reach it only through `post`. It owns its socket and
// lives as long as an operation or a running handler holds it; its destructor tells the Hub.
//
// The Hub is owned by the Server and outlives every session (the Server joins the worker pool
// and destroys the I/O context, and with it the last sessions, before the Hub).
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/pkg/core/context.h"
#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/wire.h"
#include "cli/pkg/httpserver/worker_pool.h"

namespace httpserver {

class Session;

struct Hub {
  Hub(Handler h, Options o);

  const Handler handler;
  const Options options;
  core::Context base = core::Context::background();  // parent of every request's context
  std::function<void()> cancelAll;                   // cancels `base`
  std::atomic<bool> stopping{false};

  // Registry of live sessions, so shutdown can reach them and wait for them to end.
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
  std::uint64_t nextId = 0;

  std::uint64_t enroll(const std::shared_ptr<Session>& s);
  void leave(std::uint64_t id);
  std::vector<std::shared_ptr<Session>> live();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Hub& hub, WorkerPool& pool, boost::asio::ip::tcp::socket socket);
  ~Session();

  void start();
  // Both post to the session's strand. `drain` closes the connection if it is between requests;
  // `kill` closes it whatever it is doing.
  void drain();
  void kill();
  // Posts to the strand: a request still being handled is answered 503 with `Connection:
  // close` (its handler's own answer, when it comes, is dropped); any other state closes.
  void expire();

 private:
  enum class State { idle, reading, admitting, handling, writing, lingering, closed };
  using parser_t = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void awaitRequest(bool first);
  void readHeader();
  void onHeader(boost::system::error_code ec);
  void admit();
  void onAdmitted(Admission admission);
  void readBody();
  void onBody(boost::system::error_code ec);
  void dispatch();
  void watch();
  void onReadable(boost::system::error_code ec);
  void respond(Response res);
  void write(WireParts bytes);
  void onWritten(boost::system::error_code ec);
  void refuse(int status, std::string message);
  void fail(boost::system::error_code ec);
  void closeGracefully();
  void linger();
  void close();
  void shrinkBuffer();
  void arm(std::chrono::milliseconds d);
  void armUntil(std::chrono::steady_clock::time_point deadline);
  void newContext();
  void disarm();
  void startTimer();

  Hub& hub_;
  WorkerPool& pool_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::uint64_t timerGen_ = 0;  // tells the current timer wait from ended ones
  bool timing_ = false;         // a timer wait is in progress
  boost::beast::flat_buffer buffer_;
  std::optional<parser_t> parser_;
  WireParts out_;
  std::string scratch_;
  State state_ = State::idle;
  bool closeAfter_ = false;
  bool head_ = false;
  bool http10_ = false;
  bool watching_ = false;
  bool answered_ = false;  // the connection has answered a request
  bool peerGone_ = false;
  std::function<void()> cancelRequest_;
  core::Context requestCtx_ = core::Context::background();
  // The link from an admission's callback to its session: it keeps the session alive while
  // the admission runs, and is cut when the session closes, so that a callback the admitter
  // still holds after the server has ended holds no session.
  struct Waiting {
    std::mutex mu;
    std::shared_ptr<Session> session;
  };
  std::shared_ptr<Waiting> waiting_;
  std::shared_ptr<Request> pending_;  // the request being admitted, without its body
  std::shared_ptr<void> ticket_;      // what its admission attached
  std::chrono::steady_clock::time_point requestDeadline_ =
      std::chrono::steady_clock::time_point::max();
  std::uint64_t id_ = 0;
  std::string remote_, local_;
  bool remoteLoopback_ = false, localLoopback_ = false;
};

}  // namespace httpserver
