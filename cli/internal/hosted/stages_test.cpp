// The stages of a POST to "/mcp" after the gate: the server chosen by the access mode and the
// query, request ids, the call log, the transport's checks, the backend chosen per request (the
// allow-list of hosts, the Origin, the forwarded scheme), and what tool calls take from it.
#include "cli/internal/hosted/endpoint_harness_test.h"

namespace quorvel::hosted {
namespace {

TEST_F(EndpointTest, AReadWriteTokenGetsTheWriteTools) {
  start();
  auto r = send({});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_tasks_complete"));
  EXPECT_THAT(toolNames(r), ::testing::Contains("quorvel_whoami"));

  auto reqs = backend.requests();
  // Only the access check is expected here; listing the tools makes no backend call of its own.
  ASSERT_EQ(reqs.size(), 1u);  // one verification, nothing cached
  EXPECT_EQ(reqs[0].path, "/api/mcp/access/");
  EXPECT_EQ(reqs[0].headers.get("Authorization"), std::string("Bearer ") + kToken);
  // The same token is sent again and the count must go from 1 to 2. A verification kept from the
  // first POST would leave it at 1.
  EXPECT_EQ(send({}).status, 200);
  EXPECT_EQ(backend.requestCount(), 2u);
}

// Only the exact lower-case "read_write" opens the write tools. "READ_WRITE", an empty mode and an
// unknown one all fall back to the read-only server, so an unexpected backend answer never grants
// more than reading.
TEST_F(EndpointTest, AccessModesChooseTheServer) {
  start();
  struct Case {
    const char* mode;
    bool writes;
  } cases[] = {{"read_write", true},
               {"read_only", false},
               {"READ_WRITE", false},
               {"", false},
               {"anything", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // In the format string, doubled braces stand for single ones and the lone `{}` takes the mode,
    // so the first pass answers {"mode":"read_write","user":{"id":7,...}}.
    access(200, fmt::format(R"({{"mode":"{}","user":{{"id":7,"email":"a@b","is_active":true}}}})",
                            c.mode));
    auto r = send({});
    ASSERT_EQ(r.status, 200) << r.body;
    bool writes = false;
    // One name ending in "_create" is enough to mark the list as having write tools; the flag
    // stays set once it is true.
    for (const auto& n : toolNames(r)) writes = writes || n.ends_with("_create");
    EXPECT_EQ(writes, c.writes);
    // The search and fetch tools must be present in both modes, so a read-only token loses the
    // write tools and not these.
    EXPECT_THAT(toolNames(r), ::testing::IsSupersetOf({"quorvel_search", "search", "fetch"}));

    auto init = send({.body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                              R"("protocolVersion":"2025-11-25","capabilities":{},)"
                              R"("clientInfo":{"name":"t","version":"1"}}})"});
    std::string instructions = json::parse(init.body)["result"]["instructions"];
    // The closing sentence must appear exactly when the write tools are absent, so the
    // instructions given to the model agree with the tools it is offered.
    EXPECT_EQ(instructions.ends_with("Say so if asked to make a change."), !c.writes);
  }
}

TEST_F(EndpointTest, MinimalAndReadOnlyTogetherLeaveGenericToolsAndWhoami) {
  start();
  access(200, R"({"mode":"read_only","user":{"id":7,"email":"a@b","is_active":true}})");
  // The access mode narrows the list through the token and `minimal` through the query, so both
  // must act on one request. The upper-case value also shows that the flag is read without regard
  // to case.
  auto r = send({.target = "/mcp?minimal=TRUE"});
  ASSERT_EQ(r.status, 200);
  for (const auto& name : toolNames(r)) {
    EXPECT_TRUE(name == "quorvel_whoami" || name.ends_with("_list") || name.ends_with("_get"))
        << name;
  }
}

TEST_F(EndpointTest, RequestIdsReachEveryBackendCall) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  auto r = send(Post{.body = whoamiCall()}.set("X-Request-ID", "abc"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(r.headers.has("X-Request-ID"));  // not echoed
  auto reqs = backend.requests();
  // The two requests are the access check and the tool's own GET; the caller's id must be on both.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) EXPECT_EQ(q.headers.get("X-Request-ID"), "abc") << q.path;

  // A missing header and an empty one are treated alike: an id of 16 hex digits is made for the
  // request.
  for (bool emptyHeader : {false, true}) {
    Post p{.body = whoamiCall()};
    if (emptyHeader) p.set("X-Request-ID", "");
    ASSERT_EQ(send(p).status, 200);
    auto all = backend.requests();
    // The backend's list keeps growing over the whole test, so only its last two entries belong to
    // this POST: the verification, then the tool's GET. After the first pass it holds four, and
    // these are entries 2 and 3.
    std::string id = all[all.size() - 2].headers.get("X-Request-ID");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    EXPECT_EQ(all.back().headers.get("X-Request-ID"), id);  // the tool's call carries it too
  }
}

TEST_F(EndpointTest, TheCallLogNamesTheRequestUserAndMode) {
  backend.route("GET", "/api/users/me/", Reply::json(200, kMe));
  start();
  ASSERT_EQ(send(Post{.body = whoamiCall()}.set("X-Request-ID", "rid-1")).status, 200);
  // Each expected text is matched as one unbroken piece of the log, so the order of the fields
  // counts as well as their values. The numeric user id 7 is logged as the string "7".
  EXPECT_THAT(logs.str(), HasSubstr(R"("message":"mcp call","method":"tools/call")"));
  EXPECT_THAT(logs.str(), HasSubstr(R"("tool":"quorvel_whoami","request_id":"rid-1",)"
                                    R"("user_id":"7","mode":"read_write","outcome":"ok")"));
}

TEST_F(EndpointTest, AnOversizedBodyIsRefusedAfterOneVerification) {
  start();
  // 5,000,000 bytes is above the limit of 4,194,304. The single backend request shows that the
  // token is verified even though the body is then refused.
  auto r = send({.body = std::string(5'000'000, ' ')});
  expectPlain(r, 413, "request body exceeds 4194304 bytes");
  EXPECT_EQ(backend.requestCount(), 1u);
}

TEST_F(EndpointTest, TransportChecksComeAfterTheGate) {
  start();
  // The token is good, so the request passes the gate and costs one verification before its
  // content type is refused.
  expectPlain(send(Post{}.set("Content-Type", "text/plain")), 415,
              "Content-Type must be 'application/json'");
  EXPECT_EQ(backend.requestCount(), 1u);
  // With the same wrong content type but no token, the answer is 401 and the count stays at 1: the
  // gate answers first, and without asking the backend.
  auto unauthenticated = send(Post{}.set("Content-Type", "text/plain").drop("Authorization"));
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_EQ(backend.requestCount(), 1u);
  expectPlain(send(Post{}.set("Accept", "application/json")), 400,
              "Accept must contain both 'application/json' and 'text/event-stream'");
  expectPlain(send(Post{}.set("Mcp-Protocol-Version", "2024-10-07")), 400,
              "Bad Request: Unsupported protocol version (supported versions: "
              "2026-07-28,2025-11-25,2025-06-18,2025-03-26,2024-11-05)");
  expectPlain(send({.host = "tenant.example"}), 403,
              "Forbidden: invalid Host header \"tenant.example\"");
  auto malformed = send({.body = "{nope"});
  EXPECT_EQ(malformed.status, 400);
  // This is the JSON-RPC code for a parse error; unlike the plain-text refusals above, a body that
  // is not JSON is answered with a JSON-RPC error.
  EXPECT_EQ(json::parse(malformed.body)["error"]["code"], -32700);
  // The five are the wrong content type, the Accept header, the protocol version, the foreign Host
  // and the malformed body. The POST without a token adds nothing.
  EXPECT_EQ(backend.requestCount(), 5u);  // one verification for each authenticated POST
}

TEST_F(EndpointTest, NotificationsAreAcceptedWithoutABody) {
  start();
  auto r = send({.body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"});
  // A message without an id is a notification and has no result to return, hence 202 and an empty
  // body.
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "");
}

TEST_F(EndpointTest, EachHostIsServedByItsOwnBackendWithItsOwnToken) {
  httpserver::ScriptedServer other;
  other.route("GET", "/api/mcp/access/", Reply::json(200, kReadWrite));
  HTTPOptions o = options();
  // With no fixed backend, the address is worked out from the Host of each request, which is what
  // lets one endpoint serve both servers here.
  o.BackendURL = "";
  start(o);
  auto hostOf = [](const httpserver::ScriptedServer& s) { return s.url().substr(7); };
  // Both POSTs run on threads of their own so that they can overlap. A backend or token held in
  // state shared between requests could then show up at the wrong server.
  auto first = std::async(std::launch::async, [&] {
    return send(Post{.host = hostOf(backend)}.set("Authorization", "Bearer one"));
  });
  auto second = std::async(std::launch::async, [&] {
    return send(Post{.host = hostOf(other)}.set("Authorization", "Bearer two"));
  });
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  ASSERT_EQ(backend.requestCount(), 1u);
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_EQ(backend.requests()[0].headers.get("Authorization"), "Bearer one");
  EXPECT_EQ(other.requests()[0].headers.get("Authorization"), "Bearer two");

  auto refused = send(Post{.host = hostOf(backend)}.drop("Authorization"));
  // The challenge is built from the request's Host too, so it names the backend that the caller
  // addressed.
  EXPECT_EQ(refused.headers.get("WWW-Authenticate"), challengeFor(backend.url()));
}

// A host named without a port admits no port: naming it never opens its other ports (its
// admin listener, say) to callers, who would otherwise get that service's answers.
TEST_F(EndpointTest, TheAllowListRefusesOtherHostsAndPortsBeforeAnyBackendCall) {
  httpserver::ScriptedServer other;
  // The last colon is the one before the port; the first belongs to the scheme.
  std::string port = backend.url().substr(backend.url().rfind(':') + 1);
  std::string otherPort = other.url().substr(other.url().rfind(':') + 1);
  HTTPOptions o = options();
  o.BackendURL = "";
  auto allowed = mcpserver::parseHostPatterns("localhost, 127.0.0.1:" + port + ", *.example");
  ASSERT_TRUE(allowed) << allowed.error().text();
  o.AllowedHosts = *allowed;
  start(o);
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      {"localhost:" + port, false},      {"localhost:" + otherPort, false},
      {"127.0.0.1:" + otherPort, false}, {"127.0.0.1", false},
      {"a.example:" + port, false},      {"127.0.0.1:" + port, true},
  };
  // This counts admitted cases, not requests. Each case is sent with and without a token, but only
  // the request with the token reaches the backend, so one allowed case gives an expected count of
  // 1.
  std::size_t admitted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    admitted += c.allowed ? 1 : 0;
    for (bool token : {true, false}) {
      Post p{.host = c.host};
      if (!token) p.drop("Authorization");
      auto r = send(p);
      if (c.allowed) {
        EXPECT_EQ(r.status, token ? 200 : 401);
      } else {
        // The refusal is the same with and without a token, so the host is judged before the
        // credentials.
        expectPlain(r, 403, "Forbidden: host " + textfmt::quote(c.host) + " is not allowed");
      }
    }
  }
  EXPECT_EQ(backend.requestCount(), admitted);  // one verification, with the token
  EXPECT_EQ(other.requestCount(), 0u);
}

// A page in a browser names its origin; only the endpoint's own and the allowed ones may call.
TEST_F(EndpointTest, AForeignOriginIsRefusedBeforeTheBackend) {
  HTTPOptions o = options();
  o.AllowedOrigins = *mcpserver::parseOriginPatterns("https://app.example, *.assistant.example");
  start(o);
  struct Case {
    const char* origin;  // empty: no Origin header
    const char* forwardedProto;
    bool allowed;
  } cases[] = {
      {"", "", true},
      {"http://localhost", "", true},  // the endpoint's own: the Host is "localhost"
      {"HTTP://LocalHost:80", "", true},
      {"https://localhost", "https", true},
      {"https://localhost", "", false},
      {"http://localhost", "https", false},
      {"http://localhost:8080", "", false},
      {"https://app.example", "", true},
      {"https://app.example:443", "", true},
      {"http://app.example", "", false},
      {"https://app.example.evil", "", false},
      {"http://x.assistant.example:3000", "", true},
      {"https://assistant.example", "", false},
      {"https://evil.example", "", false},
      {"null", "", false},
      {"https://app.example/", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.forwardedProto);
    for (const char* method : {"POST", "GET"}) {
      Post p{.method = method};
      if (*c.origin) p.set("Origin", c.origin);
      if (*c.forwardedProto) p.set("X-Forwarded-Proto", c.forwardedProto);
      // Taken before both token passes, so a refused origin must leave the count unchanged with a
      // token as well as without.
      std::size_t before = backend.requestCount();
      // The pass with the token has to come first: dropping the header changes `p` for good.
      for (bool token : {true, false}) {
        if (!token) p.drop("Authorization");
        auto r = send(p);
        if (c.allowed) {
          // An allowed origin only lets the request go on to the later checks: without a token it
          // gets 401, with one a POST gets 200 and a GET 405.
          EXPECT_EQ(r.status, !token ? 401 : *method == 'P' ? 200 : 405) << method;
        } else {
          expectPlain(r, 403,
                      fmt::format("Forbidden: origin {} is not allowed", textfmt::quote(c.origin)));
          EXPECT_EQ(backend.requestCount(), before) << method;
        }
      }
    }
  }
  // Every Origin a request carries must be allowed.
  Post twice;
  twice.headers.emplace_back("Origin", "https://app.example");
  twice.headers.emplace_back("Origin", "https://evil.example");
  // The first Origin is allowed by itself, so stopping at the first match would let this request
  // through.
  EXPECT_EQ(send(twice).status, 403);
}

TEST_F(EndpointTest, AForwardedSchemeOtherThanHttpOrHttpsIsRefused) {
  HTTPOptions o = options();
  o.BackendURL = "";
  start(o);
  for (const char* proto : {"ftp", "file", "http://evil.example/#", "gopher"}) {
    expectPlain(send(Post{.host = "127.0.0.1:1"}.set("X-Forwarded-Proto", proto)), 400,
                "Bad Request: unsupported X-Forwarded-Proto " + textfmt::quote(proto));
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, BackendConnectionsAreReusedAcrossPosts) {
  // A backend that notes the peer address of every request: one address, one connection.
  std::mutex mu;
  // A new connection normally comes from another client port and so adds another address, while a
  // reused one repeats the address already in the set.
  std::set<std::string> peers;
  int requests = 0;
  // The handler uses the mutex, the set and the counter by reference. They are declared before the
  // server, so they are destroyed after it.
  httpserver::Server recording([&](const httpserver::Request& req) {
    std::lock_guard lock(mu);
    peers.insert(req.remoteAddr);
    ++requests;
    if (req.path == "/api/mcp/access/") return httpserver::Response::json(200, kReadWrite);
    return httpserver::Response::json(200, kMe);
  });
  ASSERT_TRUE(recording.start("127.0.0.1:0"));
  HTTPOptions o = options();
  o.BackendURL = "http://" + recording.address();
  start(o);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(send({.body = whoamiCall()}).status, 200);
  // The handler writes these values under the lock, so they are read under it too.
  std::lock_guard lock(mu);
  // Five POSTs make two backend requests each, the access check and the tool's GET, so 10 requests
  // must share one connection.
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(peers.size(), 1u);
}

TEST_F(EndpointTest, ToolCallsFollowNoRedirectToAnotherOrigin) {
  httpserver::ScriptedServer internal;
  // Every path on this server gives an easily recognised text, so any visit would show in its
  // request count and any leak in the caller's answer.
  internal.setDefault(Reply::json(503, R"({"detail":"internal-only answer"})"));
  backend.route("GET", "/api/users/me/",
                Reply::json(307, R"({"detail":"redirect body"})")
                    .header("Location", internal.url() + "/admin/"));
  start();
  auto r = send({.body = whoamiCall()});
  // A failing tool still gives HTTP 200; the failure is inside the tool's result, so the status
  // alone says nothing about it.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(toolErrorOf(r), json::parse(R"({"error":{"code":"network",)"
                                        R"("message":"redirect to another origin refused"}})"));
  EXPECT_THAT(r.body, Not(HasSubstr("internal-only")));
  EXPECT_THAT(r.body, Not(HasSubstr("redirect body")));
  EXPECT_EQ(internal.requestCount(), 0u);
  EXPECT_EQ(backend.requestCount(), 2u);  // the verification and one GET: no retry

  // The same path now redirects within the backend's own origin. That redirect is followed, and
  // the token goes along to the second address.
  backend.route("GET", "/api/users/me/",
                Reply::json(302, "").header("Location", backend.url() + "/api/users/me/2/"));
  backend.route("GET", "/api/users/me/2/", Reply::json(200, kMe));
  r = send({.body = whoamiCall()});
  EXPECT_EQ(toolErrorOf(r), nullptr) << r.body;
  EXPECT_THAT(r.body, HasSubstr("ann@example.com"));
  EXPECT_EQ(backend.requests().back().headers.get("Authorization"),
            std::string("Bearer ") + kToken);
}

TEST_F(EndpointTest, ACallWithoutResponseLogsItsCauseAndKeepsItFromTheCaller) {
  backend.route("GET", "/api/users/me/", Reply::closeConnection());
  start();
  auto r = send({.body = whoamiCall()});
  // The caller sees only the general message; the low-level cause is kept for the log entry
  // checked below.
  EXPECT_EQ(toolErrorOf(r),
            json::parse(R"({"error":{"code":"network","message":"request failed"}})"));
  EXPECT_THAT(logs.str(),
              HasSubstr(R"("error":"request failed","cause":"Empty reply from server")"));
}

TEST_F(EndpointTest, AToolCallFailsOnABackendAnswerOverTheLimit) {
  // Blanks before the JSON keep the answer valid: only its size is wrong.
  backend.route("GET", "/api/users/me/",
                Reply::json(200, std::string(kMaxResponseBytes, ' ') + kMe));
  start();
  // The body is longer than the limit by the length of `kMe`. Since it is valid JSON, cutting it
  // off or parsing it anyway would not give this error.
  EXPECT_EQ(toolErrorOf(send({.body = whoamiCall()})),
            json::parse(R"({"error":{"code":"network",)"
                        R"("message":"response body larger than 16777216 bytes"}})"));
  EXPECT_EQ(backend.requestCount(), 2u);

  // The running server keeps the options it started with, so it is stopped before another is
  // started with a smaller limit.
  server->shutdown(std::chrono::seconds(5));
  backend.route("GET", "/api/users/me/", Reply::json(200, std::string(1024, ' ') + kMe));
  HTTPOptions o = options();
  // 1024 blanks plus `kMe` is over this limit but far below the default of 16,777,216 bytes, so
  // the error proves that the option is in force.
  o.MaxResponseBytes = 1024;
  start(o);
  EXPECT_EQ(toolErrorOf(send({.body = whoamiCall()})),
            json::parse(R"({"error":{"code":"network",)"
                        R"("message":"response body larger than 1024 bytes"}})"));
}

// A configured address wins over the request's headers and loses its trailing slashes. Otherwise
// the address is a scheme plus the Host.
TEST(BackendURL, FromTheOptionsOrTheRequest) {
  HTTPOptions fixed;
  fixed.BackendURL = "https://q.example//";
  EXPECT_EQ(
      *backendURL(fixed, requestWith({{"Host", "other.example"}, {"X-Forwarded-Proto", "http"}})),
      "https://q.example");

  HTTPOptions derived;
  // Without a forwarded scheme, the loopback hosts get http and others https. The name is compared
  // with regard to case, so "LOCALHOST" gets https. A forwarded scheme overrides this choice, in
  // lower case, and of a list such as "https, http" the first entry counts.
  struct Case {
    const char* host;
    const char* proto;
    const char* want;
  } cases[] = {
      {"localhost:8080", "", "http://localhost:8080"},
      {"127.0.0.1", "", "http://127.0.0.1"},
      {"[::1]:8080", "", "http://[::1]:8080"},
      {"LOCALHOST", "", "https://LOCALHOST"},
      {"acme.quorvel.app", "", "https://acme.quorvel.app"},
      {"acme.quorvel.app", "http", "http://acme.quorvel.app"},
      {"localhost:1", "https", "https://localhost:1"},
      {"acme.quorvel.app", "HTTPS", "https://acme.quorvel.app"},
      {"acme.quorvel.app", "https, http", "https://acme.quorvel.app"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> h = {{"Host", c.host}};
    if (*c.proto) h.emplace_back("X-Forwarded-Proto", c.proto);
    auto got = backendURL(derived, requestWith(h));
    ASSERT_TRUE(got) << c.host << " " << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // A Host with a user part and a scheme with a quote in it give an error instead of an address.
  EXPECT_FALSE(backendURL(derived, requestWith({{"Host", "a@b"}})));
  EXPECT_FALSE(backendURL(derived, requestWith({{"Host", "a"}, {"X-Forwarded-Proto", "h\"x"}})));
}

TEST(RequestID, SixteenHexDigitsAndFresh) {
  std::string a = newRequestID(), b = newRequestID();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}"))) << a;
  EXPECT_NE(a, b);
}

// The index adds 1 for read-only and 2 for minimal, so "minimal=TRUE" with "read_only" gives 3.
// When `minimal` is repeated the first value decides, and "on" does not count as set. A missing
// token, a mode that is not a string and an unknown mode all count as read-only.
TEST(ServerIndex, MinimalFromTheQueryReadOnlyFromTheMode) {
  struct Case {
    const char* query;
    std::optional<mcpserver::TokenInfo> token;
    int index;
  } cases[] = {
      {"", withMode("read_write"), 0},
      {"", withMode("read_only"), 1},
      {"minimal=1", withMode("read_write"), 2},
      {"minimal=TRUE", withMode("read_only"), 3},
      {"minimal=Yes", withMode("read_write"), 2},
      {"minimal=on", withMode("read_write"), 0},
      {"minimal=0", withMode("read_write"), 0},
      {"minimal=", withMode("read_write"), 0},
      {"minimal=1&minimal=0", withMode("read_write"), 2},
      {"minimal=0&minimal=1", withMode("read_write"), 0},
      {"", withMode("READ_WRITE"), 1},
      {"", std::nullopt, 1},
      {"", withMode(1), 1},
  };
  for (const auto& c : cases) {
    httpserver::Request r = requestWith({}, c.query);
    mcpserver::HTTPCall call(r);
    call.token = c.token;
    EXPECT_EQ(serverIndex(call), c.index) << c.query;
  }
}

TEST(ClientFor, NeedsTheTokenInformationAndHeaders) {
  HTTPOptions o;
  o.HTTPClient = client::NewTransport();
  mcp::ClientFactory f = clientFor(o);
  json msg = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}};
  mcpserver::Json m = mcpserver::Json::parse(msg.dump());
  mcpserver::RequestMeta none;
  // Without headers the factory fails before any client exists. Status 0 marks an error that did
  // not come from an HTTP answer.
  auto missing = f(core::Context::background(), mcpserver::Request(m, none));
  ASSERT_FALSE(missing);
  const client::Error* e = client::firstError(missing.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, client::ErrorCode::Auth);
  EXPECT_EQ(e->Message, "no bearer token on this request");
  EXPECT_EQ(e->Status, 0);

  mcpserver::RequestMeta meta;
  meta.headers = core::Headers();
  // The scheme is in lower case on purpose: "bearer" must be accepted like "Bearer", and only
  // "tok" becomes the client's token.
  meta.headers->add("Authorization", "bearer tok");
  meta.headers->add("X-Request-ID", "rid");
  meta.token = mcpserver::TokenInfo{};
  // The backend chosen for the request travels in the token's extra values, and the factory takes
  // the client's address from there.
  meta.token->extra["backend_url"] = "https://q.example";
  auto c = f(core::Context::background(), mcpserver::Request(m, meta));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->BaseURL(), "https://q.example");
  EXPECT_EQ(c->Token(), "tok");
  EXPECT_EQ(c->Headers().get("X-Request-ID"), "rid");
  // Each client gets the transport from the options instead of one of its own, which lets separate
  // calls share connections.
  EXPECT_EQ(c->transport(), o.HTTPClient);

  // An empty request id leaves the header out altogether instead of sending it blank.
  EXPECT_FALSE(newClient(o, "u", "t", "").Headers().has("X-Request-ID"));
}

}  // namespace
}  // namespace quorvel::hosted
