/*
 * Reads decimal text into a reduced GMP fraction and writes a fraction back with a fixed number of
 * places. Both handle the sign apart from the magnitude.
 */
#include "cli/internal/sandbox/decimal.h"

#include <cctype>

namespace quorvel::sandbox {

std::optional<mpq_class> parseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string whole, frac;
  std::size_t dot = s.find('.');
  whole = std::string(s.substr(0, dot));
  if (dot != std::string_view::npos) frac = std::string(s.substr(dot + 1));
  if (whole.empty() && frac.empty()) return std::nullopt;
  // A point needs a digit after it but not before: "5." gives nothing, ".5" gives 1/2.
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
  for (char c : whole + frac) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // "125.50" becomes 12550/100, reduced below to 251/2. The explicit base 10 keeps leading zeros
  // from meaning octal.
  mpz_class num(whole + frac, 10);
  mpz_class den = 1;
  for (std::size_t i = 0; i < frac.size(); ++i) den *= 10;
  mpq_class v(negative ? mpz_class(-num) : num, den);
  v.canonicalize();
  return v;
}

std::string formatDecimal(const mpq_class& v, int places) {
  mpz_class scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // With two places, -1.005 scales to 201/2, then (402 + 2) / 4 gives 101, written "-1.01".
  mpq_class scaled = abs(v) * scale;
  // Round half away from zero: floor(x + 1/2) on the magnitude.
  mpz_class q = (scaled.get_num() * 2 + scaled.get_den()) / (scaled.get_den() * 2);
  std::string digits = q.get_str(10);
  if (places > 0) {
    // A 5 with two places is padded to "005", then becomes "0.05".
    if (digits.size() <= static_cast<std::size_t>(places)) {
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  // A negative value that rounds to zero, such as -0.001, is written without the sign.
  if (sgn(v) < 0 && q != 0) digits.insert(0, "-");
  return digits;
}

}  // namespace quorvel::sandbox
