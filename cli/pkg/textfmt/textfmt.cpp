/*
 * Escapes, repairs, measures, trims and splits text, and formats doubles. The functions that need
 * whole characters step through the UTF-8 with a common decoder, which reports a broken sequence
 * as length 0; each caller then handles that one byte and moves on by one, so the loops always
 * advance. Escaping of controls and splitting of comma-separated values compare bytes directly and
 * need no decoding. Numbers are first reduced to their shortest digits and an exponent, from which
 * either plain or exponent notation is laid out.
 */
#include "cli/pkg/textfmt/textfmt.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace textfmt {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // utf8proc reports an invalid sequence as a negative number, which must not reach the unsigned
  // length; callers test for 0 alone.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Unicode white space: the ASCII controls \t to \r, U+0085, and the space, line and paragraph
// separators.
bool isSpace(utf8proc_int32_t cp) {
  // These are control characters by category, so the switch below would not find them.
  if ((cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

bool printable(utf8proc_int32_t cp) {
  // The blank is a space separator, a category the switch leaves out, so it is let through by
  // itself. Other separators, such as U+00A0, are escaped.
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendEscape(std::string& out, utf8proc_int32_t cp) {
  char buf[16];
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

// The shortest round-trip digits of |v| and its decimal exponent: v = 0.d1d2... × 10^(exp+1).
struct Digits {
  std::string digits;
  int exp = 0;
};

// Expects a finite value, since the text for an infinity or NaN has no exponent to find. The sign
// is dropped here and passed separately to the layout functions. For 1234.5 the text is
// "1.2345e+03", which gives digits "12345" and exp 3.
Digits shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  Digits d;
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // std::from_chars accepts a minus sign but no plus, so a "+" is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exp);
  return d;
}

// `minExpDigits` pads the exponent with zeros: 1e-7 is "1e-7" with 1 and "1e-07" with 2. A single
// digit gets no decimal point.
std::string exponentForm(const Digits& d, bool negative, int minExpDigits) {
  std::string out = negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exp < 0 ? '-' : '+';
  std::string e = std::to_string(std::abs(d.exp));
  if (static_cast<int>(e.size()) < minExpDigits) e.insert(0, minExpDigits - e.size(), '0');
  return out + e;
}

// Places the decimal point before, after or within the digits. With "1" and exp -5, point is -4
// and the result is 0.00001; with "25" and exp 6, point is 7 and five zeros follow, giving
// 2500000; with "12345" and exp 3, the point falls after four digits, giving 1234.5.
std::string fixedForm(const Digits& d, bool negative) {
  std::string out = negative ? "-" : "";
  int point = d.exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= static_cast<int>(d.digits.size())) {
    out += d.digits;
    out.append(point - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, point);
    out += '.';
    out.append(d.digits, point);
  }
  return out;
}

// Only for values that are not finite: a finite one would be written as an infinity.
std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {  // invalid UTF-8: escape the single byte
      char buf[8];
      // The cast keeps a byte above 0x7F from being sign-extended, which would print more than two
      // digits.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(s.substr(i, n));
    } else {
      appendEscape(out, cp);
    }
    i += n;
  }
  return out + "\"";
}

std::string plain(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

namespace {

// One body for both public overloads, as a span of views and a vector of strings are indexed
// alike.
template <typename Items>
std::string joinItems(const Items& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string join(std::span<const std::string_view> items, std::string_view separator) {
  return joinItems(items, separator);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return joinItems(items, separator);
}

std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return special(v);
  // Zero is settled before the range test below, which would put it in exponent form. Its sign
  // needs signbit, as -0.0 < 0 is false.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  double a = std::fabs(v);
  Digits d = shortest(v);
  // The limits are compared with the magnitude, so -1e21 takes exponent form just as 1e21 does,
  // while 1e-6 itself is still written plainly as 0.000001.
  if (a < 1e-6 || a >= 1e21) return exponentForm(d, v < 0, 1);
  return fixedForm(d, v < 0);
}

std::string cellNumber(double v) {
  if (!std::isfinite(v)) return special(v);
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  Digits d = shortest(v);
  // The test is on the decimal exponent: 123456 has 5 and stays plain, 1000000 has 6 and becomes
  // 1e+06.
  if (d.exp < -4 || d.exp >= 6) return exponentForm(d, v < 0, 2);
  return fixedForm(d, v < 0);
}

namespace {

// The length of the run of ASCII bytes that `s` begins with, found eight bytes at a time.
std::size_t asciiRun(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    // Copying the bytes avoids a misaligned read. The mask is the same in each byte, so byte order
    // does not matter.
    std::memcpy(&word, s.data() + i, sizeof word);
    // Some byte of this word is not ASCII; the loop after this one finds which, and also takes a
    // tail shorter than eight bytes.
    if ((word & kHighBits) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // ASCII, most of any JSON text, is valid as it stands and is copied a run at a time.
    if (std::size_t ascii = asciiRun(s.substr(i)); ascii > 0) {
      out.append(s.substr(i, ascii));
      i += ascii;
      continue;
    }
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is given up, so decoding resumes at the next: a cut-off E2 82 yields two
      // replacement characters, and a valid character after it is kept.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // One past the last code point, U+10FFFF, so it cannot be mistaken for a character to escape.
    unsigned escaped = 0x110000;  // none
    std::size_t n = 1;
    if (c < 0x20 || c == 0x7f) {
      escaped = c;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are encoded as C2 and a byte equal to the code point, so C2 85 is U+0085.
      escaped = static_cast<unsigned char>(s[i + 1]);
      n = 2;
    } else if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") {
      escaped = static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029;
      n = 3;
    }
    // Advanced before the switch, because its cases continue the outer loop directly.
    i += n;
    switch (escaped) {
      case 0x110000:
        // Other bytes pass one at a time, so longer characters and invalid bytes come out
        // unchanged.
        out += static_cast<char>(c);
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default: {
        char buf[16];  // room for any unsigned, though only code points below 0x10000 come here
        std::snprintf(buf, sizeof buf, "\\u%04x", escaped);
        out += buf;
      }
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t ascii = asciiRun(s.substr(i)); ascii > 0) {
      width += ascii;
      i += ascii;
      continue;
    }
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    // A negative width would become huge as a size_t, so it is raised to zero first.
    width += static_cast<std::size_t>(std::max(utf8proc_charwidth(cp), 0));
    i += n;
  }
  return width;
}

std::string_view trimSpace(std::string_view s) {
  // Starting values that cross: if nothing but white space is found, begin stays at or beyond end
  // and the result is empty.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    // An invalid byte is no white space: it stays, as a byte of its own.
    if (n == 0 || !isSpace(cp)) {
      begin = std::min(begin, i);
      // Moves on with each character kept, so white space inside the text survives and only what
      // follows the last one is cut.
      end = i + std::max<std::size_t>(n, 1);
    }
    i += std::max<std::size_t>(n, 1);
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

core::result<std::vector<std::string>> splitCSV(std::string_view value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string cur;
  std::size_t i = 0;
  while (true) {
    cur.clear();
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (true) {
        if (i >= value.size()) return core::fail("extraneous or missing \" in quoted-field");
        if (value[i] == '"') {
          // The pair is looked for before the closing quote: "a""b" in quotes yields a"b.
          if (i + 1 < value.size() && value[i + 1] == '"') {
            cur += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cur += value[i++];
      }
      // After the closing quote only a comma or the end may follow.
      if (i < value.size() && value[i] != ',') {
        return core::fail("extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < value.size() && value[i] != ',') {
        if (value[i] == '"') return core::fail("bare \" in non-quoted-field");
        cur += value[i++];
      }
    }
    out.push_back(cur);
    // Tested before the comma is passed, so a trailing comma leads to one more round: "a," holds
    // "a" and an empty entry.
    if (i >= value.size()) break;
    ++i;  // the comma
  }
  return out;
}

}  // namespace textfmt
