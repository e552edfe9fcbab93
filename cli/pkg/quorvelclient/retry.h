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

// What a moment may mend: no response at all (a refused or reset connection, a reused one that
// the backend had closed) but neither a refusal nor a time-out, or a 502, 503 or 504, which a
// proxy answers while the instance behind it restarts. The token check retries only these.
bool momentary(const core::result<HTTPResponse>& r);

// The wait before the attempt after `attempt` (1 for the first) that got `r`: what its
// Retry-After asks, else `attempt` steps.
std::chrono::milliseconds backoff(const core::result<HTTPResponse>& r, int attempt,
                                  std::chrono::system_clock::time_point now);

// The back-off that a Retry-After header asks for, between zero and 30 seconds; zero when the
// header is absent or unusable. `now` anchors HTTP dates.
std::chrono::milliseconds retryAfter(const core::Headers& headers,
                                     std::chrono::system_clock::time_point now);

}  // namespace quorvel::client
