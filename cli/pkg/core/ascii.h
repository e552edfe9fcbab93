// ascii: the byte-wise text helpers of protocols (header names and values, schemes, tokens),
// where only ASCII letters have a case and only ASCII bytes count as blanks. Text outside ASCII
// passes through unchanged. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The blanks around HTTP header values and list entries.
inline constexpr std::string_view kBlanks = " \t";
// Every ASCII white-space byte.
inline constexpr std::string_view kASCIISpace = " \t\r\n\f\v";

// Equal when the texts differ at most in the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// The text with ASCII capitals made small.
std::string asciiLower(std::string_view s);

// The text without any byte of `chars` at either end; a view into `s`.
std::string_view trim(std::string_view s, std::string_view chars);

// The entries of a comma-separated list, each without the blanks around it, empty ones
// dropped; views into `list`. "a, b,,c " holds "a", "b" and "c".
std::vector<std::string_view> splitList(std::string_view list);

// What a number past the bound of parseDecimal reads as.
enum class Past {
  none,   // nothing: the number is refused
  bound,  // the bound: any larger number means the same (a length, a wait)
};

// The value of a number written in ASCII digits alone (no sign, blank or other byte, leading
// zeros allowed), at most `max`; nothing when the text is empty or holds any other byte.
// parseDecimal("16", 100) == 16; parseDecimal("1e3", 10000) and parseDecimal("-1", 9) are
// nothing; parseDecimal("99999", 100, Past::bound) == 100.
std::optional<std::uint64_t> parseDecimal(std::string_view digits, std::uint64_t max,
                                          Past past = Past::none);

}  // namespace core
