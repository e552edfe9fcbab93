/*
 * Exercises the server by handing JSON-RPC messages to its handle method and checking both the
 * answers and the captured log. Harness ties the pieces together: a scripted HTTP backend, a
 * client factory pointing at it, and a logger writing to a string stream, so a test can script a
 * reply, make a call and then compare what the caller got with what was logged. The last test
 * builds its own small server instead, because it needs a tool that throws.
 */
#include "cli/internal/mcp/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/internal/mcp/errors.h"
#include "cli/internal/mcp/logging.h"
#include "cli/internal/mcp/registry.h"
#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/jsonlog/cloud.h"

namespace quorvel::mcp {
namespace {

using json = mcpserver::Json;
using ::testing::HasSubstr;

// A server under test, its backend, and its call log captured line by line.
struct Harness {
  // Members are destroyed in reverse order, so the server goes before the stream its logger writes
  // to and the backend its clients call.
  httpserver::ScriptedServer backend;
  std::ostringstream log;
  std::shared_ptr<const mcpserver::Server> server;

  explicit Harness(bool minimal = false, bool readOnly = false, serverHooks hooks = {}) {
    jsonlog::Options opts;
    // Gives the log the field names the tests read, such as "severity" and "message"; the last
    // test leaves this out and finds "level" instead.
    opts.replaceAttr = jsonlog::CloudLoggingAttrs;
    jsonlog::Logger logger(log, opts);
    // Copied into the factory lambda, so that the lambda needs no reference to the harness.
    std::string url = backend.url();
    auto s = NewServer(
        [url](const core::Context&, const mcpserver::Request&) -> core::result<client::Client> {
          return client::Client(url, "tok");
        },
        logger, {.minimal = minimal, .readOnly = readOnly}, std::move(hooks));
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    server = *s;
  }

  json call(const std::string& method, json params = json::object(),
            mcpserver::RequestMeta meta = {}) {
    json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto out = server->handle(core::Context::background(), msg, meta);
    // A message that gets no answer turns into a JSON null, so tests can index the result without
    // unwrapping an optional.
    return out ? *out : json();
  }

  std::vector<json> logLines() const {
    std::vector<json> out;
    // Parses a copy of the whole log from its start, so each use returns every line so far; a line
    // that is not JSON throws and fails the test.
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
};

json initialize() {
  return {{"protocolVersion", "2025-11-25"},
          {"capabilities", json::object()},
          {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
}

TEST(Instructions, OneLineWithTheReadOnlyNotice) {
  std::string full = instructions(false), ro = instructions(true);
  for (const auto& s : {full, ro}) {
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // Two blanks in a row would show that a source line break, or the join with the notice, was
    // not collapsed.
    EXPECT_EQ(s.find("  "), std::string::npos);
  }
  EXPECT_TRUE(full.ends_with("learn who you are acting as."));
  EXPECT_TRUE(ro.ends_with("Say so if asked to make a change."));
  // Covers the seam between the two texts as well as a line break inside the notice, between
  // "Quorvel has" and "been".
  EXPECT_THAT(ro, HasSubstr("acting as. This connection is read-only: Quorvel has been"));
}

TEST(NewServerTest, IdentityCapabilitiesAndCacheHints) {
  // Both flags are set at once, so one server can show the missing resources capability of minimal
  // mode and the read-only wording.
  Harness h(true, true);
  json init = h.call("initialize", initialize());
  const json& r = init["result"];
  EXPECT_EQ(r["serverInfo"]["name"], "quorvel");
  EXPECT_EQ(r["serverInfo"]["title"], "Quorvel BMS");
  EXPECT_EQ(r["serverInfo"]["version"], QUORVEL_VERSION);
  EXPECT_FALSE(r["capabilities"].contains("resources"));
  EXPECT_FALSE(r["capabilities"].contains("logging"));
  EXPECT_EQ(r["capabilities"]["tools"]["listChanged"], false);
  EXPECT_THAT(r["instructions"].get<std::string>(), HasSubstr("read-only"));

  json tools = h.call("tools/list")["result"];
  EXPECT_EQ(tools["ttlMs"], 300000);
  EXPECT_EQ(tools["cacheScope"], "private");
  std::vector<std::string> names;
  for (const auto& t : tools["tools"]) names.push_back(t["name"]);
  EXPECT_THAT(names, ::testing::Contains("quorvel_whoami"));
  // Relies on quorvel_whoami being the last tool listed, which ToolSetsByMode checks for each
  // mode.
  const json& who = tools["tools"].back();
  // A tool registered with NoInput publishes a bare object schema, with no properties member at
  // all.
  EXPECT_EQ(who["inputSchema"], json({{"type", "object"}}));
  EXPECT_EQ(who["annotations"],
            json({{"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}}));
  EXPECT_EQ(h.call("prompts/list")["result"]["ttlMs"], 300000);
}

// The server never changes once built, so no mode of it may promise a notification of a changed
// list: clients that see the promise open a stream for it and report its failure.
TEST(NewServerTest, NoModePromisesListChangesInEitherEra) {
  // Here the protocol version and capabilities travel in the _meta of the request itself, where
  // initialize carries them as ordinary params.
  json discover = {{"_meta",
                    {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()}}}};
  for (bool minimal : {false, true}) {
    for (bool readOnly : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "minimal " << minimal << ", read-only " << readOnly);
      json want = {{"tools", {{"listChanged", false}}}};
      if (!minimal) want["resources"] = {{"listChanged", false}};
      Harness h(minimal, readOnly);
      // The whole capabilities object is compared, so an unexpected extra capability fails as
      // surely as a wrong listChanged.
      EXPECT_EQ(h.call("initialize", initialize())["result"]["capabilities"], want);
      EXPECT_EQ(h.call("server/discover", discover)["result"]["capabilities"], want);
    }
  }
}

// Each mode lists the registry's tools of that mode in the registry's order: all of them when
// full and read-write, no composite tool when minimal, no write tool when read-only.
TEST(NewServerTest, ToolSetsByMode) {
  // The families that minimal mode hides, written out here so that the expectation does not come
  // from the predicate under test.
  const std::set<toolFamily> composite = {toolFamily::search, toolFamily::summary,
                                          toolFamily::overdue, toolFamily::diary};
  struct Case {
    bool minimal, readOnly;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    Harness h(c.minimal, c.readOnly);
    json listed = h.call("tools/list");
    std::vector<std::string> names, want;
    for (const auto& t : listed["result"]["tools"]) names.push_back(t["name"]);
    for (const toolRow& row : toolRegistry()) {
      // A row can be hidden for either reason: with minimal and read-only both set, the composite
      // families and the write family all drop out.
      bool hidden = (c.minimal && composite.contains(row.family)) ||
                    (c.readOnly && row.family == toolFamily::write);
      // Checks the predicate that registerTools filters with, row by row, so a wrong mode on a row
      // is reported under that tool's name.
      EXPECT_EQ(appearsIn(row.modes, {.minimal = c.minimal, .readOnly = c.readOnly}), !hidden)
          << row.name;
      if (!hidden) want.push_back(row.name);
    }
    // Vectors compare element by element, so a tool out of the registry's order fails as well as a
    // missing or extra one.
    EXPECT_EQ(names, want) << "minimal " << c.minimal << ", read-only " << c.readOnly;
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "quorvel_whoami");

    // Asked in minimal mode too: with no resources registered the expected answer is an empty
    // list.
    json templates = h.call("resources/templates/list");
    std::vector<std::string> uris;
    for (const auto& t : templates["result"]["resourceTemplates"]) uris.push_back(t["uriTemplate"]);
    std::vector<std::string> wantUris;
    if (!c.minimal) {
      wantUris = {"quorvel://clients/{id}", "quorvel://projects/{id}",
                  "quorvel://diary/recent{?days,cursor}"};
    }
    EXPECT_EQ(uris, wantUris) << "minimal " << c.minimal << ", read-only " << c.readOnly;
  }
}

// The hooks see every request, in the order installed, and learn exactly the listed tools.
TEST(NewServerTest, HooksSeeEveryRequestAndLearnTheToolNames) {
  std::vector<std::string> seen, counted, learned;
  serverHooks hooks;
  // A middleware receives the next handler and returns a wrapper around it; this one records the
  // method before passing the request on, so a request that fails further in is still recorded.
  hooks.middleware.push_back([&seen](mcpserver::MethodHandler next) -> mcpserver::MethodHandler {
    return [&seen, next](const core::Context& ctx, const mcpserver::Request& req) {
      seen.push_back(std::string(req.method()));
      return next(ctx, req);
    };
  });
  // Adapts a callback on tool name and outcome code into a middleware; the strings are copied
  // because the callback only receives views.
  hooks.middleware.push_back(countCalls([&counted](std::string_view tool, std::string_view code) {
    counted.push_back(std::string(tool) + " " + std::string(code));
  }));
  hooks.toolNames = [&learned](std::span<const std::string> names) {
    learned.assign(names.begin(), names.end());
  };
  // Both rounds use the same hooks, whose lambdas write to the same vectors. The two that grow by
  // push_back are therefore cleared for each round, while learned is replaced whole by assign when
  // the server is built.
  for (bool minimal : {false, true}) {
    seen.clear();
    counted.clear();
    Harness h(minimal, true, hooks);
    // The 404 makes quorvel_whoami end in a tool error, which gives the counter a code other than
    // success to report.
    h.backend.route("GET", "/api/users/me/",
                    httpserver::Reply::json(404, R"({"detail":"Not found."})"));
    std::vector<std::string> listed;
    const json tools = h.call("tools/list")["result"]["tools"];
    for (const auto& t : tools) listed.push_back(t["name"]);
    // The names were learned while the harness was being built, before any request; they must
    // equal the later listing in order as well as content.
    EXPECT_EQ(learned, listed) << "minimal " << minimal;
    h.call("tools/call", {{"name", "quorvel_whoami"}});
    h.call("tools/call", {{"name", "no_such_tool"}});
    EXPECT_EQ(seen, (std::vector<std::string>{"tools/list", "tools/call", "tools/call"}));
    // Two entries against three in seen: tools/list is not counted, and an unknown tool is counted
    // under the name that was asked for.
    EXPECT_EQ(counted, (std::vector<std::string>{"quorvel_whoami not_found",
                                                 "no_such_tool protocol_error"}));
    // The call log still comes first and sees the same calls.
    EXPECT_EQ(h.logLines().size(), 3u);
  }
}

TEST(NewServerTest, WhoamiCallsTheBackendAndLogsTheCall) {
  Harness h;
  h.backend.route("GET", "/api/users/me/",
                  httpserver::Reply::json(200, R"({"id":5,"email":"a@x","active":true})"));
  // The tool declares no input, and the call must succeed although an argument is sent.
  json r = h.call("tools/call", {{"name", "quorvel_whoami"}, {"arguments", {{"unused", 1}}}});
  // The backend's "active" reaches the caller as "is_active", and the absence of other members is
  // part of the comparison.
  EXPECT_EQ(r["result"]["structuredContent"],
            json({{"id", 5}, {"email", "a@x"}, {"is_active", true}}));
  EXPECT_EQ(h.backend.requests().at(0).headers.get("Authorization"), "Bearer tok");

  // Without an id this is a notification. It must add nothing to the log, which is why a single
  // line is expected after two messages.
  h.server->handle(core::Context::background(),
                   {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, {});
  auto lines = h.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "mcp call");
  EXPECT_EQ(lines[0]["severity"], "INFO");
  EXPECT_EQ(lines[0]["method"], "tools/call");
  EXPECT_EQ(lines[0]["tool"], "quorvel_whoami");
  EXPECT_EQ(lines[0]["outcome"], "ok");
  // No header was passed with this call, so the field is left out rather than logged empty.
  EXPECT_FALSE(lines[0].contains("request_id"));
}

TEST(NewServerTest, CallLogOutcomes) {
  Harness h;
  h.backend.route("GET", "/api/users/me/",
                  httpserver::Reply::json(404, R"({"detail":"Not found."})"));
  // Carries what the log should copy into its line: the request id from a header, the user id and
  // mode from the token.
  mcpserver::RequestMeta meta;
  meta.headers = core::Headers();
  meta.headers->add("X-Request-ID", "r-1");
  meta.token = mcpserver::TokenInfo{.userId = "7", .extra = {{"mode", "read_only"}}};
  json notFound = h.call("tools/call", {{"name", "quorvel_whoami"}}, meta);
  EXPECT_EQ(notFound["result"]["isError"], true);
  EXPECT_EQ(
      notFound["result"]["content"][0]["text"],
      R"({"error":{"code":"not_found","message":"Not found.","status":404,"details":{"detail":"Not found."}}})");

  // Scripting the same route again takes the place of the 404, so the next call gets no HTTP
  // response at all.
  h.backend.route("GET", "/api/users/me/", httpserver::Reply::closeConnection());
  json noResponse = h.call("tools/call", {{"name", "quorvel_whoami"}});
  // The local server tells its one user why the request failed.
  EXPECT_EQ(noResponse["result"]["content"][0]["text"],
            R"({"error":{"code":"network","message":"request failed",)"
            R"("details":{"cause":"Empty reply from server"}}})");
  h.call("tools/call", {{"name", "no_such_tool"}});
  h.call("initialize", initialize());

  auto lines = h.logLines();
  // One line for each of the four calls, in call order: not found, no response, unknown tool,
  // initialize.
  ASSERT_EQ(lines.size(), 4u);
  const json& nf = lines[0];
  // A backend answer of "not found" is an ordinary outcome for the log: INFO, with code and status
  // but none of the error-report fields checked on the next line.
  EXPECT_EQ(nf["severity"], "INFO");
  EXPECT_EQ(nf["outcome"], "tool_error");
  EXPECT_EQ(nf["error_code"], "not_found");
  EXPECT_EQ(nf["status"], 404);
  EXPECT_EQ(nf["request_id"], "r-1");
  EXPECT_EQ(nf["user_id"], "7");
  EXPECT_EQ(nf["mode"], "read_only");
  EXPECT_FALSE(nf.contains("error"));
  EXPECT_FALSE(nf.contains("serviceContext"));

  const json& net = lines[1];
  EXPECT_EQ(net["severity"], "ERROR");
  EXPECT_EQ(net["error_code"], "network");
  // No response arrived, so there is no HTTP status and the line shows 0.
  EXPECT_EQ(net["status"], 0);
  EXPECT_EQ(net["error"], "request failed");
  EXPECT_EQ(net["cause"], "Empty reply from server");
  // Marks the line as a reported error event, together with the serviceContext below; the 404 line
  // above must not carry the latter.
  EXPECT_EQ(net["@type"], kReportedErrorEvent);
  EXPECT_EQ(net["serviceContext"],
            json({{"service", "quorvel-mcp"}, {"version", QUORVEL_VERSION}}));

  // An unknown tool fails before any handler runs, so the outcome is "error" and not the
  // "tool_error" of a handler that returned a failure.
  EXPECT_EQ(lines[2]["outcome"], "error");
  EXPECT_EQ(lines[2]["severity"], "ERROR");
  EXPECT_TRUE(lines[2].contains("error"));

  EXPECT_EQ(lines[3]["method"], "initialize");
  EXPECT_EQ(lines[3]["outcome"], "ok");
  // The tool field belongs to tools/call lines only, so initialize must not have one.
  EXPECT_FALSE(lines[3].contains("tool"));
}

TEST(NewServerTest, AToolThatThrowsIsLoggedAndAnsweredWithoutItsText) {
  std::ostringstream log;
  jsonlog::Logger logger(log, {});
  mcpserver::ServerBuilder b({.name = "t", .version = "1"});
  b.use(logCalls(logger));
  // What a backend value of an unexpected type does when it reaches a library accessor.
  b.addTool<mcpserver::NoInput, mcpserver::Object>(
      {.name = "reads_a_number_as_text"},
      [](const core::Context&, const mcpserver::Request&) -> core::result<mcpserver::Object> {
        json backend = json::parse(R"({"name":42})");
        // The JSON library throws a type error when a number is read as a string, so the handler
        // leaves by exception and not through its result.
        return mcpserver::Object{{"name", backend["name"].get<std::string>()}};
      });
  auto server = b.build();
  ASSERT_TRUE(server) << server.error().text();
  json msg = {{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "tools/call"},
              {"params", {{"name", "reads_a_number_as_text"}}}};
  auto out = (*server)->handle(core::Context::background(), msg, {});
  ASSERT_TRUE(out);
  // -32603 is the JSON-RPC code for an internal error. The exact comparison proves that none of
  // the exception's text reaches the caller, while the log line below must contain it.
  EXPECT_EQ((*out)["error"], json({{"code", -32603}, {"message", "Internal error"}}));

  json line = json::parse(log.str());
  EXPECT_EQ(line["tool"], "reads_a_number_as_text");
  EXPECT_EQ(line["outcome"], "error");
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_THAT(line["error"].get<std::string>(), HasSubstr("type must be string"));
}

}  // namespace
}  // namespace quorvel::mcp
