#include "cli/pkg/quorvelclient/transport.h"

#include <curl/curl.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/pkg/core/ascii.h"
#include "cli/pkg/quorvelclient/lazy_libs.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";
// The time limit of a request that starts when the exchange's time is all but used up: enough
// for libcurl to end it with its own time-out error.
constexpr std::chrono::milliseconds kLeastTimeout{1};
// How long one wait for socket activity may last; a cancellation wakes it at once anyway.
constexpr int kPollMillis = 1000;
// Idle connections a multi handle keeps open for reuse; more are closed as their exchanges end.
constexpr long kMaxCachedConnections = 8;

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
    if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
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

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The length a head declares for its body (SIZE_MAX for any larger number); nothing when it
// declares none or no number.
std::optional<std::size_t> declaredLength(const core::Headers& headers) {
  std::vector<std::string> values = headers.values("Content-Length");
  if (values.size() != 1) return std::nullopt;
  std::optional<std::uint64_t> n = core::parseDecimal(values[0], SIZE_MAX, core::Past::bound);
  if (!n) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// What the callbacks of one request collect.
struct Transfer {
  const core::Context* ctx = nullptr;
  std::size_t maxBody = 0;
  bool headRequest = false;
  HTTPResponse response;
  int status = 0;          // of the head being read
  core::Headers headers;   // of the head being read
  bool finalHead = false;  // the head of the response has ended (1xx heads are not final)
  bool redirect = false;   // that head is a redirect: its body is read but not kept
  std::size_t bodyBytes = 0;
  bool tooLarge = false;  // the body is, or says it will be, longer than maxBody

  // False when the head declares a body over the limit: the transfer ends before reading it.
  bool endHead() {
    if (status < 200) return true;
    finalHead = true;
    response.status = status;
    response.headers = headers;
    redirect = isRedirect(status) && headers.has("Location");
    bool bodyless = headRequest || status == 204 || status == 304;
    if (auto n = declaredLength(headers); n && !bodyless && *n > maxBody) tooLarge = true;
    return !tooLarge;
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
  } else if (line.empty()) {
    if (!t->endHead()) return 0;  // anything but the full count ends the transfer
  } else if (std::size_t colon = line.find(':');
             colon != std::string_view::npos && line.front() != ' ' && line.front() != '\t') {
    t->headers.add(std::string(core::trim(line.substr(0, colon), core::kBlanks)),
                   std::string(core::trim(line.substr(colon + 1), core::kBlanks)));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  std::size_t n = size * count;
  if (n > t->maxBody - t->bodyBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer; nothing more is read
  }
  t->bodyBytes += n;
  if (!t->redirect) t->response.body.append(data, n);
  return n;
}

int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->ctx->done() ? 1 : 0;
}

// One request of an exchange: the first, or one that a redirect asked for.
struct Hop {
  std::string method;
  std::string url;
  core::Headers headers;
  const std::string* body = nullptr;  // none when null
};

// The header list as libcurl wants it: "Name: value", "Name;" for an empty value, and "Name:"
// to keep libcurl from adding a header of its own.
curl_slist* headerList(const Hop& hop) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : hop.headers.entries()) {
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  if (!hop.headers.has("Accept")) append("Accept:");
  if (hop.body == nullptr && !hop.headers.has("Content-Type")) append("Content-Type:");
  return list;
}

void setMethod(CURL* h, const Hop& hop) {
  if (hop.method == "GET" && hop.body == nullptr) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (hop.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
}

// What a redirect of `status` makes of the request: 303 asks for a GET (a HEAD stays one), 301
// and 302 turn a POST into a GET; any other method keeps its body. A GET sends no body.
void redirectMethod(int status, Hop& hop) {
  bool toGet = (status == 303 && hop.method != "HEAD") ||
               ((status == 301 || status == 302) && hop.method == "POST");
  if (!toGet) return;
  hop.method = "GET";
  hop.body = nullptr;
  hop.headers.remove("Content-Type");
}

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string urlPart(const URLHandle& u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// A URL taken apart: the absolute form and its origin, "scheme://host:port" in lower case with
// the scheme's port filled in.
struct Target {
  std::string url;
  std::string scheme;
  std::string origin;
};

// `location` resolved against `base` as a browser would; nothing when it is no URL.
std::optional<Target> resolve(const std::string& base, const std::string& location) {
  URLHandle u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), kFlags) != CURLUE_OK) return std::nullopt;
  if (!location.empty() &&
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(),
                   kFlags | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  Target t;
  t.url = urlPart(u, CURLUPART_URL);
  t.scheme = core::asciiLower(urlPart(u, CURLUPART_SCHEME));
  t.origin = t.scheme + "://" + core::asciiLower(urlPart(u, CURLUPART_HOST)) + ":" +
             urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (t.url.empty()) return std::nullopt;
  return t;
}

core::error refusal(std::string message) {
  return core::error::with(std::make_shared<const Refusal>(std::move(message)));
}

}  // namespace

core::result<void> checkRequest(const HTTPRequest& req) {
  if (!isToken(req.method)) return core::fail("invalid method " + textfmt::quote(req.method));
  for (const auto& [name, value] : req.headers.entries()) {
    if (!isToken(name)) return core::fail("invalid header field name " + textfmt::quote(name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return core::fail("invalid header field value for " + textfmt::quote(name));
    }
  }
  return {};
}

TrustAnchors trustNamedBy(const core::System& sys) {
  std::string file = sys.getenv("CURL_CA_BUNDLE");
  if (file.empty()) file = sys.getenv("SSL_CERT_FILE");
  return {.caFile = std::move(file), .caDir = sys.getenv("SSL_CERT_DIR")};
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

  // `h` is new or was reset when its last transfer ended (`send`), so it holds no option of an
  // earlier request.
  void configure(CURL* h, const Hop& hop, Transfer& t, curl_slist* headers, char* errbuf,
                 std::chrono::milliseconds timeout) const {
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by exchange()
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // send the path exactly as built
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A cancelled exchange must not wait for a name lookup still running in its resolver
    // thread; that thread is left to finish on its own.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    // libcurl's defaults already; said here so that no change elsewhere can turn them off.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trust.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options.trust.caFile.c_str());
    }
    if (!options.trust.caDir.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, options.trust.caDir.c_str());
    }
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
    setMethod(h, hop);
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

  // One request on `slot`, within what is left until `deadline`; `t` collects the response.
  // An error when no usable response came (a head without its whole body is usable:
  // t.response.bodyError says what went wrong).
  core::result<void> send(Slot& slot, const core::Context& ctx, const Hop& hop,
                          Clock::time_point deadline, Transfer& t) const {
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList(hop),
                                                                        &curl_slist_free_all);
    char errbuf[CURL_ERROR_SIZE] = {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    configure(slot.easy, hop, t, headers.get(), errbuf, std::max(left, kLeastTimeout));

    CURLcode rc = CURLE_OK;
    bool ended = false;
    {
      auto waker = std::make_shared<Waker>(slot.multi);
      auto registration = ctx.onCancel([waker] { waker->wake(); });
      ended = run(slot, ctx, rc);
      waker->detach();
    }
    long connections = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_NUM_CONNECTS, &connections);
    t.response.newConnections = connections;
    curl_easy_reset(slot.easy);  // drop pointers into this frame; live connections stay

    if (!ended) return core::fail(ctx.err().value_or(core::error("context canceled")));
    return outcome(rc, t, errbuf);
  }

  // What an ended transfer came to: an error when no usable response came (a head without its
  // whole body is usable: t.response.bodyError says what went wrong).
  core::result<void> outcome(CURLcode rc, Transfer& t, const char* errbuf) const {
    if (t.tooLarge) {
      t.response.body = std::string();  // give back what was read
      return core::fail(
          refusal("response body larger than " + std::to_string(t.maxBody) + " bytes"));
    }
    if (rc == CURLE_OK && t.finalHead) return {};
    std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OK) why = "the response ended before its header";
    if (!t.finalHead) {
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        return core::fail(core::error::with(std::make_shared<const TimedOut>(std::move(why))));
      }
      return core::fail(why);
    }
    t.response.bodyError = core::error(why);
    return {};
  }

  // The request and the redirects it meets, each a request of its own on `slot`.
  core::result<HTTPResponse> follow(Slot& slot, const core::Context& ctx,
                                    const HTTPRequest& req) const {
    Clock::time_point deadline = Clock::now() + options.attemptTimeout;
    Hop hop{req.method, req.url, req.headers, req.body ? &*req.body : nullptr};
    // Where the exchange began, worked out at its first redirect: most exchanges have none.
    std::optional<Target> home;
    bool homeResolved = false;
    long connections = 0;
    for (int redirects = 0;; ++redirects) {
      Transfer t;
      t.ctx = &ctx;
      t.maxBody = options.maxBodyBytes;
      t.headRequest = hop.method == "HEAD";
      if (auto sent = send(slot, ctx, hop, deadline, t); !sent) return core::fail(sent.error());
      connections += t.response.newConnections;
      t.response.newConnections = connections;
      if (!t.redirect) return std::move(t.response);
      if (t.response.bodyError) return core::fail(*t.response.bodyError);

      if (redirects == kMaxRedirects) {
        return core::fail(refusal("stopped after " + std::to_string(kMaxRedirects) + " redirects"));
      }
      std::optional<Target> next = resolve(hop.url, t.response.headers.get("Location"));
      if (!next) return core::fail(refusal("redirect to a Location that is no URL refused"));
      if (next->scheme != "http" && next->scheme != "https") {
        return core::fail(refusal("redirect to a scheme other than http or https refused"));
      }
      if (!homeResolved) {
        home = resolve(req.url, "");
        homeResolved = true;
      }
      if (!home || next->origin != home->origin) {
        if (!options.crossOriginRedirects) {
          return core::fail(refusal("redirect to another origin refused"));
        }
        hop.headers.remove("Authorization");  // and never sent again in this exchange
      }
      redirectMethod(t.response.status, hop);
      hop.url = std::move(next->url);
    }
  }
};

// The thread behind `start`: one multi handle drives every exchange begun on it, by socket
// events, so that a wake-up costs work for the sockets that are ready, not for every transfer
// in flight. libcurl names the sockets it waits on (onSocket) and when it next wants the time
// (onTimer); an epoll set holds the sockets and an eventfd, which wakes the thread for new
// exchanges, cancellations and the stop. Exchanges and cancellations come in through queues;
// an exchange asked to wait first waits in a queue ordered by its time, holding no socket. The
// thread alone touches the multi handle, the epoll set and the jobs it runs.
struct Transport::Driver {
  struct Job {
    std::uint64_t id = 0;
    Hop hop;
    HTTPRequest req;  // owns what `hop` points into
    Transfer t;
    core::Context ctx = core::Context::background();
    core::Context::Registration cancelled;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr,
                                                                        &curl_slist_free_all};
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    CURL* easy = nullptr;
    Done done;
    Clock::time_point notBefore;  // sent no sooner
    Clock::time_point began;
    bool sent = false;  // in the multi handle
  };

  // A driver with its thread running, or why none could be made.
  static core::result<std::unique_ptr<Driver>> make(const Impl& impl) {
    std::unique_ptr<Driver> d(new Driver(impl));
    if (auto opened = d->open(); !opened) return core::fail(opened.error());
    return d;
  }

  ~Driver() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mu);
        stopping = true;
      }
      signal();
      thread.join();
    }
    if (multi != nullptr) curl_multi_cleanup(multi);  // may still hand sockets back (onSocket)
    closeFds();
  }

  void signal() const {
    std::uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can fail here.
    [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
  }

  // Hands the job back when the driver is closing.
  std::unique_ptr<Job> add(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mu);
      if (stopping) return job;
      incoming.push_back(std::move(job));
    }
    signal();
    return nullptr;
  }

  // The job `id` was cancelled; the thread ends it if it still runs or waits.
  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      cancelledIds.push_back(id);
    }
    signal();
  }

  const Impl& impl;
  CURLM* multi = nullptr;
  std::atomic<std::uint64_t> lastId{0};
  std::thread thread;

 private:
  explicit Driver(const Impl& impl) : impl(impl) {}

  static core::error systemFailure(const char* call) {
    return core::error(std::string(call) + ": " + std::generic_category().message(errno));
  }

  core::result<void> open() {
    multi = curl_multi_init();
    if (multi == nullptr) {
      std::string why = curlLoadError();
      return core::fail("no multi handle" + (why.empty() ? "" : ": " + why));
    }
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return core::fail(systemFailure("epoll_create1"));
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return core::fail(systemFailure("eventfd"));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
      return core::fail(systemFailure("epoll_ctl"));
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Without a bound, every connection a burst opened would stay open once idle.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return core::fail(std::string("no thread: ") + e.what());
    }
    return {};
  }

  void closeFds() {
    if (epoll >= 0) close(epoll);
    if (wakeFd >= 0) close(wakeFd);
    epoll = wakeFd = -1;
  }

  static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Driver*>(userp);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(self->epoll, EPOLL_CTL_DEL, s, nullptr);  // gone already when it was closed
      return 0;
    }
    epoll_event ev{};
    ev.data.fd = s;
    if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
    // A descriptor number libcurl reuses may still be in the set, or not yet.
    if (epoll_ctl(self->epoll, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT) {
      epoll_ctl(self->epoll, EPOLL_CTL_ADD, s, &ev);
    }
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<Driver*>(userp);
    if (timeoutMs < 0) {
      self->timer.reset();
    } else {
      self->timer = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    return 0;
  }

  void finish(std::unique_ptr<Job> job, core::result<HTTPResponse> res) {
    if (job->sent) curl_multi_remove_handle(multi, job->easy);
    if (job->easy != nullptr) curl_easy_cleanup(job->easy);
    job->easy = nullptr;
    if (job->sent && impl.options.observer) impl.options.observer(res, Clock::now() - job->began);
    job->cancelled = {};
    job->done(std::move(res));
  }

  core::error cancellation(const Job& job) const {
    return job.ctx.err().value_or(core::error("context canceled"));
  }

  // Hands the job to libcurl, which sends it.
  void send(std::unique_ptr<Job> job) {
    CURL* easy = job->easy;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      return finish(std::move(job), core::fail("cannot set up an HTTP transfer"));
    }
    job->sent = true;
    job->began = Clock::now();
    std::uint64_t id = job->id;
    bool done = job->ctx.done();
    byId.emplace(id, easy);
    running.emplace(easy, std::move(job));
    // Its cancellation may have been taken from the queue before the job came in.
    if (done) endCancelled(id);
  }

  // Sends the job now, or keeps it until its time comes.
  void admit(std::unique_ptr<Job> job, Clock::time_point now) {
    if (job->notBefore <= now) return send(std::move(job));
    if (job->ctx.done()) return finish(std::move(job), core::fail(cancellation(*job)));
    std::uint64_t id = job->id;
    due.emplace(job->notBefore, id);
    waiting.emplace(id, std::move(job));
  }

  // Sends the waiting jobs whose time has come.
  void sendDue(Clock::time_point now) {
    while (!due.empty() && due.begin()->first <= now) {
      std::uint64_t id = due.begin()->second;
      due.erase(due.begin());
      auto it = waiting.find(id);
      if (it == waiting.end()) continue;
      std::unique_ptr<Job> job = std::move(it->second);
      waiting.erase(it);
      send(std::move(job));
    }
  }

  // Ends the job `id`, if it still runs or waits, with its context's error.
  void endCancelled(std::uint64_t id) {
    if (auto w = waiting.find(id); w != waiting.end()) {
      std::unique_ptr<Job> owned = std::move(w->second);
      waiting.erase(w);
      auto [from, to] = due.equal_range(owned->notBefore);
      for (auto it = from; it != to; ++it) {
        if (it->second == id) {
          due.erase(it);
          break;
        }
      }
      core::error err = cancellation(*owned);
      return finish(std::move(owned), core::fail(err));
    }
    auto it = byId.find(id);
    if (it == byId.end()) return;
    auto job = running.find(it->second);
    byId.erase(it);
    if (job == running.end()) return;
    std::unique_ptr<Job> owned = std::move(job->second);
    running.erase(job);
    core::error err = cancellation(*owned);
    finish(std::move(owned), core::fail(err));
  }

  void readDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running.find(msg->easy_handle);
      if (it == running.end()) continue;
      std::unique_ptr<Job> job = std::move(it->second);
      running.erase(it);
      byId.erase(job->id);
      CURLcode rc = msg->data.result;
      core::result<void> ended;
      if (rc == CURLE_ABORTED_BY_CALLBACK && job->ctx.done()) {
        ended = core::fail(cancellation(*job));
      } else {
        ended = impl.outcome(rc, job->t, job->errbuf.data());
      }
      core::result<HTTPResponse> res = ended
                                           ? core::result<HTTPResponse>(std::move(job->t.response))
                                           : core::fail(ended.error());
      finish(std::move(job), std::move(res));
    }
  }

  // How long the thread may wait for socket activity: until libcurl's timer or the first
  // waiting job is due, and never longer than kPollMillis.
  int waitMillis() const {
    std::optional<Clock::time_point> next = timer;
    if (!due.empty() && (!next || due.begin()->first < *next)) next = due.begin()->first;
    if (!next) return kPollMillis;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollMillis));
  }

  void run() {
    constexpr int kMaxEvents = 64;
    std::array<epoll_event, kMaxEvents> events{};
    for (;;) {
      std::vector<std::unique_ptr<Job>> fresh;
      std::vector<std::uint64_t> cancelledNow;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        fresh.swap(incoming);
        cancelledNow.swap(cancelledIds);
      }
      Clock::time_point now = Clock::now();
      for (auto& job : fresh) admit(std::move(job), now);
      for (std::uint64_t id : cancelledNow) endCancelled(id);
      sendDue(now);
      readDone();  // what the calls above ended

      int n = epoll_wait(epoll, events.data(), kMaxEvents, waitMillis());
      int stillRunning = 0;
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wakeFd) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto r = read(wakeFd, &count, sizeof count);
          continue;
        }
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi, fd, flags, &stillRunning);
      }
      // A whole wait without events lets libcurl look at its timers too, in case one it
      // asked for was missed.
      bool timerDue = timer && *timer <= Clock::now();
      if (timerDue) timer.reset();  // libcurl sets the next one from within the call
      if (timerDue || n == 0) {
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &stillRunning);
      }
      readDone();
    }
    // Nothing is added once `stopping` is set, so `incoming` is this thread's alone now.
    std::vector<std::unique_ptr<Job>> left;
    for (auto& job : incoming) left.push_back(std::move(job));
    for (auto& [id, job] : waiting) left.push_back(std::move(job));
    for (auto& [easy, job] : running) left.push_back(std::move(job));
    incoming.clear();
    waiting.clear();
    due.clear();
    running.clear();
    byId.clear();
    for (auto& job : left) finish(std::move(job), core::fail("the transport is closing"));
  }

  int epoll = -1;
  int wakeFd = -1;
  std::optional<Clock::time_point> timer;  // when libcurl next wants the time; this thread's
  std::unordered_map<CURL*, std::unique_ptr<Job>> running;
  std::unordered_map<std::uint64_t, CURL*> byId;
  std::multimap<Clock::time_point, std::uint64_t> due;  // waiting jobs by when they are sent
  std::unordered_map<std::uint64_t, std::unique_ptr<Job>> waiting;
  std::mutex mu;
  bool stopping = false;
  std::vector<std::unique_ptr<Job>> incoming;
  std::vector<std::uint64_t> cancelledIds;
};

core::result<Transport::Driver*> Transport::driver() const {
  if (Driver* d = live_.load(std::memory_order_acquire)) return d;
  std::lock_guard lock(driverMu_);
  if (driver_) return driver_.get();
  // The driver's thread, ending what is pending, may be asked for another attempt.
  if (closing_) return core::fail("the transport is closing");
  auto now = std::chrono::steady_clock::now();
  if (driverFailure_ && now - driverFailedAt_ < impl_->options.restartBackoff) {
    return core::fail(*driverFailure_);
  }
  auto made = Driver::make(*impl_);
  if (!made) {
    driverFailure_ = made.error();
    driverFailedAt_ = now;
    return core::fail(made.error());
  }
  driverFailure_.reset();
  driver_ = std::move(*made);
  live_.store(driver_.get(), std::memory_order_release);
  return driver_.get();
}

core::result<void> Transport::canStart() const {
  if (auto d = driver(); !d) return core::fail(d.error());
  return {};
}

void Transport::start(const core::Context& ctx, const HTTPRequest& req, StartOptions how,
                      Done done) const {
  if (auto checked = checkRequest(req); !checked) return done(core::fail(checked.error()));
  if (auto e = ctx.err()) return done(core::fail(*e));
  auto up = this->driver();
  if (!up) return done(core::fail(core::error::wrap("cannot set up an HTTP transfer", up.error())));
  Driver* driver = *up;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    std::string why = curlLoadError();
    return done(core::fail("cannot set up an HTTP transfer" + (why.empty() ? "" : ": " + why)));
  }
  auto job = std::make_unique<Driver::Job>();
  job->req = req;
  job->hop = Hop{job->req.method, job->req.url, job->req.headers,
                 job->req.body ? &*job->req.body : nullptr};
  job->ctx = ctx;
  job->t.ctx = &job->ctx;
  job->t.maxBody = impl_->options.maxBodyBytes;
  if (how.maxBodyBytes > 0) job->t.maxBody = std::min(job->t.maxBody, how.maxBodyBytes);
  job->t.headRequest = job->hop.method == "HEAD";
  job->headers.reset(headerList(job->hop));
  job->easy = easy;
  job->done = std::move(done);
  job->notBefore = Clock::now() + std::max(how.delay, std::chrono::milliseconds::zero());
  impl_->configure(easy, job->hop, job->t, job->headers.get(), job->errbuf.data(),
                   std::max(how.timeout, kLeastTimeout));
  // A cancellation is queued for the driver's thread, which ends that exchange at once.
  std::uint64_t id = driver->lastId.fetch_add(1) + 1;
  job->id = id;
  job->cancelled = ctx.onCancel([driver, id] { driver->cancel(id); });
  if (auto refused = driver->add(std::move(job))) {
    curl_easy_cleanup(refused->easy);
    refused->cancelled = {};
    refused->done(core::fail("the transport is closing"));
  }
}

Transport::Transport(TransportOptions options) : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->options = options;
}

// The driver's thread reads the options while it ends what is pending: it stops first.
Transport::~Transport() {
  std::unique_ptr<Driver> ending;
  {
    std::lock_guard lock(driverMu_);
    closing_ = true;
    ending = std::move(driver_);
  }
  live_.store(nullptr, std::memory_order_release);
  ending.reset();  // outside the lock: its thread may still call driver()
}

const TransportOptions& Transport::options() const { return impl_->options; }

core::result<HTTPResponse> Transport::exchange(const core::Context& ctx,
                                               const HTTPRequest& req) const {
  if (auto checked = checkRequest(req); !checked) return core::fail(checked.error());
  if (auto e = ctx.err()) return core::fail(*e);
  std::unique_ptr<Slot> slot = impl_->acquire();
  if (!slot) {
    std::string why = curlLoadError();
    return core::fail("cannot set up an HTTP transfer" + (why.empty() ? "" : ": " + why));
  }
  auto began = std::chrono::steady_clock::now();
  core::result<HTTPResponse> res = impl_->follow(*slot, ctx, req);
  impl_->release(std::move(slot));
  if (impl_->options.observer) {
    impl_->options.observer(res, std::chrono::steady_clock::now() - began);
  }
  return res;
}

bool Transport::onOwnThread() const {
  Driver* d = live_.load(std::memory_order_acquire);
  return d != nullptr && d->thread.get_id() == std::this_thread::get_id();
}

std::shared_ptr<const Transport> NewTransport(TransportOptions options) {
  return std::shared_ptr<const Transport>(new Transport(options), [](const Transport* t) {
    // Its own thread cannot join itself: another does, once that thread is done.
    if (t->onOwnThread()) {
      std::thread([t] { delete t; }).detach();
    } else {
      delete t;
    }
  });
}

}  // namespace quorvel::client
