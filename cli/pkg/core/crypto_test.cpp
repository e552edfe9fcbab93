#include "cli/pkg/core/crypto.h"

#include <gtest/gtest.h>

#include <array>

namespace core {
namespace {

TEST(Sha256Hex, IsTheWholeDigestInLowerCaseHex) {
  struct Case {
    std::string_view in, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Bytes past a NUL count: the view's length is the input, not a C string's.
      {std::string_view("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    auto h = sha256Hex(c.in);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(*h, c.digest) << c.in;
  }
}

TEST(RandomBytes, FillsTheWholeSpan) {
  // Two fills of 32 bytes agreeing, or one ending in 8 zero bytes, would mean bytes left unset.
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(randomBytes(a));
  ASSERT_TRUE(randomBytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(lowerHex(std::span(a).last(8)), "0000000000000000");
  std::span<unsigned char> none;
  EXPECT_TRUE(randomBytes(none));
}

TEST(LowerHex, WritesTwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lowerHex(bytes), "000fa5ff");
  EXPECT_EQ(lowerHex({}), "");
}

}  // namespace
}  // namespace core
