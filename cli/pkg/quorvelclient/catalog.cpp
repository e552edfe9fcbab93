/*
 * Derives record paths and search-type lookups from kRows, so a new row needs no change here.
 */
#include "cli/pkg/quorvelclient/catalog.h"

#include <vector>

namespace quorvel::catalog {

std::string itemPath(Kind k, std::int64_t id) { return itemPathEscaped(k, std::to_string(id)); }

std::string itemPathEscaped(Kind k, std::string_view escapedId) {
  std::string out(recordBase(k));
  out += escapedId;
  out += '/';
  return out;
}

std::optional<Kind> bySearchType(std::string_view type) {
  for (const Row& r : kRows) {
    // Rows that search does not resolve have an empty searchType; without the first test an empty
    // `type` would match invoices.
    if (!type.empty() && r.searchType == type) return r.kind;
  }
  return std::nullopt;
}

std::span<const Kind> searchKinds() {
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (const Row& r : kRows) {
      if (!r.searchType.empty()) out.push_back(r.kind);
    }
    return out;
  }();
  return kinds;
}

}  // namespace quorvel::catalog
