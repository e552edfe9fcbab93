// crypto: SHA-256 digests and random bytes, from libcrypto loaded when first called.
//
// libcrypto is not linked to the program: the first call here opens libcrypto.so.3 and looks up
// the few functions used, once, so commands that need neither a digest nor random bytes start
// without loading it. When it cannot be loaded, each function fails with the loader's reason.
// Pure apart from that one load; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"

namespace core {

// The 64 lower-case hex digits of the SHA-256 digest of `bytes`.
result<std::string> sha256Hex(std::string_view bytes);

// Fills `out` with bytes from the cryptographic random generator.
result<void> randomBytes(std::span<unsigned char> out);

// Two lower-case hex digits for each byte, in order.
std::string lowerHex(std::span<const unsigned char> bytes);

}  // namespace core
