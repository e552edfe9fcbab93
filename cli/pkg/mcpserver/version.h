// Protocol revisions the server speaks.
//
// Legacy revisions are negotiated once per connection by `initialize`; modern (stateless)
// revisions are named on every request in params._meta. One server serves both at once.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mcpserver {

inline constexpr std::string_view kLatestModernVersion = "2026-07-28";
inline constexpr std::string_view kLatestLegacyVersion = "2025-11-25";

// Every supported revision, newest first: the modern ones, then the legacy ones.
std::span<const std::string> supportedVersions();

bool isModernVersion(std::string_view version);
bool isLegacyVersion(std::string_view version);
inline bool isSupportedVersion(std::string_view v) {
  return isModernVersion(v) || isLegacyVersion(v);
}

// The legacy revision to answer an `initialize` that asks for `requested`: the same one when it
// is supported, else the latest legacy revision.
std::string_view negotiateLegacyVersion(std::string_view requested);

// The one revision whose receivers must accept JSON-RPC batches: 2025-03-26 added them, and the
// next revision took them out again.
inline constexpr std::string_view kBatchVersion = "2025-03-26";
inline bool hasBatches(std::string_view version) { return version == kBatchVersion; }

}  // namespace mcpserver
