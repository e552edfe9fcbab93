#include "cli/pkg/textfmt/json.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cli/pkg/textfmt/json_count.h"
#include "cli/pkg/textfmt/json_read.h"
#include "cli/pkg/textfmt/percent.h"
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

// Bit 7 of each byte of the result is set where a byte of `w` is zero, or below 0x20. Borrows
// may also set it in bytes above the lowest one found, never below, so the lowest set bit marks
// the first such byte exactly.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
std::uint64_t zeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
std::uint64_t bytesBelow0x20(std::uint64_t w) { return (w - 0x20 * kOnes) & ~w & kHighs; }

// The position of the first byte of the word at `at` that `marks` flags (see zeroBytes), or
// nothing when it flags none.
std::optional<std::size_t> firstMarked(std::size_t at, std::uint64_t marks) {
  if (marks == 0) return std::nullopt;
  return at + static_cast<std::size_t>(std::countr_zero(marks) / 8);
}

std::uint64_t wordAt(std::string_view s, std::size_t i) {
  std::uint64_t w = 0;
  std::memcpy(&w, s.data() + i, sizeof w);
  return w;
}

// The bytes of the word `w` that do not go out as they are (see `plain`), flagged as zeroBytes
// flags them.
std::uint64_t specialBytes(std::uint64_t w, bool escapeHTML) {
  std::uint64_t marks = (w & kHighs) | bytesBelow0x20(w) | zeroBytes(w ^ ('"' * kOnes)) |
                        zeroBytes(w ^ ('\\' * kOnes));
  if (escapeHTML) {
    marks |=
        zeroBytes(w ^ ('<' * kOnes)) | zeroBytes(w ^ ('>' * kOnes)) | zeroBytes(w ^ ('&' * kOnes));
  }
  return marks;
}

// Writes at `o` what the byte at `i` (not plain) stands for: its escape, or the whole UTF-8
// sequence it begins (U+FFFD for one that is not valid); moves `o` past it and answers how many
// bytes of `s` it took. At most six bytes are written for each byte taken.
std::size_t escapeAt(std::string_view s, std::size_t i, char*& o) {
  auto put = [&o](std::string_view text) {
    std::memcpy(o, text.data(), text.size());
    o += text.size();
  };
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      case '\b':
        put("\\b");
        break;
      case '\f':
        put("\\f");
        break;
      default: {  // another control character, or <, > or & when HTML is escaped
        static constexpr char kHex[] = "0123456789abcdef";
        char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        put(std::string_view(escape, sizeof escape));
      }
    }
    return 1;
  }
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    put("\xEF\xBF\xBD");
    return 1;
  }
  if (cp == 0x2028 || cp == 0x2029) {
    put(cp == 0x2028 ? "\\u2028" : "\\u2029");
  } else {
    put(s.substr(i, static_cast<std::size_t>(n)));
  }
  return static_cast<std::size_t>(n);
}

// The first quote or backslash at or after `i`, or the end of `s`.
std::size_t nextQuoteOrBackslash(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = wordAt(s, i);
    if (auto at = firstMarked(i, zeroBytes(w ^ ('"' * kOnes)) | zeroBytes(w ^ ('\\' * kOnes)))) {
      return *at;
    }
  }
  while (i < s.size() && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// The code unit of the \uXXXX escape whose backslash is at `at`, or -1 when there is none.
long unicodeEscape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int h = hexDigitValue(text[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Walks the structure of `text`, calling `lone(at)` with the position of each lone surrogate
// escape. A high half is lone unless the very next thing in its string is an escape of a low half.
template <class F>
JSONScan walk(std::string_view text, F lone) {
  JSONScan scan;
  std::size_t depth = 0;
  bool inString = false;
  std::size_t pendingHigh = std::string_view::npos;  // a high half waiting for its low half
  auto settle = [&] {
    if (pendingHigh != std::string_view::npos) {
      scan.loneSurrogates = true;
      lone(pendingHigh);
      pendingHigh = std::string_view::npos;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        scan.depth = std::max(scan.depth, ++depth);
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      settle();
      inString = false;
      continue;
    }
    if (c != '\\') {
      settle();
      // The rest of a run of plain characters changes nothing: skip to its end.
      i = nextQuoteOrBackslash(text, i + 1) - 1;
      continue;
    }
    long unit = unicodeEscape(text, i);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (low && pendingHigh != std::string_view::npos) {
      pendingHigh = std::string_view::npos;  // a whole pair
    } else {
      settle();
      if (high) pendingHigh = i;
      if (low) {
        scan.loneSurrogates = true;
        lone(i);
      }
    }
    i += unit >= 0 ? 5 : 1;  // past the escape; a lone backslash's partner is skipped too
  }
  settle();
  return scan;
}

}  // namespace

std::size_t countJSONValues(std::string_view text, std::size_t stopAt) {
  std::size_t n = text.empty() ? 0 : 1;
  for (std::size_t i = 0; i < text.size() && n <= stopAt; ++i) {
    char c = text[i];
    if (c == '[' || c == '{' || c == ',') {
      ++n;
    } else if (c == '"') {
      // Past the string: a backslash takes the character after it along.
      for (i = nextQuoteOrBackslash(text, i + 1); i < text.size() && text[i] == '\\';
           i = nextQuoteOrBackslash(text, i + 2)) {
      }
    }
  }
  return n;
}

JSONScan scanJSON(std::string_view text) {
  return walk(text, [](std::size_t) {});
}

std::string replaceLoneSurrogates(std::string_view text) {
  std::string out(text);
  walk(text, [&out](std::size_t at) { out.replace(at, 6, "\\uFFFD"); });
  return out;
}

std::string JSONOverBound::text() const {
  return bound == JSONBound::depth ? "JSON nested deeper than " + std::to_string(limit) + " levels"
                                   : "JSON holds more than " + std::to_string(limit) + " values";
}

core::result<JSONScan> checkJSONBounds(std::string_view text, const JSONReading& reading) {
  JSONScan scan = scanJSON(text);
  if (scan.depth > reading.maxDepth) {
    return core::fail(
        core::error::with(std::make_shared<JSONOverBound>(JSONBound::depth, reading.maxDepth)));
  }
  // The parsed form of a value stays in proportion to its text.
  if (reading.maxValues != 0 && countJSONValues(text, reading.maxValues) > reading.maxValues) {
    return core::fail(
        core::error::with(std::make_shared<JSONOverBound>(JSONBound::values, reading.maxValues)));
  }
  return scan;
}

std::size_t nextStringSpecial(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = wordAt(s, i);
    std::uint64_t marks =
        bytesBelow0x20(w) | zeroBytes(w ^ ('"' * kOnes)) | zeroBytes(w ^ ('\\' * kOnes));
    if (auto at = firstMarked(i, marks)) return *at;
  }
  while (i < s.size() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) >= 0x20) {
    ++i;
  }
  return i;
}

void appendNumber(std::string& out, const nlohmann::json& v) { number(out, v); }
void appendNumber(std::string& out, const nlohmann::ordered_json& v) { number(out, v); }

void appendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  // The text goes in blocks, each into room for its worst case (six bytes for every byte taken,
  // and a word's store beyond), written through a pointer: eight plain bytes are stored at once,
  // and where a word holds a byte that is not plain, the store is kept up to that byte.
  constexpr std::size_t kBlock = 4096;
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t stop = std::min(s.size(), i + kBlock);
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 6 * (stop - i) + 64, [&](char* buf, std::size_t) {
      char* o = buf + at;
      while (i < stop) {
        if (i + 8 <= s.size()) {
          std::uint64_t w = wordAt(s, i);
          std::memcpy(o, &w, sizeof w);
          auto special = firstMarked(i, specialBytes(w, escapeHTML));
          if (!special) {
            o += 8;
            i += 8;
            continue;
          }
          o += *special - i;
          i = *special;
        } else if (plain(static_cast<unsigned char>(s[i]), escapeHTML)) {
          *o++ = s[i++];
          continue;
        }
        i += escapeAt(s, i, o);
      }
      return static_cast<std::size_t>(o - buf);
    });
  }
  out += '"';
}

void appendJSONStringOfJSON(std::string& out, std::string_view json) {
  // Quotes are dense in JSON text, a few bytes apart: a word without one is copied whole, the
  // others byte by byte, each byte preceded by a backslash that stays only when it is needed.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + 2 * json.size() + 2, [&](char* buf, std::size_t) {
    char* o = buf + at;
    *o++ = '"';
    std::size_t i = 0;
    for (; i + 8 <= json.size(); i += 8) {
      std::uint64_t w = wordAt(json, i);
      if ((zeroBytes(w ^ ('"' * kOnes)) | zeroBytes(w ^ ('\\' * kOnes))) == 0) {
        std::memcpy(o, &w, sizeof w);
        o += 8;
        continue;
      }
      for (std::size_t k = i; k < i + 8; ++k) {
        const char c = json[k];
        *o = '\\';
        o += static_cast<int>(c == '"' || c == '\\');
        *o++ = c;
      }
    }
    for (; i < json.size(); ++i) {
      const char c = json[i];
      *o = '\\';
      o += static_cast<int>(c == '"' || c == '\\');
      *o++ = c;
    }
    *o++ = '"';
    return static_cast<std::size_t>(o - buf);
  });
}

}  // namespace textfmt
