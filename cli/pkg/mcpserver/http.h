// The MCP streamable-HTTP transport, stateless, answering with single JSON bodies; and the
// vocabulary of the HTTP stages that run in front of it (a token gate, access checks).
//
// `streamableHTTP` returns the stage that serves one POST: it checks the request as the table
// below says, asks the chooser for a server, hands it the JSON-RPC message (or each member of a
// batch) with the call's headers and token information as RequestMeta, and answers. Nothing is kept
// between requests: no session id is issued or read, no GET stream is offered, and a
// "notifications/cancelled" cannot reach a request of another POST.
//
// Checks, in order, each answered in the plain-text form (see `plainError`):
//   1. a connection that arrived on a loopback address whose Host does not name this machine
//      (`protectLoopbackHost`): 403 "Forbidden: invalid Host header <host>", the Host quoted as
//      textfmt::quote() writes it;
//   2. an Mcp-Protocol-Version this library does not speak that sorts before "2026-07-28": 400
//      "Bad Request: Unsupported protocol version (supported versions: <versions>)", the
//      versions joined by commas;
//   3. Content-Type other than application/json: 415;
//   4. Accept not admitting both application/json and text/event-stream: 400;
//   5. a body longer than `maxBodyBytes`: 413 "request body exceeds <maxBodyBytes> bytes".
// Then the body must be one JSON-RPC message: text that is not JSON, or JSON that is not a
// message, is answered 400 with a JSON-RPC error body. A notification or a response is answered
// 202 with no body; a request 200 with the response as "application/json".
//
// Revisions. A request is of the stateless revisions (2026-07-28 and later) when its body's _meta
// names such a version, or when it names none and Mcp-Protocol-Version does. The exception is an
// `initialize` whose body names no version under the header of a stateless version this library
// speaks: a client that speaks both eras may send that header on the `initialize` that opens its
// legacy session. A stateless request is refused with status 400 before the server sees it when
//   - its body names no version and the header's version is one this library does not know: the
//     UnsupportedProtocolVersion error (-32022), listing the supported versions;
//   - it lacks a _meta field that the revision requires (the version, the client capabilities;
//     see malformedMeta): Invalid params (-32602);
//   - its headers do not mirror its body: Mcp-Protocol-Version equal to the _meta version,
//     Mcp-Method to the method, and Mcp-Name to params.name or params.uri for tools/call,
//     resources/read and prompts/get (a "=?base64?…?=" value is decoded first). A mismatch, a
//     missing header or a value with characters outside visible ASCII is the HeaderMismatch
//     error (-32020).
// Their other JSON-RPC errors also set the HTTP status: 400 for an unsupported version (-32022)
// or a missing capability (-32021), 404 for an unknown method (a removed one, `initialize` and
// `ping`, included). Earlier revisions get every JSON-RPC answer with status 200.
//
// Batches. A POST of revision 2025-03-26 (its header, or no header at all: the header came with
// the revision after it) may carry a JSON-RPC batch. Its members are answered one after another,
// each as it would be alone (its status aside), and the responses come back as one JSON array
// with status 200, or 202 with no body when no member has one. The body limit applies to the
// batch as one body; an empty batch, or one of more than jsonrpc::kMaxBatchMembers members, is
// refused 400 with one Invalid Request error, and an `initialize` inside a batch gets its own.
// Every other revision refuses a batch 400 as an Invalid Request.
//
// Cancellation (`propagateCancel`): a stateless-revision request is handled under the HTTP
// request's context, so a client that goes away cancels its tool call. Earlier revisions treat a
// disconnect as no cancellation, so their requests (and every notification) run under the
// request's server context, which only the server's shutdown deadline cancels.
//
// Threads: the stage may run on any number of threads at once; the chooser must be safe for that
// and must return a server that outlives the call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "cli/pkg/core/headers.h"
#include "cli/pkg/httpserver/message.h"
#include "cli/pkg/mcpserver/request.h"
#include "cli/pkg/mcpserver/server.h"

namespace mcpserver {

inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kMissingRequiredClientCapability = -32021;

// One POST as the stages in front of an MCP server see it. `http` is the request as received;
// `headers` starts as a copy of its headers, and a stage may add or replace values there for the
// stages after it and for tool handlers (they see them as RequestMeta::headers). `token` is what
// a token gate learned about the caller.
struct HTTPCall {
  explicit HTTPCall(const httpserver::Request& r) : http(r), headers(r.headers) {}

  const httpserver::Request& http;
  core::Headers headers;
  std::optional<TokenInfo> token;
};

using HTTPStage = std::function<httpserver::Response(HTTPCall&)>;

// The plain-text error answer: `status`, Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", and the message followed by one line feed.
httpserver::Response plainError(int status, std::string_view message);

// Picks the server for one call.
using ServerChooser = std::function<const Server&(const HTTPCall&)>;

struct StreamableHTTPOptions {
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  bool protectLoopbackHost = true;  // refuse foreign Host values on loopback connections
  bool propagateCancel = true;      // a client that goes away cancels its request (stateless)
};

HTTPStage streamableHTTP(ServerChooser chooser, StreamableHTTPOptions options = {});

// Whether an Accept value (comma-separated media ranges, parameters ignored, any case) admits
// `type`, "*/*" and "major/*" included.
bool acceptAdmits(std::string_view accept, std::string_view type);

// The media type of a Content-Type value: the part before ";", trimmed and lower-cased.
std::string mediaType(std::string_view contentType);

// The first value of `key` in a raw query string, percent-decoded ("+" is a blank); nothing when
// the key is absent.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace mcpserver
