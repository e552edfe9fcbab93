/*
 * Checks the Cloud Logging rewrite in two ways: called directly on single attributes, and
 * installed as the hook of a real Logger, whose complete output line is compared. The second way
 * also covers the built-in attributes and nested groups.
 */
#include "cli/pkg/jsonlog/cloud.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/jsonlog/logger.h"

namespace jsonlog {
namespace {

using namespace std::chrono;

// Logs one record with the rewrite installed and returns the text written. The fixed clock and a
// zero offset make the time "2024-01-02T03:00:00Z" on every machine.
std::string cloudLine(Level level, std::string_view msg, std::vector<Attr> attrs = {}) {
  core::FakeSystem sys;
  sys.clock = sys_days(2024y / January / 2) + 3h;
  std::ostringstream out;
  Options o;
  o.replaceAttr = CloudLoggingAttrs;
  o.system = &sys;
  o.zone = [](system_clock::time_point) { return seconds(0); };
  Logger log(out, o);
  log.log(level, msg, std::move(attrs));
  return out.str();
}

TEST(CloudLoggingAttrs, RenamesLevelAndMessage) {
  EXPECT_EQ(cloudLine(Level::Warn, "careful", {{"backend_url", "https://x"}}),
            R"({"time":"2024-01-02T03:00:00Z","severity":"WARNING","message":"careful",)"
            R"("backend_url":"https://x"})"
            "\n");
}

TEST(CloudLoggingAttrs, SeverityBands) {
  struct Case {
    int level;
    std::string want;
  };
  // Covers both sides of each threshold (-1 and 0, 3 and 4) as well as numbers between the named
  // levels, such as 6.
  for (const Case& c : {Case{-8, "DEBUG"}, Case{-4, "DEBUG"}, Case{-1, "DEBUG"}, Case{0, "INFO"},
                        Case{2, "INFO"}, Case{3, "INFO"}, Case{4, "WARNING"}, Case{6, "WARNING"},
                        Case{8, "ERROR"}, Case{12, "ERROR"}}) {
    Attr got = CloudLoggingAttrs({}, Attr{"level", Value(static_cast<Level>(c.level))});
    EXPECT_EQ(got.key, "severity");
    EXPECT_EQ(got.value.str(), c.want) << c.level;
  }
}

TEST(CloudLoggingAttrs, CallerAttributesNamedLikeBuiltIns) {
  // The hook cannot tell a caller's attribute from a built-in one, so these are renamed too and
  // the keys repeat. The number 42 becomes the text "42", and neither the integer 8 nor "x" is a
  // Level, so both give "INFO".
  auto line = cloudLine(Level::Error, "mcp call", {{"msg", 42}, {"level", 8}, {"level", "x"}});
  EXPECT_EQ(line, R"({"time":"2024-01-02T03:00:00Z","severity":"ERROR","message":"mcp call",)"
                  R"("message":"42","severity":"INFO","severity":"INFO"})"
                  "\n");
  EXPECT_EQ(line.find("\"level\""), std::string::npos);
  EXPECT_EQ(line.find("\"msg\""), std::string::npos);
}

// Inside "g" the hook receives a non-empty group list, so "msg" and "level" keep their names and
// the level is written as "WARN".
TEST(CloudLoggingAttrs, GroupMembersStayUnchanged) {
  auto line = cloudLine(Level::Error, "mcp call",
                        {{"@type", "marker"},
                         Group("serviceContext", {{"service", "quorvel-mcp"}, {"version", "1"}}),
                         Group("g", {{"msg", "inner"}, {"level", Level::Warn}})});
  EXPECT_EQ(line, R"({"time":"2024-01-02T03:00:00Z","severity":"ERROR","message":"mcp call",)"
                  R"("@type":"marker","serviceContext":{"service":"quorvel-mcp","version":"1"},)"
                  R"("g":{"msg":"inner","level":"WARN"}})"
                  "\n");
}

// Debug lies below the default minimum level, so the record is dropped before the hook runs.
TEST(CloudLoggingAttrs, DebugRecordsWriteNothing) {
  EXPECT_EQ(cloudLine(Level::Debug, "quiet"), "");
}

TEST(CloudLoggingAttrs, OtherAttributesPassThrough) {
  Attr t{"time", Value(system_clock::time_point())};
  Attr got = CloudLoggingAttrs({}, t);
  EXPECT_EQ(got.key, "time");
  EXPECT_EQ(got.value.kind(), Value::Kind::Time);
}

}  // namespace
}  // namespace jsonlog
