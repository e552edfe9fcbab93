// calendar: the UTC dates and timestamps the sandbox stores and compares.
//
// Dates are YYYY-MM-DD texts of the UTC calendar; timestamps are ISO 8601 texts, written back
// in UTC as YYYY-MM-DDTHH:MM:SSZ. Parsing is strict (a day must exist in its month) and never
// throws; a text that does not parse gives nothing. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::sandbox {

using Day = std::chrono::sys_days;
using Instant = std::chrono::sys_seconds;

// The UTC calendar date of an instant.
Day dayOf(std::chrono::system_clock::time_point t);

std::string formatDate(Day d);
std::string formatTimestamp(Instant t);

// Exactly YYYY-MM-DD, a day that exists.
std::optional<Day> parseDate(std::string_view s);
// The date in the first 10 bytes of a date or timestamp text ("2024-03-05T10:00:00Z" gives
// 2024-03-05).
std::optional<Day> parseDatePrefix(std::string_view s);
// YYYY-MM-DDTHH:MM[:SS[.fraction]] followed by Z, +HH:MM or -HH:MM (none means UTC); a blank
// may stand for the T.
std::optional<Instant> parseTimestamp(std::string_view s);

}  // namespace quorvel::sandbox
