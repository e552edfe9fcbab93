// slow_backend: a stand-in instance for the benchmarks whose answers take a while.
//
// Answers GET /api/mcp/access/ (read-write) and GET /api/users/me/ after DELAY_MS milliseconds
// (default 200), each request on a worker of its own, so that many requests wait side by side.
// HANG_TOKEN set: only requests with that bearer token wait, the others are answered at once.
// HANG_PATH set ("access" or "me"): only that path waits. ACCESS_STATUS set (such as 503): the
// access path answers that status with Retry-After: 30 instead. BIG_ACCESS set: the access path
// answers 200 with an array of empty arrays just under 16 MiB, the most `--max-response-size`
// reads by default.
// Prints its base URL on one line, then serves until standard input closes.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/pkg/httpserver/scripted.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

int main() {
  std::string delayText = env("DELAY_MS");
  std::chrono::milliseconds delay(delayText.empty() ? 200 : std::atoi(delayText.c_str()));
  std::string hangToken = env("HANG_TOKEN"), hangPath = env("HANG_PATH");
  std::string accessStatus = env("ACCESS_STATUS");
  httpserver::ScriptedServer backend;
  auto answer = [&](std::string path, int status, std::string body) {
    return [=](const httpserver::RecordedRequest& r) {
      bool waits = (hangToken.empty() || r.headers.get("Authorization") == "Bearer " + hangToken) &&
                   (hangPath.empty() || hangPath == path);
      httpserver::Reply reply = httpserver::Reply::json(status, body);
      if (status == 503) reply.header("Retry-After", "30");
      if (waits) reply.after(delay);
      return reply;
    };
  };
  if (!env("BIG_ACCESS").empty()) {
    std::size_t n = ((std::size_t{16} << 20) - 16) / 3;
    std::string big = "[";
    for (std::size_t i = 0; i < n; ++i) big += "[],";
    big += "[]]";
    backend.route("GET", "/api/mcp/access/", answer("access", 200, std::move(big)));
  } else if (accessStatus.empty()) {
    backend.route(
        "GET", "/api/mcp/access/",
        answer(
            "access", 200,
            R"({"mode":"read_write","user":{"id":1,"email":"a@example.com","is_active":true}})"));
  } else {
    backend.route("GET", "/api/mcp/access/",
                  answer("access", std::atoi(accessStatus.c_str()), R"({"detail":"busy"})"));
  }
  backend.route("GET", "/api/users/me/",
                answer("me", 200, R"({"id":1,"email":"a@example.com","active":true})"));
  std::cout << backend.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
