// decimal: the money and quantity texts of backend records and callers' arguments.
//
// Properties: a plain-form text written back with as many places as it has reads back as the
// same value; what `parse` reads, `parseNumber` reads alike; a rounded value is within half a
// unit of the last place of the value, both roundings agree except on ties, and its text reads
// back; a finite double converts exactly.
#include <cmath>
#include <cstring>

#include "cli/pkg/decimal/decimal.h"
#include "fuzz/check.h"

namespace {

std::size_t placesOf(std::string_view s) {
  auto dot = s.find('.');
  return dot == std::string_view::npos ? 0 : s.size() - dot - 1;
}

void checkRounding(const mpq_class& v, int places) {
  mpq_class unit(1);
  for (int i = 0; i < places; ++i) unit /= 10;
  for (auto r : {decimal::Rounding::halfAwayFromZero, decimal::Rounding::halfEven}) {
    std::string text = decimal::format(v, places, r);
    auto back = decimal::parse(text);
    FUZZ_CHECK(back.has_value(), text);
    FUZZ_CHECK(placesOf(text) == static_cast<std::size_t>(places), text);
    mpq_class diff = abs(*back - v);
    FUZZ_CHECK(diff * 2 <= unit, text);
    FUZZ_CHECK(!(text.starts_with("-") && *back == 0), text);
  }
  std::string away = decimal::format(v, places, decimal::Rounding::halfAwayFromZero);
  std::string even = decimal::format(v, places, decimal::Rounding::halfEven);
  if (away != even) FUZZ_CHECK(abs(*decimal::parse(away) - v) * 2 == unit, away + " " + even);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::text(data, size));
  const int places = in.byte() % 12;
  std::string_view s = in.rest();

  if (auto v = decimal::parse(s)) {
    std::size_t exact = placesOf(s);
    if (exact <= 64) {
      std::string text = decimal::format(*v, static_cast<int>(exact));
      auto back = decimal::parse(text);
      FUZZ_CHECK(back && *back == *v, text);
    }
    auto n = decimal::parseNumber(s);
    FUZZ_CHECK(n && *n == *v, s);
  }
  if (auto v = decimal::parseNumber(s)) checkRounding(*v, places);
  if (s.size() >= sizeof(double)) {
    double d;
    std::memcpy(&d, s.data(), sizeof d);
    auto v = decimal::fromDouble(d);
    FUZZ_CHECK(v.has_value() == std::isfinite(d), s);
    if (v) {
      FUZZ_CHECK(v->get_d() == d, s);
      checkRounding(*v, places);
    }
  }
  return 0;
}
