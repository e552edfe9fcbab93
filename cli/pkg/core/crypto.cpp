/*
 * Computes SHA-256 digests and random bytes through a table of function pointers that is filled on
 * first use and then shared. sha256Hex and randomBytes fetch the table and check its error text
 * before touching a pointer, because the pointers stay null when loading fails. lowerHex needs no
 * library and also renders the digest.
 */
#include "cli/pkg/core/crypto.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

#include "cli/pkg/core/dynlib.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace core {
namespace {

#define CORE_CRYPTO_FUNCTIONS(X) X(EVP_Digest) X(EVP_sha256) X(RAND_bytes)

struct CryptoApi {
  static constexpr const char* kLibrary = "libcrypto.so.3";
// Taking the type from the OpenSSL declaration keeps each pointer's signature in step with the
// header, and since decltype does not evaluate its operand, the program gets no link-time
// reference to the function.
#define CORE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  CORE_CRYPTO_FUNCTIONS(CORE_CRYPTO_MEMBER)
#undef CORE_CRYPTO_MEMBER
  std::string error;
};

// Never destroyed: threads may still call in while the program exits.
const CryptoApi& crypto() {
  static const CryptoApi* const api =
      new CryptoApi(loadLibrary<CryptoApi>([](CryptoApi& api, void* lib) -> const char* {
        CORE_CRYPTO_FUNCTIONS(CORE_DYNLIB_LOOKUP)
        return nullptr;
      }));
  return *api;
}

}  // namespace

result<std::string> sha256Hex(std::string_view bytes) {
  const CryptoApi& api = crypto();
  if (!api.error.empty()) return fail(api.error);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (api.EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, api.EVP_sha256(),
                     nullptr) != 1) {
    return fail("SHA-256 digest failed");
  }
  return lowerHex(std::span(digest.data(), length));
}

result<void> randomBytes(std::span<unsigned char> out) {
  const CryptoApi& api = crypto();
  if (!api.error.empty()) return fail(api.error);
  while (!out.empty()) {
    // RAND_bytes counts in int, so a span longer than INT_MAX is filled over several calls; an
    // empty span makes no call and succeeds.
    int n = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    if (api.RAND_bytes(out.data(), n) != 1) return fail("no random bytes to be had");
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string lowerHex(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    // High nibble first: 0xa5 gives 'a' (10), then '5'.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace core
