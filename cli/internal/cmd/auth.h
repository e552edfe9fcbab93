// Login and token helpers of the `auth` commands.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

// Writes the prompt, reads one line (echo off when `inFd` is a terminal) and trims it. End of
// input before any line gives an empty token; a line over 1 MiB is an error.
core::result<std::string> promptToken(std::ostream& prompt, std::istream& in, int inFd);

// The first eight characters of the lowercase hexadecimal SHA-256 of the token.
std::string tokenFingerprint(const std::string& token);

// The `auth` group: login, logout, whoami, token and status.
std::unique_ptr<Command> newAuthCmd(Globals g);

}  // namespace quorvel::cmd
