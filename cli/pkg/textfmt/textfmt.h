// textfmt: how the program writes values inside messages and numbers inside output.
//
// quote() writes a text in double quotes with \" and \\ escaped, control and other non-printable
// characters and invalid UTF-8 written as backslash escapes, and printable characters (non-ASCII
// ones included) kept as they are. plain() writes a list of texts as its elements separated by
// single blanks inside square brackets.
//
// Numbers are written two ways. jsonNumber() writes a double the way a JSON encoder of doubles
// writes it back: the shortest digits that round-trip, in plain decimal notation unless the
// magnitude is below 1e-6 or at least 1e21 (2500000, 1234.5, 1e+21, 1e-7). cellNumber() writes
// the shortest round-trip digits in general form: exponent form when the decimal exponent is below
// -4 or at least 6, with a sign and at least two exponent digits (1e+06, 1.234567e+06, 1e-05).
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/error.h"

namespace textfmt {

std::string quote(std::string_view s);
std::string plain(const std::vector<std::string>& items);

// The texts with `separator` between them: "a, b, c".
std::string join(std::span<const std::string_view> items, std::string_view separator);
std::string join(const std::vector<std::string>& items, std::string_view separator);

std::string jsonNumber(double v);
std::string cellNumber(double v);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUTF8(std::string_view s);

// The text without Unicode white space at either end (the ASCII controls \t to \r, U+0085, and
// the space, line and paragraph separators such as U+00A0 and U+3000); a view into `s`.
std::string_view trimSpace(std::string_view s);

// The text with every control character (U+0000 to U+001F, U+007F to U+009F) and the line and
// paragraph separators U+2028 and U+2029 written as the JSON text writes them (\n, \t, \r, \b,
// \f, else \u followed by four hex digits), so that it stays on one line and in one cell of a
// table. Nothing else changes: quotes and backslashes stay as they are.
std::string escapeControls(std::string_view s);

// The number of terminal columns `s` takes: East Asian wide and fullwidth characters count two,
// combining marks and other zero-width characters none, every other character one. An invalid
// byte counts one, as the replacement character it is shown as. Text in ASCII is measured without
// looking up a character table.
std::size_t displayWidth(std::string_view s);

// Splits one text by comma-separated-values rules: an entry in double quotes may hold commas,
// and "" inside quotes stands for one double quote. The empty text holds no entry. A stray
// quote is an error, whose text says what is wrong.
core::result<std::vector<std::string>> splitCSV(std::string_view value);

}  // namespace textfmt
