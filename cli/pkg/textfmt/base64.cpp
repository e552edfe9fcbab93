/*
 * Converts between bytes and Base64 text by regrouping bits in an integer, three bytes to four
 * digits. Encoding takes whole groups first and then a shorter tail; decoding gathers six bits per
 * digit and emits a byte once eight are there. The digit table and its inverse, sextet, must agree
 * for each alphabet, or text would not decode to the bytes it came from.
 */
#include "cli/pkg/textfmt/base64.h"

#include <cstdint>

namespace textfmt {
namespace {

std::string_view alphabetOf(Base64Alphabet a) {
  return a == Base64Alphabet::url
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int sextet(char c, Base64Alphabet a) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (a == Base64Alphabet::url ? '-' : '+')) return 62;
  if (c == (a == Base64Alphabet::url ? '_' : '/')) return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view digits = alphabetOf(alphabet);
  std::string out;
  // The exact length without padding, 4n/3 rounded up: 1 byte gives 2 digits, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "a" (0x61) gives sextets 24 and 16, "YQ".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    if (rest == 2) out += digits[(v >> 6) & 63];
  }
  return out;
}

core::result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet,
                                       bool acceptPadding) {
  if (acceptPadding) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // One digit beyond whole groups of four carries six bits, too few for a byte. This must follow
  // the stripping above, so that padding does not count towards the length.
  if (text.size() % 4 == 1) return core::fail("illegal base64 data: impossible length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = sextet(text[i], alphabet);
    if (v < 0) return core::fail("illegal base64 data at input byte " + std::to_string(i));
    // Bytes already emitted are never cleared from acc; they shift out of the top of the unsigned
    // word, and the 0xff mask hides them meanwhile.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace textfmt
