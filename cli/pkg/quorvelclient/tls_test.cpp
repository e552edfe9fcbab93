// Requests over https to a server whose authority is made here, trusted only where the
// environment names it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/tls_fixture_test.h"

namespace quorvel::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* kMe = R"({"id":5,"email":"ann@example.com","active":true})";

// Each test gets its own temporary directory of trust files, one authority and two live HTTPS
// servers. The members are built before SetUp runs, so SetUp can already write the authority's
// certificate to disk.
class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/quorvel-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write("ca.pem", authority_.certPEM());
    // This authority is a temporary with a key of its own: only its certificate outlives the line,
    // and it signed neither server's certificate.
    write("stranger.pem", tlstest::Authority().certPEM());
    write("empty.pem", "");
    // No END line closes the block, so no complete certificate can be read from it.
    write("garbage.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n");
    // The directories come before the write into "hashed/", because an ofstream creates no missing
    // directory.
    fs::create_directories(dir_ / "hashed");
    fs::create_directories(dir_ / "none");
    write("hashed/" + authority_.hashedName(), authority_.certPEM());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so the file is flushed and closed by the time this returns.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  // Must stay declared above the servers: members are initialised in declaration order, and both
  // servers' initialisers call issue() on it.
  tlstest::Authority authority_;
  tlstest::TLSServer server_{authority_.issue({"localhost", "127.0.0.1"}),
                             {{"/api/users/me/", kMe}}};
  // Signed by the same authority as server_, so with ca.pem trusted the name is the only thing
  // left to refuse.
  tlstest::TLSServer elsewhere_{authority_.issue({"other.example"}), {{"/api/users/me/", kMe}}};
  core::Context ctx_ = core::Context::background();
};

TEST_F(TLSTest, OnlyAnAuthorityTheEnvironmentNamesVouchesForAServer) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool otherName = false;  // the server whose certificate names other.example
    std::string host = "127.0.0.1";
    std::string cause;  // empty: the request succeeds
  };
  // Expected when no issuer is found at all, unlike the "another authority" case, where one is
  // found by name but its key does not match.
  const std::string untrusted = "SSL certificate problem: unable to get local issuer certificate";
  const Case cases[] = {
      {"nothing named: the system's authorities", {}, false, "127.0.0.1", untrusted},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", path("ca.pem")}}, false, "127.0.0.1", ""},
      {"SSL_CERT_FILE, the name", {{"SSL_CERT_FILE", path("ca.pem")}}, false, "localhost", ""},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", path("hashed")}}, false, "127.0.0.1", ""},
      {"SSL_CERT_DIR, a list",
       {{"SSL_CERT_DIR", path("none") + ":" + path("hashed")}},
       false,
       "127.0.0.1",
       ""},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", path("ca.pem")}}, false, "127.0.0.1", ""},
      // Of the same name as ours: its signature is what fails.
      {"another authority",
       {{"SSL_CERT_FILE", path("stranger.pem")}},
       false,
       "127.0.0.1",
       "OpenSSL"},
      {"a directory without it", {{"SSL_CERT_DIR", path("none")}}, false, "127.0.0.1", untrusted},
      {"a certificate for another name",
       {{"SSL_CERT_FILE", path("ca.pem")}},
       true,
       "127.0.0.1",
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      // A bundle that holds nothing, or is missing or broken, never means "trust anything",
      // and CURL_CA_BUNDLE comes before SSL_CERT_FILE as in curl.
      {"CURL_CA_BUNDLE empty",
       {{"CURL_CA_BUNDLE", path("empty.pem")}, {"SSL_CERT_FILE", path("ca.pem")}},
       false,
       "127.0.0.1",
       "error setting certificate"},
      {"CURL_CA_BUNDLE missing",
       {{"CURL_CA_BUNDLE", path("missing.pem")}, {"SSL_CERT_FILE", path("ca.pem")}},
       false,
       "127.0.0.1",
       "error setting certificate"},
      {"SSL_CERT_FILE broken",
       {{"SSL_CERT_FILE", path("garbage.pem")}},
       false,
       "127.0.0.1",
       "error setting certificate"},
  };
  for (const Case& c : cases) {
    core::FakeSystem sys;
    sys.env = c.env;
    const tlstest::TLSServer& server = c.otherName ? elsewhere_ : server_;
    // The count runs on across cases, so each case compares with its own start: after the five
    // successes on server_ it is 5, and a refusal must leave it at 5.
    const int before = server.requests();
    // A new transport for each case starts with no open connection and no cached TLS session, so
    // an earlier success cannot spare a later case its certificate check.
    Client cl(
        server.url(c.host), "secret", {},
        NewTransport({.attemptTimeout = std::chrono::seconds(10), .trust = trustNamedBy(sys)}));
    auto r = cl.Do(ctx_, "GET", "/api/users/me/");
    if (c.cause.empty()) {
      // ASSERT rather than EXPECT, because the next check dereferences the result.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << shownCause(*firstError(r.error()));
      EXPECT_EQ(*r, kMe) << c.name;
      EXPECT_EQ(server.requests(), before + 1) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    // Every refusal shows this same text, so the cause beneath it is what tells the cases apart.
    EXPECT_EQ(r.error().text(), "[network] request failed") << c.name;
    EXPECT_THAT(shownCause(*firstError(r.error())), HasSubstr(c.cause)) << c.name;
    // The refusal comes before the request: the token never reaches the server.
    EXPECT_EQ(server.requests(), before) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::client
