// decimal: exact arithmetic on the decimal texts in which money, quantities and hours travel
// ("125.50", "-3", "0.25").
//
// Values are GMP rationals, so sums and products never pick up binary rounding. `parse` reads
// the plain form only: an optional sign, digits and an optional fractional part. `parseNumber`
// also reads a decimal exponent ("1.5e3") and a fraction of integers ("1/3"); its exponent is
// bounded so that a hostile text cannot ask for a number of unbounded size. Nothing here throws
// and nothing keeps state: every function is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace decimal {

// [+|-]digits[.digits] or [+|-].digits; anything else, blanks included, gives nothing.
std::optional<mpq_class> parse(std::string_view s);

// The largest decimal exponent `parseNumber` accepts, either way.
inline constexpr long kMaxExponent = 4096;

// What `parse` reads, optionally followed by e or E, an optional sign and digits; or
// [+|-]digits/digits with a divisor above zero. The whole text must be the number.
std::optional<mpq_class> parseNumber(std::string_view s);

// The exact value of a finite double; nothing for an infinity or NaN.
std::optional<mpq_class> fromDouble(double d);

enum class Rounding {
  halfAwayFromZero,  // 2.345 → 2.35, -2.345 → -2.35
  halfEven,          // 0.125 → 0.12, 0.375 → 0.38
};

// The value with exactly `places` digits after the point (none and no point for 0), rounded to
// nearest with ties broken by `rounding`. A value that rounds to zero is written without a
// sign.
std::string format(const mpq_class& v, int places = 2,
                   Rounding rounding = Rounding::halfAwayFromZero);

}  // namespace decimal
