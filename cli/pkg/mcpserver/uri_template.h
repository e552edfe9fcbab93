// UriTemplate: RFC 6570 URI templates, the part that resource URIs need.
//
// Supported expressions: simple string expansion `{var}` and reserved expansion `{+var}` with one
// variable each, and form-style query expansion `{?a,b}` with its continuation `{&c}`, which
// must close the template. Other operators, prefix and explode modifiers are refused by parse().
//
// match() is the inverse of expand(): `{var}` matches one or more characters other than "/",
// "?" and "#" (as many as let the rest match), `{+var}` one or more of any character (as few as
// let the rest match, so that a query after it stays the query's), and the query expressions
// match an absent
// query or a query string whose parameters they take by name (parameters they do not name are
// ignored, and a named one that is absent stays unset). Matched values are percent-decoded.
//
// A UriTemplate is immutable; all members are safe to call from many threads.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/core/error.h"

namespace mcpserver {

using UriVars = std::map<std::string, std::string>;

class UriTemplate {
 public:
  static core::result<UriTemplate> parse(std::string_view text);

  const std::string& text() const { return text_; }
  std::string expand(const UriVars& vars) const;
  std::optional<UriVars> match(std::string_view uri) const;

 private:
  struct Part {
    enum Kind { literal, simple, reserved, query } kind;
    std::string text;                // the literal, or the query's leading character
    std::vector<std::string> names;  // the variables of an expression
  };

  UriTemplate() = default;
  // The (part, length of the rest) pairs already known not to match: without them, a template
  // of several expressions backtracks in time exponential in their number.
  using Failures = std::set<std::pair<std::size_t, std::size_t>>;
  bool matchFrom(std::string_view uri, std::size_t part, UriVars& vars, Failures& failed) const;
  bool matchQuery(std::string_view rest, std::size_t part, UriVars& vars) const;

  std::string text_;
  std::vector<Part> parts_;
};

}  // namespace mcpserver
