/*
 * Exercises JSON-RPC handling from raw text to reply: parse turns text into JSON or an error,
 * within limits on nesting and value count; classify sorts parsed messages; errorResponse builds
 * failure replies; cancelledRequestId reads cancellations. The tests share no state, so their
 * order does not matter. Replies are compared as text, which pins the order of their members as
 * well as their values.
 */
#include "cli/pkg/mcpserver/jsonrpc.h"
#include "cli/pkg/textfmt/json_count.h"

#include <gtest/gtest.h>

#include <string>

namespace mcpserver::jsonrpc {
namespace {

TEST(JsonRpc, Classify) {
  struct Case {
    const char* message;
    Kind kind;
    // An invalid message still reports its id when that is a string or an integer, so the reply
    // can be matched to it; an id of 1.5 or {} comes back as null.
    const char* id;  // the id as JSON text
    // Array params give kInvalidParams, while the other invalid shapes listed give
    // kInvalidRequest. Valid messages carry 0, which is not checked.
    int code;        // for invalid messages
  };
  Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::request, "1", 0},
      {R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", Kind::request, R"("a")", 0},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::notification, "null", 0},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", Kind::response, "1", 0},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", Kind::response, "1", 0},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::invalid, "null", kInvalidRequest},
      {R"("ping")", Kind::invalid, "null", kInvalidRequest},
      {R"({"id":1,"method":"ping"})", Kind::invalid, "1", kInvalidRequest},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", Kind::invalid, "1", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::invalid, "null", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::invalid, "null", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Kind::invalid, "null", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":2,"method":7})", Kind::invalid, "2", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":3})", Kind::invalid, "3", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})", Kind::invalid, "4",
       kInvalidParams},
  };
  for (const auto& c : cases) {
    // Json::parse bypasses the module's own parse, so a failure here points at classify and not at
    // the limits on text.
    Classified got = classify(Json::parse(c.message));
    EXPECT_EQ(got.kind, c.kind) << c.message;
    EXPECT_EQ(toText(got.id), c.id) << c.message;
    if (c.kind == Kind::invalid) {
      // Must be an ASSERT: the next line dereferences the reason. It ends the whole test, so later
      // cases do not run.
      ASSERT_TRUE(got.reason) << c.message;
      const RpcError* rpc = core::find<RpcError>(*got.reason);
      ASSERT_NE(rpc, nullptr);
      EXPECT_EQ(rpc->code, c.code) << c.message;
    }
  }
}

TEST(JsonRpc, ParseRefusesBadTextAndDeepNestingWithoutThrowing) {
  struct Case {
    // A std::string because one case is built at run time from 10000 brackets.
    std::string text;
    int code;
  };
  // The run of 10000 open brackets is both unclosed and too deep. Expecting kInvalidRequest means
  // that depth has to be reported ahead of the syntax error.
  Case cases[] = {
      {"not json", kParseError},
      {"{\"a\":\"\xff\xfe\"}", kParseError},
      {"{\"a\":1", kParseError},
      {"", kParseError},
      {std::string(10000, '['), kInvalidRequest},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    // Cutting the text to 20 characters keeps the 10000-bracket case from flooding the failure
    // output.
    ASSERT_FALSE(got) << c.text.substr(0, 20);
    EXPECT_EQ(core::find<RpcError>(got.error())->code, c.code) << c.text.substr(0, 20);
  }
  // The depth limit is inclusive: exactly kMaxDepth nested arrays still parse.
  std::string deepButAllowed = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deepButAllowed));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST(JsonRpc, AMessageOfTooManyValuesIsRefusedBeforeItIsParsed) {
  auto message = [](std::size_t arrays) {
    std::string pad;
    // The first array takes no leading comma, which would make the JSON malformed and upset the
    // count below.
    for (std::size_t i = 0; i < arrays; ++i) pad += i == 0 ? "[]" : ",[]";
    return R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"pad":[)" + pad + "]}}";
  };
  // Counted: the text, the two objects, the pad, the three members after a comma, and two for
  // each array of the pad but the first, which follows no comma: 2n + 6.
  constexpr std::size_t kFits = (textfmt::kMaxJSONValues - 6) / 2;
  // With the limit of 100000, kFits is 49997 and the count is 2 * 49997 + 6 = 100000, exactly at
  // the limit. One more array makes 100002 and is refused.
  EXPECT_TRUE(parse(message(kFits)));
  auto got = parse(message(kFits + 1));
  ASSERT_FALSE(got);
  EXPECT_EQ(core::find<RpcError>(got.error())->code, kInvalidRequest);
  EXPECT_EQ(got.error().text(), "Invalid Request: JSON holds more than 100000 values");
  // Commas and brackets inside strings are text.
  EXPECT_TRUE(parse(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"s":")" +
                    std::string(300'000, ',') + R"(\",[{"}})"));
}

TEST(JsonRpc, ErrorResponsesCarryTheRpcCodeOrTheHandlerCode) {
  EXPECT_EQ(toText(errorResponse(Json(1), rpcError(kInvalidParams, "bad", Json{{"k", 1}}))),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad","data":{"k":1}}})");
  // The RpcError is found beneath the wrapping, and its own code and message are sent: "outer"
  // does not reach the client, and "data" is left out when none was given.
  core::error wrapped = core::error::wrap("outer", rpcError(kMethodNotFound, "inner"));
  EXPECT_EQ(toText(errorResponse(Json("x"), wrapped)),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"inner"}})");
  // An error with no RpcError inside falls back to code 0 and its own text.
  EXPECT_EQ(toText(errorResponse(Json(nullptr), core::error("plain failure"))),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":0,"message":"plain failure"}})");
}

// The id keeps its JSON type, so the number 7 and the string "a" come back as sent. Nothing is
// returned when requestId is absent, or when another method carries one.
TEST(JsonRpc, CancelledRequestId) {
  EXPECT_EQ(
      cancelledRequestId(Json::parse(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})")),
      Json(7));
  EXPECT_EQ(
      cancelledRequestId(Json::parse(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})")),
      Json("a"));
  EXPECT_FALSE(cancelledRequestId(
      Json::parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})")));
  EXPECT_FALSE(cancelledRequestId(
      Json::parse(R"({"jsonrpc":"2.0","method":"notifications/other","params":{"requestId":1}})")));
}

}  // namespace
}  // namespace mcpserver::jsonrpc
