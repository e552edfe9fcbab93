/*
 * Converts between decimal text and exact GMP rationals, so no binary rounding enters on the way.
 * parseNumber sends a text with a slash to fraction and hands other mantissas to parse, then
 * applies the exponent; bad text gives nullopt. Rounding happens only in format, when a value is
 * cut to a number of places.
 */
#include "cli/pkg/decimal/decimal.h"

#include <cmath>

namespace decimal {
namespace {

bool allDigits(std::string_view s) {
  // Empty text passes, so callers that need at least one digit check for that themselves.
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Strips a leading sign; true when it was a minus.
bool takeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '-' && s[0] != '+')) return false;
  bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

mpz_class pow10(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

// A decimal exponent: [+|-]digits within ±kMaxExponent.
std::optional<long> exponent(std::string_view s) {
  bool negative = takeSign(s);
  if (s.empty() || !allDigits(s)) return std::nullopt;
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  // With leading zeros gone, at most five digits reach stol, so it cannot overflow; the limit
  // below then bounds the power of ten that gets built.
  if (s.size() > 5) return std::nullopt;
  long e = std::stol(std::string(s));
  if (e > kMaxExponent) return std::nullopt;
  return negative ? -e : e;
}

// [+|-]digits/digits with a divisor above zero.
std::optional<mpq_class> fraction(std::string_view s, std::size_t slash) {
  std::string_view num = s.substr(0, slash), den = s.substr(slash + 1);
  // Only the numerator may carry a sign: "-1/2" parses, while "1/-2" fails the digit check.
  bool negative = takeSign(num);
  if (num.empty() || den.empty() || !allDigits(num) || !allDigits(den)) return std::nullopt;
  mpz_class p(std::string(num), 10), q(std::string(den), 10);
  // Must come before the rational is canonicalized, since GMP divides by zero on a zero
  // denominator.
  if (q == 0) return std::nullopt;
  mpq_class v(negative ? mpz_class(-p) : p, q);
  v.canonicalize();
  return v;
}

}  // namespace

std::optional<mpq_class> parse(std::string_view s) {
  bool negative = takeSign(s);
  std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  // ".5" is accepted, but "5.", "." and a lone sign are not.
  if (whole.empty() && frac.empty()) return std::nullopt;
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
  if (!allDigits(whole) || !allDigits(frac)) return std::nullopt;
  // Joining the digits drops the point, and the fraction's length gives the divisor: "12.50"
  // becomes 1250/100, reduced to 25/2.
  mpz_class num(std::string(whole) + std::string(frac), 10);
  mpq_class v(negative ? mpz_class(-num) : num, pow10(frac.size()));
  v.canonicalize();
  return v;
}

std::optional<mpq_class> parseNumber(std::string_view s) {
  if (std::size_t slash = s.find('/'); slash != std::string_view::npos) return fraction(s, slash);
  std::size_t e = s.find_first_of("eE");
  auto mantissa = parse(s.substr(0, e));
  if (!mantissa || e == std::string_view::npos) return mantissa;
  auto power = exponent(s.substr(e + 1));
  if (!power) return std::nullopt;
  // "1.5e-3" has mantissa 3/2 and power -3, so 3/2 is divided by 1000 to give 3/2000.
  mpz_class scale = pow10(static_cast<unsigned long>(std::labs(*power)));
  mpq_class v = *power >= 0 ? mpq_class(*mantissa * scale) : mpq_class(*mantissa / scale);
  v.canonicalize();
  return v;
}

std::optional<mpq_class> fromDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  return mpq_class(d);  // exact: every finite double is a dyadic rational
}

std::string format(const mpq_class& v, int places, Rounding rounding) {
  if (places < 0) places = 0;
  // Working on the magnitude makes both rounding modes symmetric about zero; the sign returns at
  // the end.
  mpq_class scaled = abs(v) * pow10(static_cast<unsigned long>(places));
  mpz_class q, r;
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), scaled.get_num_mpz_t(), scaled.get_den_mpz_t());
  // Compares twice the remainder with the divisor to find a tie without fractions. For 2.5 at 0
  // places, q is 2, r is 1 and the divisor 2, a tie: halfAwayFromZero gives 3, while the other
  // rule keeps the even 2.
  int half = cmp(mpz_class(r * 2), scaled.get_den());
  bool up = half > 0 ||
            (half == 0 && (rounding == Rounding::halfAwayFromZero || mpz_odd_p(q.get_mpz_t())));
  if (up) ++q;
  std::string digits = q.get_str(10);
  auto p = static_cast<std::size_t>(places);
  if (p > 0) {
    // Pads so that a digit stands before the point: q = 5 at 2 places becomes "005", then "0.05".
    if (digits.size() <= p) digits.insert(0, p + 1 - digits.size(), '0');
    digits.insert(digits.size() - p, 1, '.');
  }
  // Testing the rounded q keeps -0.001 at 2 places from printing as "-0.00".
  if (sgn(v) < 0 && q != 0) digits.insert(0, 1, '-');
  return digits;
}

}  // namespace decimal
