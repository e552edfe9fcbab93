// Logger: structured records written as JSON lines.
//
// Each record becomes one line: {"time":…,"level":…,"msg":…, then the caller's attributes in
// the order given}, a group written as a nested object, then a line feed. Records below
// `Options::minLevel` (info by default) are dropped. When `Options::replaceAttr` is set, every
// attribute goes through it before it is written, the built-in time, level and message
// included, groups and their members too; it receives the names of the enclosing groups (empty
// at the top level). An attribute whose key comes back empty is left out. Keys are written as
// given, so two attributes may share one.
//
// Times are written in RFC 3339 with up to nine fractional digits at the process's local UTC
// offset (`Options::zone` replaces that, `Options::system` the clock, for tests). Text that is
// not valid UTF-8 is written with replacement characters; writing a record never throws and
// never fails the caller (a failing writer loses the line).
//
// Thread safety: a Logger and its copies share one writer and may be used from any thread;
// each line is built first and then written whole under the writer's lock, so lines never
// interleave. The stream or FILE* given must outlive the logger and all its copies.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/core/system.h"
#include "cli/pkg/jsonlog/value.h"

namespace jsonlog {

using ReplaceAttr = std::function<Attr(const std::vector<std::string>& groups, Attr attr)>;

struct Options {
  Level minLevel = Level::Info;
  ReplaceAttr replaceAttr;               // none: attributes are written as given
  const core::System* system = nullptr;  // the clock; none: core::realSystem()
  std::function<std::chrono::seconds(std::chrono::system_clock::time_point)> zone;  // none: local
};

class Logger {
 public:
  explicit Logger(std::ostream& out, Options options = {});
  explicit Logger(std::FILE* out, Options options = {});

  bool enabled(Level level) const;
  void log(Level level, std::string_view msg, std::vector<Attr> attrs = {}) const;
  void debug(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void info(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void warn(std::string_view msg, std::vector<Attr> attrs = {}) const;
  void error(std::string_view msg, std::vector<Attr> attrs = {}) const;

 private:
  struct shared;
  std::shared_ptr<shared> s_;
};

}  // namespace jsonlog
