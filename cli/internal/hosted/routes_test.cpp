// The route table: which paths reach the endpoint, the redirects to a clean path and to "/mcp",
// and the Host checked before any route.
#include "cli/internal/hosted/endpoint_harness_test.h"

namespace quorvel::hosted {
namespace {

TEST_F(EndpointTest, TrailingSlashIsRedirectedPermanentlyWithItsQuery) {
  start();
  for (const char* method : {"POST", "GET", "DELETE"}) {
    auto r = send({.method = method, .target = "/mcp/?minimal=1"});
    EXPECT_EQ(r.status, 308) << method;
    EXPECT_EQ(r.headers.get("Location"), "/mcp?minimal=1");
  }
  auto plain = send({.target = "/mcp/"});
  EXPECT_EQ(plain.status, 308);
  EXPECT_EQ(plain.headers.get("Location"), "/mcp");
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, EveryOtherPathIsNotFound) {
  start();
  for (const char* target :
       {"/mcp/tools", "/.well-known/oauth-protected-resource/mcp",
        "/.well-known/oauth-protected-resource", "/", "/mcpx", "/MCP", "/api/mcp", "/mcp/%2e"}) {
    for (const char* method : {"POST", "GET"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      expectPlain(send({.method = method, .target = target}), 404, "404 page not found");
    }
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

// A path not in clean form is redirected to its clean form, which stays on this site: browsers
// read a Location that begins with "//" or with a slash and a backslash as the name of another
// site.
TEST_F(EndpointTest, UncleanPathsAreRedirectedToTheirCleanFormOnThisSite) {
  start();
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//mcp", "/mcp"},
      {"/a/../mcp?x=1", "/mcp?x=1"},
      {"/mcp/./", "/mcp/"},
      {"/./mcp/tools", "/mcp/tools"},
      {"/mcp//", "/mcp/"},
      {"/../mcp", "/mcp"},
      {"/mcp/.", "/mcp"},
      {"/./\\evil.example/", "/%5Cevil.example/"},
      {"//\\evil.example", "/%5Cevil.example"},
      {"/..//\\/evil.example", "/%5C/evil.example"},
      {"/.//evil.example/", "/evil.example/"},
      {"/a/..//..//evil.example?x=\\y", "/evil.example?x=\\y"},
      {"/./%5Cevil.example", "/%5Cevil.example"},
      {"/./a\"b<c>`{|}^", "/a%22b%3Cc%3E%60%7B%7C%7D%5E"},
  };
  for (const auto& c : cases) {
    auto r = send({.target = c.target});
    EXPECT_EQ(r.status, 307) << c.target;
    std::string location = r.headers.get("Location");
    EXPECT_EQ(location, c.location) << c.target;
    EXPECT_FALSE(location.starts_with("//") || location.starts_with("/\\")) << c.target;
  }
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(EndpointTest, AMalformedHostIsRefusedBeforeAnythingElse) {
  start();
  for (const char* host : {"evil.example/x", "user@evil.example", "a b", "evil.example?x"}) {
    for (const char* target : {"/mcp", "/elsewhere", "//mcp"}) {
      SCOPED_TRACE(std::string(host) + " " + target);
      expectPlain(send({.target = target, .host = host}), 400, "malformed Host header");
    }
  }
  EXPECT_EQ(send({.host = "bad\x01"}).status, 400);
  EXPECT_EQ(backend.requestCount(), 0u);
}

}  // namespace
}  // namespace quorvel::hosted
