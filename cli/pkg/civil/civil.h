// civil: calendar dates and timestamps of the UTC calendar, with "today" read from the clock
// seam.
//
// Dates are YYYY-MM-DD texts; timestamps are ISO 8601 texts, written back in UTC as
// YYYY-MM-DDTHH:MM:SSZ. "Today" is always the UTC date of `core::System::now()`, whatever the
// machine's time zone, so tests fix it with a fake clock. Parsing is strict (a day must exist in
// its month) and never throws; a text that does not parse gives nothing. Pure functions, safe
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pkg/core/system.h"

namespace civil {

using Day = std::chrono::sys_days;  // midnight UTC of a date
using Instant = std::chrono::sys_seconds;

// The UTC calendar date of an instant.
Day dayOf(Instant t);
// The UTC date of the system's clock.
Day today(const core::System& sys);

std::string formatDate(Day d);
std::string formatTimestamp(Instant t);

// Why `s` is not exactly YYYY-MM-DD naming a day that exists ("month out of range", …);
// nothing when it is one.
std::optional<std::string> dateProblem(std::string_view s);
// Exactly YYYY-MM-DD, a day that exists.
std::optional<Day> parseDate(std::string_view s);
// The date in the first 10 bytes of a date or timestamp text ("2024-03-05T10:00:00Z" gives
// 2024-03-05).
std::optional<Day> parseDatePrefix(std::string_view s);
// YYYY-MM-DDTHH:MM[:SS[.fraction]] followed by Z, +HH:MM or -HH:MM (none means UTC); a blank
// may stand for the T.
std::optional<Instant> parseTimestamp(std::string_view s);

// Whole days from a to b: the hours between them divided by 24, truncated toward zero. It
// counts in seconds, so any two instants the readers accept (years 0000 to 9999, thousands of
// years apart) are in range; the clock's nanoseconds reach only 292 years either side of 1970.
std::int64_t daysBetween(Instant a, Instant b);

}  // namespace civil
