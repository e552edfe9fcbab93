// slow_backend: a stand-in instance for bench/mcp_http.sh whose every answer takes a while.
//
// Answers GET /api/mcp/access/ (read-write) and GET /api/users/me/ after DELAY_MS milliseconds
// (default 200), each request on a worker of its own, so that many requests wait side by side.
// Prints its base URL on one line, then serves until standard input closes.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/pkg/httpserver/scripted.h"

int main() {
  const char* env = std::getenv("DELAY_MS");
  std::chrono::milliseconds delay(env != nullptr ? std::atoi(env) : 200);
  httpserver::ScriptedServer backend;
  backend.route(
      "GET", "/api/mcp/access/",
      httpserver::Reply::json(
          200, R"({"mode":"read_write","user":{"id":1,"email":"a@example.com","is_active":true}})")
          .after(delay));
  backend.route("GET", "/api/users/me/",
                httpserver::Reply::json(200, R"({"id":1,"email":"a@example.com","active":true})")
                    .after(delay));
  std::cout << backend.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
