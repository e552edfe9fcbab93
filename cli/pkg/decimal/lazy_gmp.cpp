#include "cli/pkg/decimal/lazy_gmp.h"

#include <cstddef>
#include <string>

#include "cli/pkg/core/dynlib.h"

// The definitions below take the names GMP exports (gmp.h maps mpz_init and the rest onto them)
// and must not be exported from the program. gmp.h defines a few of them inline, for inlining
// only: its own switches leave those out here, as GMP does where it defines them itself.
#define __GMP_FORCE_mpq_abs 1
#define __GMP_FORCE_mpz_neg 1
#pragma GCC visibility push(hidden)
#include <gmp.h>
#pragma GCC visibility pop

namespace decimal {
namespace {

// GMP's functions that the programs call, optimised or not (an unoptimised build calls some that
// gmp.h otherwise inlines), each with its parameters and the arguments that pass them on: X for
// most, N for those gmp.h declares noexcept.
// clang-format off
#define DECIMAL_GMP_FUNCTIONS(X, N) \
  N(void, __gmp_get_memory_functions, (void* (**alloc)(size_t), \
    void* (**realloc)(void*, size_t, size_t), void (**free)(void*, size_t)), (alloc, realloc, free)) \
  X(void, __gmpq_abs, (mpq_ptr r, mpq_srcptr a), (r, a)) \
  X(void, __gmpq_add, (mpq_ptr r, mpq_srcptr a, mpq_srcptr b), (r, a, b)) \
  X(void, __gmpq_canonicalize, (mpq_ptr q), (q)) \
  X(void, __gmpq_clear, (mpq_ptr q), (q)) \
  X(int, __gmpq_cmp, (mpq_srcptr a, mpq_srcptr b), (a, b)) \
  X(int, __gmpq_cmp_si, (mpq_srcptr a, long n, unsigned long d), (a, n, d)) \
  X(void, __gmpq_div, (mpq_ptr r, mpq_srcptr a, mpq_srcptr b), (r, a, b)) \
  N(int, __gmpq_equal, (mpq_srcptr a, mpq_srcptr b), (a, b)) \
  X(void, __gmpq_init, (mpq_ptr q), (q)) \
  X(void, __gmpq_mul, (mpq_ptr r, mpq_srcptr a, mpq_srcptr b), (r, a, b)) \
  X(void, __gmpq_set, (mpq_ptr r, mpq_srcptr a), (r, a)) \
  X(void, __gmpq_set_d, (mpq_ptr r, double d), (r, d)) \
  X(void, __gmpq_set_z, (mpq_ptr r, mpz_srcptr a), (r, a)) \
  X(void, __gmpq_sub, (mpq_ptr r, mpq_srcptr a, mpq_srcptr b), (r, a, b)) \
  X(void, __gmpz_add, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b)) \
  X(void, __gmpz_add_ui, (mpz_ptr r, mpz_srcptr a, unsigned long b), (r, a, b)) \
  X(void, __gmpz_clear, (mpz_ptr z), (z)) \
  N(int, __gmpz_cmp, (mpz_srcptr a, mpz_srcptr b), (a, b)) \
  N(int, __gmpz_cmp_si, (mpz_srcptr a, signed long b), (a, b)) \
  X(void, __gmpz_fdiv_qr, (mpz_ptr q, mpz_ptr r, mpz_srcptr n, mpz_srcptr d), (q, r, n, d)) \
  X(char*, __gmpz_get_str, (char* s, int base, mpz_srcptr z), (s, base, z)) \
  N(void, __gmpz_init, (mpz_ptr z), (z)) \
  X(void, __gmpz_init_set, (mpz_ptr r, mpz_srcptr a), (r, a)) \
  X(void, __gmpz_init_set_si, (mpz_ptr r, signed long a), (r, a)) \
  X(int, __gmpz_init_set_str, (mpz_ptr r, const char* s, int base), (r, s, base)) \
  X(void, __gmpz_init_set_ui, (mpz_ptr r, unsigned long a), (r, a)) \
  X(void, __gmpz_mul_2exp, (mpz_ptr r, mpz_srcptr a, mp_bitcnt_t n), (r, a, n)) \
  X(void, __gmpz_mul_si, (mpz_ptr r, mpz_srcptr a, long b), (r, a, b)) \
  X(void, __gmpz_mul_ui, (mpz_ptr r, mpz_srcptr a, unsigned long b), (r, a, b)) \
  X(void, __gmpz_neg, (mpz_ptr r, mpz_srcptr a), (r, a)) \
  X(void, __gmpz_set, (mpz_ptr r, mpz_srcptr a), (r, a)) \
  X(void, __gmpz_set_si, (mpz_ptr r, signed long a), (r, a)) \
  X(void, __gmpz_set_ui, (mpz_ptr r, unsigned long a), (r, a)) \
  X(void, __gmpz_tdiv_q, (mpz_ptr q, mpz_srcptr n, mpz_srcptr d), (q, n, d)) \
  X(void, __gmpz_ui_pow_ui, (mpz_ptr r, unsigned long b, unsigned long e), (r, b, e))
// clang-format on

#define DECIMAL_GMP_MEMBER(Ret, name, params, args) decltype(&::name) name = nullptr;
struct GmpApi {
  static constexpr const char* kLibrary = "libgmp.so.10";
  DECIMAL_GMP_FUNCTIONS(DECIMAL_GMP_MEMBER, DECIMAL_GMP_MEMBER)
  std::string error;
};
#undef DECIMAL_GMP_MEMBER

// Never destroyed: values may be freed while the program exits.
const GmpApi& gmp() {
  static const GmpApi* const api =
      core::requireLibrary<GmpApi>([](GmpApi& api, void* lib) -> const char* {
#define DECIMAL_GMP_LOOKUP(Ret, name, params, args) CORE_DYNLIB_LOOKUP(name)
        DECIMAL_GMP_FUNCTIONS(DECIMAL_GMP_LOOKUP, DECIMAL_GMP_LOOKUP)
#undef DECIMAL_GMP_LOOKUP
        return nullptr;
      });
  return *api;
}

}  // namespace

void loadGMP() { gmp(); }

}  // namespace decimal

using decimal::gmp;

// Each definition calls GMP's own function of the same name.
#define DECIMAL_GMP_FORWARD(Ret, name, params, args) \
  Ret name params { return gmp().name args; }
#define DECIMAL_GMP_FORWARD_NOEXCEPT(Ret, name, params, args) \
  Ret name params noexcept { return gmp().name args; }

extern "C" {

DECIMAL_GMP_FUNCTIONS(DECIMAL_GMP_FORWARD, DECIMAL_GMP_FORWARD_NOEXCEPT)

}  // extern "C"
