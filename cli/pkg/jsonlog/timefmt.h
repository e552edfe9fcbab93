// Time texts of the JSON log: RFC 3339 with up to nine fractional digits.
//
// `formatTime` writes the time as seen at a UTC offset: "2024-05-01T12:34:56.5+02:00", with
// trailing zeros of the fraction dropped, no fraction when it is zero, and "Z" for offset zero.
// `localOffset` is the process's local offset at a given time. Both are safe on any thread.
#pragma once

#include <chrono>
#include <string>

namespace jsonlog {

std::string formatTime(std::chrono::system_clock::time_point t, std::chrono::seconds utcOffset);

std::chrono::seconds localOffset(std::chrono::system_clock::time_point t);

}  // namespace jsonlog
