/*
 * Formats time points as RFC 3339 text and looks up the local UTC offset. The offset is added
 * first, and the date and time of day are then taken from the shifted value.
 */
#include "cli/pkg/jsonlog/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace jsonlog {

using namespace std::chrono;

std::string formatTime(system_clock::time_point t, seconds utcOffset) {
  auto local = time_point_cast<nanoseconds>(t) + utcOffset;
  // Rounds down, also before the epoch, so the time of day is never negative: -500ms gives the day
  // before and 23:59:59.5.
  auto day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(local - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (auto ns = tod.subseconds().count(); ns != 0) {
    std::string frac = fmt::format("{:09}", ns);
    // 120000000 becomes "12"; a nonzero digit is certain here.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (utcOffset == seconds::zero()) return out + "Z";
  // -19800 seconds are -330 minutes, written as -05:30.
  auto minutesEast = duration_cast<minutes>(utcOffset).count();
  char sign = minutesEast < 0 ? '-' : '+';
  if (minutesEast < 0) minutesEast = -minutesEast;
  return out + fmt::format("{}{:02}:{:02}", sign, minutesEast / 60, minutesEast % 60);
}

seconds localOffset(system_clock::time_point t) {
  std::time_t secs = system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return seconds::zero();
  return seconds(tm.tm_gmtoff);
}

}  // namespace jsonlog
