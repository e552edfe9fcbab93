/*
 * Turns a write command's payload and flags into either a printed preview or one request. The
 * steps run in order: get the body, pass requireWriteGate, call sendWrite; patchShortcut wires
 * them together for commands with a ready-made body. sendWrite does not test the gate itself, so
 * its caller must do that first.
 */
#include "cli/internal/cmd/write.h"

#include "cli/internal/cmd/connect.h"

#include "cli/internal/cmd/input.h"
#include "cli/internal/cmd/output.h"
#include "cli/internal/cmd/resource.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/json_count.h"

namespace quorvel::cmd {

using client::ErrorCode;
using client::Wrap;

status requireWriteGate(const globalOpts& opts, const std::string& what) {
  if (opts.confirm || opts.dryRun) return {};
  return core::fail(Wrap(ErrorCode::Usage, what + " requires --confirm (or --dry-run)"));
}

core::result<std::optional<json>> decodeData(const std::string& text, std::istream& in, int inFd) {
  std::string data = text;
  if (text == "-") {
    auto read = readInput(in, inFd, kMaxDataBytes);
    if (!read) {
      return core::fail(client::WrapStep(ErrorCode::Usage, "read --data from stdin", read.error()));
    }
    data = std::move(*read);
  }
  // Whitespace alone counts as empty, so a blank argument or blank standard input gets this
  // message instead of a parse error.
  if (data.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return core::fail(Wrap(ErrorCode::Usage, "--data is empty"));
  }
  // Refused before parsing: a document of many tiny values would grow manifold when parsed.
  if (textfmt::countJSONValues(data) > textfmt::kMaxJSONValues) {
    return core::fail(Wrap(
        ErrorCode::Usage,
        "decode --data JSON: more than " + std::to_string(textfmt::kMaxJSONValues) + " values"));
  }
  auto v = client::parseJSON(data);
  if (!v) return core::fail(Wrap(ErrorCode::Usage, "decode --data JSON", v.error()));
  // Success holding nothing, which callers must tell apart from a failure.
  if (v->is_null()) return std::optional<json>();
  if (!v->is_object()) {
    return core::fail(Wrap(
        ErrorCode::Usage, "decode --data JSON",
        core::error("cannot decode " + std::string(client::jsonKind(*v)) + " into an object")));
  }
  return std::optional<json>(std::move(*v));
}

status sendWrite(Invocation& inv, const globalOpts& opts, const std::string& method,
                 const std::string& path, const std::optional<json>& body) {
  // An absent payload is the JSON literal null, and is sent as such.
  const json payload = body.value_or(json(nullptr));
  // Tested before loadClient, so a preview needs no client, and with both --confirm and --dry-run
  // nothing is sent.
  if (opts.dryRun) {
    json preview = {{"dry_run", true}, {"method", method}, {"path", path}, {"body", payload}};
    return emit(inv.out, opts.output, opts.fields, preview, &inv.err);
  }
  auto c = loadClient(inv);
  if (!c) return core::fail(c.error());
  auto resp = c->client.Do(inv.ctx, method, path, {}, payload);
  if (!resp) return core::fail(resp.error());
  // Starts as {}: an unparsable answer, or an array such as [1], leaves it so and the write still
  // counts as done. The literal null empties it instead.
  std::optional<json> result = json::object();
  if (auto v = client::parseJSON(*resp); v) {
    if (v->is_null()) {
      result.reset();
    } else if (v->is_object()) {
      result = std::move(*v);
    }
  }
  return emit(inv.out, opts.output, opts.fields, result, &inv.err);
}

std::unique_ptr<Command> patchShortcut(Globals g, catalog::Kind k, std::string use,
                                       std::string shortHelp, int nargs,
                                       std::function<core::result<json>(const Invocation&)> body) {
  // The name is the first word of `use`: "complete <id>" gives "complete". Without a space, find
  // returns npos and substr takes the whole text.
  auto c = makeCommand(use.substr(0, use.find(' ')), std::move(shortHelp));
  c->use = use;
  c->args = ArgsRule::exact(nargs);
  c->run = [g, k, name = c->name, body](Invocation& inv) -> status {
    // The body is built before the gate is tested, so an error in it is reported even when
    // --confirm is missing.
    auto b = body(inv);
    if (!b) return core::fail(b.error());
    if (auto s = requireWriteGate(*g, name); !s) return s;
    // args[0] is read without a check, so `nargs` must be at least 1.
    return sendWrite(inv, *g, "PATCH", itemPath(k, inv.args[0]), *b);
  };
  return c;
}

}  // namespace quorvel::cmd
