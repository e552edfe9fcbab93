// How many values a JSON text from outside would make when parsed, counted without parsing it.
//
// The parsed form of a value takes some 50 bytes whatever its text, so a text of many tiny
// values ("[[],[],…]", "[0,0,…]") grows some twenty-fold when parsed. Callers refuse texts over
// kMaxJSONValues before parsing, so what a message makes in memory stays in proportion to it.
// Pure; safe anywhere.
#pragma once

#include <cstddef>
#include <string_view>

namespace textfmt {

// The most values one JSON text from outside may hold (a message, a --data document).
inline constexpr std::size_t kMaxJSONValues = 100'000;

// At least as many as the values a parse of `text` makes (arrays, objects, their members and
// elements; keys not counted): one for the text, one for each array or object, one after each
// comma outside strings. Counting stops once the count passes `stopAt`. Text that is not JSON
// counts without error; its parser rejects it later.
std::size_t countJSONValues(std::string_view text, std::size_t stopAt = kMaxJSONValues);

}  // namespace textfmt
