/*
 * Checks the codec by round trips over many lengths and by fixed texts for the two alphabets, the
 * padding switch and the error messages.
 */
#include "cli/pkg/textfmt/base64.h"

#include <gtest/gtest.h>

namespace textfmt {
namespace {

using enum Base64Alphabet;

TEST(Base64Test, RoundTripsEveryLengthInBothAlphabets) {
  std::string bytes;
  // The string grows after the checks, so lengths 0 to 63 are covered, with each possible tail of
  // 0, 1 or 2 bytes.
  for (int i = 0; i < 64; ++i) {
    for (auto a : {standard, url}) {
      std::string text = base64Encode(bytes, a);
      EXPECT_EQ(text.find('='), std::string::npos);
      EXPECT_EQ(base64Decode(text, a).value(), bytes) << i;
    }
    bytes += static_cast<char>(i * 37 + 250);  // every byte value class, 0xFA-ish included
  }
}

TEST(Base64Test, AlphabetsDifferInTheirLastTwoDigits) {
  // 0xFB 0xFF splits into sextets 62, 63 and 60, so both differing digits appear, followed by the
  // shared "8".
  EXPECT_EQ(base64Encode("\xfb\xff", standard), "+/8");
  EXPECT_EQ(base64Encode("\xfb\xff", url), "-_8");
  EXPECT_EQ(base64Decode("-_8", standard).error().text(), "illegal base64 data at input byte 0");
  EXPECT_EQ(base64Decode("+/8", url).error().text(), "illegal base64 data at input byte 0");
}

TEST(Base64Test, PaddingOnlyWhereAllowedAndImpossibleLengthsNever) {
  EXPECT_EQ(base64Decode("YQ==", standard, true).value(), "a");
  EXPECT_EQ(base64Decode("YQ", standard, true).value(), "a");
  // Four characters pass the length check, so the first "=" is refused as a character, at index 2.
  EXPECT_EQ(base64Decode("YQ==", url).error().text(), "illegal base64 data at input byte 2");
  EXPECT_EQ(base64Decode("YWJjZ", url).error().text(), "illegal base64 data: impossible length");
  // Eight characters, but five once the padding is stripped.
  EXPECT_EQ(base64Decode("YWJjZ===", standard, true).error().text(),
            "illegal base64 data: impossible length");
  EXPECT_EQ(base64Decode("", url).value(), "");
}

}  // namespace
}  // namespace textfmt
