#include "cli/pkg/textfmt/json.h"

#include <gtest/gtest.h>

namespace textfmt {
namespace {

using nlohmann::json;

TEST(JSON, CompactSortedAndNumbersAsTheyReadBack) {
  json v = json::parse(R"({"b":[1,2.5,2500000.0,1e21],"a":{"z":null,"y":true},"c":"<b>&"})");
  EXPECT_EQ(toJSON(v), R"({"a":{"y":true,"z":null},"b":[1,2.5,2500000,1e+21],"c":"<b>&"})");
  EXPECT_EQ(toJSON(json("<b>&"), {.escapeHTML = true}), R"("\u003cb\u003e\u0026")");
}

TEST(JSON, PrettyIndentsByTwo) {
  json v = json::parse(R"({"a":1,"l":[],"o":{},"n":[true]})");
  EXPECT_EQ(toJSON(v, {.indent = 2}),
            "{\n  \"a\": 1,\n  \"l\": [],\n  \"n\": [\n    true\n  ],\n  \"o\": {}\n}");
}

TEST(JSON, StringsNeverThrowAndEscapeControls) {
  EXPECT_EQ(toJSON(json(std::string("a\xff\x01\n\"\\ \xe2\x80\xa8"))),
            "\"a\xEF\xBF\xBD\\u0001\\n\\\"\\\\ \\u2028\"");
  EXPECT_EQ(toJSON(json(-7)), "-7");
  EXPECT_EQ(toJSON(json(18446744073709551615ull)), "18446744073709551615");
}

TEST(JSON, PlainRunsBetweenEscapesComeOutWhole) {
  struct Case {
    std::string in;
    bool escapeHTML;
    std::string want;
  };
  const Case cases[] = {
      {"", false, R"("")"},
      {"plain text, 42 ~ DEL\x7f", false, "\"plain text, 42 ~ DEL\x7f\""},
      {"ab\"cd\\ef", false, R"("ab\"cd\\ef")"},
      {"x<y>z&w", false, R"("x<y>z&w")"},
      {"x<y>z&w", true, R"("x\u003cy\u003ez\u0026w")"},
      {"one\ntwo\tthree\x1f", false, R"("one\ntwo\tthree\u001f")"},
      {"caf\xc3\xa9 \xff end", false, "\"caf\xc3\xa9 \xEF\xBF\xBD end\""},
      {"\"", false, R"("\"")"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJSONString(out, c.in, c.escapeHTML);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
}  // namespace textfmt
