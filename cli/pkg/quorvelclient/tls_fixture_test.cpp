/*
 * Provides a throwaway certificate authority and a small HTTPS server on loopback for tests. An
 * `Authority` creates a self-signed certificate and keeps it as PEM text, which `issue` reads back
 * to sign server certificates. A `TLSServer` loads such a certificate and answers from a fixed map
 * of paths to bodies, on one thread and one connection at a time. Its destructor wakes that thread
 * through a pipe and joins it before releasing what it uses. Set-up steps checked by `must` abort
 * the process when they fail.
 */
#include "cli/pkg/quorvelclient/tls_fixture_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tlstest {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tls fixture: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// Hands the pointer back so that a call can be checked and wrapped in its owner in one expression.
template <class T>
T* must(T* p, const char* what) {
  if (p == nullptr) die(what);
  return p;
}

// OpenSSL reports failure as zero or a negative number. Conditions such as `listen_ >= 0` also
// come here, with false as 0.
void must(int ok, const char* what) {
  if (ok <= 0) die(what);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Key newKey() { return Key(must(EVP_EC_gen("P-256"), "EC key"), &EVP_PKEY_free); }

// The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
// freed.
std::string drain(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Certificate pem(X509* cert, EVP_PKEY* key) {
  Bio c(BIO_new(BIO_s_mem()), &BIO_free), k(BIO_new(BIO_s_mem()), &BIO_free);
  must(PEM_write_bio_X509(c.get(), cert), "write certificate");
  // With no cipher and no passphrase the key is written unencrypted, so `readKey` can load it
  // without a prompt.
  must(PEM_write_bio_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
  return {drain(c.get()), drain(k.get())};
}

Cert readCert(const std::string& text) {
  Bio b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  return Cert(must(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr), "read certificate"),
              &X509_free);
}

Key readKey(const std::string& text) {
  Bio b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  return Key(must(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr), "read key"),
             &EVP_PKEY_free);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = must(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()), "extension");
  // `X509_add_ext` stores a copy, at the end for position -1, so the extension made here still has
  // to be freed.
  must(X509_add_ext(cert, ext, -1), "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, valid from an hour ago for a day; self-signed when
// no issuer is given.
Cert newCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial) {
  Cert cert(must(X509_new(), "certificate"), &X509_free);
  X509* x = cert.get();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  must(X509_set_version(x, 2), "version");
  must(ASN1_INTEGER_set(X509_get_serialNumber(x), serial), "serial");
  must(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "not before");
  must(X509_gmtime_adj(X509_getm_notAfter(x), 86400) != nullptr, "not after");
  must(X509_set_pubkey(x, key), "public key");
  must(X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                  -1, 0),
       "subject");
  // Must follow the subject entry above: without an issuer the certificate's own subject is
  // copied, and it would still be empty earlier.
  must(X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x)), "issuer");
  return cert;
}

}  // namespace

Authority::Authority() {
  Key key = newKey();
  Cert cert = newCert(key.get(), "Quorvel Test Authority", nullptr, 1);
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  must(X509_sign(cert.get(), key.get(), EVP_sha256()), "sign authority");
  ca_ = pem(cert.get(), key.get());
}

Certificate Authority::issue(const std::vector<std::string>& names) const {
  Cert ca = readCert(ca_.certPEM);
  Key caKey = readKey(ca_.keyPEM);
  Key key = newKey();
  // Starts at 2 because the authority's own certificate has serial 1. It is shared by all
  // authorities and atomic, so concurrent calls get different numbers.
  static std::atomic<long> serial{2};
  Cert cert = newCert(key.get(), names.empty() ? "server" : names.front(), ca.get(), serial++);
  std::string alt;
  for (const std::string& n : names) {
    in_addr ip{};
    alt += (alt.empty() ? "" : ",") +
           std::string(inet_pton(AF_INET, n.c_str(), &ip) == 1 ? "IP:" : "DNS:") + n;
  }
  addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // With no names the extension is left out, and the certificate has only the common name
  // "server".
  if (!alt.empty()) addExtension(cert.get(), ca.get(), NID_subject_alt_name, alt);
  must(X509_sign(cert.get(), caKey.get(), EVP_sha256()), "sign server certificate");
  return pem(cert.get(), key.get());
}

// The file name under which OpenSSL looks for an authority in a certificate directory: eight hex
// digits of the subject's hash, then ".0".
std::string Authority::hashedName() const {
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(readCert(ca_.certPEM).get()));
  return name;
}

TLSServer::TLSServer(const Certificate& cert, std::map<std::string, std::string> bodies)
    : bodies_(std::move(bodies)) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = must(SSL_CTX_new(TLS_server_method()), "SSL context");
  ctx_ = ctx;
  // The context takes its own reference to the certificate, and below to the key, so these
  // temporaries may go at the end of the statement.
  must(SSL_CTX_use_certificate(ctx, readCert(cert.certPEM).get()), "use certificate");
  must(SSL_CTX_use_PrivateKey(ctx, readKey(cert.keyPEM).get()), "use key");

  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  must(listen_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  must(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  must(::listen(listen_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  // The bind left the port at zero for the system to choose; this reads back which one it was.
  must(::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0, "getsockname");
  port_ = ntohs(addr.sin_port);
  must(::pipe2(stop_, O_CLOEXEC) == 0, "pipe");
  // Started last, since `serve` uses the context, the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

TLSServer::~TLSServer() {
  (void)!::write(stop_[1], "x", 1);
  // Waits for a connection still being served; only afterwards may the descriptors and the context
  // be released.
  thread_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
  ::close(listen_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// The caller picks the host, so one server can be reached by a name its certificate covers or by
// one it does not.
std::string TLSServer::url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

void TLSServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before accepting, so a stop wins over connections still waiting.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stalls is dropped rather than holding up the next one or the stop.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate fails here; it gets no answer and is not counted in
    // `requests_`.
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // A head cut short by a hang-up, a time-out or the size cap is dropped without an answer.
      if (head.find("\r\n\r\n") != std::string::npos) {
        ++requests_;
        // From "GET /api/x/?a=1 HTTP/1.1" this takes the text between the two blanks, and the
        // lookup then drops the query, leaving "/api/x/".
        std::string target = head.substr(0, head.find("\r\n"));
        target = target.substr(target.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        auto it = bodies_.find(target.substr(0, target.find('?')));
        std::string body = it != bodies_.end() ? it->second : R"({"detail":"Not found."})";
        std::string answer =
            std::string(it != bodies_.end() ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(fd);
    // OpenSSL's error queue belongs to the thread, so errors left by this connection would still
    // be there during the next.
    ERR_clear_error();
  }
}

}  // namespace tlstest
