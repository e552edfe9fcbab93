/*
 * Turns a record into one JSON line and writes it to a stream or a FILE*. A log call builds the
 * line in a local string: attr() applies the hook and writes the key, value() writes the value,
 * and a group leads back through attrs() to attr() for its members. The finished line then goes
 * out under a lock. Copies of a Logger share the options, the output and that lock.
 */
#include "cli/pkg/jsonlog/logger.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "cli/pkg/jsonlog/timefmt.h"

namespace jsonlog {

namespace {

// Appends `s` as a JSON string.
void appendText(std::string& out, std::string_view s) {
  // Most values (methods, ids, modes) are printable ASCII that needs no escape: quoted as they
  // stand, without building a JSON value and its writer for each.
  bool plain = std::all_of(s.begin(), s.end(),
                           [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  // Bytes of 0x80 and above fail the test whether char is signed or not, so non-ASCII text takes
  // the slower path below, which replaces invalid UTF-8 instead of throwing. An empty string
  // counts as plain and gives "".
  if (plain) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// State held jointly by a Logger and its copies. The constructors set the options and exactly one
// of stream and file; after that the options are only read, so the mutex is needed just for
// writing.
struct Logger::shared {
  Options options;
  std::mutex mu;
  std::ostream* stream = nullptr;
  std::FILE* file = nullptr;

  std::chrono::seconds offset(std::chrono::system_clock::time_point t) const {
    return options.zone ? options.zone(t) : localOffset(t);
  }

  // Writes and flushes under one lock, so a line is handed on before the next one starts.
  void write(const std::string& line) {
    std::lock_guard lock(mu);
    if (stream != nullptr) {
      stream->write(line.data(), static_cast<std::streamsize>(line.size()));
      stream->flush();
    } else if (file != nullptr) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fflush(file);
    }
  }

  void value(std::string& out, const Value& v, std::vector<std::string>& groups) const;
  void attrs(std::string& out, const std::vector<Attr>& list,
             std::vector<std::string>& groups) const;
  void attr(std::string& out, Attr a, std::vector<std::string>& groups) const;
};

void Logger::shared::value(std::string& out, const Value& v,
                           std::vector<std::string>& groups) const {
  switch (v.kind()) {
    case Value::Kind::String:
      appendText(out, v.str());
      return;
    case Value::Kind::Int:
      out += std::to_string(v.i64());
      return;
    case Value::Kind::Uint:
      out += std::to_string(v.u64());
      return;
    case Value::Kind::Float:
      // JSON has no NaN or infinities: those are written as text rather than lost.
      if (std::isfinite(v.f64())) {
        out += nlohmann::json(v.f64()).dump();
      } else {
        appendText(out, v.text());
      }
      return;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      return;
    case Value::Kind::Json:
      out += v.doc().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    case Value::Kind::Time:
      appendText(out, formatTime(v.time(), offset(v.time())));
      return;
    case Value::Kind::Level:
      appendText(out, levelText(v.level()));
      return;
    case Value::Kind::Group:
      out += '{';
      // The members are written straight after the brace, which is how attr() knows that the first
      // one takes no comma. An empty group gives {}.
      attrs(out, v.members(), groups);
      out += '}';
      return;
  }
}

void Logger::shared::attrs(std::string& out, const std::vector<Attr>& list,
                           std::vector<std::string>& groups) const {
  for (const Attr& a : list) attr(out, a, groups);
}

// Writes one attribute. The hook runs first, so an attribute it drops leaves neither a comma nor a
// key behind. `out` must not be empty, because its last character is read.
void Logger::shared::attr(std::string& out, Attr a, std::vector<std::string>& groups) const {
  if (options.replaceAttr) a = options.replaceAttr(groups, std::move(a));
  if (a.key.empty()) return;
  // A '{' in last place means that the object has just been opened, since no finished value ends
  // in one. After {"a":1 the last character is 1, so a comma follows.
  if (out.back() != '{') out += ',';
  appendText(out, a.key);
  out += ':';
  // Members see the group's name as the hook returned it, not the one the caller gave.
  if (a.value.kind() == Value::Kind::Group) groups.push_back(a.key);
  value(out, a.value, groups);
  if (a.value.kind() == Value::Kind::Group) groups.pop_back();
}

Logger::Logger(std::ostream& out, Options options) : s_(std::make_shared<shared>()) {
  s_->options = std::move(options);
  s_->stream = &out;
}

Logger::Logger(std::FILE* out, Options options) : s_(std::make_shared<shared>()) {
  s_->options = std::move(options);
  s_->file = out;
}

bool Logger::enabled(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(s_->options.minLevel);
}

// Builds the line completely before writing it, so an exception from the hook leaves no partial
// line in the output. The group list is local, so names left on it by an exception vanish with the
// call.
void Logger::log(Level level, std::string_view msg, std::vector<Attr> attrs) const {
  if (!enabled(level)) return;
  try {
    const core::System& sys = s_->options.system ? *s_->options.system : core::realSystem();
    std::vector<std::string> groups;
    // The opening brace must be in place before the first attr() call, which decides on the comma
    // by looking at it.
    std::string line = "{";
    line.reserve(256);
    s_->attr(line, Attr{"time", Value(sys.now())}, groups);
    s_->attr(line, Attr{"level", Value(level)}, groups);
    s_->attr(line, Attr{"msg", Value(msg)}, groups);
    s_->attrs(line, attrs, groups);
    line += "}\n";
    s_->write(line);
  } catch (...) {
    // Logging never fails its caller; a hook or writer that throws loses this line.
  }
}

void Logger::debug(std::string_view msg, std::vector<Attr> attrs) const {
  log(Level::Debug, msg, std::move(attrs));
}
void Logger::info(std::string_view msg, std::vector<Attr> attrs) const {
  log(Level::Info, msg, std::move(attrs));
}
void Logger::warn(std::string_view msg, std::vector<Attr> attrs) const {
  log(Level::Warn, msg, std::move(attrs));
}
void Logger::error(std::string_view msg, std::vector<Attr> attrs) const {
  log(Level::Error, msg, std::move(attrs));
}

}  // namespace jsonlog
