/*
 * Turns HTTP responses and local failures into Error records, carries them inside core::error and
 * reads them back. errorFromResponse derives code and message from a response and returns a bare
 * record, which toError can wrap; Wrap and WrapStep build and wrap in one go. AccessDenial finds
 * the record again through firstError and depends on the Status and Body stored in it.
 */
#include "cli/pkg/quorvelclient/errors.h"

#include <algorithm>
#include <cctype>

#include "cli/pkg/quorvelclient/decode.h"

namespace quorvel::client {
namespace {

// Status 429 shares the Network code with everything from 500 up; other unlisted statuses, such as
// 302 or 418, are Generic.
ErrorCode codeForStatus(int status) {
  switch (status) {
    case 401:
    case 403:
      return ErrorCode::Auth;
    case 404:
      return ErrorCode::NotFound;
    case 400:
    case 409:
    case 422:
      return ErrorCode::Validation;
    case 429:
      return ErrorCode::Network;
    default:
      return status >= 500 ? ErrorCode::Network : ErrorCode::Generic;
  }
}

// The decoded body: the object itself, nothing for a literal null, and otherwise (not JSON,
// or JSON that is no object) the raw text under "detail".
std::optional<nlohmann::json> decodeBody(std::string_view body) {
  // An empty body yields an empty object, not nullopt, so the message later falls back to the bare
  // status.
  if (body.empty()) return nlohmann::json::object();
  auto parsed = parseJSON(body);
  if (parsed && parsed->is_null()) return std::nullopt;
  if (parsed && parsed->is_object()) return std::move(*parsed);
  // Keeps the original bytes, since parseJSON repairs only its own copy. A body of [1,2] becomes
  // an object whose "detail" is the text [1,2].
  return nlohmann::json{{"detail", std::string(body)}};
}

// The member `name` (matched exactly, as in a map) when it holds a text; else empty.
std::string textMember(const nlohmann::json& obj, const std::string& name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string_view codeLabel(ErrorCode code) {
  struct Row {
    ErrorCode code;
    std::string_view label;
  };
  static constexpr Row kLabels[] = {
      {ErrorCode::Generic, "error"},
      {ErrorCode::Usage, "usage"},
      {ErrorCode::Auth, "auth"},
      {ErrorCode::NotFound, "not-found"},
      {ErrorCode::Validation, "validation"},
      {ErrorCode::Network, "network"},
  };
  for (const Row& r : kLabels) {
    if (r.code == code) return r.label;
  }
  return {};
}

// A 404 with message "gone" reads "[not-found] gone (HTTP 404) [GET /x]". The request appears only
// alongside a positive status, and only when both Method and URL are set.
std::string Error::text() const {
  std::string_view label = codeLabel(Code);
  std::string out;
  if (!label.empty()) out = "[" + std::string(label) + "] ";
  out += Message;
  if (Status > 0) {
    out += " (HTTP " + std::to_string(Status) + ")";
    if (!Method.empty() && !URL.empty()) out += " [" + Method + " " + URL + "]";
  }
  return out;
}

core::error toError(Error e) {
  // The cause is copied before e is moved from; the order in which call arguments are evaluated
  // would not guarantee that within the one call.
  std::optional<core::error> cause = e.Cause;
  return core::error::with(std::make_shared<const Error>(std::move(e)), std::move(cause));
}

std::string shownCause(const Error& e) {
  if (!e.Cause) return {};
  // A method without a status marks a request that got no response; its cause is shown even when
  // CauseShown is unset.
  bool requestFailed = e.Status == 0 && !e.Method.empty();
  return requestFailed || e.CauseShown ? e.Cause->text() : std::string();
}

core::error Wrap(ErrorCode code, std::string message, std::optional<core::error> cause) {
  Error e;
  e.Code = code;
  e.Message = std::move(message);
  e.Cause = std::move(cause);
  return toError(std::move(e));
}

core::error WrapStep(ErrorCode code, std::string message, core::error cause) {
  Error e;
  e.Code = code;
  e.Message = std::move(message);
  e.Cause = std::move(cause);
  e.CauseShown = true;
  return toError(std::move(e));
}

const Error* firstError(const core::error& err) { return core::find<Error>(err); }

Error errorFromResponse(int status, const core::Headers& headers, std::string_view body) {
  Error e;
  e.Code = codeForStatus(status);
  e.Status = status;
  e.Body = decodeBody(body);

  const std::string plain = "HTTP " + std::to_string(status);
  std::string detail = e.Body ? textMember(*e.Body, "detail") : std::string();
  e.Message = detail.empty() ? plain : detail;
  // Reached when "detail" is missing, empty or not a text. With {"name":["required"]} the message
  // becomes "name: required".
  if (e.Message == plain && e.Body) {
    if (std::string field = firstFieldError(*e.Body); !field.empty()) e.Message = field;
  }
  // Appended last, because the comparison with plain above needs the message unaltered. The header
  // value is used as received.
  if (status == 429) {
    if (std::string ra = headers.get("Retry-After"); !ra.empty()) {
      e.Message += " (retry after " + ra + ")";
    }
  }
  return e;
}

std::string firstFieldError(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  // nlohmann::json iterates in name order, so the first error is the first by name, not by
  // position in the body. Only an array's front element is considered, and empty texts are passed
  // over.
  for (auto it = body.begin(); it != body.end(); ++it) {
    const nlohmann::json& v = it.value();
    const nlohmann::json* text = nullptr;
    if (v.is_string()) text = &v;
    if (v.is_array() && !v.empty() && v.front().is_string()) text = &v.front();
    if (text != nullptr && !text->get_ref<const std::string&>().empty()) {
      return it.key() + ": " + text->get<std::string>();
    }
  }
  return {};
}

Denial AccessDenial(const core::error& err) {
  const Error* e = firstError(err);
  if (e == nullptr || e->Status != 403 || !e->Body || !e->Body->is_object()) return {};
  Denial d;
  d.code = textMember(*e->Body, "code");
  // A 403 without a non-empty text "code" is not reported as a denial, which includes plain-text
  // bodies, stored under "detail" alone.
  if (d.code.empty()) return {};
  d.detail = textMember(*e->Body, "detail");
  d.denied = true;
  return d;
}

}  // namespace quorvel::client
