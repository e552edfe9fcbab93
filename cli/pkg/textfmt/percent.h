// percent: the percent codec of URIs and form-encoded query strings, one copy for every caller.
//
// Decoding turns each "%XX" (two hex digits of either case) into the byte it names. The callers
// differ in two ways, and each says which it wants: whether "+" stands for a blank (query
// strings in form encoding) or for itself (URIs), and whether a "%" that does not begin such an
// escape stays as written (percentDecode) or fails the whole text (percentDecodeStrict).
// Encoding writes "%XX" with upper-case digits. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace textfmt {

enum class Plus { literal, blank };

// "a%2Fb+c" is "a/b+c" (Plus::literal) or "a/b c" (Plus::blank); "100%" stays "100%".
std::string percentDecode(std::string_view s, Plus plus = Plus::literal);

// The same, failing at the first "%" that does not begin an escape ("100%", "%zz").
core::result<std::string> percentDecodeStrict(std::string_view s, Plus plus = Plus::literal);

// Form encoding: ASCII letters, digits and -_.~ as they are, a blank as "+", every other byte
// as "%XX". "a b&c" is "a+b%26c".
std::string formEncode(std::string_view s);
void appendFormEncoded(std::string& out, std::string_view s);

// For encoders with other sets of kept characters: appends "%XX" for `byte`.
void appendPercentEscape(std::string& out, unsigned char byte);

// Whether s[i] is a "%" followed by two hex digits.
bool isPercentEscape(std::string_view s, std::size_t i);

// The value of a hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);

}  // namespace textfmt
