/*
 * Turns command-line input into one API write and its printed answer. sendWrite either prints a
 * preview or loads the configuration, builds a client, sends the request and emits the reply; each
 * step hands its failure back as an unexpected value. It does not look at --confirm itself, so a
 * caller has to run requireWriteGate first. The payload from decodeData fits straight into it,
 * with an empty optional standing for JSON null.
 */
#include "cli/internal/cmd/extras.h"

#include "cli/internal/cmd/input.h"
#include "cli/internal/cmd/output.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::cmd {

using client::CodeUsage;
using client::Wrap;

core::result<client::Client> newCLIClient(std::string baseURL, std::string token) {
  // Such a token cannot go into a header; the request would fail as if the network had.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::unexpected(Wrap(CodeUsage, "token contains a line break or NUL character"));
  }
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  return client::Client(std::move(baseURL), std::move(token), std::chrono::seconds(30));
}

core::result<loadedClient> loadClient(const Invocation& inv) {
  auto cfg = client::LoadConfig(inv.sys, inv.err);
  if (!cfg) return std::unexpected(cfg.error());
  auto c = newCLIClient(cfg->BaseURL, cfg->Token);
  if (!c) return std::unexpected(c.error());
  // newCLIClient took copies of the two strings, so the configuration returned here is still
  // whole.
  return loadedClient{std::move(*c), *cfg};
}

// Either flag opens the gate; --dry-run may, because sendWrite then returns before any request.
status requireWriteGate(const globalOpts& opts, const std::string& what) {
  if (opts.confirm || opts.dryRun) return {};
  return std::unexpected(Wrap(CodeUsage, what + " requires --confirm (or --dry-run)"));
}

core::result<std::optional<json>> decodeData(const std::string& text, std::istream& in, int inFd) {
  std::string data = text;
  if (text == "-") {
    auto read = readInput(in, inFd);
    if (!read) {
      return std::unexpected(
          Wrap(CodeUsage, "read --data from stdin: " + read.error().text(), read.error()));
    }
    data = std::move(*read);
  }
  // Blank text is caught before the parser, so it is reported as empty and not as broken JSON.
  if (data.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    return std::unexpected(Wrap(CodeUsage, "--data is empty"));
  }
  auto v = client::parseJSON(data);
  if (!v) return std::unexpected(Wrap(CodeUsage, "decode --data JSON", v.error()));
  // The literal null is a valid payload, unlike blank text: success with an empty optional.
  if (v->is_null()) return std::optional<json>();
  if (!v->is_object()) {
    return std::unexpected(Wrap(
        CodeUsage, "decode --data JSON",
        core::error("cannot decode " + std::string(client::jsonKind(*v)) + " into an object")));
  }
  return std::optional<json>(std::move(*v));
}

std::string escapePathSegment(const std::string& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps both table indexes within 0 to 15: byte 0xC3 gives 12 and 3, hence
  // "%C3".
  for (unsigned char c : id) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,;=:@").find(static_cast<char>(c)) != std::string::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

status sendWrite(Invocation& inv, const globalOpts& opts, const std::string& method,
                 const std::string& path, const std::optional<json>& body) {
  // An absent payload is the JSON literal null, and is sent as such.
  const json payload = body.value_or(json(nullptr));
  // Returns before loadClient, so a preview needs neither configuration nor network.
  if (opts.dryRun) {
    json preview = {{"dry_run", true}, {"method", method}, {"path", path}, {"body", payload}};
    return emit(inv.out, opts.output, opts.fields, preview);
  }
  auto c = loadClient(inv);
  if (!c) return std::unexpected(c.error());
  auto resp = c->client.Do(inv.ctx, method, path, {}, payload);
  if (!resp) return std::unexpected(resp.error());
  // A body that does not parse, or is an array or a scalar, leaves this {} in place; only a
  // literal null clears it.
  std::optional<json> result = json::object();
  if (auto v = client::parseJSON(*resp); v) {
    if (v->is_null()) {
      result.reset();
    } else if (v->is_object()) {
      result = std::move(*v);
    }
  }
  return emit(inv.out, opts.output, opts.fields, result);
}

// For example, a,"x,""y""" gives two entries: a and x,"y".
core::result<std::vector<std::string>> splitCSV(const std::string& value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string cur;
  std::size_t i = 0;
  while (true) {
    cur.clear();
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (true) {
        if (i >= value.size()) return core::fail("extraneous or missing \" in quoted-field");
        if (value[i] == '"') {
          if (i + 1 < value.size() && value[i + 1] == '"') {
            cur += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cur += value[i++];
      }
      // After a closing quote only a comma or the end may follow, so "a"b is an error.
      if (i < value.size() && value[i] != ',') {
        return core::fail("extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < value.size() && value[i] != ',') {
        if (value[i] == '"') return core::fail("bare \" in non-quoted-field");
        cur += value[i++];
      }
    }
    out.push_back(cur);
    // The end is tested after the push, so "a," goes round once more and yields "a" and an empty
    // entry.
    if (i >= value.size()) break;
    ++i;  // the comma
  }
  return out;
}

}  // namespace quorvel::cmd
