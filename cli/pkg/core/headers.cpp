/*
 * Keeps header fields in one list and answers each look-up by scanning it from the front,
 * comparing names with iequals. Nothing is indexed, so repeated names simply stay as separate
 * entries.
 */
#include "cli/pkg/core/headers.h"

#include <algorithm>

namespace core {

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (iequals(k, name)) return v;
  }
  // An absent field and one with an empty value look the same here; has() tells them apart.
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const entry& e) { return iequals(e.first, name); });
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Removal comes first because add takes the name by move; the new field lands at the end of the
  // list, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const entry& e) { return iequals(e.first, name); });
}

}  // namespace core
