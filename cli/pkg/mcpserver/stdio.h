// serveStdio: the MCP standard-input/output transport.
//
// Reads newline-delimited JSON-RPC messages from `inFd` and writes each answer as one line to
// `outFd` (for a local server: 0 and 1; tests pass pipes). Requests that run a tool or resource
// handler run concurrently on a small pool of `workers` threads besides the caller's; at most
// `maxInFlight` of them are queued or running, and the reader waits for a free place before it
// reads on. One thread at a time reads. It runs a request it has read itself when another thread
// is idle to read on, so a call waits for no thread to wake; otherwise the request is queued, so
// the input is always read, even while every worker is busy. Requests whose answer the
// server has ready (Server::answersAtOnce: the lists, initialize, ping) are answered by the
// reader itself, in arrival order. Every line goes out whole, under a lock, so answers of
// concurrent calls never interleave. Notifications run on the reader in arrival order;
// "notifications/cancelled" also cancels the named request's context, and no answer is written
// for a request cancelled that way.
//
// Batches: once the session's `initialize` has agreed revision 2025-03-26, the one revision that
// has them, a line may hold a JSON-RPC batch. Its members are served as they would be on lines
// of their own (requests that run a handler on the workers, each counting against
// `maxInFlight` and cancellable by its id), and their responses go out together as one line, a
// JSON array, when the last is in; a batch of notifications and responses only gets no line. An
// empty batch, or one of more than jsonrpc::kMaxBatchMembers members, is answered with one
// Invalid Request error; an `initialize` inside a batch gets its own. Before such an
// `initialize`, and in every other revision, a batch is an Invalid Request.
//
// Lines that are not messages are answered, never fatal: a line longer than `maxMessageBytes`
// is skipped and answered with an Invalid Request error (id null) without being kept in memory;
// text that is not JSON gets a Parse error (id null); JSON that is not a JSON-RPC message gets
// an Invalid Request error. Blank lines are ignored.
//
// The run ends without error at end of input, once every request already read has been answered.
// When `ctx` is cancelled the run stops reading at once, cancels every request in flight, begins
// no further line, and returns the context's error; a line already begun is finished unless the
// reader takes nothing of it for two seconds (a client that stopped reading cannot hold the run). A
// failure to read or to write ends the run with that failure. SIGPIPE is held back while writing,
// so a reader that went away is a write error, not the end of the process. The function does not
// close either descriptor.
#pragma once

#include <cstddef>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/server.h"

namespace mcpserver {

struct StdioOptions {
  std::size_t maxMessageBytes = 4 * 1024 * 1024;
  std::size_t workers = 8;
  std::size_t maxInFlight = 32;  // bounds memory: each holds at most one parsed message
};

core::result<void> serveStdio(const core::Context& ctx, const Server& server, int inFd, int outFd,
                              const StdioOptions& options = {});

}  // namespace mcpserver
