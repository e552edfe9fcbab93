// retry: when a request is tried again, and how long to wait before it.
//
// Only GET and HEAD are retried, and only after no response at all, a 429 or a 5xx; a request the
// transport refused (a redirect to another host, a body too large) would be refused again. The
// wait is what the answer's Retry-After asks (delta-seconds or an HTTP date, at most 30 s), else
// a step that grows with each attempt. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/headers.h"
#include "cli/pkg/quorvelclient/transport.h"

namespace quorvel::client {

// Attempts of one request, the first included.
inline constexpr int kAttempts = 3;
// The wait before attempt n + 1 when the answer asks for none: n steps.
inline constexpr std::chrono::milliseconds kBackoffStep{200};

// Methods whose repetition changes nothing on the backend.
bool retriesSafely(std::string_view method);

// No response at all, throttling, or a server-side failure: worth another attempt.
bool transient(const core::result<HTTPResponse>& r);

// The back-off that a Retry-After header asks for, between zero and 30 seconds; zero when the
// header is absent or unusable. `now` anchors HTTP dates.
std::chrono::milliseconds retryAfter(const core::Headers& headers,
                                     std::chrono::system_clock::time_point now);

}  // namespace quorvel::client
