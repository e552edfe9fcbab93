#include "cli/pkg/mcpserver/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace mcpserver {
namespace {

struct WaitInput {
  std::int64_t ms = 0;
  static auto fields() { return mcpserver::fields(field(&WaitInput::ms, "ms")); }
};

struct Out {
  std::string who;
  bool cancelled = false;
  static auto fields() {
    return mcpserver::fields(field(&Out::who, "who"), field(&Out::cancelled, "cancelled"));
  }
};

const char* kModernMeta = R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                          R"("io.modelcontextprotocol/clientCapabilities":{}})";

Json modernCall(std::string_view tool, Json arguments = Json::object(), Json id = 1) {
  Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
  m["params"] = {{"name", tool}, {"arguments", arguments}, {"_meta", Json::parse(kModernMeta)}};
  return m;
}

Json legacyCall(std::string_view tool, Json arguments = Json::object()) {
  Json m = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}};
  m["params"] = {{"name", tool}, {"arguments", arguments}};
  return m;
}

class Transport : public ::testing::Test {
 protected:
  Transport() {
    ServerBuilder b({.name = "t", .version = "1"});
    b.addTool<NoInput, Out>({.name = "who"}, [](const core::Context&, const Request& req) {
      std::string who = req.meta().token ? req.meta().token->userId : "nobody";
      if (req.meta().headers) who += "/" + req.meta().headers->get("X-Request-ID");
      return core::result<Out>(Out{who, false});
    });
    b.addTool<WaitInput, Out>(
        {.name = "wait"},
        [](const core::Context& ctx, const Request&, const WaitInput& in) -> core::result<Out> {
          bool finished = ctx.sleepFor(std::chrono::milliseconds(in.ms));
          return Out{"", !finished};
        });
    server = *b.build();
    stage = streamableHTTP([this](const HTTPCall&) -> const Server& {
      ++chosen;
      return *server;
    });
  }

  // A POST that passes every check of the transport, carrying the headers of the stateless
  // revision that mirror `body` when it claims that revision.
  httpserver::Request post(const Json& body) {
    httpserver::Request r;
    r.method = "POST";
    r.target = r.path = "/mcp";
    r.headers.add("Host", "localhost:8080");
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Accept", "application/json, text/event-stream");
    if (body.is_object() && body.contains("params") && body["params"].contains("_meta")) {
      r.headers.add("Mcp-Protocol-Version", "2026-07-28");
      r.headers.add("Mcp-Method", body["method"].get<std::string>());
      if (body["params"].contains("name")) {
        r.headers.add("Mcp-Name", body["params"]["name"].get<std::string>());
      }
    }
    r.body = toText(body);
    r.localLoopback = true;
    return r;
  }

  httpserver::Response send(const httpserver::Request& r) {
    HTTPCall call(r);
    call.headers.add("X-Request-ID", "rid");
    TokenInfo t;
    t.userId = "42";
    call.token = t;
    return stage(call);
  }

  static Json json(const httpserver::Response& r) { return Json::parse(r.body); }

  std::shared_ptr<const Server> server;
  HTTPStage stage;
  std::atomic<int> chosen{0};
};

TEST_F(Transport, RefusalsComeInOrderAndInPlainText) {
  const std::string big(4 * 1024 * 1024 + 1, ' ');
  struct Case {
    const char* name;
    std::function<void(httpserver::Request&)> change;
    int status;
    std::string body;
  } cases[] = {
      {"foreign host on loopback",
       [](auto& r) {
         r.headers.set("Host", "evil.example:80");
         r.headers.set("Content-Type", "text/plain");  // also wrong: the host check comes first
       },
       403, "Forbidden: invalid Host header \"evil.example:80\"\n"},
      {"old unsupported version",
       [](auto& r) {
         r.headers.set("Mcp-Protocol-Version", "2024-01-01");
         r.headers.set("Accept", "text/html");
       },
       400,
       "Bad Request: Unsupported protocol version (supported versions: "
       "2026-07-28,2025-11-25,2025-06-18,2025-03-26,2024-11-05)\n"},
      {"content type", [](auto& r) { r.headers.set("Content-Type", "text/plain"); }, 415,
       "Content-Type must be 'application/json'\n"},
      {"no content type", [](auto& r) { r.headers.remove("Content-Type"); }, 415,
       "Content-Type must be 'application/json'\n"},
      {"accept json only", [](auto& r) { r.headers.set("Accept", "application/json"); }, 400,
       "Accept must contain both 'application/json' and 'text/event-stream'\n"},
      {"no accept", [](auto& r) { r.headers.remove("Accept"); }, 400,
       "Accept must contain both 'application/json' and 'text/event-stream'\n"},
      {"body too long", [&](auto& r) { r.body = big; }, 413,
       "request body exceeds 4194304 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpserver::Request r = post(legacyCall("who"));
    c.change(r);
    auto res = send(r);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(chosen, 0);
}

TEST_F(Transport, AcceptableVariantsPass) {
  struct Case {
    const char* header;
    const char* value;
  } cases[] = {
      {"Host", "127.0.0.1"},
      {"Host", "[::1]:9"},
      {"Host", "localhost"},
      {"Content-Type", "Application/JSON; charset=utf-8"},
      {"Accept", "*/*"},
      {"Accept", "application/*, text/*"},
      {"Accept", "TEXT/EVENT-STREAM;q=0.5 , application/json;q=1"},
      {"Mcp-Protocol-Version", "2025-06-18"},
  };
  for (const auto& c : cases) {
    httpserver::Request r = post(legacyCall("who"));
    r.headers.set(c.header, c.value);
    EXPECT_EQ(send(r).status, 200) << c.header << ": " << c.value;
  }
  httpserver::Request split = post(legacyCall("who"));
  split.headers.set("Accept", "application/json");
  split.headers.add("Accept", "text/event-stream");
  EXPECT_EQ(send(split).status, 200);

  httpserver::Request remote = post(legacyCall("who"));
  remote.localLoopback = false;  // the Host check guards loopback connections only
  remote.headers.set("Host", "tenant.example");
  EXPECT_EQ(send(remote).status, 200);

  httpserver::Request atLimit = post(legacyCall("who"));
  atLimit.body.resize(4 * 1024 * 1024, ' ');
  EXPECT_EQ(send(atLimit).status, 200);
}

TEST_F(Transport, OnlyPostIsServed) {
  for (const char* method : {"GET", "DELETE", "PUT", "OPTIONS"}) {
    httpserver::Request r = post(legacyCall("who"));
    r.method = method;
    auto res = send(r);
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.headers.get("Allow"), "POST");
    EXPECT_EQ(res.body, "method not allowed\n");
  }
}

TEST_F(Transport, ARequestGetsOneJsonBodyWithTheHeadersAndTokenOfTheCall) {
  auto res = send(post(legacyCall("who")));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
  EXPECT_FALSE(res.headers.has("Mcp-Session-Id"));
  EXPECT_EQ(json(res)["result"]["structuredContent"]["who"], "42/rid");

  auto modern = send(post(modernCall("who")));
  ASSERT_EQ(modern.status, 200) << modern.body;
  EXPECT_EQ(json(modern)["result"]["structuredContent"]["who"], "42/rid");
  EXPECT_EQ(json(modern)["result"]["resultType"], "complete");
}

TEST_F(Transport, InitializeIsAnsweredWithoutASession) {
  Json init = {{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "initialize"}};
  init["params"] = {{"protocolVersion", "2025-06-18"},
                    {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "c"}, {"version", "1"}}}};
  httpserver::Request r = post(init);
  r.headers.add("Mcp-Session-Id", "whatever");  // ignored
  auto res = send(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(res.headers.has("Mcp-Session-Id"));
  EXPECT_EQ(json(res)["result"]["protocolVersion"], "2025-06-18");
}

TEST_F(Transport, NotificationsAndResponsesAreAccepted) {
  for (const char* body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","id":3,"result":{}})"}) {
    auto res = send(post(Json::parse(body)));
    EXPECT_EQ(res.status, 202) << body;
    EXPECT_EQ(res.body, "");
    EXPECT_FALSE(res.headers.has("Content-Type"));
  }
}

TEST_F(Transport, BodiesThatAreNoMessageGetAJsonRpcError) {
  struct Case {
    const char* body;
    int code;
  } cases[] = {
      {"{not json", kParseError},
      {"[]", kInvalidRequest},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest},
  };
  for (const auto& c : cases) {
    httpserver::Request r = post(legacyCall("who"));
    r.body = c.body;
    auto res = send(r);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(json(res)["error"]["code"], c.code) << c.body;
  }
}

TEST_F(Transport, StatelessRequestsMustMirrorTheirBodyInHeaders) {
  struct Case {
    const char* name;
    std::function<void(httpserver::Request&)> change;
    const char* message;  // empty: accepted
  } cases[] = {
      {"as sent", [](auto&) {}, ""},
      {"name in base64", [](auto& r) { r.headers.set("Mcp-Name", "=?base64?d2hv?="); },  // "who"
       ""},
      {"no version header", [](auto& r) { r.headers.remove("Mcp-Protocol-Version"); },
       "Header mismatch: missing Mcp-Protocol-Version header"},
      {"no method header", [](auto& r) { r.headers.remove("Mcp-Method"); },
       "Header mismatch: missing Mcp-Method header"},
      {"no name header", [](auto& r) { r.headers.remove("Mcp-Name"); },
       "Header mismatch: missing Mcp-Name header"},
      {"other method", [](auto& r) { r.headers.set("Mcp-Method", "tools/list"); },
       "Header mismatch: Mcp-Method header value 'tools/list' does not match body value "
       "'tools/call'"},
      {"other name", [](auto& r) { r.headers.set("Mcp-Name", "wait"); },
       "Header mismatch: Mcp-Name header value 'wait' does not match body value 'who'"},
      {"bad base64", [](auto& r) { r.headers.set("Mcp-Name", "=?base64?!!?="); },
       "Header mismatch: Mcp-Name header value is malformed"},
      {"raw non-ASCII", [](auto& r) { r.headers.set("Mcp-Name", "w\xc3\xa9"); },
       "Header mismatch: Mcp-Name header value is malformed"},
      {"other version", [](auto& r) { r.headers.set("Mcp-Protocol-Version", "2027-01-01"); },
       "Header mismatch: Mcp-Protocol-Version header value '2027-01-01' does not match body "
       "value '2026-07-28'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpserver::Request r = post(modernCall("who", Json::object(), 9));
    c.change(r);
    auto res = send(r);
    if (*c.message == '\0') {
      EXPECT_EQ(res.status, 200) << res.body;
      continue;
    }
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(json(res)["id"], 9);
    EXPECT_EQ(json(res)["error"]["code"], kHeaderMismatch);
    EXPECT_EQ(json(res)["error"]["message"], c.message);
  }
}

TEST_F(Transport, AModernVersionHeaderOnALegacyBodyIsAMismatch) {
  httpserver::Request r = post(legacyCall("who"));
  r.headers.set("Mcp-Protocol-Version", "2026-07-28");
  auto res = send(r);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json(res)["error"]["code"], kHeaderMismatch);
}

TEST_F(Transport, StatelessErrorsSetTheHttpStatus) {
  Json unknown = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "nope/nope"}};
  unknown["params"] = {{"_meta", Json::parse(kModernMeta)}};
  auto res = send(post(unknown));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(json(res)["error"]["code"], kMethodNotFound);

  Json future = modernCall("who");
  future["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = "2099-01-01";
  httpserver::Request r = post(future);
  r.headers.set("Mcp-Protocol-Version", "2099-01-01");
  res = send(r);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json(res)["error"]["code"], kUnsupportedProtocolVersion);

  // A tool that fails is an ordinary answer.
  res = send(post(modernCall("wait", Json{{"ms", "soon"}})));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["result"]["isError"], true);

  // Earlier revisions keep every JSON-RPC answer at 200.
  Json legacyUnknown = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "nope/nope"}};
  res = send(post(legacyUnknown));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["error"]["code"], kMethodNotFound);
}

TEST_F(Transport, AClientThatGoesAwayCancelsAStatelessRequestOnly) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  cancel();  // the client is already gone when the tool starts

  httpserver::Request modern = post(modernCall("wait", Json{{"ms", 60000}}));
  modern.ctx = ctx;
  auto res = send(modern);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["result"]["structuredContent"]["cancelled"], true);

  httpserver::Request legacy = post(legacyCall("wait", Json{{"ms", 20}}));
  legacy.ctx = ctx;
  res = send(legacy);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["result"]["structuredContent"]["cancelled"], false);

  // The server's end still stops it.
  legacy = post(legacyCall("wait", Json{{"ms", 60000}}));
  legacy.serverCtx = ctx;
  res = send(legacy);
  EXPECT_EQ(json(res)["result"]["structuredContent"]["cancelled"], true);
}

TEST_F(Transport, CancellationCanBeTurnedOff) {
  stage = streamableHTTP([this](const HTTPCall&) -> const Server& { return *server; },
                         {.propagateCancel = false});
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  cancel();
  httpserver::Request modern = post(modernCall("wait", Json{{"ms", 20}}));
  modern.ctx = ctx;
  auto res = send(modern);
  EXPECT_EQ(json(res)["result"]["structuredContent"]["cancelled"], false);
}

TEST(HTTPHelpers, AcceptAdmits) {
  EXPECT_TRUE(acceptAdmits("application/json", "application/json"));
  EXPECT_TRUE(acceptAdmits("text/html, */*;q=0.1", "application/json"));
  EXPECT_TRUE(acceptAdmits("APPLICATION/*", "application/json"));
  EXPECT_FALSE(acceptAdmits("application/jsonx", "application/json"));
  EXPECT_FALSE(acceptAdmits("text/*", "application/json"));
  EXPECT_FALSE(acceptAdmits("", "application/json"));
  EXPECT_FALSE(acceptAdmits("app/*", "application/json"));
}

TEST(HTTPHelpers, MediaType) {
  EXPECT_EQ(mediaType(" Application/JSON ; charset=utf-8"), "application/json");
  EXPECT_EQ(mediaType(""), "");
}

TEST(HTTPHelpers, QueryValueIsTheFirstDecodedValue) {
  EXPECT_EQ(queryValue("minimal=1&minimal=0", "minimal"), "1");
  EXPECT_EQ(queryValue("a=b&minimal=%54rue", "minimal"), "True");
  EXPECT_EQ(queryValue("min%69mal=yes", "minimal"), "yes");
  EXPECT_EQ(queryValue("minimal", "minimal"), "");
  EXPECT_EQ(queryValue("minimal=a+b", "minimal"), "a b");
  EXPECT_EQ(queryValue("minimal=%zz&minimal=2", "minimal"), "2");  // a bad escape is skipped
  EXPECT_EQ(queryValue("", "minimal"), std::nullopt);
  EXPECT_EQ(queryValue("minimalx=1", "minimal"), std::nullopt);
}

}  // namespace
}  // namespace mcpserver
