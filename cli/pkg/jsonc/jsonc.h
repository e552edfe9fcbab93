// jsonc: JSON with comments and trailing commas, reduced to standard JSON.
//
// standardize() blanks out line comments (// to the end of the line), block comments (/* */)
// and a comma that stands last before a closing } or ], and returns the rest unchanged: the
// result has the same length and line breaks as the input, so a JSON parser's error position
// still points into the original text. Text inside strings, escapes included, is never touched.
// It does not check the remaining JSON; the caller's parser does. An unterminated string or
// block comment is an error. Pure; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace jsonc {

core::result<std::string> standardize(std::string_view text);

}  // namespace jsonc
