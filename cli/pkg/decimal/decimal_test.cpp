/*
 * Checks the decimal functions by comparing exact GMP rationals rather than doubles, so a value
 * even slightly off fails. Texts go through the two parsers, accepted forms first and then refused
 * ones, and the formatting cases feed parsed values back into text under both rounding modes. The
 * tests share nothing but a helper for powers of ten.
 */
#include "cli/pkg/decimal/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace decimal {
namespace {

// Integer power, because a double cannot hold 10 to the 4096.
mpq_class tenTo(unsigned long n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return mpq_class(p);
}

TEST(Parse, ReadsPlainDecimalsOnly) {
  for (const char* bad : {"", "-", ".", "1.", "1e3", "1/3", "12a", " 1", "1 ", "0x10", "--1"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(*parse("-12.50"), mpq_class(-25, 2));
  EXPECT_EQ(*parse("+.5"), mpq_class(1, 2));
  EXPECT_EQ(*parse("007"), mpq_class(7));
}

TEST(ParseNumber, ReadsExponentsAndFractions) {
  struct Case {
    const char* text;
    mpq_class want;
  };
  // GMP compares numerators and denominators as stored, so "-6/4" equals -3/2 only if the parser
  // reduces it. "1e0004096" shows that leading zeros do not count against kMaxExponent.
  for (const Case& c :
       {Case{"1.5e3", mpq_class(1500)}, Case{"25E-2", mpq_class(1, 4)},
        Case{"-2e+0", mpq_class(-2)}, Case{"1/3", mpq_class(1, 3)}, Case{"-6/4", mpq_class(-3, 2)},
        Case{"12.50", mpq_class(25, 2)}, Case{"1e0004096", tenTo(4096)}}) {
    auto v = parseNumber(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

// 4097 is one past kMaxExponent in either direction; the twenty-digit exponent would not even fit
// a long.
TEST(ParseNumber, RefusesMalformedAndUnboundedTexts) {
  for (const char* bad : {"abc", "", "1e", "e5", "1e+", "1e5.5", "1/0", "1/", "/2", "1/-3", "1.5/2",
                          "1/2/3", "1e4097", "1e-4097", "1e99999999999999999999", " 1", "1/3 "}) {
    EXPECT_FALSE(parseNumber(bad).has_value()) << bad;
  }
}

TEST(FromDouble, IsExactAndRefusesNonFinite) {
  EXPECT_EQ(*fromDouble(0.125), mpq_class(1, 8));
  // 0.1 is not 1/10 in binary; the exact value sits just above it.
  EXPECT_GT(*fromDouble(0.1), mpq_class(1, 10));
  EXPECT_FALSE(fromDouble(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(fromDouble(std::nan("")).has_value());
}

TEST(Format, RoundsHalvesAsAsked) {
  struct Case {
    const char* in;
    const char* away;  // halves away from zero
    const char* even;  // halves to the even digit
  };
  // Inputs are parsed from text so that ties are real: 1.005 as a double is not exactly halfway.
  // "-0.005" splits the modes: away gives -0.01, even gives zero and loses its sign.
  for (const Case& c :
       {Case{"1.005", "1.01", "1.00"}, Case{"-1.005", "-1.01", "-1.00"},
        Case{"0.125", "0.13", "0.12"}, Case{"0.375", "0.38", "0.38"}, Case{"2.344", "2.34", "2.34"},
        Case{"2.346", "2.35", "2.35"}, Case{"0", "0.00", "0.00"}, Case{"-0.001", "0.00", "0.00"},
        Case{"-0.005", "-0.01", "0.00"}, Case{"1234.5", "1234.50", "1234.50"},
        Case{"0.05", "0.05", "0.05"}, Case{"99.995", "100.00", "100.00"}}) {
    EXPECT_EQ(format(*parse(c.in)), c.away) << c.in;
    EXPECT_EQ(format(*parse(c.in), 2, Rounding::halfEven), c.even) << c.in;
  }
  EXPECT_EQ(format(mpq_class(1, 3) * 3), "1.00");
  EXPECT_EQ(format(mpq_class(7, 2), 0), "4");
  EXPECT_EQ(format(mpq_class(5, 2), 0, Rounding::halfEven), "2");
  // 1e21 is exactly representable as a double, so no stray digits appear.
  EXPECT_EQ(format(*fromDouble(1e21)), "1000000000000000000000.00");
}

}  // namespace
}  // namespace decimal
