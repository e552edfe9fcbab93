// textfmt: how values from outside are written into messages and output.
//
// Properties: quote() never yields invalid UTF-8 nor a raw control character, and is
// enclosed in quotes; validUTF8 yields valid UTF-8 and keeps valid text as it is; trimSpace
// yields a part of its input and is idempotent; a JSON string literal reads back as the valid
// UTF-8 form of its text; both number forms read back as the same double; form encoding reads
// back as its input and holds only kept characters and escapes; the strict percent decoder
// either agrees with the lenient one or refuses, and refuses only text with a stray "%".
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/json_read.h"
#include "cli/pkg/textfmt/percent.h"
#include "cli/pkg/textfmt/textfmt.h"
#include "cli/pkg/textfmt/typed_equal.h"
#include "fuzz/check.h"

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), written apart from
// the code under test.
bool isValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

void checkReader(const std::string& valid) {
  if (textfmt::scanJSON(valid).depth > textfmt::kMaxJSONDepth) return;
  nlohmann::json read;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(read, false);
  if (!textfmt::readJSON(valid, builder)) return;
  auto expected = nlohmann::json::parse(valid, nullptr, false);
  FUZZ_CHECK(!expected.is_discarded() && textfmt::sameTyped(read, expected), valid);
}

void checkNumber(double d) {
  for (const std::string& text : {textfmt::jsonNumber(d), textfmt::cellNumber(d)}) {
    if (!std::isfinite(d)) continue;
    char* end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    FUZZ_CHECK(end == text.c_str() + text.size(), text);
    FUZZ_CHECK(back == d && std::signbit(back) == std::signbit(d), text);
  }
  if (std::isfinite(d)) {
    std::string text = textfmt::jsonNumber(d);
    auto j = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(j.is_number() && j.get<double>() == d, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s = fuzz::text(data, size);

  std::string q = textfmt::quote(s);
  FUZZ_CHECK(isValidUTF8(q), q);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"', q);
  for (unsigned char c : q) FUZZ_CHECK(c >= 0x20 && c != 0x7f, q);

  std::string valid = textfmt::validUTF8(s);
  FUZZ_CHECK(isValidUTF8(valid), valid);
  if (isValidUTF8(s)) FUZZ_CHECK(valid == s, s);
  checkReader(valid);

  std::string_view trimmed = textfmt::trimSpace(s);
  FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= s.data() &&
                                 trimmed.data() + trimmed.size() <= s.data() + s.size()),
             s);
  FUZZ_CHECK(textfmt::trimSpace(trimmed) == trimmed, s);

  {
    const std::string text = textfmt::toJSON(nlohmann::json(valid));
    std::string general, ours;
    textfmt::appendJSONString(general, text, false);
    textfmt::appendJSONStringOfJSON(ours, text);
    FUZZ_CHECK(ours == general, text);
  }

  for (bool html : {false, true}) {
    std::string literal;
    textfmt::appendJSONString(literal, s, html);
    auto j = nlohmann::json::parse(literal, nullptr, false);
    FUZZ_CHECK(j.is_string() && j.get<std::string>() == valid, literal);
    if (html) FUZZ_CHECK(literal.find_first_of("<>&") == std::string::npos, literal);
  }

  {
    std::string form = textfmt::formEncode(s);
    FUZZ_CHECK(textfmt::percentDecode(form, textfmt::Plus::blank) == s, form);
    FUZZ_CHECK(form.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_.~+%") == std::string::npos,
               form);
    for (auto plus : {textfmt::Plus::literal, textfmt::Plus::blank}) {
      auto strict = textfmt::percentDecodeStrict(s, plus);
      if (strict) {
        FUZZ_CHECK(*strict == textfmt::percentDecode(s, plus), s);
      } else {
        bool stray = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (s[i] == '%' && !textfmt::isPercentEscape(s, i)) stray = true;
        }
        FUZZ_CHECK(stray, s);
      }
    }
  }

  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    checkNumber(d);
  }
  return 0;
}
