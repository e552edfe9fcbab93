#include "cli/pkg/quorvelclient/retry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "cli/pkg/core/ascii.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using sys_seconds = std::chrono::sys_seconds;

constexpr std::chrono::milliseconds kMaxRetryAfter = 30s;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small strict reader for the three forms an HTTP date may take. Each form is a pattern in
// which a percent sign and the letter after it read one field: W weekday abbreviation, L full
// weekday name, M month abbreviation, D two-digit day, _ day padded with a blank (or two digits),
// Y four-digit year, y two-digit year, h, m and s two-digit time fields. Every other character
// must match exactly.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class DateReader {
 public:
  // The largest field: four digits at most.
  static constexpr std::uint64_t kMaxField = 9999;

  explicit DateReader(std::string_view s) : s_(s) {}

  bool digits(std::size_t n, int& out) {
    if (s_.size() - pos_ < n) return false;
    std::optional<std::uint64_t> v = core::parseDecimal(s_.substr(pos_, n), kMaxField);
    if (!v) return false;
    pos_ += n;
    out = static_cast<int>(*v);
    return true;
  }

  // Index of the name in `names` that the text continues with (ASCII case ignored), or -1.
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      std::string_view n = names[i];
      if (s_.size() - pos_ >= n.size() && core::iequals(s_.substr(pos_, n.size()), n)) {
        pos_ += n.size();
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool paddedDay(int& out) {
    if (literal(' ')) return digits(1, out);
    return digits(2, out) || digits(1, out);
  }

  bool atEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool readPattern(std::string_view pattern, std::string_view text, Fields& f) {
  DateReader r(text);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      if (!r.literal(pattern[i])) return false;
      continue;
    }
    bool ok = true;
    switch (pattern[++i]) {
      case 'W':
        ok = r.name(kDays) >= 0;
        break;
      case 'L':
        ok = r.name(kLongDays) >= 0;
        break;
      case 'M':
        f.month = r.name(kMonths) + 1;
        ok = f.month > 0;
        break;
      case 'D':
        ok = r.digits(2, f.day);
        break;
      case '_':
        ok = r.paddedDay(f.day);
        break;
      case 'Y':
        ok = r.digits(4, f.year);
        break;
      case 'y':
        ok = r.digits(2, f.year);
        f.year += f.year >= 69 ? 1900 : 2000;
        break;
      case 'h':
        ok = r.digits(2, f.hour);
        break;
      case 'm':
        ok = r.digits(2, f.minute);
        break;
      case 's':
        ok = r.digits(2, f.second);
        break;
      default:
        ok = false;
    }
    if (!ok) return false;
  }
  return r.atEnd();
}

std::optional<sys_seconds> toTime(const Fields& f) {
  using namespace std::chrono;
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                     day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  return sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

std::optional<sys_seconds> parseHTTPDate(std::string_view text) {
  // IMF-fixdate, the obsolete RFC 850 form, and the asctime() form, in that order.
  static constexpr std::array<std::string_view, 3> kForms = {
      "%W, %D %M %Y %h:%m:%s GMT", "%L, %D-%M-%y %h:%m:%s GMT", "%W %M %_ %h:%m:%s %Y"};
  for (std::string_view form : kForms) {
    Fields f;
    if (readPattern(form, text, f)) {
      if (auto t = toTime(f)) return t;
    }
  }
  return std::nullopt;
}

// Whole seconds from an all-digit text, saturating instead of overflowing.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  std::optional<std::uint64_t> secs = core::parseDecimal(text, 1'000'000, core::Past::bound);
  if (!secs) return std::nullopt;
  return std::chrono::seconds(static_cast<long long>(*secs));
}

}  // namespace

bool retriesSafely(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool transient(const core::result<HTTPResponse>& r) {
  if (!r) return core::find<Refusal>(r.error()) == nullptr;
  return r->status == 429 || r->status >= 500;
}

bool momentary(const core::result<HTTPResponse>& r) {
  if (!r)
    return core::find<Refusal>(r.error()) == nullptr && core::find<TimedOut>(r.error()) == nullptr;
  return r->status == 502 || r->status == 503 || r->status == 504;
}

std::chrono::milliseconds backoff(const core::result<HTTPResponse>& r, int attempt,
                                  std::chrono::system_clock::time_point now) {
  std::chrono::milliseconds wait = r ? retryAfter(r->headers, now) : 0ms;
  return wait > 0ms ? wait : attempt * kBackoffStep;
}

std::chrono::milliseconds retryAfter(const core::Headers& headers,
                                     std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  std::string value = headers.get("Retry-After");
  if (value.empty()) return milliseconds::zero();
  if (auto secs = parseSeconds(value)) return std::min(*secs, kMaxRetryAfter);
  if (auto when = parseHTTPDate(value)) {
    // In milliseconds, not the clock's nanoseconds: a date of any four-digit year fits.
    auto wait = *when - std::chrono::floor<milliseconds>(now);
    return std::clamp(wait, milliseconds::zero(), kMaxRetryAfter);
  }
  return milliseconds::zero();
}

}  // namespace quorvel::client
