/*
 * Pins the exact text that emit and emitList write in their four forms, along with the warnings
 * for field names that match nothing. Two helpers carry most tests: one parses a JSON array into
 * records, the other renders a list to a string and expects success. Expected outputs are whole
 * strings, so a change in spacing, member order or escaping shows as a failure. Short tests at the
 * end cover the default columns, single cells and a stream that has failed.
 */
#include "cli/internal/cmd/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace quorvel::cmd {
namespace {

// The text must be a JSON array, of which each element becomes one record; malformed text makes
// the parser throw and so fails the test.
std::vector<json> records(const char* text) {
  std::vector<json> out;
  for (auto& r : json::parse(text)) out.push_back(r);
  return out;
}

// emitList takes its records by value, so `rs` is copied and a test can render the same records in
// several formats.
std::string list(const std::string& format, const std::vector<std::string>& fields,
                 const std::vector<json>& rs) {
  std::ostringstream w;
  EXPECT_TRUE(emitList(w, format, fields, rs).has_value());
  return w.str();
}

TEST(EmitList, FormsOfAList) {
  auto rs = records(R"([{"id":1,"email":"a@x","name":"Ann","created":"d","v":2500000},
                       {"id":22,"email":"b@x","name":"Bob","created":"d","v":{"k":"<b>"}}])");
  // No columns are asked for, so id, name and email come from the preferred names; created and v
  // are not among these and stay out.
  EXPECT_EQ(list("table", {}, rs),
            "id  name  email\n"
            "1   Ann   a@x\n"
            "22  Bob   b@x\n");
  // Columns follow the order asked for. In cells 2500000 appears as 2.5e+06, and the nested object
  // as JSON with its angle brackets escaped.
  EXPECT_EQ(list("table", {"email", "id", "v"}, rs),
            "email  id  v\n"
            "a@x    1   2.5e+06\n"
            "b@x    22  {\"k\":\"\\u003cb\\u003e\"}\n");
  EXPECT_EQ(list("json", {"email", "id"}, rs),
            R"({"schema_version":"1","data":[{"email":"a@x","id":1},{"email":"b@x","id":22}]})"
            "\n");
  EXPECT_EQ(list("ndjson", {"id"}, rs),
            "{\"schema_version\":\"1\",\"data\":{\"id\":1}}\n"
            "{\"schema_version\":\"1\",\"data\":{\"id\":22}}\n");
  // In an envelope the same kind of values look different: <b> is left as it is, 2500000.0 is
  // written as 2500000, and the text and the number 3 become null because they are not objects.
  // Member h comes before v as members are sorted.
  EXPECT_EQ(list("json", {}, records(R"([{"v":2500000.0,"h":"<b>"}, "text", 3])")),
            R"({"schema_version":"1","data":[{"h":"<b>","v":2500000},null,null]})"
            "\n");
}

// One record is one line and every column starts at the same terminal column, whatever the cells
// hold: line breaks and tabs are shown escaped, wide characters take two columns, combining marks
// none. ASCII and Latin text stays as it was.
TEST(EmitList, TableCellsStayInTheirRowAndColumn) {
  struct Case {
    const char* name;
    const char* records;
    std::string want;
  } cases[] = {
      {"latin",
       R"([{"id":1,"name":"Müller Bâtiment","phase":"quote"},{"id":22,"name":"Ann","phase":"paid"}])",
       "id  name             phase\n"
       "1   Müller Bâtiment  quote\n"
       "22  Ann              paid\n"},
      {"controls",
       R"([{"id":1,"name":"two\nlines\ttab\r","phase":"q"},{"id":2,"name":"x","phase":"\u0007\u2028"}])",
       "id  name               phase\n"
       "1   two\\nlines\\ttab\\r  q\n"
       "2   x                  \\u0007\\u2028\n"},
      {"wide",
       R"([{"id":1,"name":"株式会社テスト建設","phase":"quote"},{"id":2,"name":"ok 😀","phase":"paid"},
           {"id":3,"name":"Cafe\u0301","phase":"x"}])",
       "id  name                phase\n"
       "1   株式会社テスト建設  quote\n"
       "2   ok 😀               paid\n"
       "3   Cafe\u0301                x\n"},
  };
  // In the wide case the longest name has 9 characters of two columns each, 18 in all, so the next
  // column starts 20 columns after the name does. "ok 😀" takes 3 + 2 = 5 and gets 15 blanks; the
  // accented Cafe takes 4, its combining mark adding nothing, and gets 16.
  for (const auto& c : cases) {
    EXPECT_EQ(list("table", {}, records(c.records)), c.want) << c.name;
  }
  // A key-value table escapes and aligns its keys and values the same way.
  std::ostringstream kv;
  // The key 名前 is four columns wide, so "id" is followed by 4 + 2 - 2 = 4 blanks.
  ASSERT_TRUE(emit(kv, "table", {}, json::parse(R"({"名前":"a\nb","id":7})")));
  EXPECT_EQ(kv.str(), "id    7\n名前  a\\nb\n");
}

// The JSON forms still write an envelope with an empty array, while ndjson has no record to write
// a line for and a table does not even print a heading.
TEST(EmitList, EmptyList) {
  EXPECT_EQ(list("json", {}, {}), "{\"schema_version\":\"1\",\"data\":[]}\n");
  EXPECT_EQ(list("pretty", {}, {}), "{\n  \"schema_version\": \"1\",\n  \"data\": []\n}\n");
  EXPECT_EQ(list("ndjson", {}, {}), "");
  EXPECT_EQ(list("table", {}, {}), "");
}

TEST(Emit, OneObject) {
  std::ostringstream pretty, kv, sel, none;
  ASSERT_TRUE(emit(pretty, "pretty", {}, json{{"a", 1}}));
  EXPECT_EQ(pretty.str(), "{\n  \"schema_version\": \"1\",\n  \"data\": {\n    \"a\": 1\n  }\n}\n");
  ASSERT_TRUE(emit(kv, "table", {}, json::parse(R"({"name":"Ann","id":7,"ok":true,"n":null})")));
  // Keys come out sorted. The null member has an empty value, but its key is still padded, which
  // leaves 4 + 2 - 1 = 5 blanks at the end of that line.
  EXPECT_EQ(kv.str(), "id    7\nn     \nname  Ann\nok    true\n");
  // An object of which no member was selected is {}, distinct from the null written for an absent
  // object below.
  ASSERT_TRUE(emit(sel, "json", {"nosuch"}, json{{"a", 1}}));
  EXPECT_EQ(sel.str(), "{\"schema_version\":\"1\",\"data\":{}}\n");
  ASSERT_TRUE(emit(none, "json", {}, std::nullopt));
  EXPECT_EQ(none.str(), "{\"schema_version\":\"1\",\"data\":null}\n");
  std::ostringstream bad;
  auto s = emit(bad, "xml", {}, json::object());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "unknown output format \"xml\"");
}

// A --fields name that no record written has is said on the warnings stream, once, with the
// members the records do have; what is written to the output is the same as without warnings.
TEST(FieldWarnings, NameEachFieldNoRecordHas) {
  const auto rs = records(R"([{"id":1,"name":"Ann","client":{"name":"Acme"}},
                              {"id":2,"phase":"quote"}, "text"])");
  // The members of both objects together, sorted and without repeats; the text record adds none.
  const std::string members = "client, id, name, phase";
  struct Case {
    std::vector<std::string> fields;
    std::string warnings;
  } cases[] = {
      {{}, ""},
      {{"id", "phase"}, ""},  // phase is in the second record only: matched
      {{"id", "client.name"},
       "warning: --fields name \"client.name\" matched no member of any record; members: " +
           members + "\n"},
      {{"nosuch", "id", "nosuch", "Id"},
       "warning: --fields name \"nosuch\" matched no member of any record; members: " + members +
           "\nwarning: --fields name \"Id\" matched no member of any record; members: " + members +
           "\n"},
  };
  // Each set of fields is run through every format, because the warnings must not depend on the
  // format.
  for (const auto& c : cases) {
    for (const char* format : {"json", "ndjson", "pretty", "table"}) {
      SCOPED_TRACE(::testing::PrintToString(c.fields) + " " + format);
      std::ostringstream out, warnings;
      ASSERT_TRUE(emitList(out, format, c.fields, rs, &warnings));
      // The helper passes no warnings stream, so this compares the output with and without one.
      EXPECT_EQ(out.str(), list(format, c.fields, rs));
      EXPECT_EQ(warnings.str(), c.warnings);

      std::ostringstream one, oneWarnings;
      ASSERT_TRUE(emit(one, format, c.fields, rs.front(), &oneWarnings));
      std::ostringstream plain;
      ASSERT_TRUE(emit(plain, format, c.fields, rs.front()));
      EXPECT_EQ(one.str(), plain.str());
      // The first record alone has no phase.
      bool phase = std::find(c.fields.begin(), c.fields.end(), "phase") != c.fields.end();
      // Alone, the first record lacks phase, so the fields id and phase, which give no warning for
      // the list, must give one here. For the other rows the list and the single record agree on
      // whether there is a warning.
      EXPECT_EQ(oneWarnings.str().empty(), c.warnings.empty() && !phase);
    }
  }
}

// No object written, nothing to judge a name by; member names from the instance stay on one
// line, and only so many are listed.
TEST(FieldWarnings, NothingWrittenAndHostileMemberNames) {
  std::ostringstream out, warnings;
  ASSERT_TRUE(emitList(out, "json", {"id"}, {}, &warnings));
  // These records are written as null, and with no object among them there are no member names to
  // compare with.
  ASSERT_TRUE(emitList(out, "json", {"id"}, records(R"([1, "x", null])"), &warnings));
  ASSERT_TRUE(emit(out, "json", {"id"}, std::nullopt, &warnings));
  EXPECT_EQ(warnings.str(), "");

  json wide = json::object();
  // Starting at 100 gives every number three digits, so sorting the names as text also sorts them
  // by number.
  for (int i = 0; i < 100; ++i) wide["m" + std::to_string(100 + i)] = i;
  wide["a\nb"] = 1;
  ASSERT_TRUE(emit(out, "json", {"x\ty"}, wide, &warnings));
  std::string line = warnings.str();
  // The requested name holds a tab and one member name a line break; unescaped, the latter would
  // split the warning into two lines.
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_THAT(line, ::testing::StartsWith("warning: --fields name \"x\\ty\" matched no member of "
                                          "any record; members: a\\nb, m100, m101, "));
  // The listing stops at 40 names: the one with the line break sorts first, and m100 to m138 are
  // the other 39.
  EXPECT_TRUE(line.ends_with(", m138, ...\n")) << line;
}

TEST(DefaultColumns, PreferredNamesThenSortedMembers) {
  json pref = json::parse(R"({"is_active":1,"email":1,"status":1,"phase":1,"title":1,"name":1})");
  // Six preferred names are present, given here in the reverse of their preferred order; the first
  // four by preference win, and email and is_active are cut.
  EXPECT_EQ(defaultColumns(&pref), (std::vector<std::string>{"name", "title", "phase", "status"}));
  json other = json::parse(R"({"z":1,"b":1,"a":1,"c":1,"d":1})");
  EXPECT_EQ(defaultColumns(&other), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(defaultColumns(nullptr).empty());
}

// One value for each way a cell is made: empty for null, a word for a boolean, the short number
// form, escaped JSON for an array, and a replacement character for a bad byte.
TEST(Scalar, Cells) {
  EXPECT_EQ(scalar(json(nullptr)), "");
  EXPECT_EQ(scalar(json(false)), "false");
  EXPECT_EQ(scalar(json(1234567)), "1.234567e+06");
  EXPECT_EQ(scalar(json::parse("[1,\"&\"]")), "[1,\"\\u0026\"]");
  EXPECT_EQ(scalar(json(std::string("bad\xff"))), "bad\xEF\xBF\xBD");
}

TEST(WriteFailure, IsReported) {
  std::ostringstream w;
  w.setstate(std::ios::badbit);
  // The json format matters here: an empty list still writes an envelope, whereas as a table or
  // ndjson it would write nothing and succeed.
  EXPECT_FALSE(emitList(w, "json", {}, {}).has_value());
}

}  // namespace
}  // namespace quorvel::cmd
