// A fast reader of JSON text that delivers nlohmann's SAX events.
//
// nlohmann's lexer takes its input a character at a time and copies every token into a buffer.
// This reader finds the plain runs of strings a word at a time and hands them over as they
// stand, and reads integers without a detour through strtoull. It covers well-formed JSON only:
// whatever it is not sure to read exactly as nlohmann's parser does (any syntax error, a raw
// control character in a string, a number out of a double's range) it declines, and the caller
// parses the text again with nlohmann's parser, which gives the error its usual wording.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/textfmt/json.h"

namespace textfmt {

// The first position at or after `i` that holds a quote, a backslash or a byte below 0x20, or
// the end of `s`.
std::size_t nextStringSpecial(std::string_view s, std::size_t i);

namespace detail {

class JSONReader {
 public:
  explicit JSONReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Reads one whole JSON text into `sax`. False when the text is declined or a handler answers
  // false; the events already delivered are then to be thrown away.
  template <class Sax>
  bool read(Sax& sax) {
    std::vector<char> open;  // '{' or '[' for each container being read
    if (!value(sax, open)) return false;
    for (;;) {
      skipBlanks();
      if (open.empty()) return p_ == end_;
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == ',') {
        skipBlanks();
        if (open.back() == '{' && !key(sax)) return false;
        if (!value(sax, open)) return false;
      } else if (c == '}' && open.back() == '{') {
        open.pop_back();
        if (!sax.end_object()) return false;
      } else if (c == ']' && open.back() == '[') {
        open.pop_back();
        if (!sax.end_array()) return false;
      } else {
        return false;
      }
    }
  }

 private:
  static bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skipBlanks() {
    while (p_ != end_ && blank(*p_)) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A member's name and its colon, the reader at the name's opening quote.
  template <class Sax>
  bool key(Sax& sax) {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    std::string name;
    if (!string(name) || !sax.key(name)) return false;
    skipBlanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skipBlanks();
    return true;
  }

  // One value, after blanks. An array or object is opened here and closed by read's loop.
  template <class Sax>
  bool value(Sax& sax, std::vector<char>& open) {
    skipBlanks();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        ++p_;
        if (open.size() >= kMaxJSONDepth) return false;
        if (!(object ? sax.start_object(static_cast<std::size_t>(-1))
                     : sax.start_array(static_cast<std::size_t>(-1)))) {
          return false;
        }
        skipBlanks();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          return object ? sax.end_object() : sax.end_array();
        }
        open.push_back(object ? '{' : '[');
        if (object) return key(sax) && value(sax, open);
        return value(sax, open);
      }
      case '"': {
        ++p_;
        std::string s;
        return string(s) && sax.string(s);
      }
      case 't':
        return literal("true") && sax.boolean(true);
      case 'f':
        return literal("false") && sax.boolean(false);
      case 'n':
        return literal("null") && sax.null();
      default:
        return number(sax);
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The code unit of a \uXXXX escape, the reader just past its 'u'; -1 when it is not one.
  long unit() {
    if (end_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }

  static void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The rest of a string into `out`, the reader just past its opening quote. Bytes of 0x80 and
  // above go through as they are: the caller hands over valid UTF-8.
  bool string(std::string& out) {
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    for (std::size_t i = 0;;) {
      const std::size_t at = nextStringSpecial(rest, i);
      if (at == rest.size()) return false;
      out.append(rest.data() + i, at - i);
      p_ = rest.data() + at + 1;
      switch (rest[at]) {
        case '"':
          return true;
        case '\\':
          if (!escape(out)) return false;
          i = static_cast<std::size_t>(p_ - rest.data());
          continue;
        default:
          return false;  // a raw control character
      }
    }
  }

  // One escape into `out`, the reader just past its backslash.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (char c = *p_++) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        long u = unit();
        if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
        if (u < 0xD800 || u > 0xDBFF) {
          appendUTF8(out, static_cast<std::uint32_t>(u));
          return true;
        }
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        long low = unit();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        appendUTF8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(low) - 0xDC00));
        return true;
      }
      default:
        return false;
    }
  }

  // A number as nlohmann reads it: an integer within 64 bits as unsigned (negative: signed), any
  // other as a double.
  template <class Sax>
  bool number(Sax& sax) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && digit(*p_); ++p_) {
        auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (UINT64_MAX - d) / 10) fits = false;
        magnitude = magnitude * 10 + d;
      }
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (integer && fits) {
      if (!negative) return sax.number_unsigned(magnitude);
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
        return sax.number_integer(-static_cast<std::int64_t>(magnitude));
      }
      if (magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return sax.number_integer(INT64_MIN);
      }
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_) return false;  // beyond a double's range either way
    std::string token(start, p_);
    return sax.number_float(d, token);
  }

  const char* p_;
  const char* end_;
};

}  // namespace detail

// Reads the JSON text `text`, which must be valid UTF-8, into the SAX handler `sax` (nlohmann's
// interface). True when the whole text was read and every event taken; false when the reader
// declined the text or a handler answered false, and `sax` is then to be discarded: parse the
// text with nlohmann's parser to learn what is wrong with it.
template <class Sax>
bool readJSON(std::string_view text, Sax& sax) {
  return detail::JSONReader(text).read(sax);
}

}  // namespace textfmt
