/*
 * Pins the printed form of levels and values, and the kind that each constructor argument leads
 * to. Two of the tests run a table of inputs and expected text through a single check, and no
 * state is shared between tests.
 */
#include "cli/pkg/jsonlog/value.h"

#include <gtest/gtest.h>

namespace jsonlog {
namespace {

TEST(LevelText, NamedLevelsAndOffsets) {
  struct Case {
    int level;
    std::string want;
  };
  // Level -1 lies just below info but prints against the lower name: -1 - (-4) = 3, so "DEBUG+3".
  for (const Case& c : {Case{-8, "DEBUG-4"}, Case{-4, "DEBUG"}, Case{-1, "DEBUG+3"},
                        Case{0, "INFO"}, Case{2, "INFO+2"}, Case{4, "WARN"}, Case{6, "WARN+2"},
                        Case{8, "ERROR"}, Case{12, "ERROR+4"}}) {
    EXPECT_EQ(levelText(static_cast<Level>(c.level)), c.want) << c.level;
  }
}

TEST(Value, KindsFromConstructors) {
  // A literal needs the `const char*` constructor: without it, the built-in pointer-to-bool
  // conversion would win over building a string.
  EXPECT_EQ(Value("a").kind(), Value::Kind::String);
  EXPECT_EQ(Value(std::string("a")).kind(), Value::Kind::String);
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(7).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(-7L).kind(), Value::Kind::Int);
  EXPECT_EQ(Value(7u).kind(), Value::Kind::Uint);
  EXPECT_EQ(Value(1.5).kind(), Value::Kind::Float);
  EXPECT_EQ(Value(Level::Warn).kind(), Value::Kind::Level);
  EXPECT_EQ(Value(std::chrono::system_clock::time_point()).kind(), Value::Kind::Time);
  EXPECT_EQ(Value::json({{"a", 1}}).kind(), Value::Kind::Json);
  EXPECT_EQ(Group("g", {}).value.kind(), Value::Kind::Group);
}

TEST(Value, TextForms) {
  struct Case {
    Value v;
    std::string want;
  };
  // The largest unsigned 64-bit number shows that unsigned values keep an alternative of their
  // own; stored as signed it would print as -1.
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{-42, "-42"},
           Case{std::uint64_t{18446744073709551615u}, "18446744073709551615"},
           Case{0.1, "0.1"},
           Case{false, "false"},
           Case{Value::json({{"a", {1, 2}}}), R"({"a":[1,2]})"},
           Case{Value(Level::Error), "ERROR"},
           Case{Value(std::chrono::system_clock::time_point()), "1970-01-01T00:00:00Z"},
           Case{Group("g", {{"a", 1}, {"b", "x"}}).value, "[a=1 b=x]"},
       }) {
    EXPECT_EQ(c.v.text(), c.want);
  }
}

}  // namespace
}  // namespace jsonlog
