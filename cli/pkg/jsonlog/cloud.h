// CloudLoggingAttrs: the attribute rewrite that gives log lines Cloud Logging's member names.
//
// Use it as `Options::replaceAttr`. At the top level (no enclosing group) it answers "msg" as
// "message" with the value's text form, and "level" as "severity" with "DEBUG" (below 0),
// "INFO" (0 to 3), "WARNING" (4 to 7) or "ERROR" (8 and above); a "level" whose value is not a
// Level counts as level 0. Every other attribute, and everything inside a group, comes back
// unchanged. A pure function, safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/pkg/jsonlog/value.h"

namespace jsonlog {

Attr CloudLoggingAttrs(const std::vector<std::string>& groups, Attr attr);

// The severity name of a level number, by the bands above.
std::string severityText(int level);

}  // namespace jsonlog
