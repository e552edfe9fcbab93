#include "cli/pkg/httpserver/server.h"

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cctype>
#include <optional>
#include <thread>
#include <vector>

#include "cli/pkg/httpserver/address.h"
#include "cli/pkg/httpserver/session.h"

namespace httpserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Pause before accepting again after a failed accept (out of descriptors), so the loop does
// not spin while the condition lasts.
constexpr std::chrono::milliseconds kAcceptRetry{50};

core::error socketError(std::string_view op, std::string_view address, const error_code& ec) {
  std::string msg = ec.message();
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return core::error(fmt::format("{} {}: {}", op, address, msg));
}

}  // namespace

// Members are destroyed in reverse order: the pool first (its last handlers may still post to
// the I/O context), then the I/O context (whose queued handlers release the last sessions),
// and the Hub last, since sessions report to it as they go.
struct Server::impl {
  impl(Handler h, Options o)
      : hub(std::move(h), o),
        acceptor(asio::make_strand(ioc)),
        retry(acceptor.get_executor()),
        pool(o.maxWorkers, o.workerIdle, o.maxQueued) {}

  core::result<void> listen(std::string_view address);
  void accept();
  void onAccept(error_code ec, tcp::socket socket);

  Hub hub;
  std::mutex mu;
  std::condition_variable endedCv;
  bool started = false, shuttingDown = false, ended = false;
  tcp::endpoint bound;

  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::vector<std::thread> ioThreads;
  WorkerPool pool;
};

core::result<void> Server::impl::listen(std::string_view address) {
  auto target = resolveListen(address);
  if (!target) return core::fail(target.error());
  tcp::endpoint ep = target->endpoint;
  error_code ec;
  acceptor.open(ep.protocol(), ec);
  if (ec && target->anyHost) {  // no IPv6 on this machine: every IPv4 interface instead
    ep = tcp::endpoint(tcp::v4(), ep.port());
    acceptor.open(ep.protocol(), ec);
  }
  std::string text = endpointText(ep);
  if (ec) return core::fail(socketError("socket", text, ec));
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (target->anyHost && ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  std::string_view op = "bind";
  acceptor.bind(ep, ec);
  if (!ec) {
    op = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return core::fail(socketError(op, text, ec));
  }
  bound = acceptor.local_endpoint(ec);
  if (ec) return core::fail(socketError("listen", text, ec));
  return {};
}

void Server::impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void Server::impl::onAccept(error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || hub.stopping) return;
  if (ec) {
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](error_code wec) {
      if (!wec && !hub.stopping) accept();
    });
    return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  try {
    std::make_shared<Session>(hub, pool, std::move(socket))->start();
  } catch (...) {
    // Out of memory: this connection is dropped, the next ones are still accepted.
  }
  accept();
}

Server::Server(Handler handler, Options options)
    : impl_(std::make_unique<impl>(std::move(handler), options)) {}

Server::~Server() {
  (void)shutdown(std::chrono::steady_clock::duration::zero());
  wait();
}

core::result<void> Server::start(std::string_view address) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->started) return core::fail("http server already started");
  }
  if (auto ok = impl_->listen(address); !ok) return ok;
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->accept();
  int n = impl_->hub.options.ioThreads > 0 ? impl_->hub.options.ioThreads : 1;
  for (int i = 0; i < n; ++i) {
    impl_->ioThreads.emplace_back([ioc = &impl_->ioc] {
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (...) {
          // A handler threw (out of memory): keep serving the other connections.
        }
      }
    });
  }
  std::lock_guard lock(impl_->mu);
  impl_->started = true;
  return {};
}

std::string Server::address() const { return endpointText(impl_->bound); }

int Server::port() const { return impl_->bound.port(); }

core::result<void> Server::shutdown(std::chrono::steady_clock::duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->started || impl_->shuttingDown) return {};
    impl_->shuttingDown = true;
  }
  Hub& hub = impl_->hub;
  hub.stopping = true;
  asio::post(impl_->acceptor.get_executor(), [i = impl_.get()] {
    error_code ignored;
    i->acceptor.close(ignored);
    i->retry.cancel();
  });
  for (auto& s : hub.live()) s->drain();

  bool clean;
  {
    std::unique_lock lock(hub.mu);
    clean = hub.changed.wait_until(lock, deadline, [&] { return hub.sessions.empty(); });
  }
  if (!clean) {
    // Every request read gets an answer: those still being handled are told to try elsewhere
    // before their connections close.
    for (auto& s : hub.live()) s->expire();
    hub.cancelAll();
  }
  impl_->work.reset();
  for (auto& t : impl_->ioThreads) t.join();
  impl_->ioThreads.clear();
  {
    std::lock_guard lock(impl_->mu);
    impl_->ended = true;
  }
  impl_->endedCv.notify_all();
  if (!clean) return core::fail("http server shutdown: deadline exceeded");
  return {};
}

void Server::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->endedCv.wait(lock, [&] { return !impl_->started || impl_->ended; });
}

}  // namespace httpserver
