// Query: the decoded query string of one request, as an ordered list of key/value pairs.
//
// `parse` form-decodes the raw text after "?" ("+" is a blank, %XX a byte; a malformed escape
// stays as written). Keys keep their brackets ("client-ids[]", "date[from]"); repeated keys keep
// every value in order. `encode` writes pairs back in form encoding, for the paging links. A
// plain value type: copy it freely; no member throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::sandbox {

class Query {
 public:
  using Pair = std::pair<std::string, std::string>;

  static Query parse(std::string_view raw);

  bool has(std::string_view key) const;
  std::optional<std::string> first(std::string_view key) const;
  std::vector<std::string> values(std::string_view key) const;
  const std::vector<Pair>& pairs() const { return pairs_; }

  // A copy with every `key` removed and, when `value` is given, one `key=value` put where the
  // first one stood (or at the end).
  Query with(std::string_view key, std::optional<std::string> value) const;

  // Form encoding: letters, digits and -_.~ as they are, a blank as +, other bytes as %XX.
  std::string encode() const;

 private:
  std::vector<Pair> pairs_;
};

}  // namespace quorvel::sandbox
