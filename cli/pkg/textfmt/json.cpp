#include "cli/pkg/textfmt/json.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>

#include "cli/pkg/textfmt/textfmt.h"

namespace textfmt {
namespace {

template <class J>
void number(std::string& out, const J& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out += std::to_string(v.template get<std::int64_t>());
  } else if (v.is_number_unsigned()) {
    out += std::to_string(v.template get<std::uint64_t>());
  } else {
    double d = v.template get<double>();
    // JSON has no NaN or infinity; null is what a reader can take.
    out += std::isfinite(d) ? jsonNumber(d) : "null";
  }
}

// A byte that goes out as it is: printable ASCII other than the quote, the backslash and, when
// HTML is escaped, <, > and &.
bool plain(unsigned char c, bool escapeHTML) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return !escapeHTML || (c != '<' && c != '>' && c != '&');
}

}  // namespace

std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

void appendNumber(std::string& out, const nlohmann::json& v) { number(out, v); }
void appendNumber(std::string& out, const nlohmann::ordered_json& v) { number(out, v); }

void appendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Most text is plain; a run of it goes out in one append.
    std::size_t end = i;
    while (end < s.size() && plain(static_cast<unsigned char>(s[end]), escapeHTML)) ++end;
    if (end > i) {
      out.append(s, i, end - i);
      i = end;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          if (escapeHTML) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
    }
    i += static_cast<std::size_t>(n);
  }
  out += '"';
}

}  // namespace textfmt
