/*
 * Drives a Server entirely in process: JSON-RPC messages go in as values or parsed text, and the
 * replies are compared, often as exact text, so member order and omitted members count too. Most
 * tests share a fixture that registers seven tools, one resource template, a cache hook and a
 * recording middleware on a builder, then builds the server on the first request. A test that
 * wants more middleware must therefore add it before sending anything. The hook and the middleware
 * append to mutex-guarded vectors that tests read back to learn what ran inside the server. The
 * last tests use builders of their own, to check what build() refuses and that text prepared at
 * build time matches a response written whole.
 */
#include "cli/pkg/mcpserver/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mcpserver {
namespace {

// The order in fields() is the order of the schema's properties and of its "required" list, and it
// also decides which missing member is reported first: a call to "add" without arguments complains
// about "a", not "b".
struct AddInput {
  std::int64_t a = 0;
  std::int64_t b = 0;
  static auto fields() {
    return mcpserver::fields(field(&AddInput::a, "a", "First"), field(&AddInput::b, "b", "Second"));
  }
};

// An empty note is left out of the output, so {42, ""} is written as {"sum":42}. The field is also
// absent from the schema's "required" list, which keeps such an output valid.
struct SumOutput {
  std::int64_t sum = 0;
  std::string note;
  static auto fields() {
    return mcpserver::fields(field(&SumOutput::sum, "sum", "The sum"),
                             optionalField(&SumOutput::note, "note", "A note"));
  }
};

struct WaitInput {
  std::int64_t ms = 0;
  static auto fields() { return mcpserver::fields(field(&WaitInput::ms, "ms")); }
};

// A typed failure, as a program would attach to its tool errors.
struct Boom : core::payload {
  // The middleware reads this back through core::find<Boom>, which shows that the typed error
  // itself, and not just its text, survives the trip through the server.
  int status = 0;
  // This text becomes the tool error's content as it stands: status 404 gives {"boom":404}.
  std::string text() const override { return "{\"boom\":" + std::to_string(status) + "}"; }
};

core::error boom(int status) {
  auto p = std::make_shared<Boom>();
  p->status = status;
  return core::error::with(p);
}

Json parse(const char* text) { return Json::parse(text); }

// The id may be any JSON value, since tests send both numbers and strings and expect them echoed
// unchanged. Parameters default to an empty object, so a request that needs none still has a
// well-formed "params" member.
Json request(const Json& id, std::string_view method, Json params = Json::object()) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = method;
  m["params"] = std::move(params);
  return m;
}

// Turns a legacy request into a modern one by adding the revision and the client capabilities,
// both of which the server demands. It replaces an existing "_meta" member, and the parameters
// must be an object or null for the member to be added.
Json modern(Json params = Json::object()) {
  params["_meta"] = parse(R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28",
                             "io.modelcontextprotocol/clientCapabilities":{}})");
  return params;
}

// A null Json leaves "arguments" out of the message altogether, so Json() and the parsed text null
// lead to the same call.
Json callParams(std::string_view name, Json arguments) {
  Json p = Json::object();
  p["name"] = name;
  if (!arguments.is_null()) p["arguments"] = std::move(arguments);
  return p;
}

// GoogleTest makes a new instance for each test, so recorded calls, the server and the one-shot
// promise start afresh. The hook, the middleware and the "wait" tool capture this, so the server
// must not be used after the fixture is gone.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    builder_.instructions("Use the tools.")
        .cacheHook([this](const core::Context&, const Request& req, CacheHint& hint) {
          // Requests may arrive on several threads at once, as in the many-threads test, and the
          // vector has no locking of its own.
          std::lock_guard lock(mu_);
          cached_.emplace_back(req.method());
          hint.scope = "private";
          // Two different lifetimes show that the hook sees the method of the request at hand: a
          // resource read goes out with 30000, every other hinted answer with 300000.
          hint.ttlMs = req.method() == "resources/read" ? 30000 : 300000;
        })
        .use([this](MethodHandler next) -> MethodHandler {
          // Added in the constructor, this is the outermost middleware, so it records the outcome
          // after any middleware a test adds has had its turn. It captures next by value because
          // the returned handler is called long after this function has ended.
          return [this, next](const core::Context& ctx, const Request& req) {
            auto r = next(ctx, req);
            // The lock is taken only once next has returned. Holding it during the call would make
            // concurrent requests wait for each other's handlers, and it would block against the
            // cache hook if that ran inside next, because the mutex is not recursive.
            std::lock_guard lock(mu_);
            // Three outcomes can be told apart here: ok is false for a protocol error; ok with
            // toolError set is a call answered with isError; ok alone is a success. The status is
            // -1 unless the tool error carries a Boom, so an argument error records -1 and the
            // "boom" tool 404.
            seen_.push_back({std::string(req.method()), std::string(req.toolName()), r.has_value(),
                             r && r->isToolError(),
                             r && r->toolError && core::find<Boom>(*r->toolError)
                                 ? core::find<Boom>(*r->toolError)->status
                                 : -1});
            return r;
          };
        });
    // Registration order shows in tools/list, where the tests take index 0 to be "add" and index 1
    // to be "whoami". Adding or removing a tool here also changes the count of 7 that two tests
    // expect.
    builder_.addTool<AddInput, SumOutput>(
        {.name = "add",
         .title = "Add",
         .description = "Adds.",
         .annotations = {.readOnlyHint = true, .openWorldHint = false}},
        [](const core::Context&, const Request&, const AddInput& in) -> core::result<SumOutput> {
          return SumOutput{in.a + in.b, ""};
        });
    builder_.addTool<NoInput, SumOutput>(
        {.name = "whoami"},
        [](const core::Context&, const Request& req) -> core::result<SumOutput> {
          // Reports what the transport passed along with the message: user "42" with request id
          // "abc" gives "42/abc", and a call without token or headers gives "nobody".
          std::string who = req.meta().token ? req.meta().token->userId : "nobody";
          if (req.meta().headers) who += "/" + req.meta().headers->get("X-Request-ID");
          return SumOutput{0, who};
        });
    builder_.addTool<NoInput, SumOutput>(
        {.name = "boom"}, [](const core::Context&, const Request&) -> core::result<SumOutput> {
          // An ordinary handler error: the request still succeeds at the protocol level and the
          // client gets a result with isError set.
          return core::fail(boom(404));
        });
    builder_.addTool<NoInput, SumOutput>(
        {.name = "wire"}, [](const core::Context&, const Request&) -> core::result<SumOutput> {
          // An error made by rpcError takes the other route: it becomes the response's own error
          // object and keeps its code, -32000, instead of turning into a tool result.
          return core::fail(rpcError(-32000, "wire failure"));
        });
    builder_.addTool<NoInput, SumOutput>(
        {.name = "throws"}, [](const core::Context&, const Request&) -> core::result<SumOutput> {
          throw std::runtime_error("oops");
        });
    builder_.addTool<WaitInput, SumOutput>({.name = "wait"},
                                           [this](const core::Context& ctx, const Request&,
                                                  const WaitInput& in) -> core::result<SumOutput> {
                                             // Tells the cancelling test that the handler is
                                             // running. A promise can be fulfilled only once, so
                                             // "wait" may be called a single time per fixture; a
                                             // second call would throw std::future_error here.
                                             started_.set_value();
                                             // The sleep returns false when the context ends
                                             // before the time is up. The context's error is then
                                             // set, and returning it makes "context canceled" the
                                             // text of the tool error.
                                             if (!ctx.sleepFor(std::chrono::milliseconds(in.ms)))
                                               return core::fail(*ctx.err());
                                             return SumOutput{in.ms, ""};
                                           });
    // Filled in by hand rather than through makeTool, since a typed output record could not
    // disagree with its own schema. The schema promises an integer "n" and the handler returns a
    // string, which makes the server's output check fail.
    Tool liar;
    liar.info.name = "liar";
    liar.outputSchema = parse(R"({"type":"object","properties":{"n":{"type":"integer"}}})");
    liar.handler = [](const core::Context&, const Request&, const Json&) -> core::result<Json> {
      return parse(R"({"n":"not a number"})");
    };
    builder_.addTool(liar);
    builder_.addResourceTemplate(
        {.uriTemplate = "test://items/{id}",
         .name = "item",
         .mimeType = "application/json",
         .read = [](const core::Context&, const Request& req,
                    const UriVars& vars) -> core::result<std::vector<ResourceContents>> {
           // The ids choose the outcome: "0" is a missing resource, "500" a plain error without a
           // protocol code, and any other id is echoed in the contents. The id goes into the JSON
           // text unescaped, so tests should stick to simple ones such as "7".
           if (vars.at("id") == "0") return core::fail(resourceNotFound(req.uri()));
           if (vars.at("id") == "500") return core::fail("backend down");
           return std::vector<ResourceContents>{
               {std::string(req.uri()), "application/json", "{\"id\":\"" + vars.at("id") + "\"}"}};
         }});
  }

  const Server& server() {
    // Building waits for the first use so that a test can still extend builder_. Later additions
    // to the builder do not reach the server already built. The check is not synchronised, so
    // tests with threads call server() once before starting them.
    if (!server_) {
      auto built = builder_.build();
      EXPECT_TRUE(built) << built.error().text();
      server_ = *built;
    }
    return *server_;
  }

  // For messages that must get a response. If there is none, the test is marked as failed and a
  // null value is returned, so the caller's comparisons can go on; notifications have to call
  // handle() directly.
  Json answer(const Json& message, const RequestMeta& meta = {}) {
    auto r = server().handle(core::Context::background(), message, meta);
    EXPECT_TRUE(r) << message.dump();
    return r.value_or(Json());
  }

  struct Seen {
    std::string method, tool;
    bool ok, toolError;
    int boomStatus;
  };

  // The description is left empty on purpose of the expected texts below: they list name, title,
  // version and websiteUrl and no description member.
  ServerBuilder builder_{{.name = "test-server",
                          .title = "Test",
                          .version = "1.2.3",
                          .websiteUrl = "https://example.test"}};
  std::shared_ptr<const Server> server_;
  // Guards cached_ and seen_, which are written from whichever thread handles a request. Tests
  // read them without the lock, which is sound only when no request is still running.
  std::mutex mu_;
  std::vector<std::string> cached_;
  std::vector<Seen> seen_;
  std::promise<void> started_;
};

TEST_F(ServerTest, InitializeNegotiatesTheLegacyRevision) {
  struct Case {
    const char* requested;
    const char* answered;
  };
  // The last two rows are the fallback: a revision the server does not know and the modern one,
  // which has no initialize, are both answered with the latest legacy revision, 2025-11-25.
  Case cases[] = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
                  {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
                  {"1999-01-01", "2025-11-25"}, {"2026-07-28", "2025-11-25"}};
  for (const auto& c : cases) {
    Json params = Json::object();
    params["protocolVersion"] = c.requested;
    params["capabilities"] = Json::object();
    Json r = answer(request(1, "initialize", params));
    EXPECT_EQ(r["result"]["protocolVersion"], c.answered) << c.requested;
  }
  EXPECT_EQ(toText(answer(request(1, "initialize", parse(R"({"protocolVersion":"2025-06-18"})")))),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{"tools":{"listChanged":false},"resources":{"listChanged":false}},)"
            R"("serverInfo":{"name":"test-server","title":"Test","version":"1.2.3",)"
            R"("websiteUrl":"https://example.test"},"instructions":"Use the tools."}})");
  // Falling back needs a requested revision to start from; leaving protocolVersion out is an error
  // and does not select a default.
  EXPECT_EQ(answer(request(2, "initialize"))["error"]["code"], kInvalidParams);
  EXPECT_EQ(toText(answer(request("p", "ping"))), R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

TEST_F(ServerTest, DiscoverDescribesTheServerForStatelessClients) {
  EXPECT_EQ(
      toText(answer(request(1, "server/discover", modern()))),
      R"({"jsonrpc":"2.0","id":1,"result":{)"
      R"("supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],)"
      R"("capabilities":{"tools":{"listChanged":false},"resources":{"listChanged":false}},)"
      R"("instructions":"Use the tools.","ttlMs":300000,"cacheScope":"private",)"
      R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":)"
      R"({"name":"test-server","title":"Test","version":"1.2.3","websiteUrl":"https://example.test"}}}})");
  // Without the modern "_meta" the same request counts as legacy, and discovery is refused there
  // with Invalid params.
  EXPECT_EQ(answer(request(1, "server/discover"))["error"]["code"], kInvalidParams);
}

TEST_F(ServerTest, StatelessRequestsAreCheckedForRevisionAndCapabilities) {
  // Capabilities are present, so the revision is the only thing wrong and the reply must be -32022
  // with the supported list, from which a client can choose another revision.
  Json unknown = parse(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01",
                                    "io.modelcontextprotocol/clientCapabilities":{}}})");
  EXPECT_EQ(
      toText(answer(request(1, "tools/list", unknown))["error"]),
      R"({"code":-32022,"message":"Unsupported protocol version","data":{"supported":)"
      R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"2099-01-01"}})");
  Json noCaps = parse(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})");
  EXPECT_EQ(answer(request(2, "tools/list", noCaps))["error"]["code"], kInvalidParams);
  // A revision given as a number is malformed, not unsupported: the reply is Invalid params even
  // though its digits match a known date.
  Json notText = parse(R"({"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}})");
  EXPECT_EQ(answer(request(3, "tools/list", notText))["error"]["code"], kInvalidParams);
}

TEST_F(ServerTest, ListsCarryCacheHintsInBothErasAndResultMetadataInTheStatelessOne) {
  Json legacy = answer(request(1, "tools/list"))["result"];
  Json stateless = answer(request(2, "tools/list", modern()))["result"];
  EXPECT_EQ(legacy["ttlMs"], 300000);
  EXPECT_EQ(legacy["cacheScope"], "private");
  EXPECT_FALSE(legacy.contains("resultType"));
  EXPECT_FALSE(legacy.contains("_meta"));
  EXPECT_EQ(stateless["resultType"], "complete");
  EXPECT_EQ(stateless["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "test-server");
  EXPECT_EQ(stateless["tools"], legacy["tools"]);

  Json add = legacy["tools"][0];
  EXPECT_EQ(
      toText(add),
      R"({"name":"add","title":"Add","description":"Adds.","inputSchema":{"type":"object",)"
      R"("properties":{"a":{"type":"integer","description":"First"},"b":{"type":"integer",)"
      R"("description":"Second"}},"required":["a","b"],"additionalProperties":false},)"
      R"("outputSchema":{"type":"object","properties":{"sum":{"type":"integer","description":)"
      R"("The sum"},"note":{"type":"string","description":"A note"}},"required":["sum"],)"
      R"("additionalProperties":false},"annotations":{"readOnlyHint":true,"openWorldHint":false}})");
  // A tool without input takes any object: its schema has no "additionalProperties":false, unlike
  // the one derived from AddInput.
  EXPECT_EQ(toText(legacy["tools"][1]["inputSchema"]), R"({"type":"object"})");

  EXPECT_EQ(toText(answer(request(3, "prompts/list"))["result"]),
            R"({"prompts":[],"ttlMs":300000,"cacheScope":"private"})");
  EXPECT_EQ(toText(answer(request(4, "resources/list"))["result"]),
            R"({"resources":[],"ttlMs":300000,"cacheScope":"private"})");
  EXPECT_EQ(toText(answer(request(5, "resources/templates/list"))["result"]),
            R"({"resourceTemplates":[{"uriTemplate":"test://items/{id}","name":"item",)"
            R"("mimeType":"application/json"}],"ttlMs":300000,"cacheScope":"private"})");
  // Lists come in one piece, so no cursor is ever handed out and one sent by a client is rejected.
  EXPECT_EQ(answer(request(6, "tools/list", parse(R"({"cursor":"x"})")))["error"]["code"],
            kInvalidParams);
  answer(request(7, "tools/call", callParams("add", parse(R"({"a":1,"b":2})"))));
  // Seven requests were sent but the hook ran five times. The list refused for its cursor ran no
  // hook, because it has no result to carry a hint, and neither did the tool call, whose result is
  // not cacheable.
  EXPECT_EQ(cached_, (std::vector<std::string>{"tools/list", "tools/list", "prompts/list",
                                               "resources/list", "resources/templates/list"}));
}

// A stateless result holds the members it was built with, then the cache hint where there is
// one, then the revision's result kind and the server's identity.
TEST_F(ServerTest, StatelessResultsKeepTheirMembersInOrder) {
  // Ends with the brace that closes the result, so each expected text below stops just after the
  // comma that precedes this part.
  const std::string tail =
      R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{)"
      R"("name":"test-server","title":"Test","version":"1.2.3","websiteUrl":"https://example.test"}}})";
  EXPECT_EQ(toText(answer(request(1, "prompts/list", modern()))["result"]),
            R"({"prompts":[],"ttlMs":300000,"cacheScope":"private",)" + tail);
  Json add = modern(callParams("add", parse(R"({"a":2,"b":40})")));
  EXPECT_EQ(
      toText(answer(request(2, "tools/call", add))["result"]),
      R"({"content":[{"type":"text","text":"{\"sum\":42}"}],"structuredContent":{"sum":42},)" +
          tail);
  EXPECT_EQ(toText(answer(request(3, "tools/call", modern(callParams("boom", Json()))))["result"]),
            R"({"content":[{"type":"text","text":"{\"boom\":404}"}],"isError":true,)" + tail);
  Json read = modern(parse(R"({"uri":"test://items/7"})"));
  EXPECT_EQ(toText(answer(request(4, "resources/read", read))["result"]),
            R"({"contents":[{"uri":"test://items/7","mimeType":"application/json",)"
            R"("text":"{\"id\":\"7\"}"}],"ttlMs":30000,"cacheScope":"private",)" +
                tail);

  Json legacy = answer(request(5, "tools/list"))["result"];
  Json stateless = answer(request(6, "tools/list", modern()))["result"];
  std::vector<std::string> keys;
  // Walking the members shows their order in the parsed value, which equality of two objects might
  // not reveal. The hint has to stand between the prepared list and the modern metadata.
  for (auto it = stateless.begin(); it != stateless.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"tools", "ttlMs", "cacheScope", "resultType", "_meta"}));
  EXPECT_EQ(toText(stateless["tools"]), toText(legacy["tools"]));
  EXPECT_EQ(stateless["tools"].size(), 7u);
}

TEST_F(ServerTest, ToolSuccessCarriesStructuredContentAndTheSameJsonAsText) {
  Json r =
      answer(request(1, "tools/call", callParams("add", parse(R"({"a":2,"b":40})"))))["result"];
  EXPECT_EQ(
      toText(r),
      R"({"content":[{"type":"text","text":"{\"sum\":42}"}],"structuredContent":{"sum":42}})");
  Json m = answer(request(2, "tools/call", modern(callParams("add", parse(R"({"a":2,"b":40})")))));
  EXPECT_EQ(m["result"]["structuredContent"], parse(R"({"sum":42})"));
  EXPECT_EQ(m["result"]["resultType"], "complete");
}

TEST_F(ServerTest, ArgumentsAreCheckedBeforeTheHandlerRuns) {
  struct Case {
    const char* tool;
    const char* arguments;  // nullptr: no arguments member
    const char* text;       // the tool error's text; empty: success
  };
  // A fault in the arguments is a tool error, which the caller of the tool can read and correct,
  // and the texts tell two stages apart. 1e300 is a whole number and so passes the schema's
  // integer check, but it exceeds the 64-bit range of about 9.2e18 and fails later, while
  // decoding.
  Case cases[] = {
      {"add", R"({"a":1,"b":2,"limit":3})",
       R"(validating "arguments": unexpected property "limit")"},
      {"add", R"({"a":"1","b":2})", R"(validating "arguments": at /a: got string, want integer)"},
      {"add", R"({"a":1})", R"(validating "arguments": missing property "b")"},
      {"add", nullptr, R"(validating "arguments": missing property "a")"},
      {"add", R"({"a":1e300,"b":1})",
       R"(decoding "arguments": at /a: number 1e+300 does not fit the integer type)"},
      {"whoami", nullptr, ""},
      {"whoami", "null", ""},
      {"whoami", R"({"anything":[1,2]})", ""},
  };
  for (const auto& c : cases) {
    Json args = c.arguments ? parse(c.arguments) : Json();
    Json r = answer(request(1, "tools/call", callParams(c.tool, args)))["result"];
    if (*c.text == '\0') {
      EXPECT_FALSE(r.contains("isError")) << c.tool << " " << r.dump();
    } else {
      EXPECT_EQ(toText(r),
                toText(Json{{"content", Json::array({Json{{"type", "text"}, {"text", c.text}}})},
                            {"isError", true}}))
          << c.tool << " " << (c.arguments ? c.arguments : "");
    }
  }
  // One record per request: the middleware also sees calls whose arguments were turned down before
  // the handler ran.
  ASSERT_EQ(seen_.size(), std::size(cases));
  EXPECT_TRUE(seen_[0].toolError);
  EXPECT_EQ(seen_[0].boomStatus, -1);
  EXPECT_EQ(seen_[0].tool, "add");
  // Arguments that are not an object at all break the tools/call request itself, so this is a
  // protocol error and not a tool error like those above.
  Json bad = answer(request(9, "tools/call", callParams("add", parse("[1]"))));
  EXPECT_EQ(bad["error"]["code"], kInvalidParams);
}

TEST_F(ServerTest, HandlerErrorsBecomeToolErrorsThatKeepTheirPayload) {
  Json r = answer(request(1, "tools/call", callParams("boom", Json())));
  EXPECT_EQ(toText(r["result"]),
            R"({"content":[{"type":"text","text":"{\"boom\":404}"}],"isError":true})");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].ok);
  EXPECT_TRUE(seen_[0].toolError);
  EXPECT_EQ(seen_[0].boomStatus, 404);
}

TEST_F(ServerTest, ProtocolFailures) {
  struct Case {
    Json message;
    const char* error;
  };
  // Each row must give an error object and no result. "wire" keeps its own code, "liar" is stopped
  // by the output check, and "throws" gives only the generic message, so the exception's "oops"
  // does not reach the client.
  Case cases[] = {
      {request(1, "tools/call", callParams("wire", Json())),
       R"({"code":-32000,"message":"wire failure"})"},
      {request(2, "tools/call", callParams("liar", Json())),
       R"({"code":-32603,"message":"validating tool output: at /n: got string, want integer"})"},
      {request(3, "tools/call", callParams("nope", Json())),
       R"({"code":-32602,"message":"Unknown tool: nope"})"},
      {request(4, "tools/call", Json::object()),
       R"({"code":-32602,"message":"Invalid params: tools/call needs a tool name"})"},
      {request(5, "tools/call", callParams("throws", Json())),
       R"({"code":-32603,"message":"Internal error"})"},
      {request(6, "logging/setLevel"),
       R"({"code":-32601,"message":"Method not found: logging/setLevel"})"},
      {parse(R"({"jsonrpc":"2.0","id":7,"method":"ping","params":"x"})"),
       R"({"code":-32602,"message":"Invalid params: params must be an object"})"},
  };
  for (const auto& c : cases) {
    Json r = answer(c.message);
    EXPECT_EQ(toText(r["error"]), c.error) << c.message.dump();
    EXPECT_EQ(r["id"], c.message["id"]);
  }
  // Whichever of these requests reached the middleware last, it was recorded as a protocol error,
  // not as a result with a tool error inside.
  EXPECT_FALSE(seen_.back().ok);
}

TEST_F(ServerTest, AThrowingToolFailsInsideTheMiddleware) {
  std::vector<std::string> failures;
  // Must come before the first answer(), which builds the server. Being added after the fixture's
  // own middleware, it sits inside it and sees the error closer to the tool.
  builder_.use([&failures](MethodHandler next) -> MethodHandler {
    return [&failures, next](const core::Context& ctx, const Request& req) {
      auto r = next(ctx, req);
      if (!r) failures.push_back(r.error().text());
      return r;
    };
  });
  Json r = answer(request(1, "tools/call", callParams("throws", Json())));
  EXPECT_EQ(toText(r["error"]), R"({"code":-32603,"message":"Internal error"})");
  ASSERT_EQ(failures.size(), 1u);
  // Middleware gets the full story, with the tool's name and the exception's text, while the
  // client's reply above says only "Internal error".
  EXPECT_EQ(failures[0], "tool \"throws\" threw: oops: Internal error");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].tool, "throws");
  EXPECT_FALSE(seen_[0].ok);
}

TEST_F(ServerTest, NotificationsAndResponsesGetNoAnswerButPassTheMiddleware) {
  auto none = [&](const char* m) {
    return !server().handle(core::Context::background(), parse(m), {}).has_value();
  };
  EXPECT_TRUE(none(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_TRUE(
      none(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  EXPECT_TRUE(none(R"({"jsonrpc":"2.0","method":"no/such/notification"})"));
  EXPECT_TRUE(none(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  // Four messages but three records: the notifications pass through the middleware, even one with
  // an unknown method, whereas the response is dropped before it.
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].method, "notifications/initialized");
  EXPECT_EQ(seen_[2].method, "no/such/notification");
}

TEST_F(ServerTest, MiddlewareRunsOutermostFirstAndMayRewriteResults) {
  std::vector<std::string> order;
  auto tag = [&order](std::string name) {
    return [&order, name](MethodHandler next) -> MethodHandler {
      return [&order, name, next](const core::Context& ctx, const Request& req) {
        order.push_back(name + ">");
        auto r = next(ctx, req);
        order.push_back("<" + name);
        // Only the inner middleware changes the result, and the change shows in the final reply,
        // so the outer ones passed on what they received. Members added to body appear in the
        // response's result.
        if (r && name == "inner") r->body["tagged"] = true;
        return r;
      };
    };
  };
  builder_.use(tag("outer")).use(tag("inner"));
  Json r = answer(request(1, "ping"));
  EXPECT_EQ(r["result"]["tagged"], true);
  EXPECT_EQ(order, (std::vector<std::string>{"outer>", "inner>", "<inner", "<outer"}));
}

TEST_F(ServerTest, ResourcesAreReadThroughTheirTemplates) {
  EXPECT_EQ(
      toText(answer(request(1, "resources/read", parse(R"({"uri":"test://items/7"})")))),
      R"({"jsonrpc":"2.0","id":1,"result":{"contents":[{"uri":"test://items/7",)"
      R"("mimeType":"application/json","text":"{\"id\":\"7\"}"}],"ttlMs":30000,"cacheScope":"private"}})");
  struct Case {
    std::string uri;
    bool stateless;
    const char* error;
  };
  // The prefix is 13 bytes, so the whole URI is 8205 bytes long and exceeds the limit of 8192. It
  // would otherwise match the template, which leaves the length as the only reason to refuse it.
  const std::string huge = "test://items/" + std::string(8192, '1');
  // A missing resource has the code -32002 for legacy clients and -32602 for modern ones, with the
  // same message and data. A URI that matches no template gives the same answer as a handler that
  // reports not found. A plain handler error goes out with code 0 and its own text.
  Case cases[] = {
      {huge, false, R"({"code":-32602,"message":"Invalid params: uri is longer than 8192 bytes"})"},
      {"test://items/0", false,
       R"({"code":-32002,"message":"Resource not found","data":{"uri":"test://items/0"}})"},
      {"test://items/0", true,
       R"({"code":-32602,"message":"Resource not found","data":{"uri":"test://items/0"}})"},
      {"test://other/1", false,
       R"({"code":-32002,"message":"Resource not found","data":{"uri":"test://other/1"}})"},
      {"test://items/500", false, R"({"code":0,"message":"backend down"})"},
  };
  for (const auto& c : cases) {
    Json params = Json::object();
    params["uri"] = c.uri;
    if (c.stateless) params = modern(params);
    EXPECT_EQ(toText(answer(request(2, "resources/read", params))["error"]), c.error) << c.uri;
  }
}

TEST_F(ServerTest, TransportMetadataReachesHandlers) {
  RequestMeta meta;
  meta.headers.emplace();
  meta.headers->add("X-Request-ID", "abc");
  meta.token = TokenInfo{.userId = "42", .extra = Json{{"mode", "read_write"}}};
  Json r = answer(request(1, "tools/call", callParams("whoami", Json())), meta);
  EXPECT_EQ(r["result"]["structuredContent"]["note"], "42/abc");
  // The second call passes no metadata and must not see the first caller's token or headers, since
  // the server keeps nothing between requests.
  r = answer(request(2, "tools/call", callParams("whoami", Json())));
  EXPECT_EQ(r["result"]["structuredContent"]["note"], "nobody");
}

TEST_F(ServerTest, CancellingTheContextEndsAToolCallInFlight) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  // The future is taken, and the server built, before the thread starts, so the handler's signal
  // and the lazy build cannot race with this thread.
  auto started = started_.get_future();
  const Server& s = server();
  std::optional<Json> r;
  std::thread call([&, c = ctx] {
    r = s.handle(c, request(1, "tools/call", callParams("wait", parse(R"({"ms":60000})"))), {});
  });
  // Cancelling only after the handler has started makes this a test of a call in flight. The join
  // then comes before reading r, which the other thread writes; without the cancellation it would
  // take the full 60 seconds.
  started.wait();
  cancel();
  call.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(toText((*r)["result"]),
            R"({"content":[{"type":"text","text":"context canceled"}],"isError":true})");
}

TEST_F(ServerTest, OneServerAnswersManyThreadsAtOnce) {
  const Server& s = server();
  // Eight threads send 200 pairs of requests each, 3200 in all. Mismatches are counted atomically
  // and checked once after the join, so the threads share no other test state.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Json args = Json::object();
        args["a"] = t;
        args["b"] = i;
        auto r = s.handle(core::Context::background(),
                          request(i, "tools/call", callParams("add", args)), {});
        // Each thread and step has its own operands, for example 7 + 199 = 206, so an answer mixed
        // up with another thread's would usually show as a wrong sum.
        if (!r || (*r)["result"]["structuredContent"]["sum"] != t + i) ++wrong;
        auto list = s.handle(core::Context::background(), request(i, "tools/list", modern()), {});
        if (!list || (*list)["result"]["tools"].size() != 7) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ServerBuilder, RefusesFaultyRegistrations) {
  // Two members claim the JSON name "x". The clash is not reported when the tool is made but held
  // until build(), which names the tool and the record.
  struct Clash {
    std::int64_t a = 0, b = 0;
    static auto fields() { return mcpserver::fields(field(&Clash::a, "x"), field(&Clash::b, "x")); }
  };
  auto ok = [](const core::Context&, const Request&) -> core::result<Object> { return Object{}; };
  auto read = [](const core::Context&, const Request&,
                 const UriVars&) -> core::result<std::vector<ResourceContents>> {
    return std::vector<ResourceContents>{};
  };
  struct Case {
    const char* name;
    std::function<void(ServerBuilder&)> add;
    const char* error;
  };
  Case cases[] = {
      {"duplicate tool",
       [&](ServerBuilder& b) {
         b.addTool<NoInput, Object>({.name = "t"}, ok).addTool<NoInput, Object>({.name = "t"}, ok);
       },
       R"(tool "t" is registered twice)"},
      {"unnamed tool", [&](ServerBuilder& b) { b.addTool<NoInput, Object>({}, ok); },
       "a tool has no name"},
      {"clashing fields",
       [&](ServerBuilder& b) {
         b.addTool(makeTool<Clash, Object>({.name = "c"},
                                           [](const core::Context&, const Request&, const Clash&)
                                               -> core::result<Object> { return Object{}; }));
       },
       R"(input record of c: JSON name "x" is used by two fields)"},
      {"bad template",
       [&](ServerBuilder& b) {
         b.addResourceTemplate({.uriTemplate = "x://{id", .name = "x", .read = read});
       },
       R"(URI template "x://{id": unclosed expression)"},
      {"template without handler",
       [&](ServerBuilder& b) { b.addResourceTemplate({.uriTemplate = "x://{id}", .name = "x"}); },
       R"(resource template "x://{id}" has no read handler)"},
  };
  for (const auto& c : cases) {
    // Name and version are both given, so that the registration added next is the only fault
    // build() can report.
    ServerBuilder b({.name = "s", .version = "1"});
    c.add(b);
    auto built = b.build();
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().text(), c.error) << c.name;
  }
  // A server without a version is refused even when nothing is registered.
  EXPECT_FALSE(ServerBuilder({.name = "s"}).build());
}

TEST(ServerBuilder, DeclaresResourcesOnlyWhenThereAreSome) {
  // The fixture has a template in every test, so the case without resources needs a bare builder.
  // Its empty instructions must also be missing from the answer, not sent as an empty string.
  auto built = ServerBuilder({.name = "s", .version = "1"}).build();
  ASSERT_TRUE(built);
  auto r =
      (*built)->handle(core::Context::background(),
                       request(1, "initialize", parse(R"({"protocolVersion":"2025-11-25"})")), {});
  EXPECT_EQ(toText((*r)["result"]["capabilities"]), R"({"tools":{"listChanged":false}})");
  EXPECT_FALSE((*r)["result"].contains("instructions"));
}

// The answers written once when the server is built, and the tool output written once for its
// two forms, give the same bytes as the response built as a value and written whole, whatever
// the id, in both eras.
TEST(ServerAnswers, PreparedTextMatchesTheValueWrittenWhole) {
  // The texts are chosen to be awkward to write as JSON: quotes, backslashes, a tab, the line
  // separators U+2028 and U+2029, and in the tool's description the byte 0xff, which is not valid
  // UTF-8. Prepared text and a response written whole must treat them alike.
  Implementation impl{.name = "s", .title = "Tricky \"quotes\" \u2028", .version = "1"};
  Tool tool;
  tool.info = {.name = "echo", .description = "Escapes: \\ \" \t \u00e9 \xff"};
  tool.handler = [](const core::Context&, const Request&, const Json& args) -> core::result<Json> {
    Json out = Json::object();
    out["said"] = args.value("say", "");
    out["n"] = 1.5;
    out["list"] = Json::array({1, "\u2029", nullptr});
    return out;
  };
  ResourceTemplate tmpl{.uriTemplate = "x://{id}", .name = "x", .description = "<x & y>"};
  tmpl.read = [](const core::Context&, const Request&, const UriVars&) {
    return core::result<std::vector<ResourceContents>>(std::vector<ResourceContents>{});
  };
  Resource resource{.uri = "x://all", .name = "all"};
  resource.read = tmpl.read;
  ServerBuilder b(impl);
  b.instructions("Say \"hi\".").addTool(tool).addResource(resource).addResourceTemplate(tmpl);
  // Sets the lifetime only, so the scope stays at its default, and the expected results say 42 and
  // "public".
  b.cacheHook([](const core::Context&, const Request&, CacheHint& hint) { hint.ttlMs = 42; });
  auto built = b.build();
  ASSERT_TRUE(built) << built.error().text();
  const Server& server = **built;

  Json caps = parse(R"({"tools":{"listChanged":false},"resources":{"listChanged":false}})");
  Json versions = Json::array();
  for (const auto& v : supportedVersions()) versions.push_back(v);
  // Holds only the members that are set: the empty description and websiteUrl are left out of the
  // identity, and they must be missing here as well for the texts to match.
  Json serverInfo = Json::object();
  serverInfo["name"] = impl.name;
  serverInfo["title"] = impl.title;
  serverInfo["version"] = impl.version;
  // The raw string leaves the escapes for the JSON parser, so this is the value the handler
  // returns when it is given the same "say" text below.
  Json echoed = parse(R"({"said":"\"\u00e9\u2028\\","n":1.5,"list":[1,"\u2029",null]})");

  struct Case {
    std::string method;
    Json params;
    Json result;  // the members before the cache hint
    bool cached;
  };
  // Members are listed in the order the server writes them, because the comparison is on text. For
  // the tool call the output appears twice, once as a string holding its JSON and once as a value,
  // and both must come from the same bytes.
  std::vector<Case> cases = {
      {"tools/list", Json::object(), {{"tools", Json::array({describeTool(tool)})}}, true},
      {"resources/list",
       Json::object(),
       {{"resources", Json::array({{{"uri", "x://all"}, {"name", "all"}}})}},
       true},
      {"resources/templates/list",
       Json::object(),
       {{"resourceTemplates",
         Json::array({{{"uriTemplate", "x://{id}"}, {"name", "x"}, {"description", "<x & y>"}}})}},
       true},
      {"server/discover",
       Json::object(),
       {{"supportedVersions", versions}, {"capabilities", caps}, {"instructions", "Say \"hi\"."}},
       true},
      {"tools/call",
       callParams("echo", parse(R"({"say":"\"\u00e9\u2028\\"})")),
       {{"content", Json::array({{{"type", "text"}, {"text", toText(echoed)}}})},
        {"structuredContent", echoed}},
       false},
  };
  // The number is -(2^53 + 1), which a double cannot hold: an id that passed through one would
  // come back ending in 992 instead of 993. The quote and the accented letter in the next id check
  // that ids are escaped like other strings.
  for (const Json& id : {Json(7), Json(-9007199254740993), Json("a\"b\u00e9"), Json("")}) {
    for (bool stateless : {false, true}) {
      for (const auto& c : cases) {
        // Discovery exists only for modern requests; a legacy one would get an error and have no
        // result to compare.
        if (c.method == "server/discover" && !stateless) continue;
        Json result = c.result;
        if (c.cached) {
          result["ttlMs"] = 42;
          result["cacheScope"] = "public";
        }
        if (stateless || c.method == "server/discover") {
          result["resultType"] = "complete";
          result["_meta"] = Json{{"io.modelcontextprotocol/serverInfo", serverInfo}};
        }
        Json expected = Json::object();
        expected["jsonrpc"] = "2.0";
        expected["id"] = id;
        expected["result"] = result;
        Json params = stateless ? modern(c.params) : c.params;
        auto a = server.answer(core::Context::background(), request(id, c.method, params), {});
        ASSERT_TRUE(a) << c.method;
        EXPECT_EQ(a->text, toText(expected)) << c.method << " id " << id.dump();
        EXPECT_FALSE(a->errorCode) << c.method;
      }
    }
  }

  auto failed = server.answer(core::Context::background(), request("f", "nope/nothing"), {});
  ASSERT_TRUE(failed);
  // The code is also given outside the text, so a transport can act on it without parsing the
  // response; the successful answers above leave it empty.
  EXPECT_EQ(failed->errorCode, kMethodNotFound);
  EXPECT_EQ(failed->text,
            R"({"jsonrpc":"2.0","id":"f","error":{"code":-32601,"message":"Method not found: )"
            R"(nope/nothing"}})");
}

}  // namespace
}  // namespace mcpserver
