/*
 * Converts between texts and std::chrono days and seconds. The parsers build on one another:
 * digits reads one fixed-width field, parseDate adds the separators and the calendar check, and
 * parseDatePrefix and parseTimestamp hand it the first ten bytes.
 */
#include "cli/internal/sandbox/calendar.h"

#include <cctype>

#include <fmt/format.h>

namespace quorvel::sandbox {
namespace {

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

Day dayOf(std::chrono::system_clock::time_point t) {
  // floor also rounds down before 1970, where a plain cast would round towards zero and give the
  // following day.
  return std::chrono::floor<std::chrono::days>(t);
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

std::optional<Day> parseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{unsigned(*m)},
                                  std::chrono::day{unsigned(*d)}};
  // Without this check 2024-02-30 would convert silently to 1 March.
  if (!ymd.ok()) return std::nullopt;
  return Day{ymd};
}

std::optional<Day> parseDatePrefix(std::string_view s) { return parseDate(s.substr(0, 10)); }

std::optional<Instant> parseTimestamp(std::string_view s) {
  auto day = parseDate(s.substr(0, 10));
  // The length is tested before s[10] and s[13] are read; 16 bytes is the shortest form,
  // YYYY-MM-DDTHH:MM.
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
    // Fraction digits are checked and then dropped, not rounded: 10:00:00.999 stays 10:00:00.
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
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
    // The offset is how far local time runs ahead of UTC, so it is subtracted at the end:
    // 2024-03-05T01:00+02:00 gives +120 minutes and becomes 2024-03-04T23:00Z.
    offsetMinutes = (*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  return Instant{*day} + hours{*hh} + minutes{*mm} + seconds{ss} - minutes{offsetMinutes};
}

}  // namespace quorvel::sandbox
