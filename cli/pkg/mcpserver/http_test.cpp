/*
 * Exercises the streamable-HTTP transport at two levels. The Transport fixture calls the stage
 * directly with a hand-built request, so a test can alter a header, the body, the loopback flag or
 * either context before sending. The OverHTTP fixture puts such a stage behind a real server on a
 * loopback port and sends raw request text, and its tests must call start() before they post.
 * Plain tests between the two cover the Accept, Content-Type and query helpers. Both levels tell
 * the stateless revision from earlier ones by the _meta in the body and the Mcp-Protocol-Version
 * header.
 */
#include "cli/pkg/mcpserver/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"

namespace mcpserver {
namespace {

// Input of the "wait" tool. Because ms is an integer, the text "soon" gives
// StatelessErrorsSetTheHttpStatus a tool call that fails.
struct WaitInput {
  std::int64_t ms = 0;
  // The qualified call is needed: inside the struct, a plain fields would find this member
  // function instead of the namespace's helper.
  static auto fields() { return mcpserver::fields(field(&WaitInput::ms, "ms")); }
};

// Result of both tools of the Transport fixture: "who" fills in the caller and "wait" tells
// whether its sleep was cut short.
struct Out {
  std::string who;
  bool cancelled = false;
  static auto fields() {
    return mcpserver::fields(field(&Out::who, "who"), field(&Out::cancelled, "cancelled"));
  }
};

// The two _meta fields that a stateless request must carry. A body that holds them is of the
// stateless revision whatever its headers say, and those headers must then mirror it.
const char* kModernMeta = R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                          R"("io.modelcontextprotocol/clientCapabilities":{}})";

// A tools/call of the stateless revision. Transport::post sees the _meta and adds the mirroring
// headers, so the result passes the transport unless a test changes it.
Json modernCall(std::string_view tool, Json arguments = Json::object(), Json id = 1) {
  Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
  m["params"] = {{"name", tool}, {"arguments", arguments}, {"_meta", Json::parse(kModernMeta)}};
  return m;
}

// The same call without _meta. Neither the body nor the headers from Transport::post then name a
// version, so it is handled as a request of an earlier revision.
Json legacyCall(std::string_view tool, Json arguments = Json::object()) {
  Json m = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}};
  m["params"] = {{"name", tool}, {"arguments", arguments}};
  return m;
}

// Runs the stage in process, without a socket. The constructor builds one server with two tools
// and a stage that reaches this server through the fixture. Tests take a passing request from
// post(), spoil one thing in it and hand it to send().
class Transport : public ::testing::Test {
 protected:
  Transport() {
    ServerBuilder b({.name = "t", .version = "1"});
    b.addTool<NoInput, Out>({.name = "who"}, [](const core::Context&, const Request& req) {
      // The answer joins the token's user and a header, so "42/rid" shows that both travelled from
      // the HTTPCall through RequestMeta to the handler.
      std::string who = req.meta().token ? req.meta().token->userId : "nobody";
      if (req.meta().headers) who += "/" + req.meta().headers->get("X-Request-ID");
      return core::result<Out>(Out{who, false});
    });
    b.addTool<WaitInput, Out>(
        {.name = "wait"},
        [](const core::Context& ctx, const Request&, const WaitInput& in) -> core::result<Out> {
          // The sleep answers true when the full time passed and false when the context ended
          // first, so the output reports the negation.
          bool finished = ctx.sleepFor(std::chrono::milliseconds(in.ms));
          return Out{"", !finished};
        });
    server = *b.build();
    stage = streamableHTTP([this](const HTTPCall&) -> const Server& {
      // Counts how often a request gets as far as picking a server; a refusal made before that
      // point leaves the count alone.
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
    // Only a body with params._meta gets the mirroring headers. The version header is fixed at
    // 2026-07-28 and not read from the body, so a test that puts another version in _meta must set
    // the header itself.
    if (body.is_object() && body.contains("params") && body["params"].contains("_meta")) {
      r.headers.add("Mcp-Protocol-Version", "2026-07-28");
      r.headers.add("Mcp-Method", body["method"].get<std::string>());
      if (body["params"].contains("name")) {
        r.headers.add("Mcp-Name", body["params"]["name"].get<std::string>());
      }
    }
    r.body = toText(body);
    // This turns on the Host check, which is why the Host above has to name this machine.
    r.localLoopback = true;
    return r;
  }

  // Plays the part of the stages in front of the transport. The request id goes into the call's
  // copy of the headers and not into the request, so a handler that sees "rid" was given the
  // call's headers.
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
  // Stays 0 for as long as the requests of a test are refused before a server is chosen.
  std::atomic<int> chosen{0};
};

TEST_F(Transport, RefusalsComeInOrderAndInPlainText) {
  // One byte over the default limit: 4194305 bytes against 4194304.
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
         // As text, "2024-01-01" sorts before "2026-07-28", which selects the plain-text refusal.
         // Accept is spoiled as well, to show that the version is checked before it.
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
    // Each case starts from a fresh request that would pass, so the refusal can come only from
    // what the case changes.
    httpserver::Request r = post(legacyCall("who"));
    c.change(r);
    auto res = send(r);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
  }
  // Each of these refusals came before the chooser ran.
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
    // set() replaces the one header under test, while the others keep values that pass.
    r.headers.set(c.header, c.value);
    EXPECT_EQ(send(r).status, 200) << c.header << ": " << c.value;
  }
  // Neither Accept line is enough alone. The transport joins them into
  // "application/json,text/event-stream" before it looks for both types.
  httpserver::Request split = post(legacyCall("who"));
  split.headers.set("Accept", "application/json");
  split.headers.add("Accept", "text/event-stream");
  EXPECT_EQ(send(split).status, 200);

  httpserver::Request remote = post(legacyCall("who"));
  remote.localLoopback = false;  // the Host check guards loopback connections only
  remote.headers.set("Host", "tenant.example");
  EXPECT_EQ(send(remote).status, 200);

  httpserver::Request atLimit = post(legacyCall("who"));
  // Trailing blanks pad the body to exactly 4194304 bytes. The limit is inclusive, and JSON allows
  // white space after the value, so the message still parses.
  atLimit.body.resize(4 * 1024 * 1024, ' ');
  EXPECT_EQ(send(atLimit).status, 200);
}

TEST_F(Transport, OnlyPostIsServed) {
  for (const char* method : {"GET", "DELETE", "PUT", "OPTIONS"}) {
    // The request is valid apart from its method, so the 405 is due to the method alone.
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
  // The version sits in params.protocolVersion and not in _meta, so post() adds no Mcp headers and
  // the request is handled as one of an earlier revision.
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
  // The second body has an id but a result in place of a method, which makes it a response. Like a
  // notification, it calls for no answer.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","id":3,"result":{}})"}) {
    auto res = send(post(Json::parse(body)));
    EXPECT_EQ(res.status, 202) << body;
    EXPECT_EQ(res.body, "");
    EXPECT_FALSE(res.headers.has("Content-Type"));
  }
}

TEST_F(Transport, BodiesThatAreNoMessageGetAJsonRpcError) {
  // The cases fail at different points. "{not json" stops at the parser. "[]" has no version
  // header, so it counts as a 2025-03-26 batch and is refused for being empty. The array under
  // 2025-11-25 is no batch in that revision and is refused as an invalid message.
  struct Case {
    const char* body;
    int code;
    const char* version = "";  // the Mcp-Protocol-Version header, when not empty
  } cases[] = {
      {"{not json", kParseError},
      {"[]", kInvalidRequest},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, "2025-11-25"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", kInvalidRequest},
  };
  for (const auto& c : cases) {
    httpserver::Request r = post(legacyCall("who"));
    r.body = c.body;
    if (*c.version != '\0') r.headers.set("Mcp-Protocol-Version", c.version);
    auto res = send(r);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(json(res)["error"]["code"], c.code) << c.body;
  }
}

TEST_F(Transport, StatelessRequestsMustMirrorTheirBodyInHeaders) {
  // In "other version" the header names 2027-01-01, which sorts after the first stateless version
  // and so passes the early plain-text check. The body names its own version, so the answer is a
  // mismatch and not an unsupported version.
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
    // The id 9 differs from the default of 1, so the check below shows that a refusal carries the
    // id of the request itself.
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

TEST_F(Transport, AModernVersionHeaderOnABodyWithoutMetaIsAMalformedRequest) {
  // The Mcp-Method header is missing too, since a body without _meta gets none from post(). The
  // missing _meta fields are looked at before the mirrored headers, so the answer is Invalid
  // params and not a header mismatch.
  httpserver::Request r = post(legacyCall("who"));
  r.headers.set("Mcp-Protocol-Version", "2026-07-28");
  auto res = send(r);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json(res)["error"]["code"], kInvalidParams);
}

TEST_F(Transport, StatelessErrorsSetTheHttpStatus) {
  // A stateless request with no name in params needs no Mcp-Name header, so it reaches the server
  // and the unknown method decides the status.
  Json unknown = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "nope/nope"}};
  unknown["params"] = {{"_meta", Json::parse(kModernMeta)}};
  auto res = send(post(unknown));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(json(res)["error"]["code"], kMethodNotFound);

  Json future = modernCall("who");
  future["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = "2099-01-01";
  httpserver::Request r = post(future);
  // The header must change along with the body; if it stayed at 2026-07-28, the mirror check would
  // answer with a mismatch first.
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

  // The long wait makes the outcome plain: cancelled is true only if the ended request context
  // reached the tool.
  httpserver::Request modern = post(modernCall("wait", Json{{"ms", 60000}}));
  modern.ctx = ctx;
  auto res = send(modern);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["result"]["structuredContent"]["cancelled"], true);

  httpserver::Request legacy = post(legacyCall("wait", Json{{"ms", 20}}));
  // The same ended context is set here, but a legacy request runs under serverCtx, so its 20 ms
  // sleep finishes.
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
  // Replaces the fixture's stage with one that keeps stateless requests under serverCtx too, so
  // the ended request context below has no effect on the tool.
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
  // The value is cut at the semicolon before it is trimmed, so the blank in front of the semicolon
  // goes as well.
  EXPECT_EQ(mediaType(" Application/JSON ; charset=utf-8"), "application/json");
  EXPECT_EQ(mediaType(""), "");
}

TEST(HTTPHelpers, QueryValueIsTheFirstDecodedValue) {
  EXPECT_EQ(queryValue("minimal=1&minimal=0", "minimal"), "1");
  EXPECT_EQ(queryValue("a=b&minimal=%54rue", "minimal"), "True");
  // Keys are decoded before they are compared: %69 is "i", so this pair counts as "minimal".
  EXPECT_EQ(queryValue("min%69mal=yes", "minimal"), "yes");
  // A key without "=" is present with an empty value, which callers can tell from the nullopt of
  // an absent key.
  EXPECT_EQ(queryValue("minimal", "minimal"), "");
  EXPECT_EQ(queryValue("minimal=a+b", "minimal"), "a b");
  EXPECT_EQ(queryValue("minimal=%zz&minimal=2", "minimal"), "2");  // a bad escape is skipped
  EXPECT_EQ(queryValue("", "minimal"), std::nullopt);
  EXPECT_EQ(queryValue("minimalx=1", "minimal"), std::nullopt);
}

// The transport behind a real HTTP server on a loopback port, sent the bytes a client sends: the
// rules of each protocol revision as a client meets them.
struct EchoInput {
  std::string text;
  // Optional, and ignored by the echo handler; it lets a test add many JSON values to a single
  // call.
  std::vector<std::int64_t> numbers;
  static auto fields() {
    return mcpserver::fields(field(&EchoInput::text, "text"),
                             optionalField(&EchoInput::numbers, "numbers"));
  }
};

struct EchoOutput {
  std::string text;
  static auto fields() { return mcpserver::fields(field(&EchoOutput::text, "text")); }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends requests over a socket, so the HTTP server's own parsing and writing take part. The server
// is started by each test and not by the constructor, which lets a test choose the transport's
// options.
class OverHTTP : public ::testing::Test {
 protected:
  void start(StreamableHTTPOptions options = {}) {
    ServerBuilder b({.name = "wire", .version = "1"});
    b.addTool<EchoInput, EchoOutput>({.name = "echo"},
                                     [](const core::Context&, const Request&, const EchoInput& in) {
                                       return core::result<EchoOutput>(EchoOutput{in.text});
                                     });
    server_ = *b.build();
    HTTPStage stage =
        streamableHTTP([this](const HTTPCall&) -> const Server& { return *server_; }, options);
    // The stage is captured by copy because the local one ends with start(). Each request gets an
    // HTTPCall of its own, without a token.
    http_ = std::make_unique<httpserver::Server>([stage](const httpserver::Request& r) {
      HTTPCall call(r);
      return stage(call);
    });
    // Port 0 lets the system pick a free port, which postText() reads back through port().
    ASSERT_TRUE(http_->start("127.0.0.1:0"));
  }

  struct Reply {
    int status = 0;
    std::string contentType;
    std::string body;
    Json json;  // the body parsed, or discarded when it is no JSON
  };

  // Sends one POST on a connection of its own. The caller's headers are added to a set that
  // already passes the Host, Content-Type and Accept checks.
  Reply postText(std::string_view body, const HeaderList& headers = {}) {
    httpserver::TestConn conn("127.0.0.1", http_->port());
    EXPECT_TRUE(conn.connected());
    std::string extra;
    for (const auto& [name, value] : headers) extra += name + ": " + value + "\r\n";
    // Each extra header brings its own line end, so the line break after them is the blank line
    // that closes the header block, with or without extras.
    conn.send(
        fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n{}\r\n{}",
                    body.size(), extra, body));
    auto r = conn.receive();
    // A failed exchange is recorded here and answered with status 0, so the caller's own checks
    // fail as well and the test does not read a reply that never came.
    if (!r) {
      ADD_FAILURE() << r.error().text();
      return {};
    }
    // Parsing without exceptions matters because plain-text refusals and the empty 202 bodies pass
    // through here too.
    return {r->status, r->headers.get("Content-Type"), r->body,
            Json::parse(r->body, nullptr, false)};
  }
  Reply post(const Json& body, const HeaderList& headers = {}) {
    return postText(toText(body), headers);
  }

  std::shared_ptr<const Server> server_;
  // Declared after server_, so it is destroyed first, while the MCP server that the stage's
  // chooser refers to still exists.
  std::unique_ptr<httpserver::Server> http_;
};

Json message(Json id, std::string_view method, Json params = nullptr) {
  Json m = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
  // Null leaves the key out altogether and does not send "params":null; the "no params" case
  // relies on that.
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

Json echoCall(Json id, std::string_view text, Json meta = nullptr) {
  Json params = {{"name", "echo"}, {"arguments", {{"text", text}}}};
  // Without meta the call claims no version in its body, so only the headers can make it a
  // stateless one.
  if (!meta.is_null()) params["_meta"] = std::move(meta);
  return message(std::move(id), "tools/call", std::move(params));
}

// The headers a client of the stateless revision sends with `method` (and the tool's name).
HeaderList modernHeaders(std::string_view method, std::string_view name = {}) {
  HeaderList h = {{"Mcp-Protocol-Version", "2026-07-28"}, {"Mcp-Method", std::string(method)}};
  // Left out for methods that name no tool, such as server/discover.
  if (!name.empty()) h.emplace_back("Mcp-Name", std::string(name));
  return h;
}

TEST_F(OverHTTP, AStatelessRequestLackingARequiredMetaFieldIsMalformed) {
  start();
  // Both keys keep their quotes, so the same text can be spliced into the JSON bodies and into the
  // expected messages, which quote the key as well.
  const std::string version = R"("io.modelcontextprotocol/protocolVersion")";
  const std::string caps = R"("io.modelcontextprotocol/clientCapabilities")";
  struct Case {
    const char* name;
    Json params;  // of a server/discover request; null: none
    std::string message;
  } cases[] = {
      {"no params", nullptr, "Invalid params: _meta[" + version + "] is required"},
      {"no _meta", Json::object(), "Invalid params: _meta[" + version + "] is required"},
      {"_meta not an object", Json{{"_meta", 3}},
       "Invalid params: _meta[" + version + "] is required"},
      {"no version", Json::parse(R"({"_meta":{)" + caps + ":{}}}"),
       "Invalid params: _meta[" + version + "] is required"},
      {"version not a text", Json::parse(R"({"_meta":{)" + version + ":20260728," + caps + ":{}}}"),
       "Invalid params: _meta[" + version + "] must be a string"},
      {"no capabilities", Json::parse(R"({"_meta":{)" + version + R"(:"2026-07-28"}})"),
       "Invalid params: _meta[" + caps + "] is required"},
      {"capabilities not an object",
       Json::parse(R"({"_meta":{)" + version + R"(:"2026-07-28",)" + caps + ":[]}}"),
       "Invalid params: _meta[" + caps + "] must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The headers claim the stateless revision in each case, and that is what makes the _meta
    // fields required. A body without a usable version, the number 20260728 included, is refused
    // before the mirror check. A body that names its version passes that check first and is then
    // refused for its capabilities.
    Reply r = post(message(101, "server/discover", c.params), modernHeaders("server/discover"));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.json["id"], 101);
    EXPECT_EQ(r.json["error"]["code"], kInvalidParams);
    EXPECT_EQ(r.json["error"]["message"], c.message);
  }

  // A tool call without its capabilities is refused the same way, before the tool runs.
  Reply call =
      post(echoCall(7, "hi", Json{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}),
           modernHeaders("tools/call", "echo"));
  EXPECT_EQ(call.status, 400);
  EXPECT_EQ(call.json["error"]["code"], kInvalidParams);

  // The client's identity is not required.
  Reply fine = post(message(105, "server/discover", {{"_meta", Json::parse(kModernMeta)}}),
                    modernHeaders("server/discover"));
  EXPECT_EQ(fine.status, 200) << fine.body;
  EXPECT_EQ(fine.json["result"]["resultType"], "complete");
}

TEST_F(OverHTTP, TheStatelessRevisionHasNoPingAndNoInitialize) {
  start();
  const Json meta = Json::parse(kModernMeta);
  for (const char* method : {"ping", "initialize"}) {
    SCOPED_TRACE(method);
    // The _meta names the version, so this initialize does not get the exception for clients of
    // both eras and is unknown like ping.
    Reply r = post(message(500, method, {{"_meta", meta}}), modernHeaders(method));
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.json["id"], 500);
    EXPECT_EQ(r.json["error"]["code"], kMethodNotFound);
  }

  // Earlier revisions keep ping.
  for (const HeaderList& h : {HeaderList{}, HeaderList{{"Mcp-Protocol-Version", "2025-11-25"}}}) {
    Reply r = post(message(2, "ping"), h);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
  }

  // A client of both eras may open its legacy session with the stateless version's header.
  Json init = message("i", "initialize",
                      {{"protocolVersion", "2025-11-25"},
                       {"capabilities", Json::object()},
                       {"clientInfo", {{"name", "c"}, {"version", "1"}}}});
  // No _meta here, so the exception applies: the header's version is set aside, the mirror check
  // is skipped and the server opens the legacy session.
  Reply opened = post(init, modernHeaders("initialize"));
  EXPECT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.json["result"]["protocolVersion"], "2025-11-25");
}

TEST_F(OverHTTP, AnUnknownVersionHeaderOnAnEarlierRevisionRequestIsUnsupported) {
  start();
  Json supported = Json::array();
  for (const auto& v : supportedVersions()) supported.push_back(v);
  // All three sort after "2026-07-28" as text, since letters follow digits, so they pass the
  // plain-text check and get a JSON-RPC error that carries the request's id.
  for (const char* version : {"2099-01-01", "bogus", "v999.0.0"}) {
    // An initialize is refused here as well: its exception covers only a header version that the
    // library knows.
    for (const Json& body :
         {message(3, "tools/list"),
          message(3, "initialize", {{"protocolVersion", "2025-11-25"}, {"capabilities", {}}})}) {
      SCOPED_TRACE(std::string(version) + " " + body["method"].get<std::string>());
      Reply r = post(body, {{"Mcp-Protocol-Version", version}});
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.contentType, "application/json");
      EXPECT_EQ(r.json["id"], 3);
      EXPECT_EQ(r.json["error"]["code"], kUnsupportedProtocolVersion);
      EXPECT_EQ(r.json["error"]["data"]["supported"], supported);
      EXPECT_EQ(r.json["error"]["data"]["requested"], version);
    }
  }
  // A version that sorts before the stateless ones keeps its plain-text refusal.
  Reply old = post(message(3, "tools/list"), {{"Mcp-Protocol-Version", "2024-01-01"}});
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.contentType, "text/plain; charset=utf-8");
}

TEST_F(OverHTTP, ABatchOfRevision20250326IsAnsweredMemberByMember) {
  start();
  // Seven members, of which five are requests. The notification and the response with id 99
  // produce nothing, so the modern call, sixth here, is answered at index 3 and the unknown method
  // at index 4.
  const Json members = Json::array({
      message(1, "ping"),
      message("two", "tools/list"),
      Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
      echoCall(3, "hello"),
      Json{{"jsonrpc", "2.0"}, {"id", 99}, {"result", Json::object()}},
      echoCall(4, "modern", Json::parse(kModernMeta)),
      message(5, "nope/nope"),
  });
  for (const HeaderList& h : {HeaderList{}, HeaderList{{"Mcp-Protocol-Version", "2025-03-26"}}}) {
    SCOPED_TRACE(h.empty() ? "no version header" : "2025-03-26");
    Reply r = post(members, h);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
    ASSERT_TRUE(r.json.is_array()) << r.body;
    // One response per request, each the one that request gets on its own.
    std::vector<Json> want;
    for (const Json& m : members) {
      // Skips the members without a response of their own, which would add a discarded value to
      // the expected list.
      if (!m.contains("method") || !m.contains("id")) continue;
      want.push_back(post(m, h).json);
    }
    EXPECT_EQ(r.json, Json(want)) << r.body;
    // One POST has one set of headers, and these do not mirror the member's _meta, so only this
    // member is refused.
    EXPECT_EQ(r.json[3]["error"]["code"], kHeaderMismatch);  // the member that claims 2026-07-28
    EXPECT_EQ(r.json[4]["error"]["code"], kMethodNotFound);
  }

  // Members that cannot be served inside a batch are refused one by one.
  Json refusedMembers = Json::array(
      {message(6, "initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", {}}}), 7,
       Json::array({message(8, "ping")}), message(9, "ping")});
  // The number and the nested array are no messages and are answered with a null id. The ping
  // after them is still served, and the batch as a whole keeps status 200.
  Reply r = post(refusedMembers);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json.size(), 4u) << r.body;
  EXPECT_EQ(r.json[0]["id"], 6);
  EXPECT_EQ(r.json[0]["error"]["message"],
            "Invalid Request: initialize must not be part of a batch");
  for (int i : {1, 2}) {
    EXPECT_EQ(r.json[i]["id"], nullptr);
    EXPECT_EQ(r.json[i]["error"]["code"], kInvalidRequest);
  }
  EXPECT_EQ(r.json[3], Json::parse(R"({"jsonrpc":"2.0","id":9,"result":{}})"));

  // Notifications and responses alone are accepted without a body.
  Reply quiet = post(Json::array({Json{{"jsonrpc", "2.0"}, {"method", "notifications/x"}},
                                  Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {}}}}));
  EXPECT_EQ(quiet.status, 202);
  EXPECT_EQ(quiet.body, "");
}

TEST_F(OverHTTP, EveryOtherRevisionRefusesABatch) {
  start();
  for (const char* version : {"2024-11-05", "2025-06-18", "2025-11-25", "2026-07-28"}) {
    SCOPED_TRACE(version);
    // The ping would be valid alone. Outside 2025-03-26 the array itself is judged as one message,
    // so there is a single error with a null id.
    Reply r = post(Json::array({message(1, "ping")}), {{"Mcp-Protocol-Version", version}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["id"], nullptr);
    EXPECT_EQ(r.json["error"]["code"], kInvalidRequest);
  }
}

TEST_F(OverHTTP, ABatchIsBoundedAsAWhole) {
  start({.maxBodyBytes = 64 * 1024});
  auto pings = [](std::size_t n) {
    Json batch = Json::array();
    for (std::size_t i = 0; i < n; ++i) batch.push_back(message(static_cast<int>(i), "ping"));
    return batch;
  };
  Reply empty = post(Json::array());
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json["error"]["message"], "Invalid Request: a batch must not be empty");

  // Pings are so short that even 101 of them stay far below the 65536 bytes set above; the member
  // count decides these two cases, not the size.
  Reply full = post(pings(jsonrpc::kMaxBatchMembers));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.json.size(), jsonrpc::kMaxBatchMembers);

  Reply over = post(pings(jsonrpc::kMaxBatchMembers + 1));
  EXPECT_EQ(over.status, 400);
  ASSERT_TRUE(over.json.is_object()) << over.body;  // one error for the batch, no member run
  EXPECT_EQ(over.json["id"], nullptr);
  EXPECT_EQ(over.json["error"]["message"], "Invalid Request: a batch holds at most 100 messages");

  // The body limit counts the batch, not its members: each of these calls fits alone.
  Json call = echoCall(1, std::string(1000, 'x'));
  Json big = Json::array();
  // Seventy calls with 1000 characters of text each make more than 70000 bytes, over the limit of
  // 65536, while the check below confirms that one call fits.
  for (int i = 0; i < 70; ++i) big.push_back(call);
  ASSERT_LT(toText(call).size(), 64u * 1024);
  Reply tooLong = post(big);
  EXPECT_EQ(tooLong.status, 413);
  EXPECT_EQ(tooLong.body, "request body exceeds 65536 bytes\n");
}

TEST_F(OverHTTP, TheValueBoundCountsTheWholeBatch) {
  start();
  // Each call holds a little over a twentieth of the values one message may hold.
  Json call = echoCall(1, "n");
  // Twenty such calls hold at least 20 x 5100 = 102000 values in about 200 KB of text. That is
  // well under the default body limit, so the refusal below comes from the count of values and not
  // from the size.
  call["params"]["arguments"]["numbers"] = Json(std::vector<int>(5100, 0));
  Reply alone = post(call);
  EXPECT_EQ(alone.status, 200) << alone.body.substr(0, 200);
  Json batch = Json::array();
  for (int i = 0; i < 20; ++i) batch.push_back(call);
  Reply r = post(batch);
  EXPECT_EQ(r.status, 400);
  // Only the start of the body is printed on failure, since an accepted batch would answer at
  // length.
  EXPECT_EQ(r.json["error"]["code"], kInvalidRequest) << r.body.substr(0, 200);
}

}  // namespace
}  // namespace mcpserver
