// The backend's answers as the API client decodes them: list pages, the signed-in user, the
// MCP access record, error bodies and Retry-After.
//
// Input: a byte choosing the status of an error answer, the Retry-After value, a NUL byte, the
// body. Properties: a decoded page keeps each result's exact text, one per element of the
// array that the JSON parser saw, and re-serialises to a body that decodes to the same page;
// an error answer is classified with a code of 1 to 6 and a message, its body kept when it is
// a JSON object; the ordered parse of a body holds what the plain parse holds, in the same order
// when written out; a Retry-After back-off lies between zero and 30 seconds.
#include <chrono>

#include "cli/pkg/core/headers.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/records.h"
#include "cli/pkg/quorvelclient/retry.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"
#include "fuzz/check.h"

namespace {

using quorvel::client::Page;

bool samePage(const Page& a, const Page& b) {
  return a.Count == b.Count && a.Next == b.Next && a.Previous == b.Previous &&
         a.Results == b.Results;
}

// The page as a paginated object, each result as its raw text.
std::string serialise(const Page& p) {
  std::string out = "{\"count\":" + std::to_string(p.Count) + ",\"next\":";
  textfmt::appendJSONString(out, p.Next, false);
  out += ",\"previous\":";
  textfmt::appendJSONString(out, p.Previous, false);
  out += ",\"results\":[";
  for (std::size_t i = 0; i < p.Results.size(); ++i) {
    if (i > 0) out += ',';
    out += p.Results[i];
  }
  return out + "]}";
}

void checkPage(std::string_view body) {
  auto page = quorvel::client::decodePage(body);
  if (!page) return;
  auto parsed = quorvel::client::parseJSON(textfmt::validUTF8(body));
  FUZZ_CHECK(parsed.has_value(), body);
  const nlohmann::json* results = &*parsed;
  if (!parsed->is_array()) results = quorvel::client::member(*parsed, "results");
  std::size_t want = results != nullptr && results->is_array() ? results->size() : 0;
  FUZZ_CHECK(page->Results.size() == want, body);
  for (std::size_t i = 0; i < want; ++i) {
    auto element = quorvel::client::parseJSON(page->Results[i]);
    FUZZ_CHECK(element && *element == (*results)[i], page->Results[i]);
  }
  std::string again = serialise(*page);
  auto back = quorvel::client::decodePage(again);
  FUZZ_CHECK(back && samePage(*back, *page), again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::text(data, size));
  static constexpr int kStatuses[] = {400, 401, 403, 404, 409, 422, 429, 500, 502, 503, 418, 302};
  int status = kStatuses[in.byte() % std::size(kStatuses)];
  std::string_view retry = in.piece('\0');
  std::string_view body = in.rest();

  checkPage(body);
  (void)quorvel::client::decodeWhoami(body);
  (void)quorvel::client::decodeAccess(body);

  core::Headers headers;
  headers.add("Retry-After", std::string(retry));
  quorvel::client::Error e = quorvel::client::errorFromResponse(status, headers, body);
  FUZZ_CHECK(!quorvel::client::codeLabel(e.Code).empty() && !e.Message.empty(), body);
  auto parsed = quorvel::client::parseJSON(body);
  if (!body.empty() && parsed && parsed->is_object()) FUZZ_CHECK(e.Body == *parsed, body);
  // The ordered parse holds the same value, written out as the same text, or fails alike.
  auto ordered = quorvel::client::parseOrderedJSON(body);
  FUZZ_CHECK(parsed.has_value() == ordered.has_value(), body);
  if (parsed) FUZZ_CHECK(textfmt::toJSON(*parsed) == textfmt::toJSON(*ordered), body);
  if (!parsed) FUZZ_CHECK(parsed.error().text() == ordered.error().text(), body);
  (void)e.text();
  (void)quorvel::client::firstFieldError(e.Body.value_or(nullptr));
  (void)quorvel::client::AccessDenial(quorvel::client::toError(e));

  const auto now = std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + std::chrono::hours{12};
  auto wait = quorvel::client::retryAfter(headers, now);
  FUZZ_CHECK(wait >= std::chrono::milliseconds::zero() && wait <= std::chrono::seconds(30), retry);
  return 0;
}
