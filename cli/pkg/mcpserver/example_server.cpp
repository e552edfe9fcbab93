// mcpserver_example: a small MCP server over standard input/output, for the interop tests.
//
// Tools: add (two integers), echo (text with optional members), sleep (waits, honouring
// cancellation), cancellations (how many sleeps were cancelled so far), fail (always a tool
// error). Resource template: example://items/{id}. SIGINT or SIGTERM stops the run (exit 1);
// end of input ends it (exit 0).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/pkg/mcpserver/server.h"
#include "cli/pkg/mcpserver/stdio.h"

namespace {

using mcpserver::field;
using mcpserver::optionalField;

// `fields` pairs each member with its outside name and description. It is static, so the list can
// be had without an instance; the other input and output structs here follow the same pattern.
struct AddInput {
  std::int64_t a = 0;
  std::int64_t b = 0;
  static auto fields() {
    return mcpserver::fields(field(&AddInput::a, "a", "First addend"),
                             field(&AddInput::b, "b", "Second addend"));
  }
};

struct AddOutput {
  std::int64_t sum = 0;
  static auto fields() { return mcpserver::fields(field(&AddOutput::sum, "sum", "a + b")); }
};

// The tags are a plain vector, which cannot tell a missing list from an empty one, while the note
// is an optional and can hold no value. The echo tool returns the text and tags but not the note.
struct EchoInput {
  std::string text;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  static auto fields() {
    return mcpserver::fields(field(&EchoInput::text, "text", "Text to echo"),
                             optionalField(&EchoInput::tags, "tags", "Tags to echo"),
                             optionalField(&EchoInput::note, "note", "A note, or null"));
  }
};

struct EchoOutput {
  std::string text;
  std::vector<std::string> tags;
  static auto fields() {
    return mcpserver::fields(field(&EchoOutput::text, "text", "The text"),
                             optionalField(&EchoOutput::tags, "tags", "The tags"));
  }
};

struct SleepInput {
  std::int64_t ms = 0;
  static auto fields() {
    return mcpserver::fields(field(&SleepInput::ms, "ms", "Milliseconds to wait"));
  }
};

struct SleepOutput {
  std::int64_t slept_ms = 0;
  static auto fields() {
    return mcpserver::fields(field(&SleepOutput::slept_ms, "slept_ms", "Milliseconds waited"));
  }
};

struct CountOutput {
  std::int64_t count = 0;
  static auto fields() {
    return mcpserver::fields(field(&CountOutput::count, "count", "Sleeps cancelled so far"));
  }
};

// Raised by the sleep tool and read by the cancellations tool. It is atomic so that the two may
// run on different threads, and it counts for the life of the process, with no reset.
std::atomic<std::int64_t> cancelledSleeps{0};

// Shared by add and echo, whose results depend on their input alone. The sleep, cancellations and
// fail tools are registered without annotations.
mcpserver::ToolAnnotations readOnlyAnnotations() {
  return {.readOnlyHint = true, .idempotentHint = true, .openWorldHint = false};
}

// Registers the tools and the resource template on one builder. The outcome of `build` is a
// result, so the caller has to check it before using the server.
core::result<std::shared_ptr<const mcpserver::Server>> buildServer() {
  using mcpserver::NoInput;
  using mcpserver::Request;
  mcpserver::ServerBuilder b({.name = "mcpserver-example",
                              .title = "Example server",
                              .version = "1.0.0",
                              .description = "Tools for testing the MCP server library."});
  b.instructions("Call add to add two numbers.");
  b.addTool<AddInput, AddOutput>(
      {.name = "add",
       .title = "Add",
       .description = "Add two integers.",
       .annotations = readOnlyAnnotations()},
      [](const core::Context&, const Request&, const AddInput& in) -> core::result<AddOutput> {
        return AddOutput{in.a + in.b};
      });
  b.addTool<EchoInput, EchoOutput>(
      {.name = "echo",
       .title = "Echo",
       .description = "Echo the text and tags.",
       .annotations = readOnlyAnnotations()},
      [](const core::Context&, const Request&, const EchoInput& in) -> core::result<EchoOutput> {
        return EchoOutput{in.text, in.tags};
      });
  b.addTool<SleepInput, SleepOutput>(
      {.name = "sleep", .title = "Sleep", .description = "Wait, unless cancelled."},
      [](const core::Context& ctx, const Request&,
         const SleepInput& in) -> core::result<SleepOutput> {
        // A false return is treated as cancellation. The count goes up before the failure is
        // returned, so a cancellations call made afterwards includes this sleep.
        if (!ctx.sleepFor(std::chrono::milliseconds(in.ms))) {
          ++cancelledSleeps;
          return core::fail("cancelled");
        }
        // Reports the time that was asked for, not a measured one: a request for 50 answers 50
        // even if the wait ran slightly longer.
        return SleepOutput{in.ms};
      });
  b.addTool<NoInput, CountOutput>(
      {.name = "cancellations", .description = "How many sleeps were cancelled."},
      [](const core::Context&, const Request&) -> core::result<CountOutput> {
        return CountOutput{cancelledSleeps.load()};
      });
  b.addTool<NoInput, CountOutput>(
      {.name = "fail", .description = "Always fails."},
      [](const core::Context&, const Request&) -> core::result<CountOutput> {
        return core::fail("something went wrong");
      });
  b.addResourceTemplate(
      {.uriTemplate = "example://items/{id}",
       .name = "item",
       .title = "Item",
       .description = "One item by numeric id.",
       .mimeType = "application/json",
       .read = [](const core::Context&, const Request& req, const mcpserver::UriVars& vars)
           -> core::result<std::vector<mcpserver::ResourceContents>> {
         const std::string& id = vars.at("id");
         // The id is placed in the JSON below without quotes, so it must read as a number: "12"
         // gives {"id":12}, while "1a" or "-1" is answered as not found.
         if (id.find_first_not_of("0123456789") != std::string::npos) {
           return core::fail(mcpserver::resourceNotFound(req.uri()));
         }
         return std::vector<mcpserver::ResourceContents>{
             {std::string(req.uri()), "application/json", "{\"id\":" + id + "}"}};
       }});
  return b.build();
}

}  // namespace

int main() {
  // Signals are taken by a watcher thread, never by a handler on the signal itself.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before any thread is started, because new threads inherit the mask. A thread with
  // these signals unblocked could receive one, and its default action would end the process
  // without an orderly stop. Blocked signals stay pending until the watcher takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = buildServer();
  if (!server) {
    std::fprintf(stderr, "mcpserver_example: %s\n", server.error().text().c_str());
    // Exit code 2 tells a server that could not be built from a run that failed, which exits with
    // 1.
    return 2;
  }
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  std::atomic<bool> finished{false};
  // The thread uses `finished` and `stopSignals` by reference, so it has to be joined before
  // `main` leaves their scope.
  std::thread watcher([&, cancel = cancel] {
    // 100 * 1000 * 1000 nanoseconds is 100 milliseconds, which is roughly the longest the watcher
    // takes to notice that the run has finished.
    timespec tick{0, 100 * 1000 * 1000};
    while (!finished.load()) {
      // A positive result is the number of the signal taken; a timeout gives -1 and the loop just
      // checks the flag again. It also keeps running after a signal, until serving has returned.
      if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) cancel();
    }
  });
  // Descriptors 0 and 1 are standard input and output. Since output carries the protocol, this
  // program's own messages go to standard error.
  auto result = mcpserver::serveStdio(ctx, **server, 0, 1);
  // The flag has to be set before the join, or the watcher would loop forever and the join would
  // never return. The join is needed on both exit paths, since destroying a joinable thread
  // terminates the program.
  finished = true;
  watcher.join();
  if (!result) {
    std::fprintf(stderr, "mcpserver_example: %s\n", result.error().text().c_str());
    return 1;
  }
  return 0;
}
