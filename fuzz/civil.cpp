// civil: dates and timestamps from backend records and callers' arguments.
//
// Properties: a date that parses is written back as the same text (the form is strict);
// dateProblem and parseDate agree; parseDatePrefix reads the first ten bytes as a date; a
// timestamp that parses is written in UTC and reads back as the same instant, and the day
// count between two parsed instants is antisymmetric and, between their midnights, the
// calendar's difference of days.
#include "cli/pkg/civil/civil.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::text(data, size));
  std::string_view a = in.piece('\n');
  std::string_view b = in.rest();

  auto day = civil::parseDate(a);
  FUZZ_CHECK(day.has_value() == !civil::dateProblem(a).has_value(), a);
  if (day) FUZZ_CHECK(civil::formatDate(*day) == a, a);
  auto prefix = civil::parseDatePrefix(a);
  if (a.size() >= 10) {
    FUZZ_CHECK(prefix == civil::parseDate(a.substr(0, 10)), a);
  }

  auto ta = civil::parseTimestamp(a);
  auto tb = civil::parseTimestamp(b);
  for (const auto& t : {ta, tb}) {
    if (!t) continue;
    std::string text = civil::formatTimestamp(*t);
    // The text form holds the years 0000 to 9999; an offset can carry an instant a day past
    // either end.
    if (text[0] != '-' && text[4] == '-') FUZZ_CHECK(civil::parseTimestamp(text) == t, text);
    FUZZ_CHECK(civil::formatDate(civil::dayOf(*t)) == text.substr(0, text.find('T')), text);
  }
  if (ta && tb) {
    FUZZ_CHECK(civil::daysBetween(*ta, *tb) == -civil::daysBetween(*tb, *ta), a);
    // Between midnights the count is the calendar's own difference of days.
    civil::Day da = civil::dayOf(*ta), db = civil::dayOf(*tb);
    FUZZ_CHECK(civil::daysBetween(da, db) == (db - da).count(), a);
  }
  return 0;
}
