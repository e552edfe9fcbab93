// A certificate authority and an HTTPS server made at test time, for the tests of certificate
// checks.
//
// An Authority is a fresh key and self-signed CA certificate; it issues server certificates
// for the names it is given (DNS names, or IP addresses in dotted form). A TLSServer listens on
// 127.0.0.1 with a free port from construction until destruction, presents one certificate and
// answers each request with a fixed JSON body by path (404 for any other path), one connection
// at a time, closing each after its answer. It counts the requests it read, so a test can tell
// that a refused handshake carried no request. Construction aborts the process when OpenSSL
// or the loopback socket fails.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tlstest {

struct Certificate {
  std::string certPEM;
  std::string keyPEM;
};

class Authority {
 public:
  Authority();
  // A server certificate for `names`, signed by this authority.
  Certificate issue(const std::vector<std::string>& names) const;
  const std::string& certPEM() const { return ca_.certPEM; }
  // The file name under which OpenSSL looks this authority up in a certificate directory
  // ("<subject hash>.0").
  std::string hashedName() const;

 private:
  Certificate ca_;
};

class TLSServer {
 public:
  TLSServer(const Certificate& cert, std::map<std::string, std::string> bodies);
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  // "https://<host>:PORT"; the server listens on 127.0.0.1 whatever the name.
  std::string url(const std::string& host = "127.0.0.1") const;
  int requests() const { return requests_.load(); }

 private:
  void serve();

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::map<std::string, std::string> bodies_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tlstest
