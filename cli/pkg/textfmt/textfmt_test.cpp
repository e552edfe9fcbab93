/*
 * Checks the text and number functions, mostly with tables of inputs and expected results, one
 * table per behaviour. The rows sit at the edges where the code changes course: exponent limits,
 * eight-byte words, neighbouring code points and broken UTF-8.
 */
#include "cli/pkg/textfmt/textfmt.h"

#include <gtest/gtest.h>

namespace textfmt {
namespace {

// The raw strings hold the backslashes just as the output must show them. The last row lies above
// U+FFFF and so needs the eight-digit form.
TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"xml", R"("xml")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\x7f", R"("\x7f")"},
      {"héllo ✓ 日本", "\"héllo ✓ 日本\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero-width space: a format character
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space is not printable in this sense
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Plain, ListsElementsInBrackets) {
  EXPECT_EQ(plain({"quote", "accepted"}), "[quote accepted]");
  EXPECT_EQ(plain({}), "[]");
}

TEST(Join, PutsTheSeparatorBetweenItemsOnly) {
  EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join(std::vector<std::string>{"one"}, ", "), "one");
  EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");
  // An array of views takes the span overload; the vectors above take the other.
  constexpr std::string_view keys[] = {"search", "ids[]"};
  EXPECT_EQ(join(keys, "|"), "search|ids[]");
}

// Pairs of rows straddle the limits: 123456 and 1000000, 0.0001 and 0.00001 for cells, 1e20 and
// 1e21 for JSON. The sum 0.1 + 0.2 needs 17 digits to round-trip.
TEST(Numbers, JSONAndCellForms) {
  struct Case {
    double v;
    const char* json;
    const char* cell;
  } cases[] = {
      {42, "42", "42"},
      {2500000, "2500000", "2.5e+06"},
      {1234.5, "1234.5", "1234.5"},
      {123456, "123456", "123456"},
      {1000000, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {0.5, "0.5", "0.5"},
      {0.00001, "0.00001", "1e-05"},
      {0.0001, "0.0001", "0.0001"},
      {1e21, "1e+21", "1e+21"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e-7, "1e-7", "1e-07"},
      {-2.5, "-2.5", "-2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {0, "0", "0"},
      {1.5e300, "1.5e+300", "1.5e+300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonNumber(c.v), c.json) << c.v;
    EXPECT_EQ(cellNumber(c.v), c.cell) << c.v;
  }
}

TEST(ValidUTF8, ReplacesBrokenSequences) {
  EXPECT_EQ(validUTF8("ok é"), "ok é");
  // The literal is split because "b" is a hex digit and would be read as part of the \xff escape.
  EXPECT_EQ(validUTF8("a\xff"
                      "b\xc3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // ASCII is taken eight bytes at a time: a broken or multi-byte sequence on either side of
  // such a word, and a NUL, which is ASCII like any other.
  for (std::size_t at : {0, 6, 7, 8, 9, 15, 16, 17}) {
    // With 8 or 16 the bad byte begins a new word, with 7 or 15 it is the last byte of one, and
    // with 0 no ASCII surrounds it.
    std::string ascii(at, 'x');
    EXPECT_EQ(validUTF8(ascii + "\xff" + ascii), ascii + "\xEF\xBF\xBD" + ascii) << at;
    EXPECT_EQ(validUTF8(ascii + "\xe2\x82\xac" + ascii), ascii + "\u20ac" + ascii) << at;
    // A sequence cut after two of its three bytes gives one replacement for each byte.
    EXPECT_EQ(validUTF8(ascii + "\xe2\x82" + ascii), ascii + "\xEF\xBF\xBD\xEF\xBF\xBD" + ascii)
        << at;
  }
  // The lengths are given because the text holds a NUL, which would end a plain literal. ED A0 80
  // encodes a surrogate, which UTF-8 forbids, so its three bytes become three replacements: 11 + 9
  // = 20 bytes.
  EXPECT_EQ(validUTF8(std::string_view("abcdefg\0hij\xed\xa0\x80", 14)),
            std::string("abcdefg\0hij\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 20));
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {" \t\r\n\f\vab c\n", "ab c"},
      {"\u00a0\u3000x\u2028\u2029\u0085", "x"},
      {"\u200bx", "\u200bx"},  // a zero-width space is a format character, not white space
      {" \xff ", "\xff"},
      {" \t ", ""},
      {"", ""},
  };
  // The input is quoted in the failure message, as white space and broken bytes would be hard to
  // see there.
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
}

TEST(EscapeControls, KeepsATextOnOneLineAsJSONWouldWriteIt) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain \"quoted\" back\\slash café", "plain \"quoted\" back\\slash café"},
      {"line\nnext\r\n\ttab", R"(line\nnext\r\n\ttab)"},
      {std::string("nul\0bel\a\b\f\x1f", 11), R"(nul\u0000bel\u0007\b\f\u001f)"},
      {"del\x7f c1\xc2\x85\xc2\x9b end", R"(del\u007f c1\u0085\u009b end)"},
      {"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"\xc2\xa0nbsp \xe2\x80\xa7 日本", "\xc2\xa0nbsp \xe2\x80\xa7 日本"},  // neighbours kept
      {"bad\xff\xc2", "bad\xff\xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << quote(c.in);
}

// Columns differ from bytes: the nine Japanese characters take 18 columns, and the row with two
// combining accents takes 3 columns for 7 bytes.
TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"Dupont & Fils", 13},
      {"Müller Bâtiment", 15},
      {"株式会社テスト建設", 18},
      {"ＡＢＣ", 6},           // fullwidth Latin
      {"e\u0301te\u0301", 3},  // combining acute accents take no column
      {"ok \U0001F600", 5},    // an emoji in presentation form is wide
      {"\xff\xfe", 2},         // invalid bytes show as one replacement character each
      {"x\u200by", 2},         // zero-width space
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.in), c.want) << quote(c.in);
}

}  // namespace
}  // namespace textfmt
