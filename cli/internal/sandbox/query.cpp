#include "cli/internal/sandbox/query.h"

#include <cctype>

namespace quorvel::sandbox {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void formEncode(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

Query Query::parse(std::string_view raw) {
  Query q;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (part.empty()) continue;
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
    if (!out.empty()) out += '&';
    formEncode(out, k);
    out += '=';
    formEncode(out, v);
  }
  return out;
}

}  // namespace quorvel::sandbox
