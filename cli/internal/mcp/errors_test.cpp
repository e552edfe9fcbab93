/*
 * Feeds errors of several kinds through toolError and compares the resulting JSON text literally,
 * so member order, escaping and left-out members are all fixed. A small helper builds API errors
 * that look like failed requests. Further tests cover when a cause appears in the details and what
 * happens to errors that are already ToolErrors or hold details of the wrong type.
 */
#include "cli/internal/mcp/errors.h"

#include <gtest/gtest.h>

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

using client::ErrorCode;

// Method and URL are filled in so that the error counts as one from a request. With status 0 and a
// cause it then stands for a request without a response, whose cause is shown.
client::Error api(ErrorCode code, int status, std::string message,
                  std::optional<nlohmann::json> body = std::nullopt) {
  client::Error e;
  e.Code = code;
  e.Status = status;
  e.Message = std::move(message);
  e.Method = "GET";
  e.URL = "http://h/api/x/";
  e.Body = std::move(body);
  return e;
}

TEST(ToolErrorTest, FromErrorsOfEveryKind) {
  struct Case {
    core::error in;
    std::string text;
  } cases[] = {
      {client::toError(
           api(ErrorCode::NotFound, 404, "Not found.", nlohmann::json{{"detail", "Not found."}})),
       R"({"error":{"code":"not_found","message":"Not found.","status":404,"details":{"detail":"Not found."}}})"},
      {client::toError(api(ErrorCode::Network, 0, "request failed")),
       R"({"error":{"code":"network","message":"request failed"}})"},
      {client::toError(api(ErrorCode::Generic, 418, "HTTP 418", nlohmann::json::object())),
       R"({"error":{"code":"error","message":"HTTP 418","status":418}})"},
      {core::error::wrap("list",
                         client::toError(api(ErrorCode::Validation, 400, "name: <required> & more",
                                             nlohmann::json{{"z", 1}, {"a", "<"}}))),
       R"({"error":{"code":"validation","message":"name: \u003crequired\u003e \u0026 more","status":400,"details":{"a":"\u003c","z":1}}})"},
      {client::Wrap(ErrorCode::Usage, "bad id"),
       R"({"error":{"code":"usage","message":"bad id"}})"},
      {client::Wrap(ErrorCode::Auth, "denied"), R"({"error":{"code":"auth","message":"denied"}})"},
      {core::error("factory failed: no token"),
       R"({"error":{"code":"error","message":"factory failed: no token"}})"},
  };
  for (const auto& c : cases) {
    // The cases show that an empty body object is left out, that the "list" prefix of a wrapped
    // error does not reach the message, that <, > and & are escaped, and that the details
    // {"z","a"} come out as a, z.
    core::error t = toolError(c.in);
    ASSERT_NE(t.as<ToolError>(), nullptr);
    EXPECT_EQ(t.text(), c.text);
  }
}

TEST(ToolErrorTest, ARequestWithoutResponseGivesItsCauseUnlessWithheld) {
  client::Error failed = api(ErrorCode::Network, 0, "request failed");
  failed.Cause = core::error("Could not resolve host: q.invalid");
  core::error shown = toolError(core::error::wrap("whoami", client::toError(failed)));
  EXPECT_EQ(shown.text(), R"({"error":{"code":"network","message":"request failed",)"
                          R"("details":{"cause":"Could not resolve host: q.invalid"}}})");

  // Withholding takes the cause out of the text but not out of the Cause field, which the call log
  // reads.
  failed.CauseWithheld = true;
  core::error withheld = toolError(client::toError(failed));
  EXPECT_EQ(withheld.text(), R"({"error":{"code":"network","message":"request failed"}})");
  EXPECT_EQ(withheld.as<ToolError>()->Cause, "Could not resolve host: q.invalid");

  // A step of the program's own names its cause apart from its message too.
  core::error read = client::WrapStep(ErrorCode::Generic, "read /home/a/config.jsonc",
                                      core::error("not a regular file"));
  EXPECT_EQ(toolError(read).text(), R"({"error":{"code":"error","message":)"
                                    R"("read /home/a/config.jsonc","details":)"
                                    R"({"cause":"not a regular file"}}})");

  // Any other Error keeps its cause to itself.
  client::Error decode = api(ErrorCode::Generic, 0, "decode response");
  // Without a method the error no longer looks like a failed request, so its cause stays out of
  // the text although it is set and not withheld.
  decode.Method.clear();
  decode.Cause = core::error("syntax error");
  EXPECT_EQ(toolError(client::toError(decode)).text(),
            R"({"error":{"code":"error","message":"decode response"}})");
}

TEST(ToolErrorTest, AlreadyAToolErrorPassesThroughAndBadDetailsFallBack) {
  ToolError v;
  v.Code = "validation";
  v.Message = "m";
  core::error t = toError(v);
  // toError skips the conversion, so this text comes straight from the fields set above.
  EXPECT_EQ(toolError(t).text(), R"({"error":{"code":"validation","message":"m"}})");
  ToolError odd;
  odd.Code = "error";
  odd.Message = "m";
  // Details must be an object. An array makes text() give its fixed fallback, which drops the
  // message "m" as well.
  odd.Details = nlohmann::json::array({1});
  EXPECT_EQ(odd.text(), R"({"error":{"code":"error","message":"unserialisable error"}})");
}

}  // namespace
}  // namespace quorvel::mcp
