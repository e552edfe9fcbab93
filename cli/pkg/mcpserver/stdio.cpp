#include "cli/pkg/mcpserver/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/mcpserver/version.h"

namespace mcpserver {
namespace {

core::error systemError(std::string_view what, int err) {
  return core::error(fmt::format("{}: {}", what, std::strerror(err)));
}

// Holds SIGPIPE back on this thread while alive, and consumes one that a write raised, so that
// a closed reader shows as EPIPE instead of ending the process. Each thread that writes holds one
// for as long as it serves, not one per write: that would be three system calls a line.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    outer_ = current_;
    current_ = this;
  }
  ~SigpipeGuard() {
    current_ = outer_;
    if (raised_ && !alreadyPending_) {
      timespec zero{};
      sigtimedwait(&pipeOnly_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  // Whether this thread holds SIGPIPE back now.
  static bool active() { return current_ != nullptr; }
  // A write on this thread failed with EPIPE, so it raised SIGPIPE.
  static void raised() {
    if (current_ != nullptr) current_->raised_ = true;
  }

 private:
  static thread_local SigpipeGuard* current_;
  SigpipeGuard* outer_ = nullptr;
  sigset_t pipeOnly_, previous_;
  bool alreadyPending_ = false;
  bool raised_ = false;
};

thread_local SigpipeGuard* SigpipeGuard::current_ = nullptr;

// After a stop request, how long a line already begun may wait for the reader to take more.
constexpr int kStopGraceMs = 2000;

// A pipe whose read end becomes readable when the run must stop, so the reader's poll wakes.
class WakePipe {
 public:
  WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  void notify() const {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
  }

 private:
  int fds_[2];
};

class Session {
 public:
  Session(const core::Context& ctx, const Server& server, int in, int out, const StdioOptions& o)
      : parent_(ctx), server_(server), in_(in), out_(out), options_(o) {
    auto [runCtx, cancel] = core::Context::withCancel(ctx);
    runCtx_ = runCtx;
    cancelRun_ = cancel;
    if (options_.workers == 0) options_.workers = 1;
    if (options_.maxInFlight < options_.workers) options_.maxInFlight = options_.workers;
  }

  core::result<void> run() {
    if (!wake_.ok()) return core::fail(systemError("creating the wake-up pipe", errno));
    auto registration = runCtx_.onCancel([this] {
      {
        std::lock_guard lock(mu_);
        stopping_ = true;
      }
      work_.notify_all();
      room_.notify_all();
      wake_.notify();
    });
    if (auto started = startWorkers(); !started) {
      fail(started.error());
    } else {
      serve();
    }
    {
      std::lock_guard lock(mu_);
      inputDone_ = true;
    }
    work_.notify_all();
    for (auto& w : workers_) w.join();

    std::lock_guard lock(mu_);
    if (failure_) return core::fail(*failure_);
    if (auto err = parent_.err()) return core::fail(*err);
    return {};
  }

 private:
  // The responses of a batch's members as they come, and how many are still to come (one more
  // while the reader is still handing members out); the last to finish writes the batch's line.
  struct BatchReply {
    std::mutex mu;
    std::vector<std::string> responses;
    std::size_t outstanding = 1;
  };
  struct Job {
    Json message;
    std::string key;
    core::Context ctx = core::Context::background();
    std::shared_ptr<BatchReply> batch = {};  // the batch the request is a member of, if any
  };
  struct Pending {
    std::function<void()> cancel;
    bool cancelled = false;
  };

  core::result<void> startWorkers() {
    try {
      for (std::size_t i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { serve(); });
    } catch (const std::system_error& e) {
      return core::fail(core::error(fmt::format("starting workers: {}", e.what())));
    }
    return {};
  }

  // Records the first failure and stops the run.
  void fail(core::error err) {
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::move(err);
    }
    cancelRun_();
  }

  // Every thread of the run serves here, the calling one among them. One at a time holds the
  // reader's part; the others run the requests it hands out. A reader with a request to run and
  // a thread idle here hands its part to that thread and runs the request itself, so the request
  // waits for no other thread to wake; with none idle the request is queued and the reader reads
  // on, so that someone always reads (a cancellation must get through while every thread works).
  void serve() {
    SigpipeGuard guard;  // the reader writes the answers to what it cannot parse too
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || inputDone_ || !reading_ || !queue_.empty(); });
      --idle_;
      std::optional<Job> job;
      if (!reading_ && !inputDone_ && !stopping_) {
        reading_ = true;
        lock.unlock();
        job = read();
      } else if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
      } else {
        return;  // the input is done or the run is stopping, and nothing is left to run
      }
      if (job) runJob(std::move(*job));
      lock.lock();
    }
  }

  // Reads on from where the last reader stopped, until a request is handed to this thread (the
  // reader's part then passed on) or the input ends (the part then given up for good).
  std::optional<Job> read() {
    for (;;) {
      while (bufferAt_ < bufferEnd_ && !runCtx_.done()) {
        std::string_view data(buffer_.data() + bufferAt_, bufferEnd_ - bufferAt_);
        std::size_t nl = data.find('\n');
        std::string_view piece = data.substr(0, nl);
        if (!discarding_) {
          if (line_.size() + piece.size() > options_.maxMessageBytes) {
            refuseTooLarge();
            line_.clear();
            line_.shrink_to_fit();
            discarding_ = true;
          } else {
            line_.append(piece);
          }
        }
        if (nl == std::string_view::npos) {
          bufferAt_ = bufferEnd_;
          break;
        }
        bufferAt_ += nl + 1;
        if (std::exchange(discarding_, false)) {
          line_.clear();
          continue;
        }
        if (std::optional<Job> job = takeLine()) return job;
      }
      if (runCtx_.done()) return endOfInput();
      pollfd fds[2] = {{in_, POLLIN, 0}, {wake_.readEnd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        fail(systemError("waiting for input", errno));
        return endOfInput();
      }
      if (runCtx_.done() || (fds[1].revents & POLLIN)) return endOfInput();
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(in_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        fail(systemError("reading input", errno));
        return endOfInput();
      }
      if (n == 0) {
        // A last line without its line feed; the next reader finds the end of input again.
        if (!discarding_ && !line_.empty()) {
          if (std::optional<Job> job = takeLine()) return job;
        }
        return endOfInput();
      }
      bufferAt_ = 0;
      bufferEnd_ = static_cast<std::size_t>(n);
    }
  }

  // Handles the line gathered in line_. The line is taken out first: once a request is handed
  // to this thread, the next reader may already be reading into line_.
  std::optional<Job> takeLine() {
    std::string line;
    line.swap(line_);
    std::optional<Job> job = handleLine(line);
    if (!job) {
      line.clear();
      line_.swap(line);  // still the reader: keep the room
    }
    return job;
  }

  std::optional<Job> endOfInput() {
    {
      std::lock_guard lock(mu_);
      inputDone_ = true;
      reading_ = false;
    }
    work_.notify_all();
    return std::nullopt;
  }

  void refuseTooLarge() {
    write(jsonrpc::errorResponse(
        nullptr, kInvalidRequest,
        fmt::format("Invalid Request: message larger than {} bytes", options_.maxMessageBytes)));
  }

  // Answers or dispatches one line; a request handed to this thread to run comes back.
  std::optional<Job> handleLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    core::result<Json> parsed = jsonrpc::parse(line);
    if (!parsed) {
      write(jsonrpc::errorResponse(nullptr, parsed.error()));
      return std::nullopt;
    }
    if (parsed->is_array() && hasBatches(agreedVersion_)) {
      handleBatch(std::move(*parsed));
      return std::nullopt;
    }
    jsonrpc::Classified c = jsonrpc::classify(*parsed);
    switch (c.kind) {
      case jsonrpc::Kind::invalid:
        write(jsonrpc::errorResponse(c.id, *c.reason));
        break;
      case jsonrpc::Kind::response:
        break;  // this server sends no requests, so no response is awaited
      case jsonrpc::Kind::notification:
        if (auto id = jsonrpc::cancelledRequestId(*parsed)) cancelRequest(*id);
        server_.answer(runCtx_, *parsed, meta_);
        break;
      case jsonrpc::Kind::request:
        if (!server_.answersAtOnce(*parsed)) return dispatch(std::move(*parsed), c.id);
        if (auto text = answerHere(*parsed, c.id)) write(std::move(*text));
        break;
    }
    return std::nullopt;
  }

  // A batch, once the session has agreed the one revision that has them: every member is served
  // as it would be on a line of its own (a request that runs a handler is queued for the
  // workers, the rest answered here), and the members' responses go out together as one line
  // when the last of them is in. The line's length bound and the parser's value bound have
  // already applied to the batch as a whole.
  void handleBatch(Json batch) {
    if (auto why = jsonrpc::refuseBatch(batch)) {
      write(jsonrpc::errorResponse(nullptr, *why));
      return;
    }
    auto reply = std::make_shared<BatchReply>();
    for (Json& member : batch) {
      jsonrpc::Classified c = jsonrpc::classify(member);
      std::optional<core::error> refused = c.reason;
      if (!refused) refused = jsonrpc::refuseInBatch(member);
      if (refused) {
        addToBatch(*reply, toText(jsonrpc::errorResponse(c.id, *refused)));
        continue;
      }
      if (c.kind == jsonrpc::Kind::response) continue;
      if (c.kind == jsonrpc::Kind::notification) {
        if (auto id = jsonrpc::cancelledRequestId(member)) cancelRequest(*id);
        server_.answer(runCtx_, member, meta_);
        continue;
      }
      if (server_.answersAtOnce(member)) {
        if (auto text = answerHere(member, c.id)) addToBatch(*reply, std::move(*text));
        continue;
      }
      {
        std::lock_guard lock(reply->mu);
        ++reply->outstanding;
      }
      (void)dispatch(std::move(member), c.id, reply);
    }
    finishMember(reply, std::nullopt);  // the reader's own hold
  }

  static void addToBatch(BatchReply& reply, std::string text) {
    std::lock_guard lock(reply.mu);
    reply.responses.push_back(std::move(text));
  }

  // One member of `reply` is done, with its response or without one; the last writes the line.
  void finishMember(const std::shared_ptr<BatchReply>& reply, std::optional<std::string> text) {
    std::vector<std::string> responses;
    {
      std::lock_guard lock(reply->mu);
      if (text) reply->responses.push_back(std::move(*text));
      if (--reply->outstanding > 0) return;
      responses.swap(reply->responses);
    }
    if (auto line = jsonrpc::batchResponse(responses)) write(std::move(*line));
  }

  // A request whose answer the server has ready is answered by the reader itself: handing it to
  // a worker would cost a wake-up and a switch of threads, and nothing in it waits.
  std::optional<std::string> answerHere(const Json& message, const Json& id) {
    bool inFlight = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return std::nullopt;
      inFlight = pending_.contains(jsonrpc::idKey(id));
    }
    if (inFlight) return inFlightRefusal(id);
    std::optional<Answer> response = server_.answer(runCtx_, message, meta_);
    if (!response) return std::nullopt;
    // The revision a successful `initialize` agreed decides whether later lines may be batches.
    if (!response->agreedVersion.empty()) agreedVersion_ = std::move(response->agreedVersion);
    return std::move(response->text);
  }

  static std::string inFlightRefusal(const Json& id) {
    return toText(jsonrpc::errorResponse(
        id, kInvalidRequest, "Invalid Request: a request with this id is still in flight"));
  }

  // Takes a request to run once there is room for it: handed back to run here, with the
  // reader's part passed to an idle thread, or queued when no thread is idle. A member of a batch
  // is always queued: the reader still has the batch's other members to hand out.
  std::optional<Job> dispatch(Json message, const Json& id,
                              std::shared_ptr<BatchReply> batch = nullptr) {
    std::string key = jsonrpc::idKey(id);
    {
      std::unique_lock lock(mu_);
      room_.wait(lock, [&] { return stopping_ || pending_.size() < options_.maxInFlight; });
      if (stopping_) {
        lock.unlock();
        if (batch) finishMember(batch, std::nullopt);
        return std::nullopt;
      }
      if (!pending_.contains(key)) {
        auto [jobCtx, cancel] = core::Context::withCancel(runCtx_);
        pending_.emplace(key, Pending{cancel});
        Job job{std::move(message), std::move(key), jobCtx, batch};
        const bool handOn = idle_ > 0 && !batch;
        if (handOn) {
          reading_ = false;
        } else {
          queue_.push_back(std::move(job));
        }
        lock.unlock();
        work_.notify_one();
        if (handOn) return job;
        return std::nullopt;
      }
    }
    if (batch) {
      finishMember(batch, inFlightRefusal(id));
    } else {
      write(inFlightRefusal(id));
    }
    return std::nullopt;
  }

  void cancelRequest(const Json& id) {
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(jsonrpc::idKey(id));
      if (it == pending_.end()) return;
      it->second.cancelled = true;
      cancel = it->second.cancel;
    }
    cancel();  // outside the lock: cancellation callbacks are the handlers' own code
  }

  void runJob(Job job) {
    std::optional<Answer> response;
    if (!job.ctx.done()) response = server_.answer(job.ctx, job.message, meta_);
    bool drop = false;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(job.key);
      drop = stopping_ || (it != pending_.end() && it->second.cancelled);
      if (it != pending_.end()) pending_.erase(it);
    }
    room_.notify_one();  // only the reader waits for room
    std::optional<std::string> text;
    if (!drop && response) text = std::move(response->text);
    if (job.batch) {
      finishMember(job.batch, std::move(text));
    } else if (text) {
      write(std::move(*text));
    }
  }

  void write(const Json& message) { write(toText(message)); }

  void write(std::string text) {
    text += '\n';
    core::result<void> written;
    {
      std::lock_guard lock(writeMu_);
      if (writeFailed_) return;
      written = writeLine(text);
      writeFailed_ = !written.has_value();
    }
    // After a stop, the stop is the run's outcome, not what it did to a write.
    if (!written && !runCtx_.done()) fail(written.error());
  }

  // Writes one whole line, without ever blocking in a write, so that a stop is seen while the
  // reader is slow. As much as the output takes at once goes in one write that does not wait
  // (RWF_NOWAIT); when it takes nothing, the wait for room watches for a stop, and then a piece
  // of at most PIPE_BUF goes in, which a writable pipe always takes whole. Outputs that cannot
  // write without waiting (a terminal, older kernels) go in such pieces throughout. A line is not
  // begun once the run is stopping; one already begun is given up when the reader takes nothing
  // for kStopGraceMs after the stop.
  core::result<void> writeLine(std::string_view data) {
    std::optional<SigpipeGuard> guard;
    if (!SigpipeGuard::active()) guard.emplace();
    bool begun = false;
    bool writable = false;  // a wait has just said that the output takes a piece
    while (!data.empty()) {
      bool stopping = runCtx_.done();
      if (stopping && !begun) return core::fail("writing output: stopped");
      ssize_t n = -1;
      if (writable || !nowait_.load(std::memory_order_relaxed)) {
        if (writable) {
          n = ::write(out_, data.data(), std::min<std::size_t>(data.size(), PIPE_BUF));
          writable = false;
        } else {
          errno = EAGAIN;
        }
      } else {
        iovec piece{const_cast<char*>(data.data()), data.size()};
        n = ::pwritev2(out_, &piece, 1, -1, RWF_NOWAIT);
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ESPIPE)) {
          nowait_.store(false, std::memory_order_relaxed);
          errno = EAGAIN;
        }
      }
      if (n > 0) {
        begun = true;
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) errno = EAGAIN;  // nothing taken: wait for room rather than spin
      if (errno == EINTR) continue;
      if (errno == EPIPE) SigpipeGuard::raised();
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return core::fail(systemError("writing output", errno));
      // Once stopping, the wake pipe stays readable, so only the output is watched.
      pollfd fds[2] = {{out_, POLLOUT, 0}, {wake_.readEnd(), POLLIN, 0}};
      int ready = ::poll(fds, stopping ? 1 : 2, stopping ? kStopGraceMs : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return core::fail(systemError("writing output", errno));
      if (ready == 0) return core::fail("writing output: the reader stopped taking output");
      writable = fds[0].revents != 0;  // else woken by a stop
    }
    return {};
  }

  core::Context parent_;
  const Server& server_;
  int in_;
  int out_;
  StdioOptions options_;
  const RequestMeta meta_{};
  core::Context runCtx_ = core::Context::background();
  std::function<void()> cancelRun_;
  WakePipe wake_;

  // What the reader has read and not yet taken apart, kept for the next reader.
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  std::size_t bufferAt_ = 0;
  std::size_t bufferEnd_ = 0;
  std::string line_;
  bool discarding_ = false;  // inside a line that was already refused as too long
  // The revision the session's last successful `initialize` agreed (empty before one); only the
  // reader reads and writes it.
  std::string agreedVersion_;

  // One waiter per event, so that an event wakes no thread that cannot act on it: idle threads
  // wait for work or for the reader's part, the reader for room among the requests in flight.
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::unordered_map<std::string, Pending> pending_;
  bool reading_ = false;  // a thread holds the reader's part
  std::size_t idle_ = 0;  // threads waiting in serve()
  bool inputDone_ = false;
  bool stopping_ = false;
  std::optional<core::error> failure_;

  std::mutex writeMu_;
  bool writeFailed_ = false;
  std::atomic<bool> nowait_{true};  // the output takes writes that do not wait
  std::vector<std::thread> workers_;
};

}  // namespace

core::result<void> serveStdio(const core::Context& ctx, const Server& server, int inFd, int outFd,
                              const StdioOptions& options) {
  Session session(ctx, server, inFd, outFd, options);
  return session.run();
}

}  // namespace mcpserver
