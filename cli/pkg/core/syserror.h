// syserror: the failure of a system call as an error, worded the way our messages are.
//
// The texts come from the C library for errno values, with the first letter in lower case
// ("no space left on device"). Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace core {

// The text for errno `err`: "no space left on device".
std::string errnoText(int err);

// "op path: text", as in "write /home/u/file: no space left on device".
error sysError(std::string_view op, std::string_view path, int err);

}  // namespace core
