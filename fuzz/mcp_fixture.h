// The MCP server that the message-reader targets talk to: a few tools of different argument
// shapes, a fixed resource and a resource template, as a generic server would register them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/mcpserver/record.h"
#include "cli/pkg/mcpserver/server.h"

namespace fuzz {

// The add tool uses this type for both its arguments and its result, and the fail tool names it as
// its result type, so a change to these fields alters what two tools declare.
struct AddInput {
  std::int64_t a = 0;
  std::int64_t b = 0;
  static auto fields() {
    return mcpserver::fields(mcpserver::field(&AddInput::a, "a", "First addend"),
                             mcpserver::field(&AddInput::b, "b", "Second addend"));
  }
};

// Only text is registered through field; the rest go through optionalField. The members cover a
// string, a list, nullable scalars and a free-form object, so that argument reading meets each of
// these shapes.
struct EchoInput {
  std::string text;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::optional<double> weight;
  std::optional<bool> loud;
  mcpserver::Object extra;
  static auto fields() {
    using E = EchoInput;
    return mcpserver::fields(mcpserver::field(&E::text, "text", "Text to echo"),
                             mcpserver::optionalField(&E::tags, "tags", "Tags"),
                             mcpserver::optionalField(&E::note, "note", "A note, or null"),
                             mcpserver::optionalField(&E::weight, "weight", "A number"),
                             mcpserver::optionalField(&E::loud, "loud", "A flag"),
                             mcpserver::optionalField(&E::extra, "extra", "Anything"));
  }
};

// The echo handler fills this aggregate by position, so the member order here must stay text,
// tags, extra.
struct EchoOutput {
  std::string text;
  std::vector<std::string> tags;
  mcpserver::Object extra;
  static auto fields() {
    using E = EchoOutput;
    return mcpserver::fields(mcpserver::field(&E::text, "text", "The text"),
                             mcpserver::optionalField(&E::tags, "tags", "The tags"),
                             mcpserver::optionalField(&E::extra, "extra", "What came in"));
  }
};

// Registers the tools and resources on one builder and hands out the finished server as shared and
// const. Handlers capture nothing and work only from their arguments, so no state carries over
// from one call to the next.
inline std::shared_ptr<const mcpserver::Server> buildServer() {
  using mcpserver::Request;
  mcpserver::ServerBuilder b({.name = "fuzz", .version = "1.0.0"});
  b.instructions("Fuzzing fixture.");
  b.addTool<AddInput, AddInput>(
      {.name = "add", .description = "Add two integers (the sum in a)."},
      [](const core::Context&, const Request&, const AddInput& in) -> core::result<AddInput> {
        // Wrapping addition: the fixture must not be the overflow the sanitizer reports.
        auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(in.a) +
                                             static_cast<std::uint64_t>(in.b));
        // The sum travels in a and b is set to 0. With a at the largest int64 and b at 1, the
        // unsigned sum converts back to the smallest int64.
        return AddInput{sum, 0};
      });
  b.addTool<EchoInput, EchoOutput>(
      {.name = "echo", .description = "Echo the arguments."},
      [](const core::Context&, const Request&, const EchoInput& in) -> core::result<EchoOutput> {
        // note, weight and loud are read from the arguments but not returned.
        return EchoOutput{in.text, in.tags, in.extra};
      });
  // With NoInput the handler takes no arguments parameter. AddInput only gives the tool a result
  // type, since the handler returns an error every time.
  b.addTool<mcpserver::NoInput, AddInput>(
      {.name = "fail", .description = "Always fails."},
      [](const core::Context&, const Request&) -> core::result<AddInput> {
        return core::fail("something went wrong");
      });
  b.addResource({.uri = "fuzz://readme",
                 .name = "readme",
                 .mimeType = "text/plain",
                 .read = [](const core::Context&, const Request& req, const mcpserver::UriVars&)
                     -> core::result<std::vector<mcpserver::ResourceContents>> {
                   return std::vector<mcpserver::ResourceContents>{
                       {std::string(req.uri()), "text/plain", "read me"}};
                 }});
  // The handler looks at id alone; fields and limit may appear in the URI but do not change the
  // answer.
  b.addResourceTemplate(
      {.uriTemplate = "fuzz://items/{id}{?fields,limit}",
       .name = "item",
       .mimeType = "application/json",
       .read = [](const core::Context&, const Request& req, const mcpserver::UriVars& vars)
           -> core::result<std::vector<mcpserver::ResourceContents>> {
         auto id = vars.find("id");
         // The end test must come first, as id is dereferenced right after it. One non-digit is
         // enough for resource not found: 12a is refused, while 42 gives {"id":42}, the digits
         // being pasted in unquoted.
         if (id == vars.end() || id->second.find_first_not_of("0123456789") != std::string::npos) {
           return core::fail(mcpserver::resourceNotFound(req.uri()));
         }
         return std::vector<mcpserver::ResourceContents>{
             {std::string(req.uri()), "application/json", "{\"id\":" + id->second + "}"}};
       }});
  b.addResourceTemplate(
      {.uriTemplate = "fuzz://files/{+path}",
       .name = "file",
       .read = [](const core::Context&, const Request& req, const mcpserver::UriVars& vars)
           -> core::result<std::vector<mcpserver::ResourceContents>> {
         // vars is const, so the lookup uses at, which throws on a missing key; the count test
         // turns that case into an empty text.
         return std::vector<mcpserver::ResourceContents>{
             {std::string(req.uri()), "", vars.count("path") ? vars.at("path") : ""}};
       }});
  auto server = b.build();
  // A server that fails to build ends the process here, before the result is dereferenced.
  if (!server) std::abort();
  return *server;
}

// Whether `text` is one JSON-RPC response as a server may send it: an object with
// "jsonrpc":"2.0", an id that is null, a string or an integer, and exactly one of "result"
// (an object) and "error" (an object with an integer code and a text message).
inline bool isResponse(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next test.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || j.value("jsonrpc", "") != "2.0" || !j.contains("id")) return false;
  const auto& id = j["id"];
  if (!id.is_null() && !id.is_string() && !id.is_number_integer()) return false;
  // Equal answers mean that both members are present or both are absent, and either case is
  // refused.
  if (j.contains("result") == j.contains("error")) return false;
  if (j.contains("result")) return j["result"].is_object();
  const auto& e = j["error"];
  // Each contains test must precede its lookup, because operator[] on a const object requires the
  // key to exist.
  return e.is_object() && e.contains("code") && e["code"].is_number_integer() &&
         e.contains("message") && e["message"].is_string();
}

}  // namespace fuzz
