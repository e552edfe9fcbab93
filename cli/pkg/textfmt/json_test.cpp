#include "cli/pkg/textfmt/json.h"

#include <gtest/gtest.h>

#include <optional>

#include "cli/pkg/textfmt/json_read.h"
#include "cli/pkg/textfmt/typed_equal.h"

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
  // Plain text is looked at eight bytes at a time: each byte that needs escaping is found
  // wherever it falls in such a word, and the bytes just around the escaping ones stay plain.
  const std::pair<std::string, std::string> specials[] = {{"\"", "\\\""},
                                                          {"\\", "\\\\"},
                                                          {"\n", "\\n"},
                                                          {std::string(1, '\0'), "\\u0000"},
                                                          {"\x1f", "\\u001f"},
                                                          {"\x20", " "},
                                                          {"\x7f", "\x7f"},
                                                          {"\xc3\xa9", "\xc3\xa9"},
                                                          {"\xff", "\xEF\xBF\xBD"},
                                                          {"!", "!"},
                                                          {"#", "#"},
                                                          {"[", "["},
                                                          {"]", "]"}};
  for (const auto& [raw, escaped] : specials) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string before(at, 'a'), after(17 - at, 'z');
      std::string out;
      appendJSONString(out, before + raw + after, false);
      EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << at << " " << escaped;
    }
  }
}

// Long text goes in blocks, a word at a time: whatever lies across a word's or a block's edge
// (an escape, a sequence of several bytes, a bad byte) comes out as one piece at a time would
// write it.
TEST(JSON, LongTextComesOutAsPieceByPieceWritingGivesIt) {
  const std::string pieces[] = {"abcdefg",
                                "\"",
                                "\\",
                                "\n",
                                "\x01",
                                "<&>",
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xE2\x80\xA8",
                                "\xFF",
                                "\xE2\x82",
                                "\x7F",
                                " "};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 20; ++round) {
    std::string text;
    while (text.size() < 9000) {
      seed = seed * 1103515245 + 12345;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    for (bool html : {false, true}) {
      std::string whole;
      appendJSONString(whole, text, html);
      // The same text cut at every piece boundary of the list above, each part written alone,
      // gives the same characters between the quotes.
      std::string byParts = "\"";
      for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        while (at + len < text.size() &&
               (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) {
          ++len;
        }
        std::string one;
        appendJSONString(one, text.substr(at, len), html);
        byParts += one.substr(1, one.size() - 2);
        at += len;
      }
      byParts += "\"";
      ASSERT_EQ(whole, byParts) << "round " << round << (html ? " with HTML escapes" : "");
    }
  }
}

TEST(ScanJSON, CountsNestingOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}],"c":{}})", 4},
      {R"(["[[[", "\"[[", {"]]]]":1}])", 2},  // brackets and escaped quotes inside strings
      {"]]]][[", 2},                          // not JSON: scanned without complaint
      {std::string(200'000, '[') + std::string(200'000, ']'), 200'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanJSON(c.text).depth, c.depth) << c.text.substr(0, 30);
  }
  // Long strings are skipped a word at a time: an escaped quote followed by brackets, and a lone
  // surrogate, at every place in and across a word, are still seen for what they are.
  for (std::size_t at = 0; at <= 17; ++at) {
    std::string before(at, 'a'), after(17 - at, 'b');
    std::string escapedQuote = "[\"" + before + "\\\"[[" + after + "\",[1]]";
    EXPECT_EQ(scanJSON(escapedQuote).depth, 2u) << escapedQuote;
    std::string lone = "[\"" + before + "\\ud800" + after + "\"]";
    EXPECT_TRUE(scanJSON(lone).loneSurrogates) << lone;
    EXPECT_EQ(replaceLoneSurrogates(lone), "[\"" + before + "\\uFFFD" + after + "\"]") << lone;
  }
}

TEST(ScanJSON, ReplacesOnlyLoneSurrogateEscapes) {
  struct Case {
    std::string text;
    std::string want;  // after replaceLoneSurrogates
  } cases[] = {
      {R"(["\ud800z"])", R"(["\uFFFDz"])"},
      {R"(["\udc00", "\ud83d"])", R"(["\uFFFD", "\uFFFD"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\uFFFD\ud800\udc00"])"},  // the second high half pairs
      {R"(["\ud83d\ude00", "\u00e9"])", R"(["\ud83d\ude00", "\u00e9"])"},
      {R"(["\ud800\n"])", R"(["\uFFFD\n"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},  // an escaped backslash, then plain text
      {R"({"\udfff":"\ud800"})", R"({"\uFFFD":"\uFFFD"})"},
      {R"("\ud800)", R"("\uFFFD)"},  // the string never ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceLoneSurrogates(c.text), c.want) << c.text;
    EXPECT_EQ(scanJSON(c.text).loneSurrogates, c.want != c.text) << c.text;
  }
}

// The one reader of outside JSON, as its callers set it: the MCP messages (depth and values), the
// API client's careful path (depth, lone surrogates read as U+FFFD) and the sandbox (depth).
TEST(ParseOutsideJSON, RefusesOverItsBoundsBeforeParsingAndKeepsTheParsersWords) {
  auto bound = [](const auto& r) -> std::optional<JSONBound> {
    if (r) return std::nullopt;
    const auto* over = core::find<JSONOverBound>(r.error());
    return over != nullptr ? std::optional(over->bound) : std::nullopt;
  };

  auto tooDeep = parseOutsideJSON(std::string(129, '[') + std::string(129, ']'));
  EXPECT_EQ(bound(tooDeep), JSONBound::depth);
  EXPECT_EQ(tooDeep.error().text(), "JSON nested deeper than 128 levels");
  EXPECT_TRUE(parseOutsideJSON(std::string(128, '[') + std::string(128, ']')));
  EXPECT_EQ(bound(parseOutsideJSON("[[[]]]", {.maxDepth = 2})), JSONBound::depth);

  // Values are counted only when asked, and depth is checked first.
  const JSONReading fewValues = {.maxValues = 5};
  auto tooMany = parseOutsideJSON("[0,0,0,0,0,0]", fewValues);
  EXPECT_EQ(bound(tooMany), JSONBound::values);
  EXPECT_EQ(tooMany.error().text(), "JSON holds more than 5 values");
  EXPECT_TRUE(parseOutsideJSON("[0,0,0,0]", fewValues));
  EXPECT_TRUE(parseOutsideJSON("[0,0,0,0,0,0]"));
  EXPECT_EQ(bound(parseOutsideJSON("[[[0,0,0,0,0,0]]]", {.maxDepth = 2, .maxValues = 5})),
            JSONBound::depth);

  // A syntax error or a lone surrogate is the parser's, with its words and no bound.
  auto bad = parseOutsideJSON("[1,");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bound(bad), std::nullopt);
  EXPECT_NE(bad.error().text().find("parse error"), std::string::npos) << bad.error().text();
  EXPECT_FALSE(parseOutsideJSON(R"(["\ud800"])"));
  auto replaced = parseOutsideJSON(R"(["\ud800"])", {.replaceLoneSurrogates = true});
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(*replaced, json::array({"\xEF\xBF\xBD"}));

  // The ordered kind reads the same way.
  auto ordered = parseOutsideJSON<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->begin().key(), "b");
}

// Quoting text this writer wrote needs only its quotes and backslashes escaped: the result is
// what the general quoting gives, whatever the value held, at any position within a word.
TEST(JSON, QuotingWrittenJSONMatchesTheGeneralQuoting) {
  std::vector<json> values = {
      json::parse(R"({"a":"x\"y\\z","b":[1,2.5,null,true],"c":{"d":"\u0001\n\t"}})"),
      json(std::string("caf\xC3\xA9 \xE2\x80\xA8 \xFF <b>&amp;")),
      json::array(),
      json(""),
  };
  for (std::size_t at = 0; at < 17; ++at) {
    values.push_back(json(std::string(at, 'a') + "\"" + std::string(16, 'b') + "\\"));
  }
  for (const json& v : values) {
    const std::string text = toJSON(v);
    std::string general = "prefix", ours = "prefix";
    appendJSONString(general, text, false);
    appendJSONStringOfJSON(ours, text);
    EXPECT_EQ(ours, general) << text;
  }
}

// What the fast reader takes it reads as nlohmann's parser does; what it declines (syntax errors,
// raw control characters, numbers beyond a double's range, nlohmann's own leniencies) is left to
// that parser, never read differently.
TEST(ReadJSON, ReadsWhatItTakesAsNlohmannDoes) {
  const std::string longRun(37, 'x');
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {R"({"b":[1,-2,2.5,-0,-0.0,1E-2,1e+21],"a":{"z":null,"y":true,"f":false},"":"x"})", true},
      {" \n[ 1 , { \"k\" : [ ] } , [[]] ]\t\r", true},
      {R"({"k":1,"k":2,"j":{"k":3},"k":{"last":"wins"}})", true},
      {R"(["\"\\\/\b\f\n\r\t","\u00e9\u20AC\ud83d\ude00","\u0000"])", true},
      {"[\"" + longRun + "\\n" + longRun + "\\\"" + longRun + "\", \"caf\xC3\xA9 " + longRun +
           "\"]",
       true},
      {"18446744073709551615", true},
      {"18446744073709551616", true},
      {"-9223372036854775808", true},
      {"-9223372036854775809", true},
      {"123456789012345678901234567890", true},
      {"4.9e-324", true},
      {"0", true},
      {"\"\"", true},
      {"1e400", false},
      {"-1e-400", false},
      {"", false},
      {"  ", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"+1", false},
      {"1e", false},
      {"1e+", false},
      {"tru", false},
      {"nul", false},
      {"true false", false},
      {"[1,]", false},
      {"[1 2]", false},
      {R"({"a"})", false},
      {R"({"a":})", false},
      {"{1:2}", false},
      {"{,}", false},
      {R"({"a":1,})", false},
      {"[}", false},
      {R"("\ud83d")", false},
      {R"("\ude00")", false},
      {R"("\ud83d\u0041")", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {"\"tab\there\"", false},
      {"\"" + longRun + "\x01\"", false},
      {"\"unterminated", false},
      {"\xEF\xBB\xBF{}", false},
      {std::string("[1]\0x", 5), false},
      {std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']'), true},
      {std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']'), false},
  };
  for (const auto& c : cases) {
    json read;
    nlohmann::detail::json_sax_dom_parser<json> builder(read, false);
    const bool taken = readJSON(c.text, builder);
    EXPECT_EQ(taken, c.taken) << c.text;
    if (!taken) continue;
    json expected;
    ASSERT_NO_THROW(expected = json::parse(c.text)) << c.text;
    EXPECT_TRUE(sameTyped(read, expected)) << c.text << "\n"
                                           << read.dump() << "\n"
                                           << expected.dump();
  }
}

TEST(ReadJSON, StringSpecialsFoundAtEveryPositionOfAWord) {
  for (char special : {'"', '\\', '\x01', '\x1f'}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string s(24, 'a');
      s[3] = '\x80';  // bytes above 0x7f are not special
      s[at] = special;
      EXPECT_EQ(nextStringSpecial(s, 0), at) << at;
      EXPECT_EQ(nextStringSpecial(s, at + 1), s.size()) << at;
    }
  }
}

}  // namespace
}  // namespace textfmt
