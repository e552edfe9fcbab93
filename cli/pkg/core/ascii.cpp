/*
 * Compares, lowers, trims, splits and reads protocol text byte by byte, with no use of the locale.
 * trim and splitList copy no text, so the caller's buffer must outlive the views they return.
 */
#include "cli/pkg/core/ascii.h"

#include <algorithm>
#include <charconv>

namespace core {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many bytes of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma), kBlanks);
    if (!entry.empty()) entries.push_back(entry);
    // A comma at the very end leaves an empty rest, since substr accepts a position equal to the
    // size, and the loop stops.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return entries;
}

std::optional<std::uint64_t> parseDecimal(std::string_view digits, std::uint64_t max, Past past) {
  // from_chars alone would take a leading "-" as no number but stop quietly at any other byte.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // On overflow from_chars leaves n at 0, which would pass the bound, so ec has to be tested as
  // well.
  if (ec == std::errc() && n <= max) return n;
  // Only an overflow is left: every byte is a digit.
  if (past == Past::bound) return max;
  return std::nullopt;
}

}  // namespace core
