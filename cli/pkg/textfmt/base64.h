// base64: the Base64 codec (RFC 4648) in its two alphabets: the standard one ("+/") and the
// URL- and file-name-safe one ("-_"). Encoding writes no padding. Decoding refuses characters
// outside the alphabet and lengths that cannot end on a whole byte; trailing "=" padding is taken
// only where the caller allows it. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace textfmt {

enum class Base64Alphabet { standard, url };

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet);

// The bytes, or what is wrong with the text ("illegal base64 data at input byte 3").
core::result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet,
                                                     bool acceptPadding = false);

}  // namespace textfmt
