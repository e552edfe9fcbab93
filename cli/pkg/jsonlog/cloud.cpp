/*
 * Renames the top-level message and level attributes for Cloud Logging and turns level numbers
 * into severity names.
 */
#include "cli/pkg/jsonlog/cloud.h"

namespace jsonlog {

std::string severityText(int level) {
  if (level < static_cast<int>(Level::Info)) return "DEBUG";
  if (level < static_cast<int>(Level::Warn)) return "INFO";
  if (level < static_cast<int>(Level::Error)) return "WARNING";
  return "ERROR";
}

Attr CloudLoggingAttrs(const std::vector<std::string>& groups, Attr attr) {
  if (!groups.empty()) return attr;
  if (attr.key == "msg") return Attr{"message", Value(attr.value.text())};
  if (attr.key == "level") {
    // An integer 8 is not of kind Level, so it counts as 0 and yields "INFO", not "ERROR".
    int l = attr.value.kind() == Value::Kind::Level ? static_cast<int>(attr.value.level()) : 0;
    return Attr{"severity", Value(severityText(l))};
  }
  return attr;
}

}  // namespace jsonlog
