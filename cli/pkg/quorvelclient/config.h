// Config: which backend instance to talk to and with which token, kept in a small per-user file.
//
// The file is ~/.config/quorvel/config.jsonc (or $XDG_CONFIG_HOME/quorvel/config.jsonc): a JSON
// object that may carry comments and trailing commas. LoadConfig reads it afresh on every call
// and lays QUORVEL_BASE_URL and QUORVEL_TOKEN over it; SaveConfig replaces it whole, through a
// temporary file of its own and a rename, so a reader never sees half a file.
//
// Only a regular file of at most 1 MiB is read (symbolic links are followed): anything else (a
// FIFO, a device) is refused without blocking and without reading on. Saves hold an exclusive
// lock on the sibling file config.jsonc.lock, which stays in place; UpdateConfig holds it
// across load, change and save, so concurrent updates from several processes apply one after
// another and none is lost. A process that finds the lock taken waits for it, silently.
//
// The environment and the home directory come from a core::System so tests can supply their
// own. Failures are API `Error` records with code 1, except where a function says otherwise;
// those of reading and writing the file name their cause in the message ("write config: write
// …: no space left on device").
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/pkg/core/error.h"
#include "cli/pkg/core/system.h"

namespace quorvel::client {

struct Config {
  std::string BaseURL;  // "base_url"
  std::string Token;    // "token"

  bool operator==(const Config&) const = default;
};

// The file's path. Without a usable home directory the System's error comes back unchanged.
core::result<std::string> ConfigPath(const core::System& sys);

// The file's values with the environment's laid over them. A missing file or a missing home
// directory is no error. A file readable by group or others is still read, after a warning
// line on `warnings` (standard error in the program).
core::result<Config> LoadConfig(const core::System& sys, std::ostream& warnings);
core::result<Config> LoadConfig();  // the real system, warnings to standard error

// The file's text as LoadConfig reads it (comments and trailing commas allowed, then the
// member rules of decode.h), without the environment; `path` names the file in errors.
core::result<Config> ParseConfig(std::string_view text, const std::string& path);

// The text SaveConfig writes: indented JSON without comments, which ParseConfig reads back.
std::string EncodeConfig(const Config& cfg);

// Writes `cfg` as indented JSON without comments: the directory is created 0700 when missing,
// the file is written 0600. A failed final rename is returned as the plain error of the system
// call (its text names both paths), not as an API Error.
core::result<void> SaveConfig(const Config& cfg, const core::System& sys);
core::result<void> SaveConfig(const Config& cfg);  // the real system

// Under the lock: LoadConfig (its warnings to `warnings`, its error returned), `change` applied
// to the result, and SaveConfig's writing of it. Every command that saves goes through here.
core::result<void> UpdateConfig(const core::System& sys, std::ostream& warnings,
                                const std::function<void(Config&)>& change);

}  // namespace quorvel::client
