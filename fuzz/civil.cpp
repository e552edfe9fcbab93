// civil: dates and timestamps from backend records and callers' arguments.
//
// Properties: a date that parses is written back as the same text (the form is strict);
// dateProblem and parseDate agree; parseDatePrefix reads the first ten bytes as a date; a
// timestamp that parses is written in UTC and reads back as the same instant, and the day
// count between two parsed instants is antisymmetric.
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
  // dayOf and daysBetween take the system clock's nanoseconds, which reach only about 292
  // years either side of 1970: an instant outside that cannot even be passed to them.
  auto representable = [](const std::optional<civil::Instant>& t) {
    using namespace std::chrono;
    return t && abs(t->time_since_epoch()) < duration_cast<seconds>(years(250));
  };
  for (const auto& t : {ta, tb}) {
    if (!t) continue;
    std::string text = civil::formatTimestamp(*t);
    // The text form holds four-digit years; an offset can carry 9999-12-31 past them.
    if (text.size() > 4 && text[4] == '-') FUZZ_CHECK(civil::parseTimestamp(text) == t, text);
    if (representable(t)) {
      FUZZ_CHECK(civil::formatDate(civil::dayOf(*t)) == text.substr(0, 10), text);
    }
  }
  if (representable(ta) && representable(tb)) {
    FUZZ_CHECK(civil::daysBetween(*ta, *tb) == -civil::daysBetween(*tb, *ta), a);
  }
  return 0;
}
