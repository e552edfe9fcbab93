/*
 * Tests Logger through the text it writes, either compared exactly or parsed back as JSON. Most
 * tests take their clock, zone and output stream from Fixture, so the time text is the same
 * everywhere. The tests cover value kinds, escaping, level filtering, the attribute hook,
 * failures, threads and output to a FILE*.
 */
#include "cli/pkg/jsonlog/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "cli/pkg/jsonlog/timefmt.h"

namespace jsonlog {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// A logger with a fixed clock (2024-05-01T12:34:56.5 UTC) and a fixed zone of +02:00.
struct Fixture {
  core::FakeSystem sys;
  std::ostringstream out;

  // Completes the given options with the fixed clock, and with the fixed zone unless the caller
  // set one. The result points into this fixture, which must therefore outlive the logger.
  Options options(Options o = {}) {
    sys.clock = sys_days(2024y / May / 1) + 12h + 34min + 56s + 500ms;
    o.system = &sys;
    if (!o.zone) o.zone = [](system_clock::time_point) { return hours(2); };
    return o;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

TEST(Logger, WritesOneLineWithBuiltInsThenAttributesInOrder) {
  Fixture f;
  Logger log(f.out, f.options());
  log.info("mcp serving", {{"listen", ":8080"}, {"path", "/mcp"}, {"n", 3}, {"ok", true}});
  EXPECT_EQ(f.out.str(),
            R"({"time":"2024-05-01T14:34:56.5+02:00","level":"INFO","msg":"mcp serving",)"
            R"("listen":":8080","path":"/mcp","n":3,"ok":true})"
            "\n");
}

TEST(Logger, WritesEveryKindOfValue) {
  Fixture f;
  Options o;
  o.replaceAttr = [](const std::vector<std::string>& groups, Attr a) {
    // Clearing the key drops the attribute, and the level then becomes the first member without a
    // comma before it. The group check keeps a "time" inside a group.
    if (groups.empty() && a.key == "time") a.key.clear();  // leave the time out
    return a;
  };
  Logger log(f.out, f.options(o));
  // The unsigned value is the largest 64-bit one and would not fit a signed integer. NaN comes out
  // as quoted text, and the epoch reads 02:00 because of the fixture's zone.
  log.warn("kinds", {{"s", "text"},
                     {"i", -1},
                     {"u", std::uint64_t{18446744073709551615u}},
                     {"f", 1.5},
                     {"nan", std::nan("")},
                     {"b", false},
                     Json("j", {{"x", nullptr}, {"y", {1, "two"}}}),
                     {"lvl", Level::Error},
                     {"t", system_clock::time_point()},
                     Group("g", {{"a", 1}, Group("inner", {{"b", 2}}), Group("empty", {})})});
  EXPECT_EQ(f.out.str(),
            R"({"level":"WARN","msg":"kinds","s":"text","i":-1,"u":18446744073709551615,)"
            R"("f":1.5,"nan":"nan","b":false,"j":{"x":null,"y":[1,"two"]},"lvl":"ERROR",)"
            R"("t":"1970-01-01T02:00:00+02:00","g":{"a":1,"inner":{"b":2},"empty":{}}})"
            "\n");
}

// Covers both paths of the text writer. The 0x7f byte is not plain, yet JSON needs no escape for
// it, so it comes out unchanged.
TEST(Logger, PlainTextAsItStandsAndEscapesWhereJSONNeedsThem) {
  Fixture f;
  Logger log(f.out, f.options());
  log.info("m", {{"plain", "GET /mcp ~ ok"},
                 {"quote", "say \"hi\""},
                 {"backslash", "a\\b"},
                 {"tab", "x\ty"},
                 {"del", "z\x7f"}});
  EXPECT_THAT(f.out.str(), ::testing::HasSubstr(R"("plain":"GET /mcp ~ ok","quote":"say \"hi\"",)"
                                                R"("backslash":"a\\b","tab":"x\ty","del":"z)"
                                                "\x7f\"}\n"));
}

// Neither 0xff nor 0xfe can occur in UTF-8, and each becomes its own U+FFFD. The bad text is used
// as message, key, string value and JSON value, since all of them must leave the line parseable.
TEST(Logger, InvalidUtf8IsReplacedNeverThrown) {
  Fixture f;
  Logger log(f.out, f.options());
  const std::string bad =
      "a\xff\xfe"
      "b";
  log.error(bad, {{bad, bad}, Json("j", bad)});
  // With exceptions turned off, a parse error gives a discarded value, so the assertion below can
  // print the line.
  auto parsed = nlohmann::json::parse(f.out.str(), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << f.out.str();
  EXPECT_EQ(parsed["msg"], "a\uFFFD\uFFFDb");
  EXPECT_EQ(parsed["a\uFFFD\uFFFDb"], "a\uFFFD\uFFFDb");
  EXPECT_EQ(parsed["j"], "a\uFFFD\uFFFDb");
}

TEST(Logger, DropsRecordsBelowTheMinimumLevel) {
  struct Case {
    Level min;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{Level::Info, {"INFO", "WARN", "ERROR"}},
                        Case{Level::Debug, {"DEBUG", "INFO", "WARN", "ERROR"}},
                        Case{Level::Warn, {"WARN", "ERROR"}}}) {
    Fixture f;
    Options o;
    o.minLevel = c.min;
    Logger log(f.out, f.options(o));
    log.debug("m");
    log.info("m");
    log.warn("m");
    log.error("m");
    std::vector<std::string> got;
    for (const auto& l : f.lines()) got.push_back(nlohmann::json::parse(l)["level"]);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(log.enabled(Level::Debug), c.min == Level::Debug);
  }
}

// The hook meets a group before its members, with the enclosing names outermost first. It sees
// "g.secret" although it then drops it, and its change of "n" from 2 to 20 reaches two groups
// deep.
TEST(Logger, HookSeesEveryAttributeWithItsGroups) {
  Fixture f;
  std::vector<std::string> seen;
  Options o;
  o.replaceAttr = [&](const std::vector<std::string>& groups, Attr a) {
    std::string path;
    for (const auto& g : groups) path += g + ".";
    seen.push_back(path + a.key);
    if (a.key == "secret") a.key.clear();
    if (a.key == "n") a.value = Value(a.value.i64() * 10);
    return a;
  };
  Logger log(f.out, f.options(o));
  log.info("m", {{"n", 1}, Group("g", {{"secret", "x"}, Group("h", {{"n", 2}})})});
  EXPECT_THAT(seen, ElementsAre("time", "level", "msg", "n", "g", "g.secret", "g.h", "g.h.n"));
  auto line = nlohmann::json::parse(f.out.str());
  EXPECT_EQ(line["n"], 10);
  EXPECT_EQ(line["g"], nlohmann::json::parse(R"({"h":{"n":20}})"));
}

// Searches the raw text, because a parsed JSON object would keep only one of the two "msg"
// members.
TEST(Logger, KeepsRepeatedKeys) {
  Fixture f;
  Logger log(f.out, f.options());
  log.info("m", {{"msg", "again"}});
  EXPECT_NE(f.out.str().find(R"("msg":"m","msg":"again")"), std::string::npos) << f.out.str();
}

// The hook throws after the time, level and message have been added to the first line, yet nothing
// of it is written. The second record shows that the logger still works.
TEST(Logger, AThrowingHookLosesOnlyThatLine) {
  Fixture f;
  Options o;
  o.replaceAttr = [](const std::vector<std::string>&, Attr a) {
    if (a.key == "bad") throw std::runtime_error("hook");
    return a;
  };
  Logger log(f.out, f.options(o));
  log.info("first", {{"bad", 1}});
  log.info("second");
  ASSERT_EQ(f.lines().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(f.lines()[0])["msg"], "second");
}

// Eight threads write 200 lines each, so 1600 must arrive, and each must parse on its own. The
// 200-character padding makes mixed lines more likely to show up.
TEST(Logger, ConcurrentRecordsNeverInterleave) {
  Fixture f;
  Logger log(f.out, f.options());
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([log, t] {  // copies share the writer and its lock
      for (int i = 0; i < kLines; ++i) log.info("line", {{"t", t}, {"pad", std::string(200, 'x')}});
    });
  }
  // All writers must be finished before the stream is read, since reading it does not take the
  // logger's lock.
  for (auto& th : threads) th.join();
  auto lines = f.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& l : lines) {
    ASSERT_FALSE(nlohmann::json::parse(l, nullptr, false).is_discarded()) << l;
  }
}

TEST(Logger, WritesToAFile) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Fixture f;
  Logger log(file, f.options());
  log.info("to file", {{"k", "v"}});
  // Moves back to the start, which C also requires between writing to a stream and reading from
  // it.
  std::rewind(file);
  char buf[256] = {};
  // Reads one byte less than the buffer holds, and the count `n` marks the end of the text.
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buf, n),
            R"({"time":"2024-05-01T14:34:56.5+02:00","level":"INFO","msg":"to file","k":"v"})"
            "\n");
}

// Leaves `zone` unset and computes the expected text with localOffset(), so the test passes in
// whatever zone it runs.
TEST(Logger, UsesTheLocalZoneByDefault) {
  core::FakeSystem sys;
  std::ostringstream out;
  Options o;
  o.system = &sys;
  Logger log(out, o);
  log.info("m");
  auto line = nlohmann::json::parse(out.str());
  EXPECT_EQ(line["time"], formatTime(sys.clock, localOffset(sys.clock)));
}

}  // namespace
}  // namespace jsonlog
