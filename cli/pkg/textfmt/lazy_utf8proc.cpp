#include "cli/pkg/textfmt/lazy_utf8proc.h"

#include <climits>
#include <cstddef>
#include <string>

#include "cli/pkg/core/dynlib.h"

// The definitions below take the names the library exports and must not be exported from the
// program.
#define UTF8PROC_STATIC
#pragma GCC visibility push(hidden)
#include <utf8proc.h>
#pragma GCC visibility pop

namespace textfmt {
namespace {

struct Utf8procApi {
  static constexpr const char* kLibrary = "libutf8proc.so.2";
  decltype(&::utf8proc_iterate) utf8proc_iterate = nullptr;
  decltype(&::utf8proc_category) utf8proc_category = nullptr;
  decltype(&::utf8proc_charwidth) utf8proc_charwidth = nullptr;
  std::string error;
};

// Never destroyed: text may be read while the program exits.
const Utf8procApi& utf8proc() {
  static const Utf8procApi* const api =
      core::requireLibrary<Utf8procApi>([](Utf8procApi& api, void* lib) -> const char* {
        CORE_DYNLIB_LOOKUP(utf8proc_iterate)
        CORE_DYNLIB_LOOKUP(utf8proc_category)
        CORE_DYNLIB_LOOKUP(utf8proc_charwidth)
        return nullptr;
      });
  return *api;
}

}  // namespace

void loadUnicode() { utf8proc(); }

}  // namespace textfmt

extern "C" {

utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                  utf8proc_int32_t* codepoint) {
  return textfmt::utf8proc().utf8proc_iterate(str, strlen, codepoint);
}

utf8proc_category_t utf8proc_category(utf8proc_int32_t codepoint) {
  return textfmt::utf8proc().utf8proc_category(codepoint);
}

int utf8proc_charwidth(utf8proc_int32_t codepoint) {
  return textfmt::utf8proc().utf8proc_charwidth(codepoint);
}

}  // extern "C"
