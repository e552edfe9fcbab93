/*
 * Builds plain-text and JSON responses through one helper, which sets the status, adds the
 * matching Content-Type and moves the body in without copying it.
 */
#include "cli/pkg/httpserver/message.h"

namespace httpserver {
namespace {

Response withBody(int status, std::string contentType, std::string body) {
  Response r;
  r.status = status;
  r.headers.add("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

}  // namespace

Response Response::text(int status, std::string body) {
  return withBody(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json(int status, std::string body) {
  return withBody(status, "application/json", std::move(body));
}

}  // namespace httpserver
