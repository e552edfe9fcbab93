/*
 * Keeps the lists of modern and legacy protocol revisions and answers membership and negotiation
 * from them.
 */
#include "cli/pkg/mcpserver/version.h"

#include <algorithm>
#include <array>

namespace mcpserver {
namespace {

const std::array<std::string, 1> kModern = {"2026-07-28"};
const std::array<std::string, 4> kLegacy = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

}  // namespace

std::span<const std::string> supportedVersions() {
  // Static because the returned span only points at these strings. A revision added to either list
  // must be added here too.
  static const std::array<std::string, 5> all = {kModern[0], kLegacy[0], kLegacy[1], kLegacy[2],
                                                 kLegacy[3]};
  return all;
}

bool isModernVersion(std::string_view v) {
  return std::find(kModern.begin(), kModern.end(), v) != kModern.end();
}

bool isLegacyVersion(std::string_view v) {
  return std::find(kLegacy.begin(), kLegacy.end(), v) != kLegacy.end();
}

std::string_view negotiateLegacyVersion(std::string_view requested) {
  // This view is the caller's own text and lives no longer than it.
  if (isLegacyVersion(requested)) return requested;
  return kLatestLegacyVersion;
}

}  // namespace mcpserver
