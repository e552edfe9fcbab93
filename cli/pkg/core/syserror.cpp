#include "cli/pkg/core/syserror.h"

#include <cctype>
#include <cstring>

namespace core {

std::string errnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in `buf`; strerror is not thread-safe.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return error(std::move(text));
}

}  // namespace core
