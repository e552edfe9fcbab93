// What the API client's tests share: the token they sign with, a scripted backend per test
// (ClientTest), and the checks on the API Error a failed call carries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "cli/pkg/core/context.h"
#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/quorvelclient/client.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/transport.h"

namespace quorvel::client::test_support {

using httpserver::RecordedRequest;
using httpserver::Reply;
using httpserver::ScriptedServer;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline const std::string kToken = "pat_s3cret";

// The connections this process holds open to `port` on loopback (its end of each, not the
// server's): its sockets whose peer has that port, from /proc.
inline std::size_t connectionsTo(int port) {
  std::set<std::string> mine;  // inodes of this process's sockets
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) mine.insert(target.substr(8, target.size() - 9));
  }
  std::size_t n = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      auto colon = remote.rfind(':');
      if (colon == std::string::npos || state != "01") continue;  // 01: established
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && mine.contains(inode)) ++n;
    }
  }
  return n;
}

// The port of a URL "http://host:port".
inline int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A failure that the Transport's Refusal made: code 6, its own message, and nothing of the
// response (no status, no body) nor any cause.
inline void expectRefused(const core::result<std::string>& r, const std::string& message) {
  ASSERT_FALSE(r.has_value()) << message;
  const Error* e = firstError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, ErrorCode::Network);
  EXPECT_EQ(e->Message, message);
  EXPECT_EQ(e->Status, 0);
  EXPECT_FALSE(e->Body.has_value());
  EXPECT_FALSE(e->Cause.has_value());
}

// A scripted backend and a client of it, with the token and an optional set of extra headers.
class ClientTest : public ::testing::Test {
 protected:
  Client client(core::Headers extra = {}) const {
    return Client(server_.url(), kToken, std::move(extra), transport_);
  }

  // The API Error in a failed result; fails the test when there is none.
  template <class T>
  static Error errorOf(const core::result<T>& r) {
    if (r.has_value()) {
      ADD_FAILURE() << "expected a failure";
      return {};
    }
    const Error* e = firstError(r.error());
    if (e == nullptr) {
      ADD_FAILURE() << "no API Error in: " << r.error().text();
      return {};
    }
    return *e;
  }

  ScriptedServer server_;
  std::shared_ptr<const Transport> transport_ = NewTransport();
  core::Context ctx_ = core::Context::background();
};

}  // namespace quorvel::client::test_support
