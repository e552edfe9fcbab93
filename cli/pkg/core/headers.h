// Headers: an ordered list of HTTP header fields with case-insensitive look-up.
//
// Order and repeats are kept as received or added; names compare without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/core/ascii.h"

namespace core {

class Headers {
 public:
  using entry = std::pair<std::string, std::string>;

  // The first value of `name`, or empty text.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<entry> entries_;
};

}  // namespace core
