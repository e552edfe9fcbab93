/*
 * Converts between raw bytes and their "%XX" form. Both public decoders run the same loop, which
 * walks the text once from left to right, and differ only in what becomes of a "%" that begins no
 * escape. The encoders append to a string the caller owns, so a query can be built up in one
 * buffer.
 */
#include "cli/pkg/textfmt/percent.h"

#include <optional>

namespace textfmt {
namespace {

// Decodes `s`; nothing when `strict` and a "%" begins no escape.
std::optional<std::string> decode(std::string_view s, Plus plus, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus == Plus::blank) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (isPercentEscape(s, i)) {
      out += static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2]));
      // Together with the loop's own step this passes the whole escape, so its result is not
      // decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else if (strict) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

bool formKept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isPercentEscape(std::string_view s, std::size_t i) {
  // The length test comes first, so neither digit is read past the end: "%4" at 0 fails on 2 < 2.
  return i + 2 < s.size() && s[i] == '%' && hexDigitValue(s[i + 1]) >= 0 &&
         hexDigitValue(s[i + 2]) >= 0;
}

// Without `strict` the decoder has no path that returns nothing, so the dereference holds.
std::string percentDecode(std::string_view s, Plus plus) { return *decode(s, plus, false); }

core::result<std::string> percentDecodeStrict(std::string_view s, Plus plus) {
  auto out = decode(s, plus, true);
  if (!out) return core::fail("a \"%\" begins no escape");
  return std::move(*out);
}

void appendPercentEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: 0x2F gives 2 and 15, hence "%2F".
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

void appendFormEncoded(std::string& out, std::string_view s) {
  for (char c : s) {
    if (formKept(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
}

std::string formEncode(std::string_view s) {
  std::string out;
  appendFormEncoded(out, s);
  return out;
}

}  // namespace textfmt
