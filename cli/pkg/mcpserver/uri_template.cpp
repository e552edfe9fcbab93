/*
 * Parses a URI template into an ordered list of parts, then runs that list both ways: filling in
 * variables to build a URI, and taking a URI apart to recover them. Parsing settles the rules the
 * other two rely on: an expression outside a query holds exactly one name, and a query, if
 * present, is the last part. Matching recurses part by part and backtracks over how much text a
 * variable takes.
 */
#include "cli/pkg/mcpserver/uri_template.h"

#include <fmt/format.h>

#include <cctype>

#include "cli/pkg/textfmt/percent.h"

namespace mcpserver {
namespace {

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isReserved(unsigned char c) {
  static constexpr std::string_view chars = ":/?#[]@!$&'()*+,;=";
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// With keepReserved, reserved characters and existing escapes pass through: "%20" stays "%20",
// because its '%' is copied and its digits are unreserved. Without it that '%' is escaped too,
// giving "%2520".
std::string encode(std::string_view value, bool keepReserved) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    bool triplet = keepReserved && textfmt::isPercentEscape(value, i);
    if (isUnreserved(c) || (keepReserved && isReserved(c)) || triplet) {
      out += static_cast<char>(c);
    } else {
      textfmt::appendPercentEscape(out, c);
    }
  }
  return out;
}

bool isVarChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '%';
}

// A literal character that a template may hold as it is.
bool isLiteralChar(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return false;
  static constexpr std::string_view refused = "\"'<>\\^`{|}";
  return refused.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

core::result<UriTemplate> UriTemplate::parse(std::string_view text) {
  UriTemplate t;
  t.text_ = std::string(text);
  auto bad = [&](std::string_view why) {
    return core::fail(fmt::format("URI template \"{}\": {}", text, why));
  };
  bool sawQuery = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      if (sawQuery) return bad("nothing may follow a query expression");
      if (!isLiteralChar(static_cast<unsigned char>(text[i]))) {
        return bad(fmt::format("character {:?} is not allowed", text[i]));
      }
      if (t.parts_.empty() || t.parts_.back().kind != Part::literal) {
        t.parts_.push_back({Part::literal, "", {}});
      }
      t.parts_.back().text += text[i++];
      continue;
    }
    std::size_t close = text.find('}', i);
    if (close == std::string_view::npos) return bad("unclosed expression");
    std::string_view body = text.substr(i + 1, close - i - 1);
    i = close + 1;
    if (body.find('{') != std::string_view::npos) return bad("nested expression");
    Part part{Part::simple, "", {}};
    if (!body.empty() && !isVarChar(body[0])) {
      switch (body[0]) {
        case '+':
          part.kind = Part::reserved;
          break;
        case '?':
        case '&':
          part.kind = Part::query;
          part.text = std::string(1, body[0]);
          break;
        default:
          return bad(fmt::format("operator {:?} is not supported", body[0]));
      }
      body.remove_prefix(1);
    }
    std::size_t start = 0;
    // The bound is <= so that an empty body or a trailing comma still yields an empty name and is
    // refused: in "{?a,}" the names are "a,", start becomes 2, and the last round finds nothing.
    while (start <= body.size()) {
      std::size_t comma = body.find(',', start);
      std::string_view name =
          body.substr(start, comma == std::string_view::npos ? body.npos : comma - start);
      if (name.empty()) return bad("empty variable name");
      for (char c : name) {
        if (c == '*' || c == ':') return bad("modifiers are not supported");
        if (!isVarChar(c)) return bad(fmt::format("character {:?} in a variable name", c));
      }
      part.names.emplace_back(name);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (part.kind != Part::query && part.names.size() != 1) {
      return bad("only query expressions may name more than one variable");
    }
    if (sawQuery && part.kind != Part::query) return bad("nothing may follow a query expression");
    if (part.kind == Part::query) {
      // "{?a}{&b}" is one query: the continuation adds names to it.
      if (sawQuery) {
        auto& q = t.parts_.back();
        q.names.insert(q.names.end(), part.names.begin(), part.names.end());
        continue;
      }
      sawQuery = true;
    }
    t.parts_.push_back(std::move(part));
  }
  return t;
}

std::string UriTemplate::expand(const UriVars& vars) const {
  std::string out;
  for (const auto& part : parts_) {
    switch (part.kind) {
      case Part::literal:
        out += part.text;
        break;
      case Part::simple:
      case Part::reserved:
        if (auto it = vars.find(part.names[0]); it != vars.end()) {
          out += encode(it->second, part.kind == Part::reserved);
        }
        break;
      case Part::query: {
        char lead = part.text[0];
        for (const auto& name : part.names) {
          auto it = vars.find(name);
          if (it == vars.end()) continue;
          out += lead;
          // Changes only once a variable has been written, so "{?a,b}" with only b = 1 gives
          // "?b=1".
          lead = '&';
          out += name + "=" + encode(it->second, false);
        }
        break;
      }
    }
  }
  return out;
}

std::optional<UriVars> UriTemplate::match(std::string_view uri) const {
  UriVars vars;
  Failures failed;
  if (!matchFrom(uri, 0, vars, failed)) return std::nullopt;
  return vars;
}

bool UriTemplate::matchFrom(std::string_view uri, std::size_t index, UriVars& vars,
                            Failures& failed) const {
  if (index == parts_.size()) return uri.empty();
  // The uri passed down is always a suffix of the same string, so part index and remaining length
  // identify a position, and failure there does not depend on vars. Without this, adjacent
  // variables would retry the same splits many times over.
  if (failed.contains({index, uri.size()})) return false;
  const Part& part = parts_[index];
  auto fail = [&] {
    failed.emplace(index, uri.size());
    return false;
  };
  switch (part.kind) {
    case Part::literal:
      if (!uri.starts_with(part.text)) return false;
      return matchFrom(uri.substr(part.text.size()), index + 1, vars, failed);
    case Part::query:
      return matchQuery(uri, index, vars);
    case Part::simple:
    case Part::reserved: {
      auto take = [&](std::size_t n) {
        if (!matchFrom(uri.substr(n), index + 1, vars, failed)) return false;
        // Stored only after the rest has matched, so an abandoned split leaves nothing in vars.
        // Captures therefore land from right to left, and the leftmost use of a repeated name
        // wins: "{a}/{a}" on "x/y" gives a = x.
        vars[part.names[0]] = textfmt::percentDecode(uri.substr(0, n));
        return true;
      };
      if (part.kind == Part::reserved) {
        // As little as lets the rest match, so that a query after it stays the query's.
        for (std::size_t n = 1; n <= uri.size(); ++n) {
          // For "{+path}{?q}" on "a/b?q=1", n = 1 and 2 leave text that does not begin with '?',
          // and n = 3 leaves "?q=1". Longest first would take all seven characters, since a query
          // also matches empty text.
          if (take(n)) return true;
        }
        return fail();
      }
      std::size_t longest = std::min(uri.size(), uri.find_first_of("/?#"));
      // For "{name}.{ext}" on "a.b.c", five and four characters fail, then "a.b" leaves ".c" and
      // matches. A value needs at least one character, so longest = 0 fails at once.
      for (std::size_t n = longest; n >= 1; --n) {
        if (take(n)) return true;
      }
      return fail();
    }
  }
  return false;
}

bool UriTemplate::matchQuery(std::string_view rest, std::size_t index, UriVars& vars) const {
  const Part& part = parts_[index];
  // Query variables are optional: a URI that ends here matches and leaves them unset.
  if (rest.empty()) return true;
  if (rest[0] != part.text[0]) return false;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Decoding comes after the splits, so an escaped '&' or '=' stays inside its name or value.
    std::string name = textfmt::percentDecode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? "" : textfmt::percentDecode(pair.substr(eq + 1));
    for (const auto& n : part.names) {
      // The first occurrence of a key wins, and keys the template does not name are ignored.
      if (n == name && !vars.contains(n)) vars[n] = std::move(value);
    }
  }
  return true;
}

}  // namespace mcpserver
