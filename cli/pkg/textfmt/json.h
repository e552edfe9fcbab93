// JSON text in both directions. In: the checks made on JSON from outside before it is parsed
// (how deep it nests, lone surrogate escapes). Out: the writer of every JSON text the program
// makes (command output, MCP messages, request bodies, the config file, cursors), with doubles
// written the way they read back and invalid UTF-8 replaced rather than thrown on.
//
// nlohmann's own dump() writes 2500000.0 for a double that holds an integer and throws on invalid
// UTF-8 unless told otherwise; this writer does neither. Integers stay integers. Object members
// come out in the container's order (ascending names for nlohmann::json). `escapeHTML` writes
// <, > and & as \u003c, \u003e and \u0026. U+2028 and U+2029 are always escaped so the text can
// be embedded anywhere a JSON string can.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"

namespace textfmt {

// ---- Reading JSON from outside --------------------------------------------------------------

// How deep arrays and objects may nest in JSON that comes from outside (backend bodies, callers'
// messages, files, standard input). Deeper text is refused before it is parsed, so every later
// recursive walk of an accepted value (a copy, a comparison, a redaction, the writer below) stays
// far from any thread's stack limit.
inline constexpr std::size_t kMaxJSONDepth = 128;

struct JSONScan {
  std::size_t depth = 0;        // deepest nesting of arrays and objects
  bool loneSurrogates = false;  // a \u escape of half a UTF-16 surrogate pair stands alone
};

// One pass over `text` without parsing it: brackets and escapes inside strings are told apart
// from structure. Text that is not JSON scans without error; the parser rejects it later.
JSONScan scanJSON(std::string_view text);

// `text` with every lone surrogate escape (\uD800 to \uDBFF not followed by an escape of
// \uDC00 to \uDFFF, or such a low half without a high one before it) written as \uFFFD, so a
// parser that refuses them reads U+FFFD instead, as it does for invalid UTF-8 bytes.
std::string replaceLoneSurrogates(std::string_view text);

// What a reader of JSON from outside checks before it parses, and how it reads the text.
struct JSONReading {
  std::size_t maxDepth = kMaxJSONDepth;
  std::size_t maxValues = 0;           // the most values (json_count.h); 0: not counted
  bool replaceLoneSurrogates = false;  // read lone surrogate escapes as U+FFFD, not an error
};

enum class JSONBound { depth, values };

// The payload of a text refused for a bound before parsing. Its text, which callers show or
// wrap: "JSON nested deeper than 128 levels", "JSON holds more than 100000 values".
struct JSONOverBound final : core::payload {
  JSONOverBound(JSONBound bound, std::size_t limit) : bound(bound), limit(limit) {}
  std::string text() const override;
  JSONBound bound;
  std::size_t limit;
};

// The bounds of `reading` on `text`, depth first: a failure carrying a JSONOverBound, or the
// scan that found them kept.
core::result<JSONScan> checkJSONBounds(std::string_view text, const JSONReading& reading);

// Reads one JSON text from outside, the one way every caller does: refused before parsing when
// over a bound (checkJSONBounds), lone surrogates replaced when asked, then `parse(text)`, by
// default nlohmann's parser of J. A syntax error keeps the parser's own words (its exception's
// text); invalid UTF-8 is one, so a caller that reads it as U+FFFD passes validUTF8(text).
template <class J, class Parse>
core::result<J> parseOutsideJSON(std::string_view text, const JSONReading& reading, Parse parse) {
  auto scan = checkJSONBounds(text, reading);
  if (!scan) return core::fail(scan.error());
  try {
    if (reading.replaceLoneSurrogates && scan->loneSurrogates) {
      return parse(std::string_view(textfmt::replaceLoneSurrogates(text)));
    }
    return parse(text);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(e.what());
  }
}

template <class J = nlohmann::json>
core::result<J> parseOutsideJSON(std::string_view text, const JSONReading& reading = {}) {
  return parseOutsideJSON<J>(text, reading,
                             [](std::string_view t) -> core::result<J> { return J::parse(t); });
}

// ---- Naming a value's kind ------------------------------------------------------------------

// The words one vocabulary of messages uses for the kinds of JSON value ("got string, want
// integer", "received NoneType"): one row of data per vocabulary.
struct JSONKindWords {
  std::string_view null, boolean, string, array, object;
  std::string_view integer;  // signed or unsigned
  std::string_view number;   // floating point
  std::string_view other;    // binary or discarded, which no parse of text makes
};

template <class J>
std::string_view jsonKindWord(const J& v, const JSONKindWords& words) {
  switch (v.type()) {
    case J::value_t::null:
      return words.null;
    case J::value_t::boolean:
      return words.boolean;
    case J::value_t::string:
      return words.string;
    case J::value_t::array:
      return words.array;
    case J::value_t::object:
      return words.object;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return words.integer;
    case J::value_t::number_float:
      return words.number;
    default:
      return words.other;
  }
}

// ---- Writing JSON ---------------------------------------------------------------------------

struct JSONOptions {
  int indent = -1;  // -1: compact; n: n blanks per level, a blank after each colon
  bool escapeHTML = false;
};

// Appends the JSON string literal for `s` to `out`.
void appendJSONString(std::string& out, std::string_view s, bool escapeHTML);

// Appends the JSON string literal for `json`, a text that appendJSON wrote without escaping
// HTML, to `out`: the same text appendJSONString(out, json, false) appends, got by escaping only
// quotes and backslashes, since that writer leaves no control character, no invalid UTF-8 and no
// U+2028 or U+2029 unescaped. Any other text goes through appendJSONString.
void appendJSONStringOfJSON(std::string& out, std::string_view json);

template <class J>
void appendJSON(std::string& out, const J& v, const JSONOptions& o, int level = 0);

template <class J>
std::string toJSON(const J& v, const JSONOptions& o = {}) {
  std::string out;
  appendJSON(out, v, o, 0);
  return out;
}

void appendNumber(std::string& out, const nlohmann::json& v);
void appendNumber(std::string& out, const nlohmann::ordered_json& v);

namespace detail {
inline void newline(std::string& out, const JSONOptions& o, int level) {
  if (o.indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(o.indent * level), ' ');
}
}  // namespace detail

template <class J>
void appendJSON(std::string& out, const J& v, const JSONOptions& o, int level) {
  switch (v.type()) {
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        detail::newline(out, o, level + 1);
        appendJSONString(out, it.key(), o.escapeHTML);
        out += o.indent < 0 ? ":" : ": ";
        appendJSON(out, it.value(), o, level + 1);
      }
      detail::newline(out, o, level);
      out += '}';
      return;
    }
    case J::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        detail::newline(out, o, level + 1);
        appendJSON(out, e, o, level + 1);
      }
      detail::newline(out, o, level);
      out += ']';
      return;
    }
    case J::value_t::string:
      appendJSONString(out, v.template get_ref<const std::string&>(), o.escapeHTML);
      return;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      appendNumber(out, v);
      return;
    case J::value_t::binary:
    case J::value_t::discarded:
    case J::value_t::null:
      out += "null";
      return;
  }
}

}  // namespace textfmt
