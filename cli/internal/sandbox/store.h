// Store: the sandbox's in-memory data, shared by every request.
//
// Records are kept per kind (kinds.h) and per organisation. Reads hand out rendered copies
// (references resolved, computed members added, as the API shows them); writes check the body
// against the kind's fields and answer field errors the way the API does. "Today" comes from
// the injected clock at each call, so tests can fix it.
//
// Thread safety: every member may be called from any thread; reads share a lock, writes take
// it alone. Callbacks passed in run under the lock and must not call back into the store.
// The `core::System` must outlive the store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "cli/internal/sandbox/records.h"
#include "cli/pkg/core/system.h"

namespace quorvel::sandbox {

// A refused write: the HTTP status and the JSON body to answer with.
struct WriteFailure {
  int status;
  json body;
};
using WriteResult = std::expected<json, WriteFailure>;

class Store {
 public:
  explicit Store(const core::System& system);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Day today() const;

  // Adds a record as given (no checks) and returns its id. `created` and `modified` are set to
  // now unless given. For seeding.
  std::int64_t insert(std::string_view kind, std::int64_t org, json data);

  // The rendered records of `kind` in `org` (every organisation when absent), in id order,
  // that `keep` accepts (all when empty).
  std::vector<json> select(std::string_view kind, std::optional<std::int64_t> org,
                           const std::function<bool(const json&)>& keep = {}) const;
  // One rendered record, if it exists in `org`.
  std::optional<json> get(std::string_view kind, std::int64_t org, std::int64_t id) const;
  // One record as stored, private members included, whatever its organisation.
  std::optional<Record> stored(std::string_view kind, std::int64_t id) const;

  // Creates a record from a request body: 201-worthy rendered record, or a 400 with field
  // errors.
  WriteResult create(std::string_view kind, std::int64_t org, const json& body);
  // Changes the members given in `body`: the rendered record, a 404, or a 400.
  WriteResult update(std::string_view kind, std::int64_t org, std::int64_t id, const json& body);

 private:
  WriteResult write(std::string_view kind, std::int64_t org, std::optional<std::int64_t> id,
                    const json& body);

  const core::System& system_;
  mutable std::shared_mutex mu_;
  Tables tables_;
};

}  // namespace quorvel::sandbox
