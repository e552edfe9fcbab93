/*
 * Turns log values into text and builds JSON documents and groups. The text form is chosen by the
 * kind, which comes from the variant's index, so the accessor called in each branch must match the
 * alternative held. Groups recurse through their members.
 */
#include "cli/pkg/jsonlog/value.h"

#include <fmt/format.h>

#include "cli/pkg/jsonlog/timefmt.h"

namespace jsonlog {

std::string levelText(Level level) {
  int l = static_cast<int>(level);
  auto named = [&](const char* base, int from) {
    // The forced sign makes distances below debug work without a branch of their own: level -8
    // gives -8 - (-4) = -4, printed "DEBUG-4".
    return l == from ? std::string(base) : fmt::format("{}{:+d}", base, l - from);
  };
  if (l < static_cast<int>(Level::Info)) return named("DEBUG", static_cast<int>(Level::Debug));
  if (l < static_cast<int>(Level::Warn)) return named("INFO", static_cast<int>(Level::Info));
  if (l < static_cast<int>(Level::Error)) return named("WARN", static_cast<int>(Level::Warn));
  return named("ERROR", static_cast<int>(Level::Error));
}

Value Value::json(nlohmann::json j) {
  Value v;
  v.v_ = std::move(j);
  return v;
}

Value Value::group(std::vector<Attr> attrs) {
  Value v;
  v.v_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}

const std::vector<Attr>& Value::members() const {
  return *std::get<std::shared_ptr<const std::vector<Attr>>>(v_);
}

std::string Value::text() const {
  switch (kind()) {
    case Kind::String:
      return str();
    case Kind::Int:
      return std::to_string(i64());
    case Kind::Uint:
      return std::to_string(u64());
    case Kind::Float:
      return fmt::format("{}", f64());
    case Kind::Bool:
      return boolean() ? "true" : "false";
    case Kind::Json:
      // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the library's default
      // handler would throw instead.
      return doc().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Kind::Time:
      return formatTime(time(), std::chrono::seconds::zero());
    case Kind::Level:
      return levelText(level());
    case Kind::Group: {
      std::string out = "[";
      for (const Attr& a : members()) {
        // The text starts as "[", so a size above 1 means a member is already written and needs a
        // space after it.
        if (out.size() > 1) out += ' ';
        out += a.key + "=" + a.value.text();
      }
      return out + "]";
    }
  }
  return {};
}

}  // namespace jsonlog
