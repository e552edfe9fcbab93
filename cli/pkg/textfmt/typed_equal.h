// Equality of JSON values that also tells their types apart, for checks of readers and writers:
// nlohmann's operator== holds an unsigned 1, a signed 1 and 1.0 equal.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace textfmt {

// Equal values of equal types throughout: an unsigned 1 is not a signed 1 nor 1.0.
inline bool sameTyped(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key()) || !sameTyped(it.value(), b[it.key()])) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameTyped(a[i], b[i])) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

}  // namespace textfmt
