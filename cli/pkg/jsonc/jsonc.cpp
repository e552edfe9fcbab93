#include "cli/pkg/jsonc/jsonc.h"

namespace jsonc {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "line L, column C" (both from 1) of a byte offset, for error messages.
std::string where(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Blanks out[from, to) except line breaks, so positions and line numbers survive.
void blank(std::string& out, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
  }
}

// Offset just past the string that opens at `start`, or npos when it never closes.
std::size_t stringEnd(std::string_view text, std::size_t start) {
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

core::result<std::string> standardize(std::string_view text) {
  std::string out(text);
  constexpr std::size_t none = std::string_view::npos;
  std::size_t pendingComma = none;  // a comma that is trailing if } or ] comes next
  char last = 0;                    // the last significant character before this one

  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (isBlank(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      if (end == none) end = text.size();
      blank(out, i, end);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      if (close == none) return core::fail("unterminated block comment at " + where(text, i));
      blank(out, i, close + 2);
      i = close + 2;
      continue;
    }
    if (pendingComma != none && (c == '}' || c == ']')) out[pendingComma] = ' ';
    pendingComma = none;
    if (c == ',' && last != 0 && last != '{' && last != '[' && last != ',') pendingComma = i;
    last = c;
    if (c == '"') {
      std::size_t end = stringEnd(text, i);
      if (end == none) return core::fail("unterminated string at " + where(text, i));
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace jsonc
