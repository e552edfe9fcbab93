/*
 * Turns date and timestamp texts into UTC day and second counts and back. Every reader goes
 * through readDate for the calendar part, which checks the shape, then the digits, then whether
 * the day exists; parseTimestamp adds the time of day and subtracts the zone offset. Failures come
 * back as an empty optional, and dateProblem alone asks for the reason.
 */
#include "cli/pkg/civil/civil.h"

#include <fmt/format.h>

namespace civil {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The date of a YYYY-MM-DD text, or why there is none.
std::optional<Day> readDate(std::string_view s, std::string* problem) {
  auto refuse = [&](std::string why) -> std::optional<Day> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  std::optional<int> y, m, d;
  // The length test comes first so that the index reads stay in range. On a wrong shape the three
  // parts stay empty and share the refusal for non-digits.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  }
  if (!y || !m || !d) return refuse(fmt::format("\"{}\" is not in the form YYYY-MM-DD", s));
  std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{unsigned(*m)},
                                  std::chrono::day{unsigned(*d)}};
  // The month is tested first because ymd.ok() fails for a bad month as well. A four-digit year is
  // in range, so after this only the day can be wrong, as in 2023-02-29.
  if (!ymd.month().ok()) return refuse("month out of range");
  if (!ymd.ok()) return refuse("day out of range");
  return Day{ymd};
}

}  // namespace

// floor, unlike a truncating cast, puts one second before 1970 on 1969-12-31 rather than
// 1970-01-01.
Day dayOf(Instant t) { return std::chrono::floor<std::chrono::days>(t); }

Day today(const core::System& sys) {
  return dayOf(std::chrono::floor<std::chrono::seconds>(sys.now()));
}

std::string formatDate(Day d) {
  std::chrono::year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string formatTimestamp(Instant t) {
  Day d = std::chrono::floor<std::chrono::days>(t);
  std::chrono::hh_mm_ss hms{t - d};
  return fmt::format("{}T{:02d}:{:02d}:{:02d}Z", formatDate(d), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::optional<std::string> dateProblem(std::string_view s) {
  std::string problem;
  if (readDate(s, &problem)) return std::nullopt;
  return problem;
}

std::optional<Day> parseDate(std::string_view s) { return readDate(s, nullptr); }

std::optional<Day> parseDatePrefix(std::string_view s) { return parseDate(s.substr(0, 10)); }

std::optional<Instant> parseTimestamp(std::string_view s) {
  auto day = parseDate(s.substr(0, 10));
  // Sixteen bytes reach the end of HH:MM, so the size test has to precede the reads of s[10] and
  // s[13].
  if (!day || s.size() < 16 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':') {
    return std::nullopt;
  }
  auto hh = digits(s, 11, 2), mm = digits(s, 14, 2);
  if (!hh || !mm || *hh > 23 || *mm > 59) return std::nullopt;
  int ss = 0;
  std::size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    auto v = digits(s, pos + 1, 2);
    if (!v || *v > 59) return std::nullopt;
    ss = *v;
    pos += 3;
    // The fraction needs at least one digit and is then dropped, so 15.250 counts as 15 seconds.
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      while (pos < s.size() && isDigit(s[pos])) ++pos;
      if (pos == start) return std::nullopt;
    }
  }
  int offsetMinutes = 0;
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z" || zone.empty()) {
    offsetMinutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offsetMinutes = (*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 23:30 at -02:00 is
  // 23:30 plus 120 minutes, 01:30 the next day.
  return Instant{*day} + hours{*hh} + minutes{*mm} + seconds{ss} - minutes{offsetMinutes};
}

std::int64_t daysBetween(Instant a, Instant b) {
  return std::chrono::duration_cast<std::chrono::days>(b - a).count();
}

}  // namespace civil
