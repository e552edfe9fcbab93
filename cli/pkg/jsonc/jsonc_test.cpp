/*
 * Drives standardize() with two tables: inputs that reduce to plain JSON, and inputs that fail
 * with an exact message. The successful cases compare the whole output, blanks included, since
 * each removed character leaves a space and later offsets stay put.
 */
#include "cli/pkg/jsonc/jsonc.h"

#include <gtest/gtest.h>

namespace jsonc {
namespace {

TEST(Standardize, ReducesCommentsAndTrailingCommas) {
  struct Case {
    std::string name, in, want;
  };
  const Case cases[] = {
      {"plain JSON unchanged", R"({"a": [1, 2], "b": "x"})", R"({"a": [1, 2], "b": "x"})"},
      {"line comment", "{\"a\": 1 // one\n}", "{\"a\": 1       \n}"},
      {"line comment at end", "1 // end", "1       "},
      {"block comment", "{/* c */\"a\": 1}", "{       \"a\": 1}"},
      {"block comment keeps line breaks", "[1,/*\nx\r\n*/2]", "[1,  \n \r\n  2]"},
      {"trailing comma in object", R"({"a": 1,})", R"({"a": 1 })"},
      {"trailing comma in array", "[1, 2 ,\n]", "[1, 2  \n]"},
      {"trailing comma before comment", "[1, /* x */ ]", "[1" + std::string(10, ' ') + "]"},
      {"nested trailing commas", R"({"a": [1,],})", R"({"a": [1 ] })"},
      {"comma after string", R"(["a",])", R"(["a" ])"},
      {"comment markers inside strings", R"({"u": "http://x/*y*/", "c": "//"})",
       R"({"u": "http://x/*y*/", "c": "//"})"},
      {"escaped quote inside string", R"(["a\"//b",])", R"(["a\"//b" ])"},
      {"escaped backslash ends string", R"(["a\\",/*c*/])", R"(["a\\"      ])"},
      {"comma in string not trailing", R"(["a,"])", R"(["a,"])"},
      {"leading comma left for the parser", "[,]", "[,]"},
      {"double comma left for the parser", "[1,,]", "[1,,]"},
      {"lone slash left for the parser", "[1 / 2]", "[1 / 2]"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    auto got = standardize(c.in);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
    // Also catches a table entry whose expected text was given the wrong number of blanks.
    EXPECT_EQ(got->size(), c.in.size()) << c.name;
  }
}

TEST(Standardize, UnterminatedStringOrCommentFails) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"{\"a\": 1 /* open", "unterminated block comment at line 1, column 9"},
      {"{\n  \"a\": \"open", "unterminated string at line 2, column 8"},
      {"[\"ends in escape\\\"]", "unterminated string at line 1, column 2"},
      {"/*/", "unterminated block comment at line 1, column 1"},
  };
  for (const Case& c : cases) {
    auto got = standardize(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace jsonc
