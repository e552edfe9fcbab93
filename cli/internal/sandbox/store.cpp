/*
 * Keeps records in tables behind one reader-writer lock and turns them into API-shaped JSON on the
 * way out. Lists go through a per-kind cache that is rebuilt when the version counter or the day
 * has moved on, while single reads render directly. Creates and updates share one path that merges
 * and checks a copy before storing it, and every change to the rows bumps the version under the
 * exclusive lock. Code needing both locks takes `mu_` first and `cacheMu_` second.
 */
#include "cli/internal/sandbox/store.h"

#include <mutex>

#include <fmt/format.h>

#include "cli/internal/sandbox/kinds.h"

namespace quorvel::sandbox {
namespace {

std::string nowText(const core::System& system) {
  return civil::formatTimestamp(std::chrono::floor<std::chrono::seconds>(system.now()));
}

std::unexpected<core::error> refuse(int status, json body) {
  return core::fail(
      core::error::with(std::make_shared<const WriteFailure>(status, std::move(body))));
}

}  // namespace

// Invalid UTF-8 in the body is replaced; the default handler would make `dump` throw while an
// error is being reported.
std::string WriteFailure::text() const {
  return "HTTP " + std::to_string(status) + " " +
         body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Pass only errors that came from `create` or `update`, as the result is dereferenced unchecked.
const WriteFailure& failureOf(const core::error& err) {
  // Every failure a write returns is built by refuse().
  return *core::find<WriteFailure>(err);
}

Store::Store(const core::System& system) : system_(system) {}

Day Store::today() const { return civil::today(system_); }

std::int64_t Store::insert(std::string_view kind, std::int64_t org, json data) {
  std::unique_lock lock(mu_);
  std::int64_t id = tables_.takeNextId(kind);
  // Overwrites any id in `data`, so the member agrees with the key the row is stored under.
  data["id"] = id;
  if (!data.contains("created")) data["created"] = nowText(system_);
  // Runs after `created` is settled, so a record seeded with just an old `created` gets the same
  // `modified`.
  if (!data.contains("modified")) data["modified"] = data["created"];
  tables_.mutableRows(kind)[id] = Record{org, std::move(data)};
  ++version_;
  return id;
}

std::vector<std::pair<const Record*, Row>> Store::rendered(std::string_view kind, Day day) const {
  // Readers hold `mu_` shared and may arrive here together, so filling the cache needs a lock of
  // its own.
  std::lock_guard cacheLock(cacheMu_);
  auto it = cache_.find(kind);
  if (it == cache_.end()) it = cache_.emplace(std::string(kind), Rendered{}).first;
  Rendered& r = it->second;
  if (!r.built || r.version != version_ || r.day != day) {
    // Dereferenced below without a check: the caller must already have ruled out an unknown kind.
    const Kind* k = findKind(kind);
    r.rows.clear();
    for (const auto& [id, rec] : tables_.rows(kind)) {
      r.rows.emplace_back(&rec, std::make_shared<const json>(render(*k, tables_, rec, day)));
    }
    r.built = true;
    r.version = version_;
    r.day = day;
  }
  // Returns a copy of the vector, as another reader may touch the cache once `cacheMu_` is
  // released. The JSON itself is shared, not copied.
  return r.rows;
}

std::vector<Row> Store::select(std::string_view kind, std::optional<std::int64_t> org,
                               const std::function<bool(const json&)>& keep) const {
  std::vector<Row> out;
  if (findKind(kind) == nullptr) return out;
  Day day = today();
  std::shared_lock lock(mu_);
  for (auto& [rec, row] : rendered(kind, day)) {
    if (org && !rec->belongsTo(*org)) continue;
    // Moves out of this call's own copy, so the cached rows keep their pointers.
    if (!keep || keep(*row)) out.push_back(std::move(row));
  }
  return out;
}

std::optional<json> Store::get(std::string_view kind, std::int64_t org, std::int64_t id) const {
  const Kind* k = findKind(kind);
  if (k == nullptr) return std::nullopt;
  Day day = today();
  std::shared_lock lock(mu_);
  const Record* rec = tables_.find(kind, id);
  if (rec == nullptr || !rec->belongsTo(org)) return std::nullopt;
  return render(*k, tables_, *rec, day);
}

std::optional<Record> Store::stored(std::string_view kind, std::int64_t id) const {
  std::shared_lock lock(mu_);
  const Record* rec = tables_.find(kind, id);
  if (rec == nullptr) return std::nullopt;
  return *rec;
}

WriteResult Store::create(std::string_view kind, std::int64_t org, const json& body) {
  return write(kind, org, std::nullopt, body);
}

WriteResult Store::update(std::string_view kind, std::int64_t org, std::int64_t id,
                          const json& body) {
  return write(kind, org, id, body);
}

// Works on a copy of the record and stores it only when every check passed, so a refused write
// leaves nothing behind.
WriteResult Store::write(std::string_view kind, std::int64_t org, std::optional<std::int64_t> id,
                         const json& body) {
  const Kind* k = findKind(kind);
  if (k == nullptr) return refuse(404, {{"detail", "Not found."}});
  if (!body.is_object()) {
    std::string msg =
        fmt::format("Invalid data. Expected a dictionary, but got {}.", jsonTypeName(body));
    return refuse(400, {{"non_field_errors", {msg}}});
  }
  Day day = today();
  std::string now = nowText(system_);
  std::unique_lock lock(mu_);
  json record;
  if (id) {
    const Record* existing = tables_.find(kind, *id);
    if (existing == nullptr || !existing->belongsTo(org)) {
      return refuse(404, {{"detail", "Not found."}});
    }
    record = existing->data;
  }
  WriteContext ctx{tables_, org, day, body, !id.has_value()};
  std::int64_t newId = id ? *id : 0;
  if (!id) {
    // The id is only taken once the write is known to succeed; hooks see the one it will get.
    newId = tables_.peekNextId(kind);
    record = json{{"id", newId}};
    if (k->onCreate) k->onCreate(ctx, record);
  }
  // Gathers the field errors first; the kind's `check` runs only on a record whose fields all
  // passed.
  json errors = mergeBody(*k, ctx, record);
  if (errors.empty() && k->check) k->check(ctx, record, errors);
  if (!errors.empty()) return refuse(400, std::move(errors));
  if (!id) {
    // Takes the id peeked above. The exclusive lock has been held since, so no other write can
    // have claimed it.
    tables_.takeNextId(kind);
    record["created"] = now;
  }
  record["modified"] = now;
  Record& slot = tables_.mutableRows(kind)[newId];
  slot = Record{org, std::move(record)};
  ++version_;
  // Rendered after the record is in the tables, so members computed from other records see the new
  // state.
  return render(*k, tables_, slot, day);
}

}  // namespace quorvel::sandbox
