// Standard input as the commands read it: the --data payload and the token prompt.
//
// With a descriptor (the program passes 0) the bytes come straight from it, so that input that
// cannot be read (a directory, a closed descriptor) fails with the system's reason instead of
// passing for the end of input; a descriptor left in non-blocking mode is waited on. Without
// one (fd < 0, as in tests) the std::istream is read, and its bad bit is the failure. Error
// texts are the bare reason ("is a directory").
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "cli/pkg/core/error.h"

namespace quorvel::cmd {

// Everything up to the end of input; an error once more than `max` bytes have come.
core::result<std::string> readInput(std::istream& in, int fd, std::size_t max = SIZE_MAX);

// One line without its line feed; nothing at the end of input before any byte; an error for a
// line longer than `max` bytes. Input past the line may be consumed.
core::result<std::optional<std::string>> readInputLine(std::istream& in, int fd, std::size_t max);

}  // namespace quorvel::cmd
