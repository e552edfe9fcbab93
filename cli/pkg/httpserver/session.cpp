#include "cli/pkg/httpserver/session.h"

#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "cli/pkg/core/heap.h"
#include "cli/pkg/httpserver/address.h"
#include "cli/pkg/httpserver/reader.h"
#include "cli/pkg/httpserver/wire.h"

namespace httpserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// How long a closing connection keeps reading (and discarding) what the peer still sends, so
// that unread input does not turn our close into a reset that destroys the response in flight.
constexpr std::chrono::milliseconds kLinger{1000};

// How much a watch over a client whose request is being handled reads when it sends more.
constexpr std::size_t kWatchRead = 4096;

// A read buffer larger than this is given back while its connection waits or its handler runs.
constexpr std::size_t kKeptBuffer = 4096;

// A request body at least this large makes the server trim the heap once its handler is done.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;

// How long a stopping server gives the answer to a request it gives up on to be written.
constexpr std::chrono::milliseconds kExpiredWrite{1000};

bool expectsContinue(const http::request<http::string_body>& req) {
  if (req.version() < 11) return false;
  auto it = req.find(http::field::expect);
  return it != req.end() && core::iequals(it->value(), "100-continue");
}

}  // namespace

Hub::Hub(Handler h, Options o) : handler(std::move(h)), options(o) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  base = ctx;
  cancelAll = cancel;
}

std::uint64_t Hub::enroll(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu);
  std::uint64_t id = nextId++;
  sessions.emplace(id, s);
  return id;
}

void Hub::leave(std::uint64_t id) {
  {
    std::lock_guard lock(mu);
    sessions.erase(id);
  }
  changed.notify_all();
}

std::vector<std::shared_ptr<Session>> Hub::live() {
  std::lock_guard lock(mu);
  std::vector<std::shared_ptr<Session>> out;
  for (auto& [id, weak] : sessions) {
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

Session::Session(Hub& hub, WorkerPool& pool, asio::ip::tcp::socket socket)
    : hub_(hub),
      pool_(pool),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      buffer_(kMaxHeaderLimit) {
  error_code ec;
  // The watch reads what a ready socket holds without waiting (asynchronous operations do not
  // depend on this setting).
  socket_.non_blocking(true, ec);
  auto remote = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ = endpointText(remote);
    remoteLoopback_ = isLoopback(remote.address());
  }
  auto local = socket_.local_endpoint(ec);
  if (!ec) {
    local_ = endpointText(local);
    localLoopback_ = isLoopback(local.address());
  }
}

Session::~Session() { hub_.leave(id_); }

void Session::start() {
  id_ = hub_.enroll(shared_from_this());
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->awaitRequest(true); });
}

void Session::drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->state_ == State::idle) self->close();
  });
}

void Session::kill() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void Session::expire() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->state_ == State::admitting) {
      // Its body is unread: the connection ends with this answer in any case.
      self->pending_.reset();
      self->state_ = State::handling;
    }
    if (self->state_ != State::handling) return self->close();
    if (self->hub_.options.onRefuse) self->hub_.options.onRefuse(503);
    self->closeAfter_ = true;
    self->respond(Response::text(503, "server shutting down\n"));
    // Not the whole write limit: the server is ending.
    if (self->state_ == State::writing) self->arm(kExpiredWrite);
  });
}

// Waits for the first byte of a request without holding anything but the socket. A new
// connection gets the header time limit from the start; a kept-alive one gets the idle limit
// until its next request begins, then the header limit.
void Session::awaitRequest(bool first) {
  if (state_ == State::closed) return;
  if (hub_.stopping || peerGone_) return close();
  state_ = State::idle;
  answered_ = !first;
  shrinkBuffer();
  if (buffer_.size() > 0) {
    arm(hub_.options.readHeaderTimeout);
    return readHeader();
  }
  arm(first ? hub_.options.readHeaderTimeout : hub_.options.idleTimeout);
  // The wait that watched the client while its last request ran goes on as this one.
  if (!watching_) watch();
}

// One wait for the socket to turn readable stands whenever no read runs: between requests it
// announces the next one; while a request is handled or answered it tells whether the client
// left (or sent its next request early). Kept across that boundary, it is never cancelled and
// started again for each request.
void Session::watch() {
  watching_ = true;
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](error_code ec) { self->onReadable(ec); });
}

void Session::onReadable(error_code ec) {
  watching_ = false;
  switch (state_) {
    case State::idle:
      if (ec) return close();
      if (answered_) arm(hub_.options.readHeaderTimeout);
      return readHeader();
    case State::handling:
    case State::writing:
      break;
    default:  // closed, or lingering, which reads on its own
      return;
  }
  if (!ec) {
    error_code rec;
    std::size_t n = socket_.read_some(buffer_.prepare(kWatchRead), rec);
    if (!rec) return buffer_.commit(n);  // the next request, early: kept for later
    if (rec == asio::error::would_block || rec == asio::error::try_again) return watch();
  }
  peerGone_ = true;
  if (cancelRequest_) cancelRequest_();
}

void Session::readHeader() {
  state_ = State::reading;
  parser_.emplace();
  limitParser(*parser_, hub_.options);
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(error_code ec) {
  if (state_ == State::closed) return;
  if (ec) return fail(ec);
  if (auto refusal = checkHeader(*parser_)) return refuse(refusal->status, refusal->message);
  if (hub_.options.requestTimeout.count() > 0) {
    requestDeadline_ = std::chrono::steady_clock::now() + hub_.options.requestTimeout;
  }
  if (hub_.options.admit) return admit();
  if (parser_->is_done()) return dispatch();
  readBody();
}

// The admission step runs with the header alone: nothing of the body is read until it lets the
// request go on, so a refused request costs no more than its header.
void Session::admit() {
  state_ = State::admitting;
  disarm();
  if (requestDeadline_ != std::chrono::steady_clock::time_point::max()) armUntil(requestDeadline_);
  newContext();
  auto& msg = parser_->get();
  head_ = msg.method() == http::verb::head;
  http10_ = msg.version() < 11;
  closeAfter_ = !msg.keep_alive();
  pending_ = std::make_shared<Request>(takeHead(*parser_));
  pending_->remoteAddr = remote_;
  pending_->remoteLoopback = remoteLoopback_;
  pending_->localAddr = local_;
  pending_->localLoopback = localLoopback_;
  pending_->ctx = requestCtx_;
  pending_->serverCtx = hub_.base;
  pending_->deadline = requestDeadline_;
  waiting_ = std::make_shared<Waiting>();
  waiting_->session = shared_from_this();
  // The callback holds nothing of the I/O context itself (no executor): it may be kept, and
  // destroyed, by whoever admits the request after the server and its context are gone. The
  // executor is taken from the session, which closing lets go of, only while it is still here.
  auto done = [waiting = waiting_](Admission a) {
    std::lock_guard lock(waiting->mu);
    std::shared_ptr<Session> self = std::move(waiting->session);
    if (!self) return;  // closed, or answered already
    try {
      asio::post(self->socket_.get_executor(),
                 [self, a = std::move(a)]() mutable { self->onAdmitted(std::move(a)); });
    } catch (...) {
      // Out of memory: the session ends when its last reference goes.
    }
  };
  try {
    hub_.options.admit(*pending_, std::move(done));
  } catch (...) {
    onAdmitted(Admission{Response::text(500, "internal server error\n"), nullptr});
  }
}

void Session::onAdmitted(Admission a) {
  if (state_ != State::admitting) return;
  waiting_.reset();
  if (a.answer) {
    // The body stays unread, so the connection cannot carry another request.
    closeAfter_ = true;
    pending_.reset();
    state_ = State::handling;
    return respond(std::move(*a.answer));
  }
  ticket_ = std::move(a.ticket);
  state_ = State::reading;
  if (parser_->is_done()) return dispatch();
  readBody();
}

void Session::readBody() {
  arm(hub_.options.readBodyTimeout);
  auto read = [self = shared_from_this()] {
    http::async_read(self->socket_, self->buffer_, *self->parser_,
                     [self](error_code ec, std::size_t) { self->onBody(ec); });
  };
  if (!expectsContinue(parser_->get())) return read();
  out_.head = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::async_write(socket_, asio::buffer(out_.head),
                    [self = shared_from_this(), read](error_code ec, std::size_t) {
                      if (self->state_ == State::closed) return;
                      if (ec) return self->close();
                      read();
                    });
}

void Session::onBody(error_code ec) {
  if (state_ == State::closed) return;
  if (ec) return fail(ec);
  dispatch();
}

void Session::fail(error_code ec) {
  if (parser_) {
    if (auto refusal = readFailure(ec, *parser_)) return refuse(refusal->status, refusal->message);
  }
  close();  // the peer went away, the time limit passed, or the socket failed
}

void Session::dispatch() {
  disarm();
  state_ = State::handling;
  auto& msg = parser_->get();
  closeAfter_ = !msg.keep_alive();
  head_ = msg.method() == http::verb::head;
  http10_ = msg.version() < 11;
  std::shared_ptr<Request> req = std::move(pending_);
  if (req) {
    req->body = std::move(msg.body());
  } else {
    req = std::make_shared<Request>(takeRequest(*parser_));
    req->remoteAddr = remote_;
    req->remoteLoopback = remoteLoopback_;
    req->localAddr = local_;
    req->localLoopback = localLoopback_;
    newContext();
    req->ctx = requestCtx_;
    req->serverCtx = hub_.base;
    req->deadline = requestDeadline_;
  }
  req->admission = std::move(ticket_);

  parser_.reset();
  shrinkBuffer();
  bool large = req->body.size() >= kTrimAfterBytes;
  if (requestDeadline_ != std::chrono::steady_clock::time_point::max()) armUntil(requestDeadline_);

  auto task = [self = shared_from_this(), req, cancel = cancelRequest_, large,
               ex = socket_.get_executor()]() mutable {
    Response res;
    try {
      res = self->hub_.handler(*req);
    } catch (...) {
      res = Response::text(500, "internal server error\n");
    }
    cancel();
    req.reset();
    try {
      asio::post(ex, [self, res = std::move(res)]() mutable { self->respond(std::move(res)); });
    } catch (...) {
      // Out of memory: the session ends when its last reference goes.
    }
    if (large) core::trimHeap();
  };
  if (!pool_.submit(std::move(task))) return refuse(503, "server overloaded");
  // Bytes already read are the next request: the client's leaving is not watched past them.
  if (!watching_ && buffer_.size() == 0) watch();
}

void Session::newContext() {
  auto [ctx, cancel] = core::Context::withCancel(hub_.base);
  requestCtx_ = ctx;
  cancelRequest_ = cancel;
}

void Session::respond(Response res) {
  // Only the first answer to a request is sent: a stopping server may have answered for it.
  if (state_ != State::handling) return;
  disarm();
  // Ends the request's context, which a refused admission or an answer given in its place
  // leaves running.
  if (cancelRequest_) cancelRequest_();
  cancelRequest_ = nullptr;
  requestCtx_ = core::Context::background();
  requestDeadline_ = std::chrono::steady_clock::time_point::max();
  if (res.abort) return close();
  closeAfter_ = closeAfter_ || hub_.stopping || peerGone_ || wantsClose(res.headers);
  Framing framing{head_, closeAfter_, http10_ && !closeAfter_};
  write(serializeResponseParts(std::move(res), framing, std::chrono::system_clock::now()));
}

void Session::write(WireParts bytes) {
  state_ = State::writing;
  out_ = std::move(bytes);
  arm(hub_.options.writeTimeout);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(out_.head), asio::buffer(out_.body)};
  asio::async_write(socket_, buffers, [self = shared_from_this()](error_code ec, std::size_t) {
    self->onWritten(ec);
  });
}

void Session::onWritten(error_code ec) {
  if (state_ == State::closed) return;
  disarm();
  // A connection waiting for its next request keeps no answer (swapped out, since an assigned
  // empty string would keep its old capacity).
  std::string().swap(out_.head);
  std::string().swap(out_.body);
  if (ec) return close();
  if (closeAfter_) return closeGracefully();
  awaitRequest(false);
}

void Session::refuse(int status, std::string message) {
  if (hub_.options.onRefuse) hub_.options.onRefuse(status);
  closeAfter_ = true;
  Framing framing{false, true, false};
  Response res = Response::text(status, message + "\n");
  // A refusal for load passes: the caller may come back soon.
  if (status == 503) res.headers.add("Retry-After", "1");
  write(serializeResponseParts(std::move(res), framing, std::chrono::system_clock::now()));
}

void Session::closeGracefully() {
  state_ = State::lingering;
  error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  // A stopping server does not wait for the peer to acknowledge a close when nothing of its
  // input is left unread, since closing then cannot reset the connection.
  if (hub_.stopping && socket_.available(ignored) == 0) return close();
  arm(kLinger);
  linger();
}

void Session::linger() {
  scratch_.resize(16 * 1024);
  socket_.async_read_some(asio::buffer(scratch_),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (self->state_ == State::closed) return;
                            if (ec) return self->close();
                            self->linger();
                          });
}

void Session::close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  disarm();
  ++timerGen_;
  timer_.cancel();
  if (cancelRequest_) cancelRequest_();
  error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
  socket_.close(ignored);
  if (waiting_) {
    // Let go last: this may be the session's last reference.
    std::shared_ptr<Session> self;
    {
      std::lock_guard lock(waiting_->mu);
      self = std::move(waiting_->session);
    }
    waiting_.reset();
  }
}

void Session::shrinkBuffer() {
  if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
}

// A session has one deadline and at most one timer wait, which never ends later than the
// deadline. A later deadline leaves the wait alone: when it ends early it waits again for what
// is left. Only a deadline earlier than the wait starts it again, so the deadline can move with
// each phase of each request without a timer operation each time.
void Session::arm(std::chrono::milliseconds d) {
  if (d.count() <= 0) return disarm();
  armUntil(std::chrono::steady_clock::now() + d);
}

void Session::armUntil(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  if (timing_ && timer_.expiry() <= deadline_) return;
  startTimer();
}

void Session::disarm() { deadline_ = std::chrono::steady_clock::time_point::max(); }

void Session::startTimer() {
  timing_ = true;
  timer_.expires_at(deadline_);  // ends a wait in progress, whose handler then stands aside
  timer_.async_wait([self = shared_from_this(), gen = ++timerGen_](error_code ec) {
    if (gen != self->timerGen_) return;
    self->timing_ = false;
    if (ec || self->state_ == State::closed) return;
    if (self->deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() >= self->deadline_) {
      // A request past its time limit is cancelled, not cut off: its handler still answers.
      if (self->state_ != State::handling && self->state_ != State::admitting) return self->close();
      self->disarm();
      if (self->cancelRequest_) self->cancelRequest_();
      return;
    }
    self->startTimer();
  });
}

}  // namespace httpserver
