// decimal: exact arithmetic on the decimal texts in which the sandbox keeps money, quantities
// and hours ("125.50", "-3", "0.25").
//
// Values are GMP rationals, so sums and products never pick up binary rounding. Parsing never
// throws: anything but an optional minus sign, digits and an optional fractional part gives
// nothing. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace quorvel::sandbox {

std::optional<mpq_class> parseDecimal(std::string_view s);

// The value with exactly `places` digits after the point, halves rounded away from zero.
std::string formatDecimal(const mpq_class& v, int places = 2);

}  // namespace quorvel::sandbox
