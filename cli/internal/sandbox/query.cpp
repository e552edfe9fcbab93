/*
 * Splits a raw query string into decoded key/value pairs and keeps them in one ordered list that
 * the lookups scan from front to back. Editing builds a new list and leaves the old one alone, and
 * encoding turns the pairs back into text.
 */
#include "cli/internal/sandbox/query.h"

#include "cli/pkg/textfmt/percent.h"

namespace quorvel::sandbox {
namespace {

// A malformed escape stays as written.
std::string formDecode(std::string_view s) {
  return textfmt::percentDecode(s, textfmt::Plus::blank);
}

}  // namespace

Query Query::parse(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (part.empty()) continue;
    // Splitting comes before decoding, so an escaped separator stays inside its value:
    // search=a%26b gives a&b, not two pairs. Without "=" the whole part is the key and the value
    // is empty.
    std::size_t eq = part.find('=');
    std::string key = formDecode(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : formDecode(part.substr(eq + 1));
    q.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return q;
}

bool Query::has(std::string_view key) const { return first(key).has_value(); }

std::optional<std::string> Query::first(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Query::values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

Query Query::with(std::string_view key, std::optional<std::string> value) const {
  Query q;
  bool placed = false;
  for (const auto& p : pairs_) {
    if (p.first != key) {
      q.pairs_.push_back(p);
    } else if (!placed && value) {
      q.pairs_.emplace_back(p.first, *value);
      placed = true;
    }
  }
  if (!placed && value) q.pairs_.emplace_back(std::string(key), *value);
  return q;
}

std::string Query::encode() const {
  std::string out;
  for (const auto& [k, v] : pairs_) {
    // A written pair adds at least "=", so an empty out means that no pair has been written yet.
    if (!out.empty()) out += '&';
    textfmt::appendFormEncoded(out, k);
    out += '=';
    textfmt::appendFormEncoded(out, v);
  }
  return out;
}

}  // namespace quorvel::sandbox
