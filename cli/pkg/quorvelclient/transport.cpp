#include "cli/pkg/quorvelclient/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <vector>

#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";
// How long one wait for socket activity may last; a cancellation wakes it at once anyway.
constexpr int kPollMillis = 1000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names and TLS sessions shared by every handle of one Transport. libcurl asks for a lock per
// kind of data it touches.
class Share {
 public:
  Share() : sh_(curl_share_init()) {
    if (sh_ == nullptr) return;
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (sh_ != nullptr) curl_share_cleanup(sh_);
  }
  CURLSH* get() const { return sh_; }

 private:
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) {
    static_cast<Share*>(p)->locks_[d].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* p) {
    static_cast<Share*>(p)->locks_[d].unlock();
  }

  CURLSH* sh_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// A transfer handle and the multi handle that drives it. The multi handle keeps the live
// connections, so a slot taken again from the pool finds its connection still open.
struct Slot {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  Slot() {
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 8L);
  }
  ~Slot() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool ok() const { return multi != nullptr && easy != nullptr; }
};

// Lets a cancellation on another thread interrupt the wait of one exchange, and only while
// that exchange runs: detach() is called before the slot goes back to the pool.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    std::lock_guard lock(mu_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  void detach() {
    std::lock_guard lock(mu_);
    multi_ = nullptr;
  }

 private:
  std::mutex mu_;
  CURLM* multi_;
};

// What the callbacks of one exchange collect.
struct Transfer {
  const core::Context* ctx = nullptr;
  HTTPResponse response;
  int status = 0;          // of the head being read
  core::Headers headers;   // of the head being read
  bool finalHead = false;  // the head of the response that will be returned has ended

  // A redirect's head ends too, but libcurl follows it; only another head is final.
  void endHead() {
    if (status < 200 || (status >= 300 && status < 400 && headers.has("Location"))) return;
    finalHead = true;
    response.status = status;
    response.headers = headers;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    std::size_t sp = line.find(' ');
    t->status = 0;
    for (std::size_t i = sp + 1; sp != std::string_view::npos && i < line.size() && i < sp + 4;
         ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t->status = t->status * 10 + (line[i] - '0');
    }
    t->headers = {};
    t->finalHead = false;
    t->response.body.clear();
  } else if (line.empty()) {
    t->endHead();
  } else if (std::size_t colon = line.find(':');
             colon != std::string_view::npos && line.front() != ' ' && line.front() != '\t') {
    t->headers.add(std::string(trim(line.substr(0, colon))),
                   std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<Transfer*>(userdata)->response.body.append(data, size * count);
  return size * count;
}

int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->ctx->done() ? 1 : 0;
}

// The header list as libcurl wants it: "Name: value", "Name;" for an empty value, and "Name:"
// to keep libcurl from adding a header of its own.
curl_slist* headerList(const HTTPRequest& req) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : req.headers.entries()) {
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  if (!req.headers.has("Accept")) append("Accept:");
  if (!req.body && !req.headers.has("Content-Type")) append("Content-Type:");
  return list;
}

void setMethod(CURL* h, const HTTPRequest& req) {
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
}

}  // namespace

std::optional<core::error> checkRequest(const HTTPRequest& req) {
  if (!isToken(req.method)) return core::error("invalid method " + textfmt::quote(req.method));
  for (const auto& [name, value] : req.headers.entries()) {
    if (!isToken(name)) return core::error("invalid header field name " + textfmt::quote(name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return core::error("invalid header field value for " + textfmt::quote(name));
    }
  }
  return std::nullopt;
}

struct Transport::Impl {
  TransportOptions options;
  Share share;
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> acquire() {
    if (options.reuseConnections) {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    return slot->ok() ? std::move(slot) : nullptr;
  }

  void release(std::unique_ptr<Slot> slot) {
    if (!options.reuseConnections) return;
    std::lock_guard lock(mu);
    if (idle.size() < options.maxIdleHandles) idle.push_back(std::move(slot));
  }

  void configure(CURL* h, const HTTPRequest& req, Transfer& t, curl_slist* headers,
                 char* errbuf) const {
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // send the path exactly as built
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancelled exchange must not wait for a name lookup still running in its resolver
    // thread; that thread is left to finish on its own.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.attemptTimeout.count()));
    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    if (!options.reuseConnections) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    setMethod(h, req);
  }

  // Drives the transfer until it ends or the context is cancelled; true when it ended.
  static bool run(Slot& slot, const core::Context& ctx, CURLcode& result) {
    result = CURLE_OK;
    bool ended = false;
    curl_multi_add_handle(slot.multi, slot.easy);
    while (!ctx.done()) {
      int running = 0;
      if (curl_multi_perform(slot.multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        ended = true;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(slot.multi, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        ended = true;
        break;
      }
      curl_multi_poll(slot.multi, nullptr, 0, kPollMillis, nullptr);
    }
    curl_multi_remove_handle(slot.multi, slot.easy);
    return ended && !(result == CURLE_ABORTED_BY_CALLBACK && ctx.done());
  }
};

Transport::Transport(TransportOptions options) : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->options = options;
}

Transport::~Transport() = default;

const TransportOptions& Transport::options() const { return impl_->options; }

core::result<HTTPResponse> Transport::exchange(const core::Context& ctx,
                                               const HTTPRequest& req) const {
  if (auto e = checkRequest(req)) return core::fail(*e);
  if (auto e = ctx.err()) return core::fail(*e);
  std::unique_ptr<Slot> slot = impl_->acquire();
  if (!slot) return core::fail("cannot set up an HTTP transfer");

  Transfer t;
  t.ctx = &ctx;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList(req),
                                                                      &curl_slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {};
  impl_->configure(slot->easy, req, t, headers.get(), errbuf);

  CURLcode rc = CURLE_OK;
  bool ended = false;
  {
    auto waker = std::make_shared<Waker>(slot->multi);
    auto registration = ctx.onCancel([waker] { waker->wake(); });
    ended = Impl::run(*slot, ctx, rc);
    waker->detach();
  }
  curl_easy_getinfo(slot->easy, CURLINFO_NUM_CONNECTS, &t.response.newConnections);
  curl_easy_reset(slot->easy);  // drop pointers into this frame; live connections stay
  impl_->release(std::move(slot));

  if (!ended) return core::fail(ctx.err().value_or(core::error("context canceled")));
  if (rc == CURLE_OK && t.finalHead) return std::move(t.response);
  std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  if (rc == CURLE_OK) why = "the response ended before its header";
  if (!t.finalHead) return core::fail(why);
  t.response.bodyError = core::error(why);
  return std::move(t.response);
}

std::shared_ptr<const Transport> NewTransport(TransportOptions options) {
  return std::make_shared<const Transport>(options);
}

}  // namespace quorvel::client
