// Store: the sandbox's in-memory data, shared by every request.
//
// Records are kept per kind (kinds.h) and per organisation. Reads hand out rendered copies
// (references resolved, computed members added, as the API shows them); writes check the body
// against the kind's fields and answer field errors the way the API does. "Today" comes from
// the injected clock at each call, so tests can fix it.
//
// Rendered records are cached per kind and handed out as shared immutable rows; any write, or
// a new day, makes the next read render afresh (a record's rendering depends on other kinds).
//
// Thread safety: every member may be called from any thread; reads share a lock, writes take
// it alone. Callbacks passed in run under the lock and must not call back into the store.
// The `core::System` must outlive the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "cli/internal/sandbox/records.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/core/system.h"

namespace quorvel::sandbox {

// A refused write: the HTTP status and the JSON body to answer with, carried by the error of a
// WriteResult (failureOf).
struct WriteFailure : core::payload {
  int status = 0;
  json body;

  WriteFailure(int s, json b) : status(s), body(std::move(b)) {}
  std::string text() const override;
};
using WriteResult = core::result<json>;

// The refusal a failed WriteResult carries.
const WriteFailure& failureOf(const core::error& err);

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
  std::vector<Row> select(std::string_view kind, std::optional<std::int64_t> org,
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

  struct Rendered {
    bool built = false;
    std::uint64_t version = 0;
    Day day;
    std::vector<std::pair<const Record*, Row>> rows;  // stored and rendered, in id order
  };
  // The cached rendering of `kind` (stored record, rendered record), rebuilt when stale.
  // Called with `mu_` held shared, so the tables, and the stored records pointed to, cannot
  // change while the caller uses the answer.
  std::vector<std::pair<const Record*, Row>> rendered(std::string_view kind, Day day) const;

  const core::System& system_;
  mutable std::shared_mutex mu_;
  Tables tables_;
  std::uint64_t version_ = 0;  // bumped by every change of `tables_`
  mutable std::mutex cacheMu_;
  mutable std::map<std::string, Rendered, std::less<>> cache_;
};

}  // namespace quorvel::sandbox
