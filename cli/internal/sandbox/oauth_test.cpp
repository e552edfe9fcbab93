// The sandbox as an OAuth authorization server, spoken to over a loopback socket as a client and
// a browser would: discovery, registration, the consent page, the code and its exchange, the
// token at the API, and every refusal of each endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "cli/internal/sandbox/consent_page.h"
#include "cli/internal/sandbox/fixture.h"
#include "cli/internal/sandbox/oauth.h"
#include "cli/internal/sandbox/query.h"
#include "cli/internal/sandbox/routes.h"
#include "cli/pkg/httpserver/server.h"
#include "cli/pkg/httpserver/test_client.h"
#include "cli/pkg/textfmt/percent.h"

namespace quorvel::sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A fixed URL on a port of its own, unrelated to the one the test server gets, so a test can tell
// the resource from the issuer. Its path, "/mcp", is also the suffix of one of the metadata paths.
constexpr const char* kResource = "http://127.0.0.1:7777/mcp";
// Registration keeps this text whole and later requests must repeat it exactly: the refusal cases
// change only the port, 3334 to 3335.
constexpr const char* kRedirect = "http://127.0.0.1:3334/oauth/callback";
// The pair of RFC 7636's example.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The unpadded base64url SHA-256 of kVerifier, so the two constants can only be changed together.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// A status of 0 is what `send` hands back when the round trip itself failed, so a later check of
// the status fails as well.
struct Reply {
  int status = 0;
  core::Headers headers;
  std::string body;
  // With exceptions off, a body that is not JSON becomes a discarded value here. Reading a member
  // of that value by name throws, which fails the test; a key missing from a real object reads as
  // null through `[]`.
  json parsed() const { return json::parse(body, nullptr, false); }
  // The query of the Location a redirect sends the browser to, decoded.
  Query location() const {
    // For "/cb?code=a", `find` gives 3 and the query starts at 4, "code=a". Without a '?', npos +
    // 1 wraps to 0 and the whole text goes to the parser; a missing Location should therefore be
    // caught by checking the status first.
    std::string l = headers.get("Location");
    return Query::parse(l.substr(std::min(l.size(), l.find('?') + 1)));
  }
};

// Encodes the values but writes the names as they are, so names must need no encoding. Order and
// repeated names are kept, which the test of a doubled `code` relies on. The result serves as a
// body and, after a '?', as a query.
std::string form(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += '&';
    out += k + "=" + textfmt::formEncode(v);
  }
  return out;
}

// Runs the authority behind the API service and a real HTTP server, on the store and clock of
// Fixture. As a base class, Fixture is built before the members that refer to it and destroyed
// after them.
class OAuthTest : public ::testing::Test, protected Fixture {
 protected:
  // `signedIn` is an index into fixtureTokens(): 0 is compared with kReadWrite in the tests below,
  // 1 with kReadOnly. Derived fixtures choose the user and the bounds through these two
  // parameters.
  OAuthTest(std::size_t signedIn = 0, AuthorityOptions options = {.resource = kResource})
      : authority_(system, store, fixtureTokens()[signedIn], std::move(options)) {
    // Done before the server starts, so the first request already finds this setup in place.
    addCallers();
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide.
    auto started = server_.start("127.0.0.1:0");
    EXPECT_TRUE(started) << started.error().text();
    origin_ = fmt::format("http://127.0.0.1:{}", server_.port());
    // Has to follow `start`, since the port, and with it the issuer, is not known earlier. Without
    // this call the authority's routes would answer 503 in each test.
    authority_.setOrigin(origin_);
  }
  // Stops the server while the service and the authority its handler uses still exist; members are
  // destroyed only after this body has run.
  ~OAuthTest() override { (void)server_.shutdown(std::chrono::seconds(5)); }

  // `extra` is put among the request's headers as raw text, so each line in it must end in "\r\n".
  // A failed round trip is recorded as a test failure and gives an empty Reply instead of stopping
  // the test.
  Reply send(std::string_view method, std::string_view target, std::string_view body = {},
             std::string extra = {}) {
    auto res = httpserver::roundTrip(server_.port(), method, target, body, extra);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().text());
    if (!res) return {};
    return {res->status, res->headers, res->body};
  }
  Reply postForm(std::string_view path,
                 const std::vector<std::pair<std::string, std::string>>& kv) {
    // The content type matters: the token endpoint answers invalid_request to a JSON body.
    return send("POST", path, form(kv), "Content-Type: application/x-www-form-urlencoded\r\n");
  }
  Reply postJSON(std::string_view path, const json& body) {
    return send("POST", path, body.dump(), "Content-Type: application/json\r\n");
  }

  // Each call registers another client, even for the same redirect URI, so two calls give two
  // distinct ids. The name carries markup on purpose: the consent page test looks for it in
  // escaped form.
  std::string registerClient(std::string redirect = kRedirect) {
    Reply r = postJSON("/register", {{"redirect_uris", {redirect}}, {"client_name", "Desk <b>"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.parsed().value("client_id", "");
  }

  // The authorization request a client sends, with `changes` applied (an empty value drops
  // the parameter).
  Reply authorize(const std::string& clientId,
                  const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    // A request that is valid as it stands, so a test that changes one parameter knows which one
    // caused the refusal.
    std::vector<std::pair<std::string, std::string>> kv = {
        {"response_type", "code"},      {"client_id", clientId},
        {"redirect_uri", kRedirect},    {"state", "st-1"},
        {"code_challenge", kChallenge}, {"code_challenge_method", "S256"},
        {"resource", kResource}};
    // A name already in the list is dropped or overwritten; an unknown name is appended, even with
    // an empty value. {"state", ""} thus sends a request without any `state`.
    for (const auto& [k, v] : changes) {
      auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& p) { return p.first == k; });
      if (it == kv.end()) {
        kv.emplace_back(k, v);
      } else if (v.empty()) {
        kv.erase(it);
      } else {
        it->second = v;
      }
    }
    return send("GET", "/authorize?" + form(kv));
  }

  // Reads the one-time ticket from the page's form as a browser would submit it. A page without
  // the form, such as a refusal, gives an empty text. The match points into `page.body`, so the
  // result is copied out before a temporary page goes away.
  static std::string ticketOf(const Reply& page) {
    std::smatch m;
    static const std::regex ticket(R"re(name="consent" value="([^"]+)")re");
    return std::regex_search(page.body, m, ticket) ? m[1].str() : "";
  }

  // Adds no Origin header; the cross-site case builds its request by hand to send one.
  Reply answer(const std::string& ticket, std::string decision) {
    return postForm("/authorize", {{"consent", ticket}, {"decision", std::move(decision)}});
  }

  // A code the signed-in user allowed for `clientId`.
  std::string allowedCode(const std::string& clientId) {
    Reply page = authorize(clientId);
    // EXPECT and not ASSERT, here and in the other helpers that return a value: gtest's ASSERT
    // macros work only in functions returning void. The flow goes on after a failure and ends in
    // an empty code.
    EXPECT_EQ(page.status, 200) << page.body;
    Reply back = answer(ticketOf(page), "allow");
    EXPECT_EQ(back.status, 302) << back.body;
    return back.location().first("code").value_or("");
  }

  // Sends the token request that matches what `authorize` asked for: same redirect URI and
  // resource, and the verifier behind its challenge.
  Reply exchange(const std::string& clientId, const std::string& code,
                 const std::vector<std::pair<std::string, std::string>>& changes = {}) {
    std::vector<std::pair<std::string, std::string>> kv = {
        {"grant_type", "authorization_code"}, {"code", code},
        {"redirect_uri", kRedirect},          {"client_id", clientId},
        {"code_verifier", kVerifier},         {"resource", kResource}};
    // Unlike in `authorize`, an empty value is sent as an empty parameter and a name not in the
    // list is ignored, so this helper can neither leave out nor add a parameter.
    for (const auto& [k, v] : changes) {
      auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& p) { return p.first == k; });
      if (it != kv.end()) it->second = v;
    }
    return postForm("/token", kv);
  }

  // Goes through the whole sign-in with a newly registered client, so it depends on no earlier
  // client or code of the test.
  std::string accessToken() {
    std::string client = registerClient();
    Reply r = exchange(client, allowedCode(client));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.parsed().value("access_token", "");
  }

  // Takes an OAuth access token or a demo token alike, which lets tests compare the answers to
  // both.
  Reply api(std::string_view method, std::string_view path, const std::string& token,
            std::string_view body = {}) {
    std::string extra = "Authorization: Bearer " + token + "\r\n";
    if (!body.empty()) extra += "Content-Type: application/json\r\n";
    return send(method, path, body, extra);
  }

  // The order of these members matters: the service holds a pointer to the authority and the
  // server's handler calls the service, so each must be built before, and destroyed after, the one
  // that uses it.
  Authority authority_;
  Service service_{store, fixtureTokens(), {}, &authority_};
  httpserver::Server server_{[this](const httpserver::Request& r) { return service_.handle(r); }};
  std::string origin_;
};

TEST_F(OAuthTest, DescribesTheEndpointAndItselfWhereClientsLook) {
  for (const char* path :
       {"/.well-known/oauth-protected-resource/mcp", "/.well-known/oauth-protected-resource"}) {
    Reply r = send("GET", path);
    ASSERT_EQ(r.status, 200) << path;
    json m = r.parsed();
    EXPECT_EQ(m["resource"], kResource);
    // The issuer is the sandbox's own origin even though the resource lies on another port, 7777:
    // the two need not share an origin.
    EXPECT_EQ(m["authorization_servers"], json::array({origin_}));
  }
  Reply r = send("GET", "/.well-known/oauth-authorization-server");
  ASSERT_EQ(r.status, 200);
  json m = r.parsed();
  EXPECT_EQ(m["issuer"], origin_);
  EXPECT_EQ(m["authorization_endpoint"], origin_ + "/authorize");
  EXPECT_EQ(m["token_endpoint"], origin_ + "/token");
  EXPECT_EQ(m["registration_endpoint"], origin_ + "/register");
  EXPECT_EQ(m["code_challenge_methods_supported"], json::array({"S256"}));
  EXPECT_EQ(m["response_types_supported"], json::array({"code"}));
  EXPECT_EQ(m["grant_types_supported"], json::array({"authorization_code"}));
  EXPECT_EQ(m["token_endpoint_auth_methods_supported"], json::array({"none"}));
  EXPECT_EQ(m["authorization_response_iss_parameter_supported"], true);

  // An issuer that signs no ID tokens publishes no OpenID configuration.
  EXPECT_EQ(send("GET", "/.well-known/openid-configuration").status, 404);
  // A path the authority knows, asked with the wrong method, gets 405 and the list of methods that
  // do work, not the 404 of an unknown path.
  Reply wrong = send("POST", "/.well-known/oauth-authorization-server");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.headers.get("Allow"), "GET");
  EXPECT_EQ(send("GET", "/token").headers.get("Allow"), "POST");
  EXPECT_EQ(send("DELETE", "/authorize").headers.get("Allow"), "GET, POST");
}

TEST_F(OAuthTest, AnAllowedSignInGivesATokenTheAPIAcceptsAsThePersonalAccessToken) {
  std::string client = registerClient();
  Reply page = authorize(client);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.headers.get("Content-Type"), HasSubstr("text/html"));
  EXPECT_EQ(page.headers.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.headers.get("Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr("Alex Morgan"));
  EXPECT_THAT(page.body, HasSubstr("alex@example.test"));
  EXPECT_THAT(page.body, HasSubstr("<strong>Desk &lt;b&gt;</strong>"));  // the client's own name
  EXPECT_THAT(page.body, HasSubstr("a program on this computer"));
  EXPECT_THAT(page.body, HasSubstr(">Allow</button>"));
  EXPECT_THAT(page.body, HasSubstr(">Deny</button>"));

  // The ticket stands for the request the page was shown for, so the answer repeats neither
  // client, redirect URI nor state; they come back from what the authority kept.
  Reply back = answer(ticketOf(page), "allow");
  ASSERT_EQ(back.status, 302);
  EXPECT_THAT(back.headers.get("Location"), ::testing::StartsWith(std::string(kRedirect) + "?"));
  Query q = back.location();
  EXPECT_EQ(q.first("state"), "st-1");
  EXPECT_EQ(q.first("iss"), origin_);
  std::string code = q.first("code").value_or("");
  EXPECT_GE(code.size(), 43u);

  Reply tokens = exchange(client, code);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(tokens.headers.get("Cache-Control"), "no-store");
  json t = tokens.parsed();
  EXPECT_EQ(t["token_type"], "Bearer");
  // The default tokenLifetime, as this fixture sets only the resource.
  EXPECT_EQ(t["expires_in"], 3600);
  std::string token = t.value("access_token", "");
  ASSERT_GE(token.size(), 43u);
  EXPECT_NE(token, code);

  // Equal bodies show that the token stands for the same user and the same MCP access as the demo
  // token, not merely that it is accepted.
  for (const char* path : {"/api/mcp/access/", "/api/users/me/"}) {
    Reply viaOAuth = api("GET", path, token);
    Reply viaPAT = api("GET", path, kReadWrite);
    EXPECT_EQ(viaOAuth.status, 200) << path;
    EXPECT_EQ(viaOAuth.body, viaPAT.body) << path;
  }
  // Index 0 may write, so a creating request passes with the OAuth token too.
  EXPECT_EQ(api("POST", "/api/clients/", token, R"({"name":"Made with OAuth"})").status, 201);
  // One character more makes it an unknown token: it is matched whole, not by its beginning.
  EXPECT_EQ(api("GET", "/api/mcp/access/", token + "x").status, 401);
}

class ReadOnlyOAuthTest : public OAuthTest {
 protected:
  // Index 1 is the read-only demo token; the options stay at their default.
  ReadOnlyOAuthTest() : OAuthTest(1) {}
};

TEST_F(ReadOnlyOAuthTest, TheTokenCarriesTheSignedInUsersAccessMode) {
  std::string token = accessToken();
  Reply access = api("GET", "/api/mcp/access/", token);
  ASSERT_EQ(access.status, 200);
  EXPECT_EQ(access.parsed()["mode"], "read_only");
  EXPECT_EQ(access.body, api("GET", "/api/mcp/access/", kReadOnly).body);
  // 403 and not 401: the token is accepted, and it is the user's read-only mode that stops the
  // write.
  EXPECT_EQ(api("POST", "/api/clients/", token, R"({"name":"Not allowed"})").status, 403);
}

TEST_F(OAuthTest, TheTokenEndpointRefusesWhatDoesNotMatchTheCode) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> changes;
    int status;
    const char* error;
  };
  // Each case differs from a valid exchange in one parameter, so the error can be put down to that
  // parameter alone.
  const std::vector<Case> cases = {
      {"wrong verifier", {{"code_verifier", std::string(43, 'a')}}, 400, "invalid_grant"},
      {"verifier too short", {{"code_verifier", "abc"}}, 400, "invalid_grant"},
      {"foreign redirect URI",
       {{"redirect_uri", "http://127.0.0.1:3335/oauth/callback"}},
       400,
       "invalid_grant"},
      {"unknown client", {{"client_id", "no-such-client"}}, 401, "invalid_client"},
      {"wrong resource", {{"resource", "http://127.0.0.1:7778/mcp"}}, 400, "invalid_target"},
      {"unknown code", {{"code", "not-a-code"}}, 400, "invalid_grant"},
      {"another grant", {{"grant_type", "password"}}, 400, "unsupported_grant_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client and code for each case, since a failed exchange can spend the code and would
    // spoil the next case.
    std::string client = registerClient();
    std::string code = allowedCode(client);
    Reply r = exchange(client, code, c.changes);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.parsed()["error"], c.error);
    EXPECT_EQ(r.headers.get("Cache-Control"), "no-store");
    // A code that failed once is spent (but a refusal before the code was looked at spares it).
    bool spared = c.status == 401 || std::string(c.error) == "unsupported_grant_type" ||
                  std::string(c.name) == "unknown code";
    // Repeats the exchange with nothing changed to see whether the code survived. After "wrong
    // verifier" the right verifier gets 400 too, so a code allows no second guess; after "another
    // grant" the same code still gives 200.
    EXPECT_EQ(exchange(client, code).status, spared ? 200 : 400);
  }

  std::string client = registerClient();
  std::string other = registerClient();
  // `other` is a registered client, so this is not invalid_client: the code is refused because it
  // was issued to another client.
  Reply stolen = exchange(other, allowedCode(client));
  EXPECT_EQ(stolen.parsed()["error"], "invalid_grant");

  // Sent directly because `exchange` cannot repeat a name. The answer is invalid_request and not
  // the invalid_grant an unknown code gets, so neither of the two values is picked.
  Reply repeated = postForm(
      "/token",
      {{"grant_type", "authorization_code"}, {"code", "a"}, {"code", "b"}, {"client_id", client}});
  EXPECT_EQ(repeated.parsed()["error"], "invalid_request");
  Reply asJSON = send("POST", "/token", R"({"grant_type":"authorization_code"})",
                      "Content-Type: application/json\r\n");
  EXPECT_EQ(asJSON.status, 400);
  EXPECT_EQ(asJSON.parsed()["error"], "invalid_request");
}

TEST_F(OAuthTest, AReusedCodeIsRefusedAndRevokesTheTokenItGave) {
  std::string client = registerClient();
  std::string code = allowedCode(client);
  Reply first = exchange(client, code);
  ASSERT_EQ(first.status, 200);
  std::string token = first.parsed()["access_token"];
  // Shows that the token worked before the reuse; otherwise the 401 at the end would prove
  // nothing.
  EXPECT_EQ(api("GET", "/api/users/me/", token).status, 200);

  Reply again = exchange(client, code);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.parsed()["error"], "invalid_grant");
  // The second exchange not only fails but ends the token from the first, as two uses mean the
  // code reached more than one holder or was replayed.
  EXPECT_EQ(api("GET", "/api/users/me/", token).status, 401);
}

TEST_F(OAuthTest, CodesConsentsAndTokensExpire) {
  std::string client = registerClient();
  std::string code = allowedCode(client);
  // One second past the 60 of codeLifetime. The clock is moved by hand, so nothing waits.
  system.clock += std::chrono::seconds(61);
  Reply late = exchange(client, code);
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.parsed()["error"], "invalid_grant");

  std::string ticket = ticketOf(authorize(client));
  // 660 seconds, past the 600 of consentLifetime. The ticket was issued after the earlier step of
  // the clock, so only this step counts against it.
  system.clock += std::chrono::minutes(11);
  EXPECT_EQ(answer(ticket, "allow").status, 400);

  std::string token = accessToken();
  EXPECT_EQ(api("GET", "/api/users/me/", token).status, 200);
  // Exactly the 3600 seconds of tokenLifetime: a token is already refused at the moment its
  // lifetime is reached, not just after it.
  system.clock += std::chrono::hours(1);
  EXPECT_EQ(api("GET", "/api/users/me/", token).status, 401);
}

TEST_F(OAuthTest, TheAuthorizationEndpointRefusesBadRequests) {
  std::string client = registerClient();
  // Without a known client and its registered redirect URI, the browser is told and sent
  // nowhere.
  for (const auto& changes : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"client_id", "no-such-client"}},
           {{"redirect_uri", "http://127.0.0.1:3335/oauth/callback"}},
           {{"redirect_uri", "https://evil.example/oauth/callback"}},
           {{"redirect_uri", ""}}}) {
    // Redirecting here would send the browser to an address no known client registered, so the
    // answer must be a page without a Location.
    Reply r = authorize(client, changes);
    EXPECT_EQ(r.status, 400) << changes.front().first;
    EXPECT_FALSE(r.headers.has("Location"));
    EXPECT_THAT(r.body, HasSubstr("Nothing was granted."));
    // `decision` is the field the consent form submits; its absence shows that the error page
    // offers nothing to allow.
    EXPECT_THAT(r.body, Not(HasSubstr("decision")));
  }
  // After that, the client hears of the failure at its redirect URI.
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    const char* error;
  };
  // An empty value makes `authorize` leave the parameter out, so these cases cover both missing
  // and wrong parameters. A missing code_challenge_method is refused as "plain" is, instead of
  // falling back to it.
  const std::vector<Case> cases = {
      {{{"state", ""}}, "invalid_request"},
      {{{"code_challenge", ""}}, "invalid_request"},
      {{{"code_challenge_method", "plain"}}, "invalid_request"},
      {{{"code_challenge_method", ""}}, "invalid_request"},
      {{{"resource", "http://127.0.0.1:7778/mcp"}}, "invalid_target"},
      {{{"resource", "https://api.other.example/mcp"}}, "invalid_target"},
      {{{"response_type", "token"}}, "unsupported_response_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.front().first + "=" + c.changes.front().second);
    Reply r = authorize(client, c.changes);
    ASSERT_EQ(r.status, 302) << r.body;
    EXPECT_THAT(r.headers.get("Location"), ::testing::StartsWith(std::string(kRedirect) + "?"));
    Query q = r.location();
    EXPECT_EQ(q.first("error"), c.error);
    EXPECT_EQ(q.first("iss"), origin_);
    EXPECT_FALSE(q.has("code"));
    // The state goes back on errors too, so the client can match the failure to its request. Only
    // the case that sent none gets none.
    EXPECT_EQ(q.first("state"),
              c.changes.front().first == "state" ? std::nullopt : std::optional("st-1"));
  }
  // The resource in another case of scheme and host is the same resource; one without the
  // resource parameter is served too.
  EXPECT_EQ(authorize(client, {{"resource", "HTTP://127.0.0.1:7777/mcp"}}).status, 200);
  EXPECT_EQ(authorize(client, {{"resource", ""}}).status, 200);
}

TEST_F(OAuthTest, ADenialGoesBackAsAccessDeniedAndEachPageIsAnsweredOnceFromItsOwnSite) {
  std::string client = registerClient();
  std::string ticket = ticketOf(authorize(client));
  Reply denied = answer(ticket, "deny");
  ASSERT_EQ(denied.status, 302);
  Query q = denied.location();
  EXPECT_EQ(q.first("error"), "access_denied");
  EXPECT_EQ(q.first("state"), "st-1");
  EXPECT_FALSE(q.has("code"));
  // A denial spends the ticket just as an allowance does, so it cannot be turned into one
  // afterwards.
  EXPECT_EQ(answer(ticket, "allow").status, 400);

  std::string another = ticketOf(authorize(client));
  EXPECT_EQ(answer(another, "maybe").status, 400);
  // Uses a valid ticket and decision, so the foreign Origin is the only reason left for the 403.
  Reply crossSite = send("POST", "/authorize", form({{"consent", another}, {"decision", "allow"}}),
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Origin: https://evil.example\r\n");
  EXPECT_EQ(crossSite.status, 403);
  EXPECT_FALSE(crossSite.headers.has("Location"));
  EXPECT_EQ(answer(another, "allow").status, 302);  // a non-answer did not spend it
  // Same status as for a ticket already answered.
  EXPECT_EQ(answer("made-up-ticket", "allow").status, 400);
}

TEST_F(OAuthTest, RegistrationTakesHttpsAndLoopbackRedirectsOnly) {
  struct Case {
    json body;
    const char* error;  // empty: registered
  };
  // Plain http is taken only for a loopback host, compared as a whole: 127.0.0.1.evil.example
  // merely begins like one. A user part, a fragment, a space, another scheme, an empty list and a
  // list of nine are refused as redirect URIs, while a name of 201 characters is refused as
  // metadata.
  const std::vector<Case> cases = {
      {{{"redirect_uris", {"http://localhost:3334/cb"}}}, ""},
      {{{"redirect_uris", {"http://[::1]:3334/cb"}}}, ""},
      {{{"redirect_uris", {"https://app.example/cb?x=1"}}}, ""},
      {{{"redirect_uris", {"http://app.example/cb"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", {"http://127.0.0.1.evil.example/cb"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", {"http://user@127.0.0.1/cb"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", {"https://app.example/cb#frag"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", {"myapp://callback"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", {"https://app.example/a b"}}}, "invalid_redirect_uri"},
      {{{"redirect_uris", json::array()}}, "invalid_redirect_uri"},
      {{{"client_name", "no redirect"}}, "invalid_redirect_uri"},
      {{{"redirect_uris", json::array({kRedirect, kRedirect, kRedirect, kRedirect, kRedirect,
                                       kRedirect, kRedirect, kRedirect, kRedirect})}},
       "invalid_redirect_uri"},
      {{{"redirect_uris", {kRedirect}}, {"grant_types", {"client_credentials"}}},
       "invalid_client_metadata"},
      {{{"redirect_uris", {kRedirect}}, {"response_types", {"token"}}}, "invalid_client_metadata"},
      {{{"redirect_uris", {kRedirect}}, {"client_name", std::string(201, 'n')}},
       "invalid_client_metadata"},
      {json::array({kRedirect}), "invalid_client_metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Reply r = postJSON("/register", c.body);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(r.status, 201) << r.body;
      // The URIs come back unchanged, query included. `c.body` is const, so this lookup needs the
      // key to exist, as it does in each case that registers.
      EXPECT_EQ(r.parsed()["redirect_uris"], c.body["redirect_uris"]);
    } else {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.parsed()["error"], c.error);
    }
  }
  // Text that does not parse gets the same error as JSON that is not an object.
  EXPECT_EQ(send("POST", "/register", "{not json").parsed()["error"], "invalid_client_metadata");
  // What the sandbox does not serve is left out of what it registers.
  Reply r = postJSON("/register", {{"redirect_uris", {kRedirect}},
                                   {"grant_types", {"authorization_code", "refresh_token"}},
                                   {"token_endpoint_auth_method", "client_secret_basic"}});
  // Asking for refresh_token beside authorization_code is trimmed, whereas client_credentials
  // alone, in the cases above, leaves nothing to register and is refused.
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.parsed()["grant_types"], json::array({"authorization_code"}));
  EXPECT_EQ(r.parsed()["token_endpoint_auth_method"], "none");
  // The client asked for secret-based authentication but is registered as a public one, so it is
  // given no secret.
  EXPECT_FALSE(r.parsed().contains("client_secret"));
}

class BoundedOAuthTest : public OAuthTest {
 protected:
  // Bounds of two let a third entry push out the first. The 512 bytes of maxBody must still hold
  // the ordinary registrations and forms the helpers send.
  BoundedOAuthTest()
      : OAuthTest(0, {.resource = kResource,
                      .maxClients = 2,
                      .maxConsents = 2,
                      .maxCodes = 2,
                      .maxTokens = 2,
                      .maxBody = 512}) {}
};

TEST_F(BoundedOAuthTest, WhatCallersLeaveIsBoundedTheOldestGoingFirst) {
  std::string first = registerClient();
  std::string second = registerClient();
  std::string third = registerClient();
  // The third registration pushed out the first client, while the second is kept.
  EXPECT_EQ(authorize(first).status, 400);  // no longer registered
  EXPECT_EQ(authorize(second).status, 200);

  std::vector<std::string> tickets;
  // Three pages shown and none answered: the third drops the ticket of the first, leaving
  // tickets[1] and tickets[2].
  for (int i = 0; i < 3; ++i) tickets.push_back(ticketOf(authorize(third)));
  EXPECT_EQ(answer(tickets[0], "allow").status, 400);
  EXPECT_EQ(answer(tickets[2], "allow").status, 302);

  std::vector<std::string> codes;
  // Each page is answered at once, so here it is the codes that pile up, and issuing codes[2]
  // drops codes[0].
  for (int i = 0; i < 3; ++i) codes.push_back(allowedCode(third));
  EXPECT_EQ(exchange(third, codes[0]).status, 400);
  std::string a = exchange(third, codes[2]).parsed().value("access_token", "");
  std::string b = exchange(third, allowedCode(third)).parsed().value("access_token", "");
  // The third token exceeds maxTokens and pushes out `a`; `b` and `c` stay.
  std::string c = exchange(third, allowedCode(third)).parsed().value("access_token", "");
  EXPECT_EQ(api("GET", "/api/users/me/", a).status, 401);
  EXPECT_EQ(api("GET", "/api/users/me/", b).status, 200);
  EXPECT_EQ(api("GET", "/api/users/me/", c).status, 200);

  // The name alone is over maxBody. The 413, where an overlong name in a small body gets 400,
  // shows that the size is checked before the content.
  Reply big = postJSON("/register",
                       {{"redirect_uris", {kRedirect}}, {"client_name", std::string(600, 'x')}});
  EXPECT_EQ(big.status, 413);
}

// Calls `handle` directly, without a server, since the resource and the origin here are addresses
// nothing listens on.
TEST(OAuthPathTest, AResourceBehindAPrefixIsDescribedAtItsOwnPathToo) {
  Fixture f;
  Authority authority(f.system, f.store, fixtureTokens()[0],
                      {.resource = "https://q.example/tenant/mcp"});
  authority.setOrigin("https://q.example");
  httpserver::Request req;
  req.method = "GET";
  // The resource's full path, the plain "/mcp" and no suffix lead to the same description, which
  // names the full URL each time.
  for (const char* path :
       {"/.well-known/oauth-protected-resource/tenant/mcp",
        "/.well-known/oauth-protected-resource/mcp", "/.well-known/oauth-protected-resource"}) {
    req.path = path;
    auto meta = authority.handle(req);
    ASSERT_TRUE(meta.has_value()) << path;
    EXPECT_EQ(json::parse(meta->body)["resource"], "https://q.example/tenant/mcp") << path;
  }
  req.path = "/.well-known/oauth-protected-resource/other";
  // A suffix that is neither of those is not the authority's path, so it gives no answer at all
  // instead of an error response.
  EXPECT_FALSE(authority.handle(req).has_value());
}

TEST(OAuthOriginTest, TheAuthorityAnswers503UntilItKnowsItsOrigin) {
  Fixture f;
  // Default options: with no resource set, the resource depends on the origin as well.
  Authority authority(f.system, f.store, fixtureTokens()[0]);
  httpserver::Request req;
  req.method = "GET";
  req.path = "/.well-known/oauth-authorization-server";
  auto early = authority.handle(req);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->status, 503);
  req.path = "/api/users/me/";
  // Even before the origin is known, a foreign path gives nothing and not 503, which leaves the
  // caller free to serve it.
  EXPECT_FALSE(authority.handle(req).has_value());

  authority.setOrigin("http://127.0.0.1:8765");
  // The empty option makes it the origin followed by "/mcp", worked out from the origin just set.
  EXPECT_EQ(authority.resource(), "http://127.0.0.1:8765/mcp");
  req.path = "/.well-known/oauth-protected-resource/mcp";
  auto meta = authority.handle(req);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(json::parse(meta->body)["resource"], "http://127.0.0.1:8765/mcp");
}

TEST(ConsentPageTest, EscapesEveryTextFromOutside) {
  // The '&' of the input becomes "&amp;" once, and those the escaping itself writes are not
  // escaped again. Both kinds of quote are covered, as the text may land inside an attribute.
  EXPECT_EQ(escapeHTML(R"(<a href="x">'&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  ConsentView v;
  // The quote and bracket would close the `value` attribute the ticket is written into if they
  // were not escaped.
  v.ticket = "t\"><script>";
  v.clientName = "<script>alert(1)</script>";
  v.redirectHost = "a<b";
  auto page = consentPage(v);
  // Covers the ticket and the client name together, since both carry the tag.
  EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
  EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page.headers.get("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
}

}  // namespace
}  // namespace quorvel::sandbox
