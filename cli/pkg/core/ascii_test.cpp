/*
 * Runs the number reader and the list splitter over tables of texts, with ordinary, empty,
 * overflowing and malformed input.
 */
#include "cli/pkg/core/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {
namespace {

TEST(ParseDecimal, TakesDigitsAloneUpToTheBound) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 10, 0},
      {"16", 100, 16},
      {"007", 10, 7},
      {"100", 100, 100},
      {"101", 100, std::nullopt},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551616", kMax, std::nullopt},
      {"99999999999999999999999999", kMax, std::nullopt},
      {"", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"1e3", 10000, std::nullopt},
      {"0x10", 100, std::nullopt},
      {"1.5", 10, std::nullopt},
      {std::string_view("1\0", 2), 10, std::nullopt},
  };
  // The case built from "1\0" with length 2 carries a zero byte inside the view; without the
  // length the view would end before it and read as 1.
  for (const Case& c : cases) {
    EXPECT_EQ(parseDecimal(c.text, c.max), c.want) << c.text << " max " << c.max;
  }
}

TEST(ParseDecimal, ReadsANumberPastTheBoundAsTheBoundWhereAsked) {
  // 101 fits in 64 bits and only exceeds the bound, while the long number below overflows; both
  // routes must give the bound.
  EXPECT_EQ(parseDecimal("101", 100, Past::bound), 100u);
  EXPECT_EQ(parseDecimal("99999999999999999999999999", 64, Past::bound), 64u);
  EXPECT_EQ(parseDecimal("12", 100, Past::bound), 12u);
  // Text that is no number stays no number.
  EXPECT_EQ(parseDecimal("12x", 100, Past::bound), std::nullopt);
  EXPECT_EQ(parseDecimal("", 100, Past::bound), std::nullopt);
}

TEST(SplitList, TrimsEntriesAndDropsEmptyOnes) {
  using List = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    List want;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a", {"a"}},
      {"a, b,,c ", {"a", "b", "c"}},
      {"\ta b\t,", {"a b"}},
      {"[::1]:80,*.example", {"[::1]:80", "*.example"}},
  };
  // Only commas split and only outer blanks go, so "a b" keeps its space and "[::1]:80" its
  // colons.
  for (const Case& c : cases) EXPECT_EQ(splitList(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace core
