#include "cli/pkg/quorvelclient/lazy_libs.h"

#include "cli/pkg/core/dynlib.h"
#include "cli/pkg/core/heap.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>

// The definitions below take the names the libraries export, so they must not be macros (the
// type checks of curl.h wrap the option setters) and must not be exported from the program. The
// system headers the libraries' headers include come first, so that only their own names are
// hidden.
#define CURL_DISABLE_TYPECHECK
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace quorvel::client {
namespace {

// clang-format off
#define QUORVEL_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_free) \
  X(curl_easy_init) \
  X(curl_easy_setopt) \
  X(curl_easy_getinfo) \
  X(curl_easy_reset) \
  X(curl_easy_cleanup) \
  X(curl_easy_strerror) \
  X(curl_share_init) \
  X(curl_share_setopt) \
  X(curl_share_cleanup) \
  X(curl_multi_init) \
  X(curl_multi_setopt) \
  X(curl_multi_add_handle) \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform) \
  X(curl_multi_socket_action) \
  X(curl_multi_poll) \
  X(curl_multi_wakeup) \
  X(curl_multi_info_read) \
  X(curl_multi_cleanup) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_url) \
  X(curl_url_get) \
  X(curl_url_set) \
  X(curl_url_cleanup)
// clang-format on

#define QUORVEL_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
struct CurlApi {
  static constexpr const char* kLibrary = "libcurl.so.4";
  QUORVEL_CURL_FUNCTIONS(QUORVEL_LAZY_MEMBER)
  std::string error;
};
#undef QUORVEL_LAZY_MEMBER

// Set once libcurl has been looked for; asking why it failed must not load it.
std::atomic<const CurlApi*> curlLoaded{nullptr};

// Never destroyed: threads of the libraries may still call in while the program exits.
const CurlApi& curl() {
  static const CurlApi* const api = [] {
    // Opening libcurl and OpenSSL, then a request, fills about half a megabyte of heap.
    core::prefaultHeap(kHeapForRequests);
    return new CurlApi(core::loadLibrary<CurlApi>([](CurlApi& api, void* lib) -> const char* {
      QUORVEL_CURL_FUNCTIONS(CORE_DYNLIB_LOOKUP)
      return nullptr;
    }));
  }();
  curlLoaded.store(api, std::memory_order_release);
  return *api;
}

}  // namespace

std::string curlLoadError() {
  const CurlApi* api = curlLoaded.load(std::memory_order_acquire);
  return api != nullptr ? api->error : std::string();
}

}  // namespace quorvel::client

using quorvel::client::curl;

// Each definition forwards to libcurl's own function, or answers as libcurl does when it cannot
// get the resources it needs. The option setters take one value after the option, whose type
// the option's number tells (the ranges of CURLOPTTYPE_*), and pass it on as that type.
namespace {

template <class Handle, class Option, class Code>
Code forwardOption(Code (*real)(Handle, Option, ...), Handle h, Option option, va_list ap,
                   Code failed) {
  if (real == nullptr) return failed;
  long number = static_cast<long>(option);
  if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB) {
    return real(h, option, va_arg(ap, curl_off_t));
  }
  if (number >= CURLOPTTYPE_FUNCTIONPOINT && number < CURLOPTTYPE_OFF_T) {
    return real(h, option, va_arg(ap, void (*)()));
  }
  if (number >= CURLOPTTYPE_OBJECTPOINT) return real(h, option, va_arg(ap, void*));
  return real(h, option, va_arg(ap, long));
}

}  // namespace

// Defines libcurl's function `name` as a call of the real one, or `failed` without it.
#define QUORVEL_CURL_FORWARD(Ret, name, failed, params, args) \
  Ret name params {                                           \
    auto f = curl().name;                                     \
    return f != nullptr ? f args : failed;                    \
  }
#define QUORVEL_CURL_FORWARD_VOID(name, params, args) \
  void name params {                                  \
    if (auto f = curl().name) f args;                 \
  }
// An option setter: one value of the option's type follows the option.
#define QUORVEL_CURL_SETOPT(Code, name, Handle, Option, failed)                     \
  Code name(Handle h, Option option, ...) {                                         \
    va_list ap;                                                                     \
    va_start(ap, option);                                                           \
    Code rc = forwardOption(curl().name, h, option, ap, static_cast<Code>(failed)); \
    va_end(ap);                                                                     \
    return rc;                                                                      \
  }

extern "C" {

QUORVEL_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
QUORVEL_CURL_FORWARD_VOID(curl_free, (void* p), (p))

QUORVEL_CURL_FORWARD(CURL*, curl_easy_init, nullptr, (), ())
QUORVEL_CURL_SETOPT(CURLcode, curl_easy_setopt, CURL*, CURLoption, CURLE_FAILED_INIT)
QUORVEL_CURL_FORWARD_VOID(curl_easy_reset, (CURL * h), (h))
QUORVEL_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * h), (h))
QUORVEL_CURL_FORWARD(const char*, curl_easy_strerror, "libcurl could not be loaded",
                     (CURLcode code), (code))

// Every CURLINFO value is read into a pointer the caller passes.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  auto f = curl().curl_easy_getinfo;
  return f != nullptr ? f(h, info, out) : CURLE_FAILED_INIT;
}

QUORVEL_CURL_FORWARD(CURLSH*, curl_share_init, nullptr, (), ())
QUORVEL_CURL_FORWARD(CURLSHcode, curl_share_cleanup, CURLSHE_INVALID, (CURLSH * sh), (sh))

// CURLSHOPT_SHARE and CURLSHOPT_UNSHARE take a curl_lock_data (an int), the lock functions a
// function pointer, CURLSHOPT_USERDATA a pointer.
CURLSHcode curl_share_setopt(CURLSH* sh, CURLSHoption option, ...) {
  auto f = curl().curl_share_setopt;
  if (f == nullptr) return CURLSHE_NOMEM;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc = CURLSHE_BAD_OPTION;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = f(sh, option, va_arg(ap, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = f(sh, option, va_arg(ap, void (*)()));
      break;
    default:
      rc = f(sh, option, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return rc;
}

QUORVEL_CURL_FORWARD(CURLM*, curl_multi_init, nullptr, (), ())
QUORVEL_CURL_SETOPT(CURLMcode, curl_multi_setopt, CURLM*, CURLMoption, CURLM_INTERNAL_ERROR)
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_add_handle, CURLM_INTERNAL_ERROR, (CURLM * m, CURL* h),
                     (m, h))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, CURLM_INTERNAL_ERROR,
                     (CURLM * m, CURL* h), (m, h))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_perform, CURLM_INTERNAL_ERROR, (CURLM * m, int* running),
                     (m, running))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_socket_action, CURLM_INTERNAL_ERROR,
                     (CURLM * m, curl_socket_t s, int events, int* running),
                     (m, s, events, running))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_poll, CURLM_INTERNAL_ERROR,
                     (CURLM * m, struct curl_waitfd extra[], unsigned int n, int timeoutMs,
                      int* ret),
                     (m, extra, n, timeoutMs, ret))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_wakeup, CURLM_INTERNAL_ERROR, (CURLM * m), (m))
QUORVEL_CURL_FORWARD(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * m, int* left), (m, left))
QUORVEL_CURL_FORWARD(CURLMcode, curl_multi_cleanup, CURLM_INTERNAL_ERROR, (CURLM * m), (m))

QUORVEL_CURL_FORWARD(struct curl_slist*, curl_slist_append, nullptr,
                     (struct curl_slist * list, const char* text), (list, text))
QUORVEL_CURL_FORWARD_VOID(curl_slist_free_all, (struct curl_slist * list), (list))

QUORVEL_CURL_FORWARD(CURLU*, curl_url, nullptr, (), ())
QUORVEL_CURL_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
                     (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                     (u, what, part, flags))
QUORVEL_CURL_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
                     (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                     (u, what, part, flags))
QUORVEL_CURL_FORWARD_VOID(curl_url_cleanup, (CURLU * u), (u))

}  // extern "C"
