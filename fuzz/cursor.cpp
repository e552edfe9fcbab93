// The paging cursor that MCP callers hand back to the list tools.
//
// Properties: a text that decodes re-encodes to a canonical text that decodes to the same
// cursor, and a canonical text re-encodes to itself; Base64 that decodes re-encodes to the same
// text unless its last character carries bits that the decoder drops; a position accepted
// against a query is a page of 1 or more at an offset of 0 or more, made for that query.
#include "cli/internal/mcp/cursor.h"
#include "cli/pkg/textfmt/base64.h"
#include "fuzz/check.h"

namespace {

using quorvel::mcp::cursor;

bool same(const cursor& a, const cursor& b) {
  return a.Page == b.Page && a.Query == b.Query && a.Offset == b.Offset;
}

// Whether the last character of unpadded Base64 holds only bits of the decoded bytes.
bool canonicalTail(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (text.empty() || text.size() % 4 == 0) return true;
  auto v = kAlphabet.find(text.back());
  return text.size() % 4 == 2 ? (v & 0x0f) == 0 : (v & 0x03) == 0;
}

core::result<std::string> urlDecode(std::string_view text) {
  return textfmt::base64Decode(text, textfmt::Base64Alphabet::url);
}

std::string urlEncode(std::string_view bytes) {
  return textfmt::base64Encode(bytes, textfmt::Base64Alphabet::url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s = fuzz::text(data, size);

  if (auto raw = urlDecode(s)) {
    std::string again = urlEncode(*raw);
    FUZZ_CHECK(urlDecode(again) == *raw, s);
    if (canonicalTail(s)) FUZZ_CHECK(again == s, s);
  }
  // Any bytes encode to text that decodes to them.
  FUZZ_CHECK(urlDecode(urlEncode(s)) == std::string(s), s);

  if (auto c = quorvel::mcp::decodeCursor(s)) {
    std::string canonical = quorvel::mcp::encodeCursor(*c);
    auto back = quorvel::mcp::decodeCursor(canonical);
    FUZZ_CHECK(back && same(*back, *c), canonical);
    FUZZ_CHECK(quorvel::mcp::encodeCursor(*back) == canonical, canonical);
  }

  const quorvel::client::Query query = {{"filter", {"client=3"}}, {"rows", {"20"}}};
  if (auto pos = quorvel::mcp::decodeCursorPosition(s, query)) {
    FUZZ_CHECK(pos->Page >= 1 && pos->Offset >= 0, s);
    FUZZ_CHECK(s.empty() || pos->Fingerprint == quorvel::mcp::queryFingerprint(query), s);
    quorvel::client::Query applied = query;
    auto page = quorvel::mcp::applyCursor(applied, s);
    FUZZ_CHECK(page && *page == pos->Page, s);
  }
  return 0;
}
