// URI templates of resources, and the URIs of callers' resources/read requests matched
// against them.
//
// Input: the template, a NUL byte, the URI. Properties: a match binds only the template's own
// variables; a template with one simple expression (and any literals and query) gives back the
// values it expanded from, whatever they are, when its expansion is matched.
#include <set>

#include "cli/pkg/mcpserver/uri_template.h"
#include "fuzz/check.h"

namespace {

// The variable names of a template's expressions, and how many are simple or reserved ones.
struct Names {
  std::set<std::string> all;
  int path = 0;
  bool reserved = false;
};

Names namesOf(std::string_view t) {
  Names out;
  for (std::size_t i = t.find('{'); i != std::string_view::npos; i = t.find('{', i + 1)) {
    std::size_t close = t.find('}', i);
    std::string_view body = t.substr(i + 1, close - i - 1);
    bool query = !body.empty() && (body[0] == '?' || body[0] == '&');
    if (!body.empty() && (body[0] == '+' || query)) {
      out.reserved = out.reserved || body[0] == '+';
      body.remove_prefix(1);
    }
    if (!query) ++out.path;
    for (std::size_t start = 0;;) {
      std::size_t comma = body.find(',', start);
      out.all.emplace(
          body.substr(start, comma == std::string_view::npos ? body.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::text(data, size));
  std::string_view text = in.piece('\0');
  std::string_view uri = in.rest();
  auto t = mcpserver::UriTemplate::parse(text);
  if (!t) return 0;
  Names names = namesOf(text);

  auto vars = t->match(uri);
  if (vars) {
    for (const auto& [name, value] : *vars) FUZZ_CHECK(names.all.contains(name), name);
  }

  // One simple expression: its value, taken from the URI's bytes, must come back whole.
  if (names.path == 1 && !names.reserved && !uri.empty()) {
    std::string name;
    for (const auto& n : names.all) {
      if (text.find("{" + n + "}") != std::string_view::npos) name = n;
    }
    if (name.empty() || name.find('%') != std::string::npos) return 0;
    mcpserver::UriVars want = {{name, std::string(uri)}};
    std::string expanded = t->expand(want);
    auto got = t->match(expanded);
    FUZZ_CHECK(got && got->count(name) == 1 && got->at(name) == want.at(name), expanded);
  }
  return 0;
}
