// The write gate and everything a write command shares: no write without --confirm or
// --dry-run, the --data payload, the dry-run form, and sending one write through the configured
// client. Every command that changes data goes through here.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/command.h"
#include "cli/pkg/quorvelclient/catalog.h"

namespace quorvel::cmd {

using json = nlohmann::json;

// Nothing when --confirm or --dry-run is set; else a usage error naming `what`.
status requireWriteGate(const globalOpts& opts, const std::string& what);

// The most of standard input that `--data -` reads: a payload is a record, not a bulk load.
inline constexpr std::size_t kMaxDataBytes = std::size_t{8} << 20;

// The --data payload: "-" reads standard input (`in`, or descriptor `inFd` when not negative;
// see input.h) up to kMaxDataBytes; an object, or null for an absent payload. Unreadable input,
// input past that size and a document of more than textfmt::kMaxJSONValues values are usage
// errors.
core::result<std::optional<json>> decodeData(const std::string& text, std::istream& in, int inFd);

// One write: the dry-run form when --dry-run is set, else the request through the configured
// client, and the answer (an object; empty or non-object bodies count as {}) emitted. An absent
// `body` is the payload null: shown and sent as the JSON text null.
status sendWrite(Invocation& inv, const globalOpts& opts, const std::string& method,
                 const std::string& path, const std::optional<json>& body);

// A PATCH of one ready-made body behind the write gate, on the record named by the first
// argument, a record of kind `k`: the shape of every shortcut write (`projects set-phase`,
// `tasks complete`).
std::unique_ptr<Command> patchShortcut(Globals g, catalog::Kind k, std::string use,
                                       std::string shortHelp, int nargs,
                                       std::function<core::result<json>(const Invocation&)> body);

}  // namespace quorvel::cmd
