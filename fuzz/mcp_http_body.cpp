// The streamable-HTTP transport of the MCP library: one JSON-RPC message as a POST body, in
// both protocol eras, with the stateless era's headers mirroring the body or not.
//
// Input: a byte choosing the era and the headers, then the body. Properties: a request is
// answered 200 (or, in the stateless era, 400 or 404) with one JSON-RPC response as
// application/json, a batch of revision 2025-03-26 200 with an array of them; a notification or
// response 202 with no body; a body that is no message
// 400 with a JSON-RPC error; the plain-text refusals end in a line feed.
#include <string>

#include "cli/pkg/mcpserver/http.h"
#include "cli/pkg/mcpserver/jsonrpc.h"
#include "fuzz/check.h"
#include "fuzz/mcp_fixture.h"

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string textAt(const nlohmann::json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return j[key].get<std::string>();
}

// The headers that mirror the body, as a stateless-era client sends them.
void mirror(core::Headers& h, std::string_view body, bool encodeName) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return;
  const auto& params = j.contains("params") ? j["params"] : nlohmann::json();
  std::string version = params.is_object() && params.contains("_meta")
                            ? textAt(params["_meta"], "io.modelcontextprotocol/protocolVersion")
                            : std::string();
  h.set("Mcp-Protocol-Version", version.empty() ? "2026-07-28" : version);
  h.set("Mcp-Method", textAt(j, "method"));
  std::string name = textAt(params, "name");
  if (name.empty()) name = textAt(params, "uri");
  if (!name.empty()) h.set("Mcp-Name", encodeName ? "=?base64?" + base64(name) + "?=" : name);
}

// A batch's answer: a non-empty array of JSON-RPC responses.
bool isBatchResponse(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_array() || j.empty()) return false;
  for (const auto& member : j) {
    if (!fuzz::isResponse(member.dump())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto server = fuzz::buildServer();
  static const mcpserver::HTTPStage stage = mcpserver::streamableHTTP(
      [](const mcpserver::HTTPCall&) -> const mcpserver::Server& { return *server; },
      {.maxBodyBytes = 4096, .protectLoopbackHost = true, .propagateCancel = true});

  fuzz::Input in(fuzz::text(data, size));
  const std::uint8_t choice = in.byte();
  httpserver::Request req;
  req.method = "POST";
  req.target = req.path = "/mcp";
  req.body = std::string(in.rest());
  req.localLoopback = req.remoteLoopback = (choice & 0x40) != 0;
  req.headers.add("Host", (choice & 0x80) ? "example.com" : "localhost:8080");
  req.headers.add("Content-Type",
                  (choice & 0x20) ? "text/plain" : "application/json; charset=utf-8");
  req.headers.add("Accept",
                  (choice & 0x10) ? "application/json" : "application/json, text/event-stream");
  switch (choice & 0x07) {
    case 0:  // the legacy era, no version header
      break;
    case 1:
      req.headers.add("Mcp-Protocol-Version", "2025-06-18");
      break;
    case 2:
      req.headers.add("Mcp-Protocol-Version", "2024-01-01");
      break;
    case 3:  // the stateless era, headers as a client sends them
    case 4:
      mirror(req.headers, req.body, (choice & 0x07) == 4);
      break;
    case 5:  // the stateless era, version only
      req.headers.add("Mcp-Protocol-Version", "2026-07-28");
      break;
    default:  // the stateless era with a name that may not match
      mirror(req.headers, req.body, true);
      req.headers.set("Mcp-Name", std::string(req.body.substr(0, 16)));
      break;
  }

  mcpserver::HTTPCall call(req);
  httpserver::Response res = stage(call);
  std::string type = res.headers.get("Content-Type");
  switch (res.status) {
    case 202:
      FUZZ_CHECK(res.body.empty(), res.body);
      break;
    case 200:
    case 400:
    case 404:
      if (type == "application/json") {
        FUZZ_CHECK(fuzz::isResponse(res.body) || (res.status == 200 && isBatchResponse(res.body)),
                   res.body);
        break;
      }
      [[fallthrough]];
    case 403:
    case 413:
    case 415:
      FUZZ_CHECK(res.status != 200, res.body);
      FUZZ_CHECK(type.starts_with("text/plain") && res.body.ends_with("\n"), res.body);
      break;
    default:
      FUZZ_CHECK(false, std::to_string(res.status) + " " + res.body);
  }
  return 0;
}
