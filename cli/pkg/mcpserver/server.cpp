/*
 * Builds a server from registered tools, resources and templates, and answers JSON-RPC messages
 * with it. build() checks and indexes the registrations, writes the unchanging answers once as
 * text and wraps dispatch in the middleware; request code then sees the State only as const.
 * answer() classifies a message, runs it through that chain and writes the response, while
 * handle() parses the same text back into JSON. A result has two halves, members already written
 * as text and members in a JSON body, which resultAnswer joins into one object.
 */
#include "cli/pkg/mcpserver/server.h"

#include <fmt/format.h>

#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "cli/pkg/mcpserver/schema.h"
#include "cli/pkg/mcpserver/uri_template.h"
#include "cli/pkg/textfmt/json.h"

namespace mcpserver {

// The index maps hold positions in the vectors beside them, not pointers, so they stay right while
// the vectors grow during build(). An entry must never be removed or reordered without rebuilding
// its index.
struct Server::State {
  struct ToolEntry {
    Tool tool;
    Validator input;
    // Empty when the tool declares no output schema; callTool then sends the output unchecked.
    std::optional<Validator> output;
  };
  struct TemplateEntry {
    ResourceTemplate info;
    UriTemplate uri;
  };

  Implementation implementation;
  Json serverInfo;
  std::string instructions;
  Json capabilities;
  CacheHook cacheHook;

  std::vector<ToolEntry> tools;
  std::unordered_map<std::string, std::size_t> toolIndex;
  std::vector<Resource> resources;
  std::unordered_map<std::string, std::size_t> resourceIndex;
  // Kept in the order of registration, which readResource relies on: the first template that
  // matches a URI serves it.
  std::vector<TemplateEntry> templates;

  // The answers that never change, written once as result members; each response adds its id,
  // its cache hint and, for a stateless revision, the server's identity.
  std::shared_ptr<const std::string> toolsList;
  std::shared_ptr<const std::string> resourcesList;
  std::shared_ptr<const std::string> templatesList;
  std::shared_ptr<const std::string> discovered;

  // The middleware around dispatch. It holds a raw pointer to this very State, so the chain in a
  // copied State would still work on the first one.
  MethodHandler chain;
};

namespace {

using State = Server::State;
using Method = core::result<Result> (*)(const State&, const core::Context&, const Request&);

core::error invalidParams(std::string_view why) {
  return rpcError(kInvalidParams, fmt::format("Invalid params: {}", why));
}

// A text left empty is omitted rather than sent as "", and members appear in the order they are
// assigned because Json keeps insertion order. The two functions below follow the same rules.
Json describeImplementation(const Implementation& impl) {
  Json out = Json::object();
  out["name"] = impl.name;
  if (!impl.title.empty()) out["title"] = impl.title;
  out["version"] = impl.version;
  if (!impl.description.empty()) out["description"] = impl.description;
  if (!impl.websiteUrl.empty()) out["websiteUrl"] = impl.websiteUrl;
  return out;
}

Json describeResource(const Resource& r) {
  Json out = Json::object();
  out["uri"] = r.uri;
  out["name"] = r.name;
  if (!r.title.empty()) out["title"] = r.title;
  if (!r.description.empty()) out["description"] = r.description;
  if (!r.mimeType.empty()) out["mimeType"] = r.mimeType;
  return out;
}

Json describeTemplate(const ResourceTemplate& t) {
  Json out = Json::object();
  out["uriTemplate"] = t.uriTemplate;
  out["name"] = t.name;
  if (!t.title.empty()) out["title"] = t.title;
  if (!t.description.empty()) out["description"] = t.description;
  if (!t.mimeType.empty()) out["mimeType"] = t.mimeType;
  return out;
}

// Results are built in an object with room for every member they will get. Growing an object
// copies each member already in it (ordered_json keeps its members as pairs with a const key,
// which a vector cannot move), and the member already there is the whole tool list or tool output.
constexpr std::size_t kResultRoom = 8;
// In bytes and inclusive: a URI of exactly 8192 bytes is still looked up, one of 8193 is refused.
constexpr std::size_t kMaxResourceURI = 8192;

// The reserve reaches through to the vector beneath the ordered object. More than eight members
// still work; they only bring back the copying.
Json resultBody() {
  Json body = Json::object();
  body.get_ref<Json::object_t&>().reserve(kResultRoom);
  return body;
}

// The hook answers by changing `hint`, which keeps its defaults when there is no hook. A negative
// lifetime is raised to zero, so -5 is sent as 0.
void addCacheHint(const State& s, const core::Context& ctx, const Request& req, Json& body) {
  CacheHint hint;
  if (s.cacheHook) s.cacheHook(ctx, req, hint);
  body["ttlMs"] = std::max<std::int64_t>(0, hint.ttlMs);
  body["cacheScope"] = hint.scope;
}

// This server never hands out cursors, so any cursor a client sends is one it cannot honour.
core::result<void> refuseCursor(const Request& req) {
  const Json& params = req.params();
  // The order of these tests matters: indexing a const Json requires an object that has the key. A
  // null cursor counts as none.
  if (params.is_object() && params.contains("cursor") && !params["cursor"].is_null()) {
    return core::fail(invalidParams("unknown cursor"));
  }
  return {};
}

// The members of an object as text: its JSON without the enclosing braces.
std::shared_ptr<const std::string> writtenMembers(const Json& object) {
  // Turns {"tools":[]} into "tools":[] and an empty object into empty text, a case resultAnswer
  // handles. The argument must be an object, and toText must put nothing outside the braces, as
  // one character is cut from each end.
  std::string text = toText(object);
  return std::make_shared<const std::string>(text.substr(1, text.size() - 2));
}

core::result<Result> cacheableList(const State& s, const core::Context& ctx, const Request& req,
                                   const std::shared_ptr<const std::string>& list) {
  if (auto accepted = refuseCursor(req); !accepted) return core::fail(accepted.error());
  Result r;
  r.body = resultBody();
  // The response shares the prepared text instead of copying the list; only the cache hint is made
  // for each request.
  r.written = list;
  addCacheHint(s, ctx, req, r.body);
  return r;
}

core::result<Result> initialize(const State& s, const core::Context&, const Request& req) {
  const Json& params = req.params();
  if (!params.is_object() || !params.contains("protocolVersion") ||
      !params["protocolVersion"].is_string()) {
    return core::fail(invalidParams("initialize needs a protocolVersion"));
  }
  Result r;
  // answer() reads this member back once the middleware has run and reports it as the agreed
  // version, so its name and string type matter there as well.
  r.body["protocolVersion"] =
      negotiateLegacyVersion(params["protocolVersion"].get_ref<const std::string&>());
  r.body["capabilities"] = s.capabilities;
  r.body["serverInfo"] = s.serverInfo;
  if (!s.instructions.empty()) r.body["instructions"] = s.instructions;
  return r;
}

core::result<Result> ping(const State&, const core::Context&, const Request&) { return Result{}; }

core::result<Result> discover(const State& s, const core::Context& ctx, const Request& req) {
  // dispatch lets a request that names no revision come this far, since checkRevision accepts a
  // missing version and this method is not marked legacyOnly.
  if (req.protocolVersion().empty()) {
    return core::fail(
        invalidParams(fmt::format("server/discover needs _meta[\"{}\"]", kMetaProtocolVersion)));
  }
  Result r;
  r.body = resultBody();
  r.written = s.discovered;
  addCacheHint(s, ctx, req, r.body);
  return r;
}

core::result<Result> listTools(const State& s, const core::Context& ctx, const Request& req) {
  return cacheableList(s, ctx, req, s.toolsList);
}

core::result<Result> listPrompts(const State& s, const core::Context& ctx, const Request& req) {
  // Written on first use and shared by every server in the process; C++ makes the initialization
  // of a function's static safe across threads.
  static const auto empty = writtenMembers(Json{{"prompts", Json::array()}});
  return cacheableList(s, ctx, req, empty);
}

core::result<Result> listResources(const State& s, const core::Context& ctx, const Request& req) {
  return cacheableList(s, ctx, req, s.resourcesList);
}

core::result<Result> listTemplates(const State& s, const core::Context& ctx, const Request& req) {
  return cacheableList(s, ctx, req, s.templatesList);
}

// Reports a failed tool as a successful JSON-RPC result marked isError, so the client can read the
// reason. The error itself travels in toolError for the middleware and is not written to the
// response. Its text must be taken before the move.
Result toolFailure(core::error err) {
  Result r;
  r.body = resultBody();
  r.body["content"] = Json::array({Json{{"type", "text"}, {"text", err.text()}}});
  r.body["isError"] = true;
  r.toolError = std::move(err);
  return r;
}

// The tool's handler, with an exception it lets escape turned into an Internal error. The
// exception's text is kept in the error's chain for the server's own logs but never reaches
// the client, which sees only "Internal error"; the middleware sees the failed call.
core::result<Json> runHandler(const Tool& tool, const core::Context& ctx, const Request& req,
                              const Json& arguments) {
  std::string what;
  try {
    return tool.handler(ctx, req, arguments);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // The wrapped cause is an RpcError, so callTool finds it in the chain and fails the request.
  // Without it the failure would become tool content, and the exception's text would go out with
  // it.
  return core::fail(core::error::wrap(fmt::format("tool \"{}\" threw: {}", tool.info.name, what),
                                      rpcError(kInternalError, "Internal error")));
}

// Failures leave here in two ways. An unknown tool, arguments that are not an object, an RpcError
// and a non-conforming output fail the request; arguments that break the schema and other handler
// errors come back through toolFailure. The handler runs only after the arguments have passed
// validation.
core::result<Result> callTool(const State& s, const core::Context& ctx, const Request& req) {
  std::string_view name = req.toolName();
  if (name.empty()) return core::fail(invalidParams("tools/call needs a tool name"));
  auto found = s.toolIndex.find(std::string(name));
  if (found == s.toolIndex.end()) {
    return core::fail(rpcError(kInvalidParams, fmt::format("Unknown tool: {}", name)));
  }
  const State::ToolEntry& entry = s.tools[found->second];

  // Missing and null arguments both become {}, which is still validated: a tool that requires "id"
  // then reports missing property "id". The object is static so that the pointer to it stays good.
  static const Json noArguments = Json::object();
  const Json* arguments = &noArguments;
  if (auto it = req.params().find("arguments"); it != req.params().end() && !it->is_null()) {
    if (!it->is_object()) return core::fail(invalidParams("tool arguments must be an object"));
    arguments = &*it;
  }
  if (auto problem = entry.input.validate(*arguments)) {
    return toolFailure(core::error(fmt::format("validating \"arguments\": {}", *problem)));
  }

  core::result<Json> output = runHandler(entry.tool, ctx, req, *arguments);
  if (!output) {
    if (core::find<RpcError>(output.error())) return core::fail(output.error());
    return toolFailure(output.error());
  }
  // The arguments were already accepted, so an output that breaks the tool's own schema is
  // reported as an internal error and not as a tool failure.
  if (entry.output) {
    if (auto problem = entry.output->validate(*output)) {
      return core::fail(
          rpcError(kInternalError, fmt::format("validating tool output: {}", *problem)));
    }
  }
  // The output is written once and sent twice: quoted as the text content, and as it is for the
  // structured content.
  std::string structured = toText(*output);
  // For the output {"n":1} the members are
  // "content":[{"type":"text","text":"{\"n\":1}"}],"structuredContent":{"n":1}. The reserve is an
  // estimate for two copies; escaping may take more, and the string then simply grows.
  std::string members = R"("content":[{"type":"text","text":)";
  members.reserve(members.size() + 2 * structured.size() + 64);
  textfmt::appendJSONStringOfJSON(members, structured);
  members += R"(}],"structuredContent":)";
  members += structured;
  Result r;
  // The body stays empty unless dispatch adds the members of a stateless revision, and middleware
  // that wants the output finds it in `written`, not here.
  r.body = resultBody();
  r.written = std::make_shared<const std::string>(std::move(members));
  return r;
}

core::result<Result> readResource(const State& s, const core::Context& ctx, const Request& req) {
  std::string_view uri = req.uri();
  if (uri.empty()) return core::fail(invalidParams("resources/read needs a uri"));
  // Matching a template costs more than linear time in the URI; no resource URI is this long.
  if (uri.size() > kMaxResourceURI) {
    return core::fail(invalidParams(fmt::format("uri is longer than {} bytes", kMaxResourceURI)));
  }
  // Starting from "not found" covers the case where neither the index nor a template knows the
  // URI. An exact resource wins over templates, and once a template matches, no later one is tried
  // even if its read fails.
  core::result<std::vector<ResourceContents>> contents = core::fail(resourceNotFound(uri));
  if (auto it = s.resourceIndex.find(std::string(uri)); it != s.resourceIndex.end()) {
    contents = s.resources[it->second].read(ctx, req, UriVars{});
  } else {
    for (const auto& t : s.templates) {
      if (auto vars = t.uri.match(uri)) {
        contents = t.info.read(ctx, req, *vars);
        break;
      }
    }
  }
  if (!contents) return core::fail(contents.error());
  Result r;
  r.body = resultBody();
  r.body["contents"] = Json::array();
  // Each item carries the URI its handler gave, which need not be the one requested. A handler
  // that returns no items yields an empty contents array, still a success, and an empty text is
  // sent while an empty mimeType is not.
  for (const auto& c : *contents) {
    Json item = Json::object();
    item["uri"] = c.uri;
    if (!c.mimeType.empty()) item["mimeType"] = c.mimeType;
    item["text"] = c.text;
    r.body["contents"].push_back(std::move(item));
  }
  addCacheHint(s, ctx, req, r.body);
  return r;
}

struct MethodEntry {
  Method run;
  // Taken out by the stateless revisions (there is no handshake to open, and no connection to
  // keep alive): a request of such a revision that names it finds no method.
  bool legacyOnly = false;
};

// The string_view keys point at literals, which live as long as the program. A new method that may
// take long must also be named in Server::answersAtOnce, which returns true for names it does not
// list.
const std::unordered_map<std::string_view, MethodEntry>& methods() {
  static const std::unordered_map<std::string_view, MethodEntry> table = {
      {"initialize", {initialize, true}},  {"ping", {ping, true}},
      {"server/discover", {discover}},     {"tools/list", {listTools}},
      {"tools/call", {callTool}},          {"prompts/list", {listPrompts}},
      {"resources/list", {listResources}}, {"resources/templates/list", {listTemplates}},
      {"resources/read", {readResource}},
  };
  return table;
}

// The revision checks every request passes before its method runs.
core::result<void> checkRevision(const Request& req) {
  // A request without metadata, or whose metadata names no version, passes unchecked, which is how
  // initialize can arrive before a version is agreed. The rest of the metadata is checked only for
  // stateless revisions.
  const Json* meta = req.requestMeta();
  if (meta == nullptr) return {};
  auto version = meta->find(std::string(kMetaProtocolVersion));
  if (version == meta->end()) return {};
  if (!version->is_string()) {
    return core::fail(
        invalidParams(fmt::format("_meta[\"{}\"] must be a string", kMetaProtocolVersion)));
  }
  if (!isSupportedVersion(req.protocolVersion())) {
    return core::fail(unsupportedVersion(req.protocolVersion()));
  }
  if (req.modern()) {
    if (auto malformed = malformedMeta(meta)) return core::fail(*malformed);
  }
  return {};
}

// A stateless revision's result names its kind and the server that made it.
void decorateModern(const State& s, Json& body) {
  body["resultType"] = "complete";
  // Members a method already put in an object _meta are kept; a _meta of another type is replaced,
  // since a key cannot be set in it.
  if (!body.contains("_meta") || !body["_meta"].is_object()) body["_meta"] = Json::object();
  body["_meta"][std::string(kMetaServerInfo)] = s.serverInfo;
}

core::result<Result> dispatch(const State& s, const core::Context& ctx, const Request& req) {
  // No method runs for a notification, whatever it names. The empty result only gives the
  // middleware something to pass back, and answer() drops it.
  if (req.isNotification()) return Result{};
  if (auto checked = checkRevision(req); !checked) return core::fail(checked.error());
  auto method = methods().find(req.method());
  if (method == methods().end() || (method->second.legacyOnly && req.modern())) {
    return core::fail(rpcError(kMethodNotFound, fmt::format("Method not found: {}", req.method())));
  }
  core::result<Result> r = method->second.run(s, ctx, req);
  // server/discover is decorated whatever the revision. This happens innermost, so middleware sees
  // the finished members, and a middleware that answers without calling the next handler gets none
  // of them.
  if (r && (req.modern() || req.method() == "server/discover")) decorateModern(s, r->body);
  return r;
}

// The wire form of a failed request. Stateless revisions retired the old resource-not-found
// code in favour of invalid params.
Json errorFor(const Json& id, const core::error& err, bool modern) {
  Json response = jsonrpc::errorResponse(id, err);
  // Only the code changes; the message and the rest of the error stay as they were.
  if (modern && response["error"]["code"] == kResourceNotFound) {
    response["error"]["code"] = kInvalidParams;
  }
  return response;
}

// The code is read from the finished response, after errorFor may have replaced it, so it agrees
// with the text.
Answer errorAnswer(const Json& response) {
  return {toText(response), response["error"]["code"].get<int>(), {}};
}

// The response text for a result: its written members first, then those of its body.
Answer resultAnswer(const Json& id, const Result& r) {
  // The two halves must not share a member name, because nothing here merges them and the name
  // would appear twice in the text.
  Answer a;
  std::string& out = a.text;
  if (r.written) out.reserve(r.written->size() + 1024);
  out += R"({"jsonrpc":"2.0","id":)";
  textfmt::appendJSON(out, id, {});
  out += R"(,"result":)";
  // A body that is not an object cannot be joined to written members, so it is sent alone and the
  // written half is left out.
  if (!r.written || !r.body.is_object()) {
    textfmt::appendJSON(out, r.body, {});
  } else {
    out += '{';
    out += *r.written;
    if (r.body.empty()) {
      out += '}';
    } else {
      // The body's own closing brace ends the result; its opening one becomes the separator.
      std::size_t at = out.size();
      // With "tools":[] written and {"ttlMs":0} as the body, the text so far is {"tools":[] and
      // the body's opening brace at `at` turns into a comma, giving {"tools":[],"ttlMs":0}. With
      // nothing written a comma would be invalid, so the second brace is erased instead.
      textfmt::appendJSON(out, r.body, {});
      if (r.written->empty()) {
        out.erase(at, 1);
      } else {
        out[at] = ',';
      }
    }
  }
  out += '}';
  return a;
}

}  // namespace

std::optional<Json> Server::handle(const core::Context& ctx, const Json& message,
                                   const RequestMeta& meta) const {
  std::optional<Answer> a = answer(ctx, message, meta);
  if (!a) return std::nullopt;
  // With exceptions turned off, text that does not parse gives a discarded value instead of
  // throwing.
  return Json::parse(a->text, nullptr, false);
}

std::optional<Answer> Server::answer(const core::Context& ctx, const Json& message,
                                     const RequestMeta& meta) const {
  jsonrpc::Classified c = jsonrpc::classify(message);
  // An invalid message is answered without reaching the middleware, under whatever id classify
  // could find. A response gets no answer at all.
  if (c.kind == jsonrpc::Kind::invalid) return errorAnswer(jsonrpc::errorResponse(c.id, *c.reason));
  if (c.kind == jsonrpc::Kind::response) return std::nullopt;

  Request req(message, meta);
  core::result<Result> r = core::fail("internal error");
  // Handlers and middleware must not throw; one that does costs its own request only.
  try {
    r = state_->chain(ctx, req);
  } catch (...) {
    r = core::fail(rpcError(kInternalError, "Internal error"));
  }
  // This must come after the chain, so that middleware sees notifications too, and before the
  // lines below, which dereference an id that a notification lacks. An error from a notification
  // is dropped here.
  if (req.isNotification()) return std::nullopt;
  if (!r) return errorAnswer(errorFor(*req.id(), r.error(), req.modern()));
  Answer a = resultAnswer(*req.id(), *r);
  // The type is checked again because middleware may have replaced the body. For other methods,
  // and for a failed initialize, agreedVersion stays unset.
  if (req.method() == "initialize" && r->body.is_object()) {
    if (auto v = r->body.find("protocolVersion"); v != r->body.end() && v->is_string()) {
      a.agreedVersion = v->get<std::string>();
    }
  }
  return a;
}

// False for the two methods that run registered handlers, which may take any time. Everything else
// is answered from prepared text or refused, though middleware and the cache hook still run.
bool Server::answersAtOnce(const Json& message) const {
  auto it = message.find("method");
  if (it == message.end() || !it->is_string()) return true;  // refused at once
  const auto& method = it->get_ref<const std::string&>();
  return method != "tools/call" && method != "resources/read";
}

const Implementation& Server::implementation() const { return state_->implementation; }

std::vector<std::string> Server::toolNames() const {
  std::vector<std::string> out;
  for (const auto& entry : state_->tools) out.push_back(entry.tool.info.name);
  return out;
}

ServerBuilder::ServerBuilder(Implementation implementation)
    : implementation_(std::move(implementation)) {}

// Calling this or cacheHook again replaces the earlier value, while use() and the add functions
// append. None of them checks anything; problems come out in build().
ServerBuilder& ServerBuilder::instructions(std::string text) {
  instructions_ = std::move(text);
  return *this;
}

ServerBuilder& ServerBuilder::cacheHook(CacheHook hook) {
  cacheHook_ = std::move(hook);
  return *this;
}

ServerBuilder& ServerBuilder::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

ServerBuilder& ServerBuilder::addTool(Tool tool) {
  tools_.push_back(std::move(tool));
  return *this;
}

ServerBuilder& ServerBuilder::addResource(Resource resource) {
  resources_.push_back(std::move(resource));
  return *this;
}

ServerBuilder& ServerBuilder::addResourceTemplate(ResourceTemplate resourceTemplate) {
  templates_.push_back(std::move(resourceTemplate));
  return *this;
}

namespace {

core::result<State::ToolEntry> prepareTool(const Tool& tool) {
  // A problem recorded while the tool was being made is reported first, before checks that could
  // hide it behind a less useful message.
  if (tool.problem) return core::fail(*tool.problem);
  if (tool.info.name.empty()) return core::fail("a tool has no name");
  if (!tool.handler) return core::fail(fmt::format("tool \"{}\" has no handler", tool.info.name));
  // value() throws on anything but an object, hence the first test. A missing type reads as null
  // and is refused, and so is the list ["object"], since only the plain string compares equal.
  if (!tool.inputSchema.is_object() || tool.inputSchema.value("type", Json()) != "object") {
    return core::fail(
        fmt::format("tool \"{}\": the input schema must have type \"object\"", tool.info.name));
  }
  auto input = Validator::compile(tool.inputSchema);
  if (!input)
    return core::fail(core::error::wrap("tool \"" + tool.info.name + "\"", input.error()));
  State::ToolEntry entry{tool, *input, std::nullopt};
  if (tool.outputSchema) {
    auto output = Validator::compile(*tool.outputSchema);
    if (!output) {
      return core::fail(core::error::wrap("tool \"" + tool.info.name + "\"", output.error()));
    }
    entry.output = *output;
  }
  return entry;
}

}  // namespace

// Works on copies and leaves the builder as it was, so it can be called again for another server
// with its own State. The first problem ends the build, and no half-built server gets out.
core::result<std::shared_ptr<const Server>> ServerBuilder::build() const {
  if (implementation_.name.empty() || implementation_.version.empty()) {
    return core::fail("a server needs a name and a version");
  }
  auto state = std::make_shared<State>();
  state->implementation = implementation_;
  state->serverInfo = describeImplementation(implementation_);
  state->instructions = instructions_;
  state->cacheHook = cacheHook_;

  Json tools = Json::array();
  for (const Tool& tool : tools_) {
    auto entry = prepareTool(tool);
    if (!entry) return core::fail(entry.error());
    // The size before the push is the position the new entry will take, so the index must be
    // filled first. emplace leaves an existing name alone and reports it, which is how a duplicate
    // is found.
    if (!state->toolIndex.emplace(tool.info.name, state->tools.size()).second) {
      return core::fail(fmt::format("tool \"{}\" is registered twice", tool.info.name));
    }
    tools.push_back(describeTool(tool));
    state->tools.push_back(std::move(*entry));
  }

  Json resources = Json::array();
  for (const Resource& r : resources_) {
    if (r.uri.empty() || !r.read) return core::fail("a resource needs a URI and a read handler");
    if (!state->resourceIndex.emplace(r.uri, state->resources.size()).second) {
      return core::fail(fmt::format("resource \"{}\" is registered twice", r.uri));
    }
    resources.push_back(describeResource(r));
    state->resources.push_back(r);
  }

  Json templates = Json::array();
  for (const ResourceTemplate& t : templates_) {
    auto uri = UriTemplate::parse(t.uriTemplate);
    if (!uri) return core::fail(uri.error());
    if (!t.read)
      return core::fail(fmt::format("resource template \"{}\" has no read handler", t.uriTemplate));
    templates.push_back(describeTemplate(t));
    state->templates.push_back({t, *uri});
  }

  state->capabilities = Json::object();
  // A built server never changes, and a stateless one has no stream to announce a change on:
  // a client told otherwise would open one and fail on every connection.
  state->capabilities["tools"] = Json{{"listChanged", false}};
  // Tools are announced even when there are none, resources only when a resource or a template
  // exists.
  if (!state->resources.empty() || !state->templates.empty()) {
    state->capabilities["resources"] = Json{{"listChanged", false}};
  }
  state->toolsList = writtenMembers(Json{{"tools", std::move(tools)}});
  state->resourcesList = writtenMembers(Json{{"resources", std::move(resources)}});
  state->templatesList = writtenMembers(Json{{"resourceTemplates", std::move(templates)}});
  // Has to follow the capabilities and instructions above, as it freezes them into text;
  // initialize reads the same two fields, so both ways of asking agree.
  Json discovered = Json::object();
  discovered["supportedVersions"] = Json::array();
  for (const auto& v : supportedVersions()) discovered["supportedVersions"].push_back(v);
  discovered["capabilities"] = state->capabilities;
  if (!state->instructions.empty()) discovered["instructions"] = state->instructions;
  state->discovered = writtenMembers(discovered);

  // The chain refers to the state that owns it, so a raw pointer cannot dangle.
  const State* raw = state.get();
  // Capturing the shared pointer instead would make the State own itself through its chain, and it
  // would never be freed.
  MethodHandler chain = [raw](const core::Context& ctx, const Request& req) {
    return dispatch(*raw, ctx, req);
  };
  // Wrapping from the last to the first makes the first registered middleware the outermost: with
  // A then B, dispatch is wrapped in B and that in A, so a request passes A, B, dispatch.
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
    chain = (*it)(std::move(chain));
    if (!chain) return core::fail("a middleware returned no handler");
  }
  state->chain = std::move(chain);
  return std::shared_ptr<const Server>(new Server(std::move(state)));
}

}  // namespace mcpserver
