// Output rendering: every command result goes through emit (one object) or emitList (a list).
//
// Four forms: "json" (one compact envelope line), "ndjson" (one envelope line per record),
// "pretty" (the envelope indented) and "table" (aligned plain text for people). Records are
// generic JSON values as decoded from the backend. The envelope is
// {"schema_version":"1","data":…,"error":…} with absent members left out; schema version "1" is
// the contract consumers rely on.
//
// Every function returns the writer's error when writing fails. Nothing here keeps state.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/error.h"

namespace quorvel::cmd {

using json = nlohmann::json;
using status = core::result<void>;

// Flushes `w`; the writer's error when it has failed, now or at any earlier write.
status flushed(std::ostream& w);

// The object with only the members named in `fields` (all of it when `fields` is empty).
json selectFields(const json& object, const std::vector<std::string>& fields);

// Writes one envelope line (or the indented envelope) holding `data` and/or `error`.
status writeEnvelope(std::ostream& w, const json* data, const json* error, bool pretty);

// With `warnings`, each name of `fields` that matched no member of any record written (none
// when no record is an object) gets a warning line there, naming the members the records have;
// what goes to `w` is the same either way.
status emit(std::ostream& w, const std::string& format, const std::vector<std::string>& fields,
            const std::optional<json>& object, std::ostream* warnings = nullptr);
status emitList(std::ostream& w, const std::string& format, const std::vector<std::string>& fields,
                std::vector<json> records, std::ostream* warnings = nullptr);

status writeJSON(std::ostream& w, const json& value, bool pretty);
status writeKV(std::ostream& w, const std::optional<json>& object);
status writeTable(std::ostream& w, const std::vector<std::string>& columns,
                  const std::vector<json>& records);

std::vector<std::string> defaultColumns(const json* first);
std::string scalar(const json& value);

}  // namespace quorvel::cmd
