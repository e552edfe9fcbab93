// ascii: the byte-wise text helpers of protocols (header names and values, schemes, tokens),
// where only ASCII letters have a case and only ASCII bytes count as blanks. Text outside ASCII
// passes through unchanged. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace core
