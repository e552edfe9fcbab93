/*
 * Splits URLs into raw parts and puts them back together: it joins a path to a base URL, turns a
 * link back into a path under that base, encodes query parameters and masks passwords. Parsing
 * checks the text and cuts it without decoding, and escaping happens only when parts are written
 * out, so escapes already present survive a round trip. A fragment is dropped while parsing and
 * has no place among the parts. No state is kept between calls.
 */
#include "cli/pkg/quorvelclient/url.h"

#include <cctype>

#include "cli/pkg/textfmt/percent.h"

namespace quorvel::client {
namespace {

// The parts of a URL as written, without decoding: scheme://authority path?query#fragment.
struct Parts {
  std::string scheme;  // lower case; empty when absent
  bool hasAuthority = false;
  std::string authority;  // userinfo@host:port
  std::string path;
  bool hasQuery = false;
  std::string query;
};

// The cast matters here and in isHex: the <cctype> functions are undefined for a negative char,
// which a byte above 0x7F can be.
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Characters a path segment may hold as they are (RFC 3986 pchar, with "/").
bool pathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool queryChar(char c) { return pathChar(c) || c == '?'; }

// Escapes what `allowed` refuses; a "%" that begins a valid escape is kept as it is.
template <class Allowed>
std::string escapeKeeping(std::string_view s, Allowed allowed) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Only the "%" itself needs this test, as the two hex digits after it pass `allowed` by
    // themselves. So "%2F" stays as it is, while "%zz" becomes "%25zz".
    if (allowed(c) || textfmt::isPercentEscape(s, i)) {
      out += c;
    } else {
      textfmt::appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Checks the host[:port] of an authority: a bracketed IPv6 literal or registered-name
// characters, and a decimal port.
bool validHostPort(std::string_view hp) {
  std::string_view host = hp, port;
  if (!hp.empty() && hp.front() == '[') {
    std::size_t close = hp.find(']');
    if (close == std::string_view::npos) return false;
    host = hp.substr(1, close - 1);
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    for (char c : host) {
      if (!isHex(c) && c != ':' && c != '.' && c != '%') return false;
    }
  } else {
    // Cutting at the last colon leaves any earlier one in the host, where the loop below refuses
    // it: an IPv6 address must be in brackets. An empty port, as in "h:", passes.
    std::size_t colon = hp.rfind(':');
    if (colon != std::string_view::npos) {
      host = hp.substr(0, colon);
      port = hp.substr(colon + 1);
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
      char c = host[i];
      if (c == '%' && !textfmt::isPercentEscape(host, i)) return false;
      if (!isUnreserved(c) && !isSubDelim(c) && c != '%') return false;
    }
  }
  for (char c : port) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Cuts from the outside in: scheme, fragment, query, then authority and path. Without "//" there
// is no authority, so "localhost:8080/x" gives the scheme "localhost" and the path "8080/x".
core::result<Parts> parse(std::string_view s) {
  // Read as unsigned so that bytes from 0x80 up are not taken for negative values below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return core::fail("invalid control character in URL");
  }
  Parts p;
  std::size_t i = 0;
  if (!s.empty() && isAlpha(s[0])) {
    std::size_t j = 1;
    while (j < s.size() &&
           (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) {
      ++j;
    }
    // Without a colon the letters read so far were no scheme, and `i` stays 0 so that they count
    // as the start of the path.
    if (j < s.size() && s[j] == ':') {
      for (std::size_t k = 0; k < j; ++k) {
        p.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
      }
      i = j + 1;
    }
  } else if (!s.empty() && s[0] == ':') {
    return core::fail("missing protocol scheme");
  }
  std::string_view rest = s.substr(i);
  // The fragment goes first because it may hold a "?", which would otherwise be taken for the
  // start of a query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    p.hasQuery = true;
    p.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    p.hasAuthority = true;
    p.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view hostPort = p.authority;
    if (std::size_t at = hostPort.rfind('@'); at != std::string_view::npos) {
      hostPort = hostPort.substr(at + 1);
    }
    if (!validHostPort(hostPort)) return core::fail("invalid host or port in URL");
  }
  p.path = rest;
  return p;
}

// The authority is written as it stands; only path and query are escaped. A "?" with nothing after
// it is left out.
std::string format(const Parts& p) {
  std::string out;
  if (!p.scheme.empty()) out += p.scheme + ":";
  if (p.hasAuthority) out += "//" + p.authority;
  out += escapeKeeping(p.path, pathChar);
  if (p.hasQuery && !p.query.empty()) out += "?" + escapeKeeping(p.query, queryChar);
  return out;
}

std::string_view trimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view trimLeft(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

}  // namespace

core::result<std::string> joinURL(std::string_view base, std::string_view path) {
  auto parts = parse(base);
  if (!parts) return core::fail(parts.error());
  std::string joined =
      std::string(trimRight(parts->path, '/')) + "/" + std::string(trimLeft(path, '/'));
  // parse has already taken "?" and "#" out of the base's path, so the first one found here comes
  // from `path`.
  if (std::size_t cut = joined.find_first_of("?#"); cut != std::string::npos) {
    if (joined[cut] == '?') {
      parts->hasQuery = true;
      parts->query = joined.substr(cut + 1);
    }
    joined.resize(cut);
  }
  parts->path = std::move(joined);
  return format(*parts);
}

std::string nextLinkPath(std::string_view baseURL, std::string_view link) {
  std::string path(link);
  if (link.starts_with("http://") || link.starts_with("https://")) {
    if (auto p = parse(link)) path = p->hasQuery ? p->path + "?" + p->query : p->path;
  }
  auto base = parse(baseURL);
  if (!base) return path;
  std::string_view prefix = trimRight(base->path, '/');
  // The slash after the prefix makes it end on a whole segment: "/sub" is not cut from
  // "/subway/x".
  if (!prefix.empty() && path.starts_with(prefix) && path.size() > prefix.size() &&
      path[prefix.size()] == '/') {
    path.erase(0, prefix.size());
  }
  return path;
}

std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const std::string& v : values) {
      // Each pair writes at least its "=", so `out` is empty only before the first one, even when
      // key and value are empty. A key without values adds nothing.
      if (!out.empty()) out += '&';
      textfmt::appendFormEncoded(out, key);
      out += '=';
      textfmt::appendFormEncoded(out, v);
    }
  }
  return out;
}

std::string withQuery(std::string url, const Query& query) {
  std::string q = encodeQuery(query);
  if (q.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + q;
}

// Empty both when the URL does not parse and when it has no scheme.
std::string urlScheme(std::string_view url) {
  auto p = parse(url);
  return p ? p->scheme : std::string();
}

// Gives the port too when there is one, but never the userinfo.
std::string urlHost(std::string_view url) {
  auto p = parse(url);
  if (!p) return {};
  std::string_view a = p->authority;
  if (std::size_t at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  return std::string(a);
}

std::string redactURL(std::string_view url) {
  auto p = parse(url);
  if (!p || !p->hasAuthority) return std::string(url);
  // The last "@" ends the userinfo, so a password that holds an "@" itself is masked whole.
  std::size_t at = p->authority.rfind('@');
  if (at == std::string::npos) return std::string(url);
  std::size_t colon = p->authority.find(':');
  // A colon after the "@" belongs to the port, so there is no password to mask.
  if (colon == std::string::npos || colon > at) return std::string(url);
  // The authority follows "scheme://" (or "//" without a scheme), unchanged by parse().
  std::size_t start = (p->scheme.empty() ? 0 : p->scheme.size() + 1) + 2;
  std::string out(url);
  out.replace(start + colon + 1, at - colon - 1, "xxxxx");
  return out;
}

std::string escapePath(std::string_view path) { return escapeKeeping(path, pathChar); }

// Unlike escapePath, takes the text as literal: "/" and every "%" are escaped, so "a/b%20" becomes
// "a%2Fb%2520" and stays one segment.
std::string escapePathSegment(std::string_view segment) {
  std::string out;
  for (char c : segment) {
    if (isUnreserved(c) || std::string_view("$&+,;=:@").find(c) != std::string_view::npos) {
      out += c;
    } else {
      textfmt::appendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace quorvel::client
